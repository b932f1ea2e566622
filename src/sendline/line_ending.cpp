/*
 * Maps a line ending to its bytes and to its display name, and appends those bytes to a line; a
 * value outside the enumeration is treated like None in both mappings.
 */
#include "line_ending.h"

namespace tarvel {

ByteTextView lineEndingBytes(LineEnding ending)
{
    switch (ending) {
    case LineEnding::None: break;
    case LineEnding::Cr: return u"\r";
    case LineEnding::Lf: return u"\n";
    case LineEnding::CrLf: return u"\r\n";
    }
    return {};
}

const char* lineEndingName(LineEnding ending)
{
    switch (ending) {
    case LineEnding::None: break;
    case LineEnding::Cr: return "CR";
    case LineEnding::Lf: return "LF";
    case LineEnding::CrLf: return "CR LF";
    }
    return "None";
}

ByteText withLineEnding(ByteText line, LineEnding ending)
{
    line += lineEndingBytes(ending);
    return line;
}

} // namespace tarvel
