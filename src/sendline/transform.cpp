#include "transform.h"

#include "common/number_readers.h"

#include <vector>

// How the rescans are kept linear.
//
// The rules restart both separator searches at the front of the working text
// after every escape. Whatever stands before an escape's opening separator
// holds no separator at all (that separator was the first opening one, and the
// first closing one comes after it), and nothing is ever put in before it
// again. So the working text is kept as
//
//     done + piece[n-1] + ... + piece[1] + piece[0]
//
// where `done` holds no separator and is never searched again, piece[0] is the
// rest of the send line, and each piece above it is what an escape put in (and
// has not been passed yet). Each piece remembers where its first opening and
// closing separators are; those positions only move forward, so every
// character is scanned a bounded number of times. A piece that an escape put
// in and that holds no separator goes straight onto `done`.
//
// The result is the working text as it was after the last recognised escape.
// Unrecognised escapes after that are only cut out, so the result is `done`
// with those cut-out escapes put back where they were, followed by the pieces.

namespace tarvel {

namespace {

constexpr auto npos = ByteTextView::npos;

// At most this many characters after the kind character are read.
constexpr std::size_t cMaxDigits = 99999;

struct Piece {
    ByteText owned;           // bytes put in by an escape; unused for the send line
    ByteTextView line;        // the send line itself, for piece[0]
    bool isLine = false;
    std::size_t pos = 0;      // first character still in the working text
    std::size_t nextL = npos; // first opening separator at or after pos, or npos
    std::size_t nextR = npos; // first closing separator at or after pos, or npos

    ByteTextView text() const { return isLine ? line : ByteTextView(owned); }
    ByteTextView rest() const { return text().substr(pos); }
    std::size_t size() const { return text().size(); }
};

bool holds(ByteTextView t, char16_t c) { return t.find(c) != npos; }

// One pair of hexadecimal digits (possibly none or one) read as "$" + pair.
bool readHexPair(char16_t a, char16_t b, std::size_t count, ByteText& out)
{
    const char16_t buf[3] = {u'$', a, b};
    std::int32_t v = 0;
    if (!IsStringNumeric(ByteTextView(buf, 1 + count), v))
        return false;
    out.push_back(char16_t(v));
    return true;
}

// Hexadecimal escape: pairs of digits, an odd count read with a "0" in front.
bool expandHex(ByteTextView digits, ByteText& out)
{
    if (digits.empty())
        return readHexPair(0, 0, 0, out);
    std::size_t k = 0;
    if (digits.size() % 2 != 0) {
        if (!readHexPair(u'0', digits[0], 2, out))
            return false;
        k = 1;
    }
    for (; k < digits.size(); k += 2)
        if (!readHexPair(digits[k], digits[k + 1], 2, out))
            return false;
    return true;
}

// Binary escape: groups of 8 digits, the first filled with "0" in front.
bool expandBinary(ByteTextView digits, ByteText& out)
{
    char16_t buf[9] = {u'B'};
    std::int32_t v = 0;
    if (digits.empty()) {
        if (!IsStringNumeric(ByteTextView(buf, 1), v))
            return false;
        out.push_back(char16_t(v));
        return true;
    }
    std::size_t fill = (8 - digits.size() % 8) % 8;
    std::size_t k = 0;
    while (k < digits.size()) {
        for (std::size_t j = 0; j < fill; ++j)
            buf[1 + j] = u'0';
        for (std::size_t j = fill; j < 8; ++j)
            buf[1 + j] = digits[k++];
        fill = 0;
        if (!IsStringNumeric(ByteTextView(buf, 9), v))
            return false;
        out.push_back(char16_t(v));
    }
    return true;
}

// Decimal escape: a number read signed when it begins with "-", unsigned
// otherwise; its bytes are taken most significant first.
bool expandDecimal(char16_t sType, ByteTextView sDec, ByteText& out)
{
    Tmy4byte My4Byte;
    const bool bSign = !sDec.empty() && sDec[0] == u'-';
    if (bSign) {
        std::int32_t iDec = 0;
        if (!IsStringNumeric(sDec, iDec))
            return false;
        My4Byte = Tmy4byte(iDec);
    } else {
        std::uint32_t iUDec = 0;
        if (!IsUStringNumeric(sDec, iUDec))
            return false;
        My4Byte = Tmy4byte(iUDec);
    }
    switch (sType) {
    case u'D':
        out.push_back(My4Byte.BParam4());
        out.push_back(My4Byte.BParam3());
        [[fallthrough]];
    case u'W':
        out.push_back(My4Byte.BParam2());
        [[fallthrough]];
    default:
        out.push_back(My4Byte.BParam1());
    }
    return true;
}

bool isKind(char16_t c)
{
    switch (c) {
    case u'$': case u'B': case u'%': case u'#': case u'W': case u'D':
        return true;
    default:
        return false;
    }
}

class Transformer {
public:
    Transformer(ByteTextView s, char16_t l, char16_t r) : sLSep(l), sRSep(r)
    {
        if (!s.empty()) {
            Piece p;
            p.isLine = true;
            p.line = s;
            pieces.push_back(std::move(p));
            scan(pieces.back());
        }
        done.reserve(s.size());
    }

