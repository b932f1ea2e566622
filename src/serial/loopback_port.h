#pragma once
// The virtual loopback port: a pseudo-terminal pair whose far end
// echoes every byte back. The program opens the near end by its path like any
// other serial device, so connecting, receiving and sending take the same code
// as with real hardware.
#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

namespace tarvel {


class LoopbackPort {
public:
    LoopbackPort() = default;
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    // Makes the pair and starts the echo thread. False (with `error` set) when
    // the system has no pseudo-terminal to give.
    bool start(QString* error = nullptr);
    // Ends the echo thread and releases both ends; the device path goes away.
    void stop();
    bool isRunning() const { return worker.joinable(); }

    // The near end's path, such as "/dev/pts/3"; empty when not running.
    const QString& devicePath() const { return path; }

    // Bytes echoed so far.
    std::uint64_t echoedBytes() const { return echoed.load(std::memory_order_relaxed); }

private:
    void run();

    int masterFd = -1;
    // The near end stays open here too, so that the pair doesn't hang up (and
    // the far end doesn't report it without end) while no one has it open.
    int slaveFd = -1;
    int wakeFd = -1;
    QString path;
    std::thread worker;
    std::atomic<std::uint64_t> echoed{0};
};

} // namespace tarvel
