#pragma once
// Line settings as a Linux tty holds them, read straight from the device so
// that what the status bar shows is what the port really runs with.
#include "common/monitor_state.h"

#include <cstdint>

namespace tarvel {

// The parts of the kernel's termios2 record that carry the line settings.
struct TtyFlags {
    std::uint32_t cflag = 0;
    std::uint32_t iflag = 0;
    std::uint32_t ospeed = 0; // bits per second, also for non-standard rates
};

// Data bits from the character size, parity from PARENB/PARODD/CMSPAR, flow
// control from CRTSCTS (hardware) or IXON/IXOFF (software). With 5 data bits
// CSTOPB means one and a half stop bits, as a UART sends them; otherwise two.
PortSettings decodeTtyFlags(const TtyFlags& flags);

// Reads the open tty `fd`; false when the descriptor is no tty or not open.
bool readTtySettings(int fd, PortSettings& settings);

} // namespace tarvel
