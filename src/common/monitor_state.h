#pragma once
// The monitor state: the one program-wide record that the main window's
// operations share. It is created zeroed; TFTarvel::FormCreate gives it its
// defaults. Only the user-interface thread touches it.
#include "byte_text.h"

#include <QString>
#include <cstdint>

namespace tarvel {

// Traffic colours are 0x00BBGGRR values (red in the low byte).
using Colour = std::uint32_t;
inline constexpr Colour clRed = 0x0000FF;
inline constexpr Colour clNavy = 0x800000;
inline constexpr Colour clFuchsia = 0xFF00FF;
inline constexpr Colour clGreen = 0x008000;

// Size of the send and receive buffers of the main window.
inline constexpr std::size_t cBufSize = 2048;
// A read of the port asks for at most this many bytes.
inline constexpr std::size_t cReadSize = 256;

// The printable set: ' ' (32) to '~' (126), judged on the full 16-bit code.
constexpr bool isPrintChar(char16_t c) { return c >= 32 && c <= 126; }

enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : std::uint8_t { One = 0, OneAndHalf = 1, Two = 2 };
enum class FlowControl : std::uint8_t { None = 0, RtsCts = 1, XonXoff = 2 };

// A port's line settings: what the device-control record holds that we use.
struct PortSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 0;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    FlowControl flowControl = FlowControl::None;
    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// 9600 baud, 8 data bits, no parity, one stop bit.
inline constexpr PortSettings cDefaultPortSettings{9600, 8, Parity::None, StopBits::One, FlowControl::None};

struct MonitorState {
    bool bFirst = false;
    int myFile = 0;               // descriptor of the open port; the port is open exactly when > 0
    std::uint32_t iRead = 0;      // bytes delivered by the last read
    std::uint32_t iWritten = 0;   // bytes reported by the last write
    PortSettings myDCB{};         // the open port's settings, read back from it
    PortSettings myCC{};          // settings exchanged with the settings dialog and the store
    QString sPort;                // device path of the port being opened
    ByteText sRec;                // received bytes not yet handed on
    bool bReadCR = false;         // "Read until CR"
    bool bSuppressCRLF = false;   // "Suppress CR/LF"
    bool bClose = false;          // stop flag of the connection
    std::u16string sLSep;         // opening separator of bracket escapes
    std::u16string sRSep;         // closing separator of bracket escapes
    // The five traffic counters, always reset together. 64 bits wide so that a
    // long session can't overflow them.
    std::int64_t iTotLines = 0;
    std::int64_t iColInLines = 0;
    std::int64_t iColOutLines = 0;
    std::int64_t iRowInLines = 0;
    std::int64_t iRowOutLines = 0;
    Colour TCOddIn = 0;
    Colour TCOddOut = 0;
    Colour TCEvenIn = 0;
    Colour TCEvenOut = 0;
    QString fScript;              // full name of the last TX file chosen for loading

    void resetCounters() { iTotLines = iColInLines = iColOutLines = iRowInLines = iRowOutLines = 0; }
    bool portOpen() const { return myFile > 0; }
};

} // namespace tarvel
