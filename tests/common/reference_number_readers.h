/*
 * Turns text into 32-bit numbers, signed in IsStringNumeric and unsigned in IsUStringNumeric. Both
 * trim the text and choose by its first characters: $ or 0x goes to MyHexToBin, % or B is read as
 * binary, the rest as decimal. MyHexToBin reports a failure only by clearing the shared bNum, so
 * the caller has to set bNum to true before the call and read it after. Sums are kept unsigned, so
 * numbers too large wrap modulo 2^32 instead of failing.
 */
#pragma once
// A plain, step-by-step rendering of the number readers' rules on copied
// strings (1-based Copy, Trim, UpperCase, two appended blanks), kept apart from
// the real readers so that tests and the fuzz target can hold the real ones
// against it. Not fast, not clever: a reading aid and an oracle.
#include <cstdint>
#include <string>

namespace tarvel::reference {

inline bool bNum = false;

// Drops every character up to code 32 at both ends, so tabs and line breaks go too, but a no-break
// space stays.
inline std::u16string Trim(const std::u16string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= 32)
        ++b;
    while (e > b && s[e - 1] <= 32)
        --e;
    return s.substr(b, e - b);
}

inline std::u16string UpperCase(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return s;
}

// Characters from `index` (1-based) on, at most `count` of them.
inline std::u16string Copy(const std::u16string& s, std::size_t index, std::size_t count)
{
    if (index < 1 || index > s.size())
        return {};
    return s.substr(index - 1, count);
}

// Returns 0 for a failure as well as for a real zero; blank text gives 0 and leaves bNum as it
// was.
inline std::int32_t MyHexToBin(const std::u16string& sHex)
{
    const std::u16string hexjes = u"0123456789ABCDEF";
    std::u16string sW = UpperCase(sHex);
    if (Trim(sW).empty())
        return 0;
    // Makes sW[1] readable even for one character; Trim takes the blanks off again after the
    // prefix. A lone $ thus leaves no digits and gives 0 without clearing bNum.
    sW += u"  ";
    bool bHexIndicator = false;
    if (sW[0] == u'$') {
        sW = Trim(Copy(sW, 2, 999));
        bHexIndicator = true;
    } else if (sW[0] == u'0' && sW[1] == u'X') {
        sW = Trim(Copy(sW, 3, 999));
        bHexIndicator = true;
    }
    if (!bHexIndicator) {
        bNum = false;
        return 0;
    }
    for (char16_t c : sW) {
        if (hexjes.find(c) == std::u16string::npos) {
            bNum = false;
            return 0;
        }
    }
    // $1FF runs through 1, 31 and 511; past eight digits the top ones are shifted out.
    std::uint32_t rc = 0;
    for (char16_t c : sW)
        rc = (rc << 4) + std::uint32_t(hexjes.find(c));
    return std::int32_t(rc);
}

inline bool IsStringNumeric(const std::u16string& s, std::int32_t& i)
{
    std::uint32_t iVal = 0;
    std::u16string sw = Trim(s);
    if (sw.empty())
        return true;
    sw += u"  ";
    const std::u16string sU = UpperCase(sw);
    if (sw[0] == u'$' || (sU[0] == u'0' && sU[1] == u'X')) {
        bNum = true;
        i = MyHexToBin(Trim(sw));
        return bNum;
    }
    if (sw[0] == u'%' || sU[0] == u'B') {
        sw = Trim(sw);
        for (std::size_t k = 2; k <= sw.size(); ++k) {
            iVal = iVal * 2;
            if (sw[k - 1] == u'1')
                iVal = iVal + 1;
            else if (sw[k - 1] != u'0')
                return false;
        }
        i = std::int32_t(iVal);
        return true;
    }
    if (sw[0] == u'+')
        sw = Copy(sw, 2, 999);
    std::size_t iStart = 1;
    if (!sw.empty() && sw[0] == u'-') {
        iStart = 2;
        // One blank after the minus counts as a zero: - 5 becomes -05 and gives -5, and a lone
        // minus gives 0.
        if (sw.size() >= 2 && sw[1] == u' ')
            sw[1] = u'0';
    }
    sw = Trim(sw);
    for (std::size_t k = iStart; k <= sw.size(); ++k) {
        iVal = iVal * 10;
        const unsigned low = sw[k - 1] & 0xFFu;
        if (low < '0' || low > '9') {
            i = INT32_MIN;
            return false;
        }
        iVal = iVal + (low - '0');
    }
    if (!sw.empty() && sw[0] == u'-')
        iVal = 0u - iVal;
    i = std::int32_t(iVal);
    return true;
}

inline bool IsUStringNumeric(const std::u16string& s, std::uint32_t& i)
{
    bNum = true;
    std::uint32_t uVal = 0;
    // Stands as the result for blank text and for a bad binary digit, which return without setting
    // i again.
    i = 4294967295u;
    const std::u16string sw = Trim(s);
    if (sw.empty())
        return true;
    const std::u16string sU = UpperCase(sw);
    if (sw[0] == u'$' || (sU.size() >= 2 && sU[0] == u'0' && sU[1] == u'X')) {
        i = std::uint32_t(MyHexToBin(Trim(sw)));
        return bNum;
    }
    if (sw[0] == u'%' || sU[0] == u'B') {
        for (std::size_t k = 2; k <= sw.size(); ++k) {
            uVal = uVal * 2;
            if (sw[k - 1] == u'1')
                uVal = uVal + 1;
            else if (sw[k - 1] != u'0')
                return false;
        }
        i = uVal;
        return true;
    }
    for (std::size_t k = 1; k <= sw.size(); ++k) {
        uVal = uVal * 10;
        const unsigned low = sw[k - 1] & 0xFFu;
        if (low < '0' || low > '9') {
            i = 4294967295u;
            return false;
        }
        uVal = uVal + (low - '0');
    }
    i = uVal;
    return true;
}

} // namespace tarvel::reference
