#pragma once
// For tests that a named pipe is never opened for reading: opening one waits
// for a writer, so a regression would hang the test. The watchdog opens the
// pipe for writing once a deadline passes, which lets such a blocked open
// return; the test then fails on its own checks, and fired() says why.
#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tarvel::test {

class FifoWatchdog {
public:
    explicit FifoWatchdog(QByteArray fifoPath, std::chrono::milliseconds deadline = std::chrono::seconds(5))
        : path(std::move(fifoPath)), thread([this, deadline] {
              std::unique_lock lock(m);
              if (cv.wait_for(lock, deadline, [this] { return done; }))
                  return;
              fired_ = true;
              // Without waiting: it succeeds only when a reader waits on the pipe.
              const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~FifoWatchdog()
    {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        thread.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Whether the deadline passed: something waited on the pipe.
    bool fired() const
    {
        std::lock_guard lock(m);
        return fired_;
    }

private:
    QByteArray path;
    mutable std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool fired_ = false;
    std::thread thread;
};

} // namespace tarvel::test
