#pragma once
// Rendering of one transfer into the printable text that the row view shows
// behind its "In: " or "Out: " prefix. Pure functions of their arguments.
#include "common/byte_text.h"
#include "common/monitor_state.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace tarvel {

// "[", the decimal code of `c` with at least three digits, "]": [000], [027], [255], [8364].
std::u16string nonPrintToString(char16_t c);

// The rendered line of `s`: printable characters (32-126) stand for themselves,
// every other character becomes its bracketed code, except that
//  - for incoming text with `bReadCR` set, one final carriage return is dropped first;
//  - for incoming text with `bSuppressCRLF` set, carriage returns and line feeds give nothing.
// Outgoing text shows every character, codes above 255 in full.
std::u16string buildLine(ByteTextView s, bool bIn, bool bReadCR, bool bSuppressCRLF);

// Whether the incoming CR/LF rule hides `c`: the one rule by which both views
// leave a character out.
constexpr bool isSuppressed(char16_t c, bool bIn, bool bSuppressCRLF)
{
    return bIn && bSuppressCRLF && (c == 13 || c == 10);
}

// Appends the bracketed code of `code` to `out` (a std::string or std::u16string).
template <class Out>
void appendBracketedCode(std::uint32_t code, Out& out)
{
    char digits[12];
    char* end = std::to_chars(digits, digits + sizeof digits, code).ptr;
    const auto n = end - digits;
    out.push_back('[');
    for (auto i = n; i < 3; ++i)
        out.push_back('0');
    for (const char* p = digits; p != end; ++p)
        out.push_back(typename Out::value_type(*p));
    out.push_back(']');
}

// Appends what one character of a transfer renders to (nothing, itself or its code).
template <class Out>
void appendRendered(char16_t c, bool bIn, bool bSuppressCRLF, Out& out)
{
    if (isPrintChar(c))
        out.push_back(typename Out::value_type(c));
    else if (!isSuppressed(c, bIn, bSuppressCRLF))
        appendBracketedCode(std::uint32_t(c), out);
}

} // namespace tarvel
