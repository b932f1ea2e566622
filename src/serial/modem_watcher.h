#pragma once
// Follows the control lines of one open device. start() asks the device once
// what it has; a device without modem lines (a pseudo-terminal, many USB CDC
// devices) is never asked again, and nothing runs for it. Otherwise a thread
// of its own waits in the kernel for a change of CTS, DSR, DCD or RI and
// reads the lines after each one; where the driver can't wait that way, the
// thread reads them every cPollMs instead. The line-error counts are read by
// refresh(), which the owner calls once a second.
#include "serial/modem_io.h"
#include "serial/modem_lines.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvel {

class ModemWatcher {
public:
    // A driver that can't wait for changes is read this often.
    static constexpr int cPollMs = 25;
    // Changes closer together than this are taken together, so that a line
    // that toggles very fast costs a bounded amount of work.
    static constexpr int cMinSpacingMs = 5;

    // `changed` is called, from any thread and without a lock held, after
    // status() has changed.
    ModemWatcher(std::unique_ptr<ModemIo> io, std::function<void()> changed);
    // Stops the watching.
    ~ModemWatcher();
    ModemWatcher(const ModemWatcher&) = delete;
    ModemWatcher& operator=(const ModemWatcher&) = delete;

    // Finds out what the device has, brings DTR and RTS to what `open` says,
    // takes the counts as they are now as the zero of status().counts, and
    // starts following the input lines. Call once.
    void start(OpenLines open);
    // Ends the following thread. When it returns, no call of this watcher
    // is in progress or will reach the device, except through the calls below
    // made after it.
    void stop();

    ModemStatus status() const;

    // Asserts or clears DTR and/or RTS. False when the device has no lines or
    // refused; the device is not asked when it has none.
    bool setLines(unsigned lines, bool on);
    // Reads the counts again, and the lines (a change that came while no wait
    // was under way is seen here at the latest).
    void refresh();
    // Reads the lines again (where the device has them), for a change that
    // came while no wait was under way.
    void recheckLines();
    // Starts or ends a break; false when the device has no lines.
    bool setBreak(bool on);
    // Bytes the kernel still has to send; 0 when it can't tell.
    int pendingOutput();

private:
    void run();
    // Reads the lines into the status; the call's error, else 0.
    int readLines();
    void update(const std::function<void(ModemStatus&)>& change);

    std::unique_ptr<ModemIo> io;
    std::function<void()> changed;
    LineCounts zero{};

    mutable std::mutex mutex;
    std::condition_variable cv;
    ModemStatus current;  // guarded by mutex
    bool stopping = false; // guarded by mutex
    bool exited = false;   // guarded by mutex
    std::thread waiter;
};

} // namespace tarvel
