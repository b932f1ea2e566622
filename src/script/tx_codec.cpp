/*
 * Converts between the bytes of a TX file and text whose lines end in '\n'. Decoding takes the
 * encoding from the byte order mark, cuts the text at the first NUL and then unifies its line
 * breaks. Encoding writes the mark again and turns each break into CR LF. Both directions take the
 * mark from txByteOrderMark(), so they agree on it.
 */
#include "script/tx_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

namespace tarvel {

namespace {

constexpr char cMarkUtf8[] = "\xEF\xBB\xBF";
constexpr char cMarkUtf16LE[] = "\xFF\xFE";
constexpr char cMarkUtf16BE[] = "\xFE\xFF";

QStringConverter::Encoding qtEncoding(TxEncoding e)
{
    switch (e) {
    case TxEncoding::Utf8: return QStringConverter::Utf8;
    case TxEncoding::Utf16LE: return QStringConverter::Utf16LE;
    case TxEncoding::Utf16BE: return QStringConverter::Utf16BE;
    case TxEncoding::Latin1: break;
    }
    return QStringConverter::Latin1;
}

bool isUtf16(TxEncoding e) { return e == TxEncoding::Utf16LE || e == TxEncoding::Utf16BE; }

} // namespace

QByteArrayView txByteOrderMark(TxEncoding encoding)
{
    switch (encoding) {
    // The explicit length keeps the literal's closing NUL out of the mark.
    case TxEncoding::Utf8: return QByteArrayView(cMarkUtf8, 3);
    case TxEncoding::Utf16LE: return QByteArrayView(cMarkUtf16LE, 2);
    case TxEncoding::Utf16BE: return QByteArrayView(cMarkUtf16BE, 2);
    case TxEncoding::Latin1: break;
    }
    return {};
}

TxMark detectTxMark(QByteArrayView bytes)
{
    // Tested in this order; the UTF-8 mark is the only one of three bytes.
    for (TxEncoding e : {TxEncoding::Utf8, TxEncoding::Utf16LE, TxEncoding::Utf16BE}) {
        const QByteArrayView mark = txByteOrderMark(e);
        if (bytes.startsWith(mark))
            return {e, mark.size()};
    }
    // Without a mark the bytes count as Latin-1, even if they would also be valid UTF-8.
    return {TxEncoding::Latin1, 0};
}

// Turns CR LF and lone CR into '\n' within the string's own buffer, which works because the result
// is never longer than the source. "a\r\nb\rc" shrinks from 6 to 5 characters, "a\nb\nc".
void normalizeLineBreaks(QString& text)
{
    qsizetype cr = QStringView(text).indexOf(u'\r');
    if (cr < 0)
        return; // LF-only or single-line text: nothing to move

    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    const qsizetype size = text.size();
    char16_t* out = begin + cr;
    qsizetype in = cr;
    // Invariant: [begin, out) is final; `in` is a CR to turn into the break.
    while (cr >= 0) {
        *out++ = u'\n';
        in = cr + 1;
        if (in < size && begin[in] == u'\n')
            ++in;
        // The search starts at `in`, which `out` never overtakes, so it sees only text not yet
        // overwritten.
        cr = QStringView(text).indexOf(u'\r', in);
        const qsizetype runEnd = cr < 0 ? size : cr;
        const qsizetype run = runEnd - in;
        if (run > 0) {
            // Source and target may overlap once a CR LF has shrunk, which memcpy would not allow.
            std::memmove(out, begin + in, std::size_t(run) * sizeof(char16_t));
            out += run;
        }
    }
    text.truncate(out - begin);
}

TxDecoded decodeTxFile(QByteArrayView bytes)
{
    TxDecoded r;
    const TxMark mark = detectTxMark(bytes);
    r.encoding = mark.encoding;
    const QByteArrayView body = bytes.sliced(mark.length);

    // A UTF-16 unit takes two bytes, so a mark followed by 3 bytes is refused before decoding.
    if (isUtf16(mark.encoding) && body.size() % 2 != 0) {
        r.status = TxDecoded::Status::OddUtf16;
        return r;
    }

    // The mark is already skipped: a second one belongs to the text. Stateless
    // makes a sequence cut off at the end of the file an error, not a wait.
    QStringDecoder decoder(qtEncoding(mark.encoding),
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    // Checked before the cut at a NUL, so a bad sequence behind the NUL also rejects the file.
    if (mark.encoding == TxEncoding::Utf8 && decoder.hasError()) {
        r.status = TxDecoded::Status::InvalidUtf8;
        return r;
    }

    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text.truncate(nul);
    normalizeLineBreaks(text);
    if (nul >= 0)
        r.nulLine = text.count(u'\n') + 1;
    r.text = std::move(text);
    return r;
}

QByteArray encodeTxFile(QStringView text, TxEncoding encoding)
{
    const QByteArrayView mark = txByteOrderMark(encoding);
    QStringEncoder encoder(qtEncoding(encoding), QStringConverter::Flag::Stateless);

    // Room for the text and a line break every 16 characters; grown when the
    // lines are shorter. (Counting the breaks first costs more than growing.)
    QByteArray out;
    out.resize(mark.size() + encoder.requiredSpace(text.size() + text.size() / 16 + 2));
    qsizetype used = 0;
    if (!mark.isEmpty())
        std::memcpy(out.data(), mark.data(), std::size_t(mark.size()));
    used = mark.size();
    auto append = [&](QStringView part) {
        // requiredSpace() is an upper bound, so the part fits whatever its characters. Growing by
        // at least half keeps the number of copies low for text with many short lines.
        const qsizetype need = used + encoder.requiredSpace(part.size());
        if (need > out.size())
            out.resize(std::max(need, out.size() + out.size() / 2));
        // Kept as an offset, since a resize can move the buffer.
        used = encoder.appendToBuffer(out.data() + used, part) - out.constData();
    };

    static constexpr char16_t crlf[] = u"\r\n";
    const QStringView lineEnd(crlf, 2);
    const qsizetype size = text.size();
    qsizetype nextCr = text.indexOf(u'\r');
    qsizetype nextLf = text.indexOf(u'\n');
    qsizetype pos = 0;
    // Each index is the next CR or LF at or after `pos`, or -1 when none is left. It is searched
    // again only once passed, so neither search goes over the same text twice.
    while (nextCr >= 0 || nextLf >= 0) {
        const qsizetype brk = nextCr < 0 ? nextLf : nextLf < 0 ? nextCr : std::min(nextCr, nextLf);
        append(text.sliced(pos, brk - pos));
        append(lineEnd);
        pos = brk + 1;
        if (text[brk] == u'\r' && pos < size && text[pos] == u'\n')
            ++pos;
        if (nextCr >= 0 && nextCr < pos)
            nextCr = text.indexOf(u'\r', pos);
        // Passes over the LF of a CR LF just written. In "a\r\nb", `pos` goes to 3 while nextLf is
        // still 2; kept, it would count as a second break.
        if (nextLf >= 0 && nextLf < pos)
            nextLf = text.indexOf(u'\n', pos);
    }
    // The rest after the last break; text that doesn't end in a break gets none added.
    append(text.sliced(pos));
    out.truncate(used);
    return out;
}

qsizetype longestLineLength(QStringView text)
{
    qsizetype longest = 0;
    // Expects unified breaks, as only '\n' ends a line. "ab\ncde" gives 2, then 3 for the last
    // line, whose end is the text's; `start` then becomes 7, past the size of 6, and the loop
    // ends. Empty text gives 0.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    return longest;
}

} // namespace tarvel
