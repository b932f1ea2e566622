/*
 * Turns the flag words of a tty into PortSettings. readTtySettings() fetches the record from the
 * kernel and leaves the decoding to decodeTtyFlags(), which makes no system call and so needs no
 * open device.
 */
#include "tty_settings.h"

// The kernel's own termios2 (numeric speeds, TCGETS2); it can't be mixed with
// the C library's <termios.h> in one file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tarvel {

PortSettings decodeTtyFlags(const TtyFlags& flags)
{
    PortSettings s;
    s.baudRate = flags.ospeed;
    switch (flags.cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    // CMSPAR turns PARODD's odd and even into mark and space; without PARENB neither flag counts.
    if (!(flags.cflag & PARENB))
        s.parity = Parity::None;
    else if (flags.cflag & CMSPAR)
        s.parity = (flags.cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        s.parity = (flags.cflag & PARODD) ? Parity::Odd : Parity::Even;
    if (!(flags.cflag & CSTOPB))
        s.stopBits = StopBits::One;
    else
        s.stopBits = s.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
    // Hardware flow control wins when both kinds are set.
    if (flags.cflag & CRTSCTS)
        s.flowControl = FlowControl::RtsCts;
    else if (flags.iflag & (IXON | IXOFF))
        s.flowControl = FlowControl::XonXoff;
    else
        s.flowControl = FlowControl::None;
    return s;
}

bool readTtySettings(int fd, PortSettings& settings)
{
    if (fd < 0)
        return false;
    struct termios2 t {};
    // On failure settings keeps what the caller had in it.
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    settings = decodeTtyFlags({t.c_cflag, t.c_iflag, t.c_ospeed});
    return true;
}

} // namespace tarvel
