#pragma once
// The line ending that goes after every sent line: nothing (lines go as
// typed), carriage return, line feed, or both.
#include "common/byte_text.h"

#include <cstdint>

namespace tarvel {

enum class LineEnding : std::uint8_t { None = 0, Cr = 1, Lf = 2, CrLf = 3 };

// The bytes of `ending`: empty, "\r", "\n" or "\r\n".
ByteTextView lineEndingBytes(LineEnding ending);

// How the window names it: "None", "CR", "LF", "CR LF".
const char* lineEndingName(LineEnding ending);

// `line` followed by the bytes of `ending`.
ByteText withLineEnding(ByteText line, LineEnding ending);

} // namespace tarvel