    TransformResult run()
    {
        while (true) {
            const Step step = pass();
            if (step == Step::Stop)
                break;
            if (step == Step::Error)
                return {{}, error};
        }
        return {result(), TransformError::None};
    }

private:
    enum class Step { Go, Stop, Error };

    // One pass of the main loop.
    Step pass()
    {
        // The first opening and the first closing separator of the pieces,
        // counted from the top (the front of the working text).
        std::size_t iL = pieces.size(), iR = pieces.size();
        for (std::size_t k = pieces.size(); k-- > 0;)
            if (pieces[k].nextL != npos) { iL = k; break; }
        for (std::size_t k = pieces.size(); k-- > 0;)
            if (pieces[k].nextR != npos) { iR = k; break; }
        if (iL == pieces.size() || iR == pieces.size())
            return Step::Stop;
        if (iR > iL || (iR == iL && pieces[iR].nextR <= pieces[iL].nextL))
            return Step::Stop; // a closing separator stands first

        // Everything before the opening separator is done for good.
        while (pieces.size() - 1 > iL) {
            done.append(pieces.back().rest());
            pieces.pop_back();
        }
        Piece& a = pieces[iL];
        done.append(a.text().substr(a.pos, a.nextL - a.pos));

        // The content, as spans of the pieces from iL down to iR.
        spans.clear();
        if (iL == iR) {
            spans.push_back(a.text().substr(a.nextL + 1, a.nextR - a.nextL - 1));
        } else {
            spans.push_back(a.text().substr(a.nextL + 1));
            for (std::size_t k = iL; --k > iR;)
                spans.push_back(pieces[k].rest());
            const Piece& b = pieces[iR];
            spans.push_back(b.text().substr(b.pos, b.nextR - b.pos));
        }
        char16_t kind = 0;
        bool empty = true;
        for (ByteTextView sp : spans)
            if (!sp.empty()) { kind = sp[0]; empty = false; break; }
        const bool recognised = !empty && isKind(kind);

        if (recognised) {
            // The kind character and at most cMaxDigits characters after it.
            sTemp.clear();
            for (ByteTextView sp : spans) {
                const std::size_t room = 1 + cMaxDigits - sTemp.size();
                sTemp.append(sp.substr(0, room));
                if (sTemp.size() == 1 + cMaxDigits)
                    break;
            }
        } else {
            // Cut out; kept in case no recognised escape follows.
            const std::size_t from = cutText.size();
            cutText.push_back(sLSep);
            for (ByteTextView sp : spans)
                cutText.append(sp);
            cutText.push_back(sRSep);
            cuts.push_back({done.size(), from, cutText.size()});
        }

        // Drop the escape from the pieces.
        const std::size_t closeAt = pieces[iR].nextR;
        pieces.resize(iR + 1);
        pieces[iR].pos = closeAt + 1;
        if (pieces[iR].pos == pieces[iR].size())
            pieces.pop_back();
        else
            refresh(pieces[iR]);

        if (!recognised)
            return Step::Go;

        sInsert.clear();
        const ByteTextView digits = ByteTextView(sTemp).substr(1);
        switch (kind) {
        case u'$':
            if (!expandHex(digits, sInsert))
                return fail(TransformError::InvalidHex);
            break;
        case u'B':
        case u'%':
            if (!expandBinary(digits, sInsert))
                return fail(TransformError::InvalidBinary);
            break;
        default:
            if (!expandDecimal(kind, digits, sInsert))
                return fail(TransformError::InvalidDecimal);
            break;
        }
        insert();
        // The result is now the working text itself.
        cuts.clear();
        cutText.clear();
        const bool emptyBinary = (kind == u'B' || kind == u'%') && digits.empty();
        return emptyBinary ? Step::Stop : Step::Go;
    }

