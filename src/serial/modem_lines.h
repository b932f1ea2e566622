#pragma once
// The control lines of a serial line as the program sees them: the two that
// it drives (DTR, RTS), the four that the other end drives (CTS, DSR, DCD,
// RI), and the kernel's counts of line errors.
#include <array>
#include <cstdint>

namespace tarvel {

// One bit per line. The values are the program's own, not the kernel's.
enum ModemLine : unsigned {
    lineDtr = 1u << 0,
    lineRts = 1u << 1,
    lineCts = 1u << 2,
    lineDsr = 1u << 3,
    lineDcd = 1u << 4,
    lineRi = 1u << 5,
};
inline constexpr unsigned cOutputLines = lineDtr | lineRts;
inline constexpr unsigned cInputLines = lineCts | lineDsr | lineDcd | lineRi;

// Line errors counted by the driver, in this order everywhere.
enum class LineError : std::uint8_t { Framing, Parity, Overrun, BufferOverrun, Break };
inline constexpr int cLineErrorKinds = 5;

struct LineCounts {
    std::array<std::uint32_t, cLineErrorKinds> n{};
    std::uint32_t operator[](LineError e) const { return n[std::size_t(e)]; }
    std::uint32_t& operator[](LineError e) { return n[std::size_t(e)]; }
    friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

// What DTR and RTS do when a port opens: left raised, as the kernel raises
// them on open, or lowered again at once (for boards that reset on DTR).
enum class OpenLines : std::uint8_t { Assert = 0, LeaveLow = 1 };

// How the input lines are followed while the device is open.
enum class LineFollowing : std::uint8_t {
    None,  // the device has no such lines
    Wait,  // the driver wakes a waiting thread on every change
    Poll,  // the driver can't: the lines are read every cModemPollMs
};

// Break lengths that can be asked for, in milliseconds.
inline constexpr int cBreakMinMs = 10;
inline constexpr int cBreakMaxMs = 5000;
inline constexpr int cBreakDefaultMs = 250;

// The state of a device's control lines as the device reports it.
struct ModemStatus {
    // DTR and RTS can be set, the input lines read, and a break sent.
    bool linesSupported = false;
    // The driver counts line errors.
    bool countsSupported = false;
    LineFollowing following = LineFollowing::None;
    unsigned lines = 0;  // ModemLine bits of the lines that are asserted
    LineCounts counts{}; // since the device was opened
    friend bool operator==(const ModemStatus&, const ModemStatus&) = default;
};

} // namespace tarvel
