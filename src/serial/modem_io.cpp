/*
 * Carries out the requests of ModemIo as ioctl calls on a tty, translating between the program's
 * line bits and the kernel's TIOCM bits on the way in and out. The return value of each ioctl
 * passes through result(), so callers get 0 or an errno value. The wait for a line change has no
 * timeout; another thread ends it with a signal whose handler the constructor installs.
 */
#include "modem_io.h"

#include <cerrno>
#include <csignal>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace tarvel {

namespace {

unsigned fromKernel(int bits)
{
    unsigned lines = 0;
    if (bits & TIOCM_DTR)
        lines |= lineDtr;
    if (bits & TIOCM_RTS)
        lines |= lineRts;
    if (bits & TIOCM_CTS)
        lines |= lineCts;
    if (bits & TIOCM_DSR)
        lines |= lineDsr;
    if (bits & TIOCM_CAR)
        lines |= lineDcd;
    if (bits & TIOCM_RNG)
        lines |= lineRi;
    return lines;
}

int toKernel(unsigned lines)
{
    int bits = 0;
    if (lines & lineDtr)
        bits |= TIOCM_DTR;
    if (lines & lineRts)
        bits |= TIOCM_RTS;
    if (lines & lineCts)
        bits |= TIOCM_CTS;
    if (lines & lineDsr)
        bits |= TIOCM_DSR;
    if (lines & lineDcd)
        bits |= TIOCM_CAR;
    if (lines & lineRi)
        bits |= TIOCM_RNG;
    return bits;
}

// Takes the ioctl's return value directly, because errno holds its error only until a later call
// overwrites it.
int result(int rc) { return rc == 0 ? 0 : errno; }

// Empty but needed: a signal that is ignored doesn't interrupt a system call, one with a handler
// does.
void onWake(int) {}

} // namespace

// EIO, for one, isn't in this list, so it counts as a failed device and not as a missing call.
bool isUnsupportedCall(int error)
{
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

int TtyModemIo::wakeSignal()
{
    // SIGURG: ignored by default, so a stray one harms nothing; nothing else
    // in the program asks for it.
    return SIGURG;
}

TtyModemIo::TtyModemIo(int descriptor) : fd(descriptor)
{
    // Once, by the initialisation of a local static (std::call_once would
    // reach libstdc++'s thread-local state and make the program need the
    // dynamic loader itself).
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = onWake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the interrupted wait must return
        return ::sigaction(wakeSignal(), &sa, nullptr) == 0;
    }();
    (void)installed;
}

int TtyModemIo::getLines(unsigned& lines)
{
    int bits = 0;
    const int rc = result(::ioctl(fd, TIOCMGET, &bits));
    if (rc == 0)
        lines = fromKernel(bits);
    return rc;
}

int TtyModemIo::changeLines(unsigned lines, bool on)
{
    // Only DTR and RTS get through: lineRts | lineCts becomes TIOCM_RTS alone. The set and clear
    // calls change just the bits given, so the other output line keeps its state.
    const int bits = toKernel(lines & cOutputLines);
    return result(::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits));
}

int TtyModemIo::waitForChange(unsigned inputs)
{
    // This call takes the mask itself as its argument, not a pointer to it as the calls above do.
    return result(::ioctl(fd, TIOCMIWAIT, static_cast<unsigned long>(toKernel(inputs & cInputLines))));
}

void TtyModemIo::interruptWait(pthread_t waiter) { ::pthread_kill(waiter, wakeSignal()); }

int TtyModemIo::getCounts(LineCounts& counts)
{
    struct serial_icounter_struct ic {};
    const int rc = result(::ioctl(fd, TIOCGICOUNT, &ic));
    if (rc == 0) {
        // The casts keep the counts modulo 2^32, so that a caller can subtract them across a wrap.
        counts[LineError::Framing] = std::uint32_t(ic.frame);
        counts[LineError::Parity] = std::uint32_t(ic.parity);
        counts[LineError::Overrun] = std::uint32_t(ic.overrun);
        counts[LineError::BufferOverrun] = std::uint32_t(ic.buf_overrun);
        counts[LineError::Break] = std::uint32_t(ic.brk);
    }
    return rc;
}

int TtyModemIo::setBreak(bool on) { return result(::ioctl(fd, on ? TIOCSBRK : TIOCCBRK)); }

int TtyModemIo::pendingOutput(int& bytes) { return result(::ioctl(fd, TIOCOUTQ, &bytes)); }

} // namespace tarvel