    // Puts sInsert in at the front of the pieces.
    void insert()
    {
        if (!holds(sInsert, sLSep) && !holds(sInsert, sRSep)) {
            done.append(sInsert);
            return;
        }
        Piece p;
        p.owned = sInsert;
        pieces.push_back(std::move(p));
        scan(pieces.back());
    }

    Step fail(TransformError e)
    {
        error = e;
        return Step::Error;
    }

    // A new piece: its first separators.
    void scan(Piece& p) const
    {
        p.nextL = p.text().find(sLSep, p.pos);
        p.nextR = p.text().find(sRSep, p.pos);
    }

    // After p.pos moved forward: a separator that was passed is looked for
    // again from p.pos; one still ahead, or none at all, stays as it is.
    void refresh(Piece& p) const
    {
        if (p.nextL != npos && p.nextL < p.pos)
            p.nextL = p.text().find(sLSep, p.pos);
        if (p.nextR != npos && p.nextR < p.pos)
            p.nextR = p.text().find(sRSep, p.pos);
    }

    ByteText result() const
    {
        ByteText out;
        std::size_t total = done.size() + cutText.size();
        for (const Piece& p : pieces)
            total += p.size() - p.pos;
        out.reserve(total);
        std::size_t at = 0;
        for (const Cut& c : cuts) {
            out.append(done, at, c.donePos - at);
            out.append(cutText, c.from, c.to - c.from);
            at = c.donePos;
        }
        out.append(done, at);
        for (std::size_t k = pieces.size(); k-- > 0;)
            out.append(pieces[k].rest());
        return out;
    }

    // An unrecognised escape cut out since the result was last set: it stood
    // at donePos of `done`; its characters are cutText[from, to).
    struct Cut {
        std::size_t donePos, from, to;
    };

    const char16_t sLSep, sRSep;
    ByteText done;
    std::vector<Piece> pieces;
    std::vector<Cut> cuts;
    ByteText cutText;
    std::vector<ByteTextView> spans;
    ByteText sTemp;
    ByteText sInsert;
    TransformError error = TransformError::None;
};

} // namespace

TransformResult transformLine(ByteTextView s, char16_t sLSep, char16_t sRSep)
{
    return Transformer(s, sLSep, sRSep).run();
}

const char* transformErrorText(TransformError error)
{
    switch (error) {
    case TransformError::InvalidHex:
        return "Invalid hexadecimal data";
    case TransformError::InvalidBinary:
        return "Invalid binary data";
    case TransformError::InvalidDecimal:
        return "Invalid decimal data";
    case TransformError::None:
        break;
    }
    return "";
}

} // namespace tarvel
