// TX file codec: marks, decoding, line breaks, NUL, encoding and round trips.
#include "script/tx_codec.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <string>
#include <vector>

using namespace tarvel;

namespace {

// The size comes from the view, so a NUL byte inside the data is kept; building from the pointer
// alone would stop at the first one.
QByteArray bytes(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

// QChar has the size of a UTF-16 code unit, so the literal's units are copied as they are,
// surrogate pairs included. The explicit length makes an empty view give an empty string.
QString u16(std::u16string_view s) { return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size())); }

const char* name(TxEncoding e)
{
    switch (e) {
    case TxEncoding::Latin1: return "Latin1";
    case TxEncoding::Utf8: return "Utf8";
    case TxEncoding::Utf16LE: return "Utf16LE";
    case TxEncoding::Utf16BE: return "Utf16BE";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "?";
}

// Text written by hand in an encoding, for building file bytes independently
// of the encoder under test.
QByteArray handEncode(const QString& s, TxEncoding e)
{
    // The result holds no mark; callers put txByteOrderMark in front themselves. Breaks are
    // written as they stand in the text.
    QByteArray out;
    switch (e) {
    case TxEncoding::Latin1:
        // The cast keeps only the low 8 bits, so the text must stay at or below U+00FF; a higher
        // character would silently turn into another byte instead of '?'.
        for (QChar c : s)
            out.append(char(c.unicode()));
        break;
    case TxEncoding::Utf8:
        out = s.toUtf8();
        break;
    case TxEncoding::Utf16LE:
    case TxEncoding::Utf16BE:
        // Works on code units, not characters: a character above U+FFFF goes out as its two
        // surrogates, each in the chosen byte order. U+20AC gives lo = AC and hi = 20, so AC 20
        // for UTF-16LE and 20 AC for UTF-16BE.
        for (QChar c : s) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            if (e == TxEncoding::Utf16LE)
                out.append(lo).append(hi);
            else
                out.append(hi).append(lo);
        }
        break;
    }
    return out;
}

// The loops over encodings run on this list, so a new TxEncoding value is covered only once it is
// added here as well as to name() and handEncode().
constexpr TxEncoding allEncodings[] = {TxEncoding::Latin1, TxEncoding::Utf8, TxEncoding::Utf16LE, TxEncoding::Utf16BE};

} // namespace

TEST(TxCodec, MarkChoosesEncoding)
{
    // `length` is the number of bytes the mark takes up, and so where the text starts; it is 0
    // when the file counts as Latin-1.
    struct Case {
        std::string_view start;
        TxEncoding encoding;
        qsizetype length;
    };
    // A mark counts only when it is complete and at the very start: EF BB is still Latin-1 text,
    // while EF BB BF FF FE is UTF-8 with a length of 3, the second mark being left to the text.
    const Case cases[] = {
        {"", TxEncoding::Latin1, 0},
        {"\xEF", TxEncoding::Latin1, 0},
        {"\xEF\xBB", TxEncoding::Latin1, 0},
        {"\xEF\xBB\xBF", TxEncoding::Utf8, 3},
        {"\xEF\xBB\xBF\xFF\xFE", TxEncoding::Utf8, 3},
        {"\xFF", TxEncoding::Latin1, 0},
        {"\xFF\xFE", TxEncoding::Utf16LE, 2},
        {"\xFF\xFE\x41\x00", TxEncoding::Utf16LE, 2},
        {"\xFE\xFF", TxEncoding::Utf16BE, 2},
        {"\xFE\xFE", TxEncoding::Latin1, 0},
        {"\xBB\xEF\xBF", TxEncoding::Latin1, 0},
        {"AT", TxEncoding::Latin1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QByteArray(bytes(c.start)).toHex().toStdString());
        const TxMark m = detectTxMark(bytes(c.start));
        EXPECT_EQ(m.encoding, c.encoding);
        EXPECT_EQ(m.length, c.length);
    }
    // The writing and reading sides must agree: the mark produced for an encoding has to be
    // detected as that encoding. For Latin-1 this holds because its mark is empty, and an empty
    // start is detected as Latin-1.
    for (TxEncoding e : allEncodings)
        EXPECT_EQ(detectTxMark(txByteOrderMark(e)).encoding, e) << name(e);
}

