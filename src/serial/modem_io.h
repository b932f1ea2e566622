#pragma once
// The kernel's calls for a serial line's control lines, behind a small
// interface so that the logic above them can be driven by a scripted line in
// tests. TtyModemIo issues them on a tty's file descriptor.
#include "serial/modem_lines.h"

#include <pthread.h>

namespace tarvel {

class ModemIo {
public:
    virtual ~ModemIo() = default;

    // Every call returns 0 on success or the errno value of its failure.
    // Calls may come from several threads at once.

    // The lines that are asserted (ModemLine bits).
    virtual int getLines(unsigned& lines) = 0;
    // Asserts (`on`) or clears the output lines among `lines`.
    virtual int changeLines(unsigned lines, bool on) = 0;
    // Blocks until one of the input lines among `inputs` changes. Returns
    // EINTR when interruptWait() was called for the waiting thread.
    virtual int waitForChange(unsigned inputs) = 0;
    // Makes a waitForChange() in `waiter` return soon. It may come just
    // before the wait starts and then be missed: the caller repeats it until
    // the waiter has gone.
    virtual void interruptWait(pthread_t waiter) = 0;
    // The driver's line-error counts, counted since it started.
    virtual int getCounts(LineCounts& counts) = 0;
    // Starts (`on`) or ends a break condition.
    virtual int setBreak(bool on) = 0;
    // Bytes the kernel holds for sending that haven't left yet.
    virtual int pendingOutput(int& bytes) = 0;
};

// Whether a failure means that the device has no such call (a
// pseudo-terminal, a driver without modem lines), as opposed to a device
// that failed.
bool isUnsupportedCall(int error);

class TtyModemIo final : public ModemIo {
public:
    // `fd` stays owned by the caller and must stay open while this is in use.
    explicit TtyModemIo(int fd);

    int getLines(unsigned& lines) override;
    int changeLines(unsigned lines, bool on) override;
    int waitForChange(unsigned inputs) override;
    // Sends the waiter a signal whose handler does nothing, so that the
    // kernel's wait ends with EINTR.
    void interruptWait(pthread_t waiter) override;
    int getCounts(LineCounts& counts) override;
    int setBreak(bool on) override;
    int pendingOutput(int& bytes) override;

    // The signal that interruptWait() sends. A thread that waits must not
    // block it; its handler is installed by the first TtyModemIo.
    static int wakeSignal();

private:
    int fd;
};

} // namespace tarvel
