#pragma once
// Number readers: turn the text of a number into a 32-bit value.
//
// Literal forms (the prefix is looked for at the first character):
//   hexadecimal  "$", "0X" or "0x", then 0-9 A-F a-f; blanks and control
//                characters between the prefix and the digits and after the
//                digits are ignored.
//   binary       "%", "B" or "b", then 0 and 1 only, right after the prefix.
//   decimal      no prefix; 0-9 judged by the low 8 bits of each character.
//
// "Trimming" removes leading and trailing characters with codes up to 32;
// "upper-casing" changes only a-z. Every value wraps modulo 2^32, so an
// overlong number keeps its low 32 bits. A character above 255 is never a
// hexadecimal or binary digit.
//
// None of the readers allocates; all of them only read their text.
#include <cstdint>
#include <string_view>

namespace tarvel {

// Validity of the last hexadecimal conversion. MyHexToBin only ever clears it
// (on failure); a caller that wants to know whether a conversion failed sets it
// true first. IsStringNumeric sets it before its hexadecimal branch and
// IsUStringNumeric on entry. One flag for the process; user-interface thread only.
extern bool bNum;

// Hexadecimal text with its prefix, not trimmed first: a leading blank means
// there is no prefix. At most 999 characters after the prefix are looked at.
// Returns the value (as a signed 32-bit number), or 0 on failure with bNum
// cleared. An empty or blank text returns 0 and leaves bNum alone; so does a
// prefix with no digits, which is a success.
std::int32_t MyHexToBin(std::u16string_view sHex);

// A signed number in any of the three forms, trimmed first; decimal also takes
// one leading "+" and one leading "-" (at most one blank between "-" and the
// digits). Returns whether the text is valid and writes the value to `i`.
// `i` is left unchanged for an empty or blank text (result true) and for an
// invalid binary text (result false); an invalid hexadecimal text gives 0 and
// an invalid decimal text gives -2147483648, both with result false.
bool IsStringNumeric(std::u16string_view s, std::int32_t& i);

// An unsigned number in any of the three forms, trimmed first; no sign.
// Always writes `i`: 4294967295 for an empty or blank text (result true) and
// for an invalid binary or decimal text (result false); 0 for an invalid
// hexadecimal text. Sets bNum true on entry, so it stays true unless a
// hexadecimal conversion failed.
bool IsUStringNumeric(std::u16string_view s, std::uint32_t& i);

} // namespace tarvel
