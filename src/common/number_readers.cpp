#include "number_readers.h"

#include <algorithm>
#include <cstdint>

// The readers are written on views: trimming narrows the view, upper-casing is
// applied to the one character being compared, and the blanks that the working
// text gets appended are accounted for where they can matter (a second
// character for the prefix test, the blank after a minus sign). Everything
// else about them is removed again by trimming, so it isn't materialised.

namespace tarvel {

bool bNum = false;

namespace {

using View = std::u16string_view;

// Index of a digit in this table is its value.
constexpr char16_t hexjes[] = u"0123456789ABCDEF";

constexpr bool isTrimmed(char16_t c) { return c <= 32; }

constexpr char16_t upCase(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c; }

View trimRight(View s)
{
    while (!s.empty() && isTrimmed(s.back()))
        s.remove_suffix(1);
    return s;
}

View trim(View s)
{
    while (!s.empty() && isTrimmed(s.front()))
        s.remove_prefix(1);
    return trimRight(s);
}

// Value of a character of the upper-cased text as a hexadecimal digit, or -1
// when it isn't one ("0"-"9", "A"-"F"; nothing above 255).
int hexDigit(char16_t c)
{
    const char16_t u = upCase(c);
    for (int k = 0; k < 16; ++k)
        if (hexjes[k] == u)
            return k;
    return -1;
}

// Binary digits after the prefix character; false at the first character
// other than "0" and "1".
bool readBinary(View digits, std::uint32_t& value)
{
    std::uint32_t v = 0;
    for (char16_t c : digits) {
        v <<= 1;
        if (c == u'1')
            v += 1;
        else if (c != u'0')
            return false;
    }
    value = v;
    return true;
}

// Decimal digits judged by the low 8 bits of each character's code.
bool readDecimal(View digits, std::uint32_t& value)
{
    std::uint32_t v = 0;
    for (char16_t c : digits) {
        v *= 10u;
        const unsigned low = c & 0xFFu;
        if (low < u'0' || low > u'9')
            return false;
        v += low - u'0';
    }
    value = v;
    return true;
}

bool isBinaryPrefix(char16_t c) { return c == u'%' || upCase(c) == u'B'; }

} // namespace

std::int32_t MyHexToBin(View sHex)
{
    if (trim(sHex).empty())
        return 0;
    // The working text is sHex upper-cased with two blanks appended, so that a
    // one-character text has a second character for the "0X" test. After the
    // prefix at most 999 characters are taken and trimmed; the appended blanks
    // are among what trimming removes.
    const char16_t second = sHex.size() > 1 ? upCase(sHex[1]) : u' ';
    View digits;
    if (sHex[0] == u'$')
        digits = sHex.substr(1, 999);
    else if (sHex[0] == u'0' && second == u'X')
        digits = sHex.substr(2, 999);
    else {
        bNum = false;
        return 0;
    }
    digits = trim(digits);
    // Nothing is computed until the whole text has passed.
    if (!std::all_of(digits.begin(), digits.end(), [](char16_t c) { return hexDigit(c) >= 0; })) {
        bNum = false;
        return 0;
    }
    std::uint32_t rc = 0;
    for (char16_t c : digits)
        rc = (rc << 4) + std::uint32_t(hexDigit(c));
    return static_cast<std::int32_t>(rc);
}

bool IsStringNumeric(View s, std::int32_t& i)
{
    const View sw = trim(s);
    if (sw.empty())
        return true;
    // The working text is sw with two blanks appended.
    const char16_t second = sw.size() > 1 ? sw[1] : u' ';
    if (sw[0] == u'$' || (sw[0] == u'0' && upCase(second) == u'X')) {
        bNum = true;
        i = MyHexToBin(sw);
        return bNum;
    }
    if (isBinaryPrefix(sw[0])) {
        std::uint32_t v = 0;
        if (!readBinary(sw.substr(1), v))
            return false;
        i = static_cast<std::int32_t>(v);
        return true;
    }

    // Decimal. A leading "+" is dropped and the rest cut to 999 characters.
    const View t = sw[0] == u'+' ? sw.substr(1, 999) : sw;
    std::uint32_t v = 0;
    if (!t.empty() && t[0] == u'-') {
        // A blank right after the minus sign (an appended one too) reads as
        // "0": one blank may stand between the sign and the digits, and a lone
        // "-" is minus zero. A leading zero adds nothing to the value, so the
        // blank is simply skipped.
        View digits = t.substr(1);
        if (!digits.empty() && digits[0] == u' ')
            digits.remove_prefix(1);
        if (!readDecimal(trimRight(digits), v)) {
            i = INT32_MIN;
            return false;
        }
        i = static_cast<std::int32_t>(0u - v);
        return true;
    }
    if (!readDecimal(trim(t), v)) {
        i = INT32_MIN;
        return false;
    }
    i = static_cast<std::int32_t>(v);
    return true;
}

bool IsUStringNumeric(View s, std::uint32_t& i)
{
    bNum = true;
    i = UINT32_MAX;
    const View sw = trim(s);
    if (sw.empty())
        return true;
    // No blanks are appended here: a lone "0" has no second character.
    if (sw[0] == u'$' || (sw.size() > 1 && sw[0] == u'0' && upCase(sw[1]) == u'X')) {
        i = static_cast<std::uint32_t>(MyHexToBin(sw));
        return bNum;
    }
    if (isBinaryPrefix(sw[0]))
        return readBinary(sw.substr(1), i);
    return readDecimal(sw, i);
}

} // namespace tarvel
