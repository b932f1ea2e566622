#pragma once
// Send-line transformation: turns a typed line with bracket escapes into the
// byte text that goes to the port.
//
// An escape runs from the first opening separator of the working text to its
// first closing separator, which must stand after it. The first character of
// its content is the kind:
//   "$"        hexadecimal pairs (an odd count gets a "0" in front)
//   "B", "%"   binary groups of 8 (filled with "0" in front)
//   "#" "W" "D" a decimal number giving 1, 2 or 4 bytes, most significant first
// anything else, or an empty content, is unrecognised. At most 99999
// characters after the kind character count. After each escape the search
// starts again from the front of the working text, so bytes put in by an
// escape are searched too. The transformation stops at a missing or reversed
// separator and after a binary escape with nothing after its kind character.
// An unrecognised escape is dropped from the output only when a recognised one
// is expanded after it.
#include "common/byte_text.h"

#include <cstdint>

namespace tarvel {

enum class TransformError : std::uint8_t {
    None,
    InvalidHex,     // a hexadecimal pair holds a character that is no digit
    InvalidBinary,  // a binary group holds a character other than 0 and 1
    InvalidDecimal, // a decimal number that its reader refuses
};

struct TransformResult {
    ByteText bytes; // empty whenever error is not None
    TransformError error = TransformError::None;
    bool ok() const { return error == TransformError::None; }
};

// Transforms one send line with the given opening and closing separators.
// Runs in time linear in the line's length plus the bytes the escapes put in.
TransformResult transformLine(ByteTextView s, char16_t sLSep, char16_t sRSep);

// The text shown for an error: "Invalid hexadecimal data", "Invalid binary
// data" or "Invalid decimal data"; empty for None.
const char* transformErrorText(TransformError error);

// Four bytes seen as one 32-bit value; BParam1 is the least significant byte.
struct Tmy4byte {
    std::uint32_t LUParam = 0;

    constexpr Tmy4byte() = default;
    constexpr explicit Tmy4byte(std::uint32_t v) : LUParam(v) {}
    constexpr explicit Tmy4byte(std::int32_t v) : LUParam(static_cast<std::uint32_t>(v)) {}

    constexpr std::uint8_t BParam1() const { return std::uint8_t(LUParam & 0xFFu); }
    constexpr std::uint8_t BParam2() const { return std::uint8_t((LUParam >> 8) & 0xFFu); }
    constexpr std::uint8_t BParam3() const { return std::uint8_t((LUParam >> 16) & 0xFFu); }
    constexpr std::uint8_t BParam4() const { return std::uint8_t((LUParam >> 24) & 0xFFu); }
};

} // namespace tarvel
