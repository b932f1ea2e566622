/*
 * Keeps one ModemStatus current from several threads: start() takes the first reading, run() adds
 * changes of the input lines on its own thread, and setLines(), refresh() and recheckLines() read
 * again on the caller's. Changes to the status go through update(), which reports only real
 * differences. The loop in run() holds the mutex while it looks at `stopping` and releases it
 * around device calls. To end it, stop() sets `stopping` and interrupts the wait until run()
 * answers with `exited`.
 */
#include "modem_watcher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>

namespace tarvel {

ModemWatcher::ModemWatcher(std::unique_ptr<ModemIo> modemIo, std::function<void()> onChange)
    : io(std::move(modemIo)), changed(std::move(onChange))
{
}

ModemWatcher::~ModemWatcher() { stop(); }

// Compares the status before and after `change`, and calls back only once the lock is released, so
// the callback may call status(). The mutex isn't recursive: callers must not hold it, and
// `change` must not call status() or update().
void ModemWatcher::update(const std::function<void(ModemStatus&)>& change)
{
    bool differs = false;
    {
        std::lock_guard lock(mutex);
        const ModemStatus before = current;
        change(current);
        differs = !(before == current);
    }
    if (differs && changed)
        changed();
}

void ModemWatcher::start(OpenLines open)
{
    unsigned lines = 0;
    const bool hasLines = io->getLines(lines) == 0;
    if (hasLines) {
        // At once: the kernel raised both lines as the device opened, and
        // every moment they stay up is a moment a board may be reset.
        io->changeLines(cOutputLines, open == OpenLines::Assert);
        // Read again, since the first reading predates the change of DTR and RTS.
        io->getLines(lines);
    }
    LineCounts counts;
    const bool hasCounts = io->getCounts(counts) == 0;
    if (hasCounts)
        zero = counts;
    update([&](ModemStatus& s) {
        s.linesSupported = hasLines;
        s.countsSupported = hasCounts;
        s.following = hasLines ? LineFollowing::Wait : LineFollowing::None;
        s.lines = hasLines ? lines : 0;
    });
    // Started last: run() may switch `following` to Poll, which the update above would otherwise
    // overwrite with Wait.
    if (hasLines)
        waiter = std::thread([this] { run(); });
}

void ModemWatcher::stop()
{
    std::unique_lock lock(mutex);
    stopping = true;
    cv.notify_all();
    // No thread was started, or an earlier stop() has joined it, so the destructor may follow an
    // explicit stop().
    if (!waiter.joinable())
        return;
    const pthread_t handle = waiter.native_handle();
    // The signal may come just before the thread enters its wait; it is sent
    // again until the thread has seen `stopping`.
    while (!exited) {
        io->interruptWait(handle);
        // The wait releases the mutex, which run() needs in order to see `stopping` and to set
        // `exited`.
        cv.wait_for(lock, std::chrono::milliseconds(2), [this] { return exited; });
    }
    lock.unlock();
    waiter.join();
}

ModemStatus ModemWatcher::status() const
{
    std::lock_guard lock(mutex);
    return current;
}

int ModemWatcher::readLines()
{
    unsigned lines = 0;
    if (const int rc = io->getLines(lines); rc != 0)
        return rc;
    update([&](ModemStatus& s) { s.lines = lines; });
    return 0;
}

void ModemWatcher::run()
{
    ::pthread_setname_np(::pthread_self(), "modem lines");
    // A thread inherits the signal mask of its creator. Were the signal blocked here, it wouldn't
    // end the wait and stop() would go on sending it.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, TtyModemIo::wakeSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);

    using Clock = std::chrono::steady_clock;
    const auto spacing = std::chrono::milliseconds(cMinSpacingMs);
    bool polling = false;
    Clock::time_point lastWake{};
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (polling) {
            lock.unlock();
            const int rc = readLines();
            lock.lock();
            if (rc != 0)
                break; // the device failed; its loss is told by the port
            // Waits on the condition variable instead of sleeping, so that stop() ends the pause
            // at once.
            cv.wait_for(lock, std::chrono::milliseconds(cPollMs), [this] { return stopping; });
            continue;
        }
        lock.unlock();
        const int rc = io->waitForChange(cInputLines);
        if (rc == 0) {
            const auto now = Clock::now();
            // A change 2 ms after the last one was handled pauses for 5 ms; the single read that
            // follows shows the lines as they are by then, whatever happened in between.
            if (now - lastWake < spacing) {
                lock.lock();
                cv.wait_for(lock, spacing, [this] { return stopping; });
                lock.unlock();
            }
            lastWake = Clock::now();
            readLines();
        } else if (rc != EINTR && isUnsupportedCall(rc)) {
            // The driver lacks the wait, not the lines, so the loop goes over to timed reads for
            // the rest of the run.
            polling = true;
            update([](ModemStatus& s) {
                s.following = LineFollowing::Poll;
            });
        } else if (rc != EINTR) {
            // The code after the loop sets `exited`, which the mutex guards, so the lock is taken
            // back before leaving.
            lock.lock();
            break; // the device failed (hung up, unplugged)
        }
        lock.lock();
    }
    exited = true;
    cv.notify_all();
}

bool ModemWatcher::setLines(unsigned lines, bool on)
{
    if (!status().linesSupported || (lines & cOutputLines) == 0)
        return false;
    const bool ok = io->changeLines(lines & cOutputLines, on) == 0;
    // Read after a refusal too, so that the status shows the device's real state and not the one
    // asked for.
    readLines();
    return ok;
}

void ModemWatcher::refresh()
{
    const ModemStatus s = status();
    if (s.countsSupported) {
        LineCounts now;
        const int rc = io->getCounts(now);
        if (rc == 0) {
            LineCounts since;
            // Unsigned subtraction stays right across a wrap: with a zero of 4294967290 and a
            // count now of 4, the result is 10.
            for (std::size_t i = 0; i < since.n.size(); ++i)
                since.n[i] = now.n[i] - zero.n[i]; // the driver's counts wrap round
            update([&](ModemStatus& st) {
                st.counts = since;
            });
        } else if (isUnsupportedCall(rc)) {
            // Later calls then skip the counts, and the last ones read stay in the status. Other
            // errors change nothing, and the next call tries again.
            update([](ModemStatus& st) {
                st.countsSupported = false;
            });
        }
    }
    if (s.linesSupported)
        readLines();
}

void ModemWatcher::recheckLines()
{
    if (status().linesSupported)
        readLines();
}

bool ModemWatcher::setBreak(bool on)
{
    if (!status().linesSupported)
        return false;
    return io->setBreak(on) == 0;
}

int ModemWatcher::pendingOutput()
{
    // A failed call and a count that isn't positive both give 0.
    int bytes = 0;
    return io->pendingOutput(bytes) == 0 && bytes > 0 ? bytes : 0;
}

} // namespace tarvel
