/*
 * Renders a transfer character by character through the header's templates, so both functions
 * write codes alike, after taking off one final carriage return where asked.
 */
#include "line_render.h"

namespace tarvel {

std::u16string nonPrintToString(char16_t c)
{
    std::u16string out;
    appendBracketedCode(std::uint32_t(c), out);
    return out;
}

std::u16string buildLine(ByteTextView s, bool bIn, bool bReadCR, bool bSuppressCRLF)
{
    if (bIn && bReadCR && !s.empty() && s.back() == 13)
        s.remove_suffix(1);
    std::u16string out;
    out.reserve(s.size());
    for (char16_t c : s)
        appendRendered(c, bIn, bSuppressCRLF, out);
    return out;
}

} // namespace tarvel
