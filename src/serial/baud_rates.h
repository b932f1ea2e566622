#pragma once
// Line speeds: the range the program takes, the rates the kernel has a
// constant of its own for, and how the status bar tells a speed that the
// device didn't take as asked.
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tarvel {

inline constexpr std::uint32_t cMinBaudRate = 50;
inline constexpr std::uint32_t cMaxBaudRate = 12'000'000;

constexpr bool baudRateInRange(std::uint64_t rate) { return rate >= cMinBaudRate && rate <= cMaxBaudRate; }

// The rates of the kernel's termios table (B50 to B4000000), ascending. Any
// other rate in range goes to the device through termios2 (BOTHER).
std::span<const std::uint32_t> standardBaudRates();
bool isStandardBaudRate(std::uint32_t rate);

// A typed speed: decimal digits only, surrounding blanks ignored, within
// cMinBaudRate..cMaxBaudRate. Nothing for anything else.
std::optional<std::uint32_t> parseBaudRate(const QString& text);

// The status bar's text for a connected device: the path, " @ ", the speed
// `actual` read back from it and " bps". When the device runs at another
// speed than the one last applied, `asked` (refused, or rounded to what its
// clock can make), both numbers are told:
//   "/dev/ttyUSB0 @ 250000 bps (asked for 250001 bps)"
// `asked` 0 means that no speed was applied on this opening.
QString connectedStatusText(const QString& path, std::uint32_t actual, std::uint32_t asked = 0);

} // namespace tarvel