TEST(TxCodec, DecodesTextBreaksAndNul)
{
    struct Case {
        const char* what;
        std::string_view file;
        TxEncoding encoding;
        std::u16string_view text;
        qsizetype nulLine;
    };
    // Rows containing a NUL byte state the view's length, because a view made from a bare literal
    // ends at the first NUL. Literals are split after some hex escapes because an escape swallows
    // every hex digit that follows: "\xFE" joined to "A" would be read as one escape.
    const Case cases[] = {
        {"empty file", "", TxEncoding::Latin1, u"", 0},
        {"CR LF", "AT\r\nATZ", TxEncoding::Latin1, u"AT\nATZ", 0},
        {"lone CR", "a\rb\r", TxEncoding::Latin1, u"a\nb\n", 0},
        {"lone LF", "a\nb\n", TxEncoding::Latin1, u"a\nb\n", 0},
        {"LF CR is two breaks", "a\n\rb", TxEncoding::Latin1, u"a\n\nb", 0},
        {"mixed breaks", "a\r\n\r\nb\r\r\nc\n\n", TxEncoding::Latin1, u"a\n\nb\n\nc\n\n", 0},
        {"only breaks", "\r\r\n\n", TxEncoding::Latin1, u"\n\n\n", 0},
        {"bytes above 127", "\x80\xA0\xE9\xFF", TxEncoding::Latin1, u"\u0080\u00A0\u00E9\u00FF", 0},
        {"part of a mark is text", "\xEF\xBBx", TxEncoding::Latin1, u"\u00EF\u00BBx", 0},
        {"UTF-8", "\xEF\xBB\xBF" "\xC3\xA9\xE2\x82\xAC\r\n\xF0\x9F\x98\x80", TxEncoding::Utf8,
         u"\u00E9\u20AC\n\U0001F600", 0},
        {"UTF-8 second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBFx", TxEncoding::Utf8, u"\uFEFFx", 0},
        {"UTF-8 mark only", "\xEF\xBB\xBF", TxEncoding::Utf8, u"", 0},
        {"UTF-16LE", std::string_view("\xFF\xFE" "A\0\r\0\n\0\xAC\x20", 10), TxEncoding::Utf16LE, u"A\n\u20AC", 0},
        {"UTF-16BE", std::string_view("\xFE\xFF" "\0A\0\r\x20\xAC", 8), TxEncoding::Utf16BE, u"A\n\u20AC", 0},
        {"UTF-16BE second mark is text", std::string_view("\xFE\xFF\xFE\xFF\0x", 6), TxEncoding::Utf16BE, u"\uFEFFx", 0},
        {"UTF-16LE mark only", "\xFF\xFE", TxEncoding::Utf16LE, u"", 0},
        {"NUL in line 2", std::string_view("ab\r\ncd\0ef\r\ngh", 13), TxEncoding::Latin1, u"ab\ncd", 2},
        {"NUL first", std::string_view("\0abc", 4), TxEncoding::Latin1, u"", 1},
        {"NUL after a final break", std::string_view("a\r\n\0", 4), TxEncoding::Latin1, u"a\n", 2},
        {"NUL inside CR LF", std::string_view("a\r\0\nb", 5), TxEncoding::Latin1, u"a\n", 2},
        {"NUL in UTF-16LE", std::string_view("\xFF\xFE" "A\0\n\0B\0\0\0C\0", 12), TxEncoding::Utf16LE, u"A\nB", 2},
        {"NUL in UTF-8", std::string_view("\xEF\xBB\xBF" "a\rb\rc\0d", 10), TxEncoding::Utf8, u"a\nb\nc", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TxDecoded d = decodeTxFile(bytes(c.file));
        // A NUL is not a decoding failure: the status stays Ok and only nulLine reports that the
        // text was cut short.
        EXPECT_EQ(d.status, TxDecoded::Status::Ok);
        EXPECT_EQ(d.encoding, c.encoding);
        EXPECT_EQ(d.text, u16(c.text));
        EXPECT_EQ(d.nulLine, c.nulLine);
    }
}

TEST(TxCodec, RejectsMalformedFilesThatHaveAMark)
{
    struct Case {
        const char* what;
        std::string_view file;
        TxDecoded::Status status;
    };
    // The UTF-8 rows need strict decoding, with no replacement characters: overlong forms, encoded
    // surrogates and cut-off sequences all fail. The UTF-16 rows leave 3 bytes and 1 byte after
    // the mark, so the last code unit is only half there.
    const Case cases[] = {
        {"stray continuation byte", "\xEF\xBB\xBF" "ab\x80" "cd", TxDecoded::Status::InvalidUtf8},
        {"Latin-1 byte after the mark", "\xEF\xBB\xBF" "caf\xE9", TxDecoded::Status::InvalidUtf8},
        {"sequence cut off at the end", "\xEF\xBB\xBF" "a\xE2\x82", TxDecoded::Status::InvalidUtf8},
        {"overlong NUL", "\xEF\xBB\xBF" "a\xC0\x80", TxDecoded::Status::InvalidUtf8},
        {"encoded surrogate", "\xEF\xBB\xBF" "\xED\xA0\x80", TxDecoded::Status::InvalidUtf8},
        {"odd UTF-16LE", std::string_view("\xFF\xFE" "A\0B", 5), TxDecoded::Status::OddUtf16},
        {"odd UTF-16BE", std::string_view("\xFE\xFF\x00", 3), TxDecoded::Status::OddUtf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TxDecoded d = decodeTxFile(bytes(c.file));
        EXPECT_EQ(d.status, c.status);
        // No partial text comes with a failure: even the valid "ab" before the stray 80 byte is
        // withheld.
        EXPECT_TRUE(d.text.isEmpty());
        // The same bytes after the mark, without the mark, are ISO-8859-1 text.
        const QByteArray body = bytes(c.file).mid(detectTxMark(bytes(c.file)).length);
        // The leading 'x' ensures that the file cannot start with a mark, whatever the body begins
        // with. Without a mark every byte maps to a character, so nothing is left to be malformed.
        const TxDecoded plain = decodeTxFile(QByteArray("x") + body);
        EXPECT_EQ(plain.status, TxDecoded::Status::Ok);
        EXPECT_EQ(plain.encoding, TxEncoding::Latin1);
    }
}

TEST(TxCodec, EncodesMarkAndCrLf)
{
    struct Case {
        const char* what;
        std::u16string_view text;
        TxEncoding encoding;
        std::string_view file;
    };
    const Case cases[] = {
        {"empty Latin-1", u"", TxEncoding::Latin1, ""},
        {"empty UTF-8", u"", TxEncoding::Utf8, "\xEF\xBB\xBF"},
        {"empty UTF-16LE", u"", TxEncoding::Utf16LE, "\xFF\xFE"},
        {"empty UTF-16BE", u"", TxEncoding::Utf16BE, "\xFE\xFF"},
        {"LF becomes CR LF", u"a\nb\n", TxEncoding::Latin1, "a\r\nb\r\n"},
        {"CR and CR LF are one break", u"a\rb\r\nc\n\r", TxEncoding::Latin1, "a\r\nb\r\nc\r\n\r\n"},
        {"only breaks", u"\n\n", TxEncoding::Latin1, "\r\n\r\n"},
        {"Latin-1 high bytes", u"\u00A0\u00FF", TxEncoding::Latin1, "\xA0\xFF"},
        {"not in Latin-1", u"\u20AC\U0001F600x", TxEncoding::Latin1, "???x"},
        {"UTF-8", u"\u00E9\n\u20AC", TxEncoding::Utf8, "\xEF\xBB\xBF\xC3\xA9\r\n\xE2\x82\xAC"},
        {"UTF-16LE", u"A\n", TxEncoding::Utf16LE, std::string_view("\xFF\xFE" "A\0\r\0\n\0", 8)},
        {"UTF-16BE", u"\u20AC\n", TxEncoding::Utf16BE, std::string_view("\xFE\xFF\x20\xAC\0\r\0\n", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as hex so that a failure prints readable bytes, including marks and NULs.
        EXPECT_EQ(encodeTxFile(u16(c.text), c.encoding).toHex().toStdString(), bytes(c.file).toHex().toStdString());
    }
}

// Every encoding, every break style, with and without a final break: loading
// and saving again gives the lines back with CR LF, and a CR LF file comes
// back byte for byte.
TEST(TxCodec, RoundTripsEachEncodingAndBreakStyle)
{
    // These lines stay at or below U+00FF, as handEncode needs for Latin-1 and as the encoder
    // needs to avoid '?'. The empty line puts two breaks side by side, which must not merge.
    const std::vector<QString> latin1Lines = {u16(u"AT+CMD[0D0A]"), u16(u"caf\u00E9 \u00A0\u00FF"), QString(),
                                              u16(u"\u0001\t\u007F\u0080")};
    // U+FEFF inside a line must survive as text, and U+2028 must not be taken for a line break.
    const std::vector<QString> unicodeLines = {u16(u"AT+CMD[0D0A]"), u16(u"\u20AC \U0001F600 \uFEFF"), QString(),
                                               u16(u"\u00E9\u0001\u2028")};
    const char* const styles[] = {"\r\n", "\r", "\n"};
    for (TxEncoding e : allEncodings) {
        const auto& lines = e == TxEncoding::Latin1 ? latin1Lines : unicodeLines;
        for (const char* style : styles) {
            for (bool finalBreak : {false, true}) {
                SCOPED_TRACE(std::string(name(e)) + " break " + QByteArray(style).toHex().toStdString() +
                             (finalBreak ? " final break" : " no final break"));
                // Built side by side from the same lines: the file as found, with the style under
                // test; the memo, with LF; and the file as saved, with CR LF.
                QString fileText, memoText, savedText;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    const bool last = i + 1 == lines.size();
                    fileText += lines[i];
                    memoText += lines[i];
                    savedText += lines[i];
                    if (!last || finalBreak) {
                        fileText += QLatin1String(style);
                        memoText += u'\n';
                        savedText += QLatin1String("\r\n");
                    }
                }
                const QByteArray file = txByteOrderMark(e).toByteArray() + handEncode(fileText, e);
                const TxDecoded d = decodeTxFile(file);
                ASSERT_EQ(d.status, TxDecoded::Status::Ok);
                EXPECT_EQ(d.encoding, e);
                EXPECT_EQ(d.text, memoText);
                const QByteArray saved = encodeTxFile(d.text, d.encoding);
                EXPECT_EQ(saved, txByteOrderMark(e).toByteArray() + handEncode(savedText, e));
                // The view compares contents; comparing the bare pointers would compare addresses.
                // Other styles are left out because saving turns their breaks into CR LF.
                if (std::string_view(style) == "\r\n") {
                    EXPECT_EQ(saved, file);
                }
            }
        }
    }
}

// A file without a mark: each byte is the character of the same code, and
// saving writes each byte back unchanged.
TEST(TxCodec, EveryByteWithoutMarkComesBackUnchanged)
{
    QByteArray file;
    // Starts at 1 because a NUL would cut the text. CR and LF are skipped since a lone one would
    // be saved as CR LF, changing the file.
    for (int b = 1; b < 256; ++b) {
        if (b == '\r' || b == '\n')
            continue;
        file.append(char(b));
        if (b % 16 == 0)
            file.append("\r\n");
    }
    file.append("\r\n");
    // Bytes that open a mark are plain text after the first byte.
    file.append("\xEF\xBB\xBF\xFF\xFE\xFE\xFF");
    file.prepend('x');

    const TxDecoded d = decodeTxFile(file);
    ASSERT_EQ(d.status, TxDecoded::Status::Ok);
    EXPECT_EQ(d.encoding, TxEncoding::Latin1);
    // Works on a copy because replace() changes its object, and the original bytes are needed for
    // the final comparison. Afterwards each byte lines up with one character of the decoded text.
    const QByteArray noBreaks = QByteArray(file).replace("\r\n", "\n");
    ASSERT_EQ(d.text.size(), noBreaks.size());
    // The uchar cast matters where char is signed: byte E9 would otherwise compare as -23 rather
    // than 233.
    for (qsizetype i = 0; i < noBreaks.size(); ++i)
        ASSERT_EQ(d.text[i].unicode(), uchar(noBreaks[i])) << "at " << i;
    EXPECT_EQ(encodeTxFile(d.text, TxEncoding::Latin1), file);
}

// The in-place break folding and the segmenting encoder against the plain
// rule, on random mixes of letters, CR and LF.
TEST(TxCodec, BreakHandlingMatchesTheRuleOnRandomText)
{
    // States the rule one character at a time: CR takes a directly following LF with it, and any
    // other CR or LF is a break of its own. With "\n" as `brk`, "a\r\n\rb" becomes "a\n\nb".
    auto reference = [](const QString& s, QStringView brk) {
        QString out;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] == u'\r') {
                out += brk;
                if (i + 1 < s.size() && s[i + 1] == u'\n')
                    ++i;
            } else if (s[i] == u'\n') {
                out += brk;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    QRandomGenerator rng(20240501);
    const char16_t alphabet[] = {u'a', u'b', u'\r', u'\n', u'\u00E9'};
    for (int round = 0; round < 3000; ++round) {
        QString s;
        // The upper bound is exclusive: lengths run from 0 to 39, so empty text can occur too.
        const int len = int(rng.bounded(40));
        for (int i = 0; i < len; ++i)
            s += QChar(alphabet[rng.bounded(5)]);
        SCOPED_TRACE(s.toUtf8().toHex().toStdString());
        // normalizeLineBreaks changes its argument, so it gets a copy; the encoder below must see
        // the unfolded text with its mixed breaks.
        QString folded = s;
        normalizeLineBreaks(folded);
        ASSERT_EQ(folded, reference(s, u"\n"));
        ASSERT_EQ(encodeTxFile(s, TxEncoding::Utf16LE),
                  txByteOrderMark(TxEncoding::Utf16LE).toByteArray() +
                      handEncode(reference(s, u"\r\n"), TxEncoding::Utf16LE));
    }
}
