#pragma once
// What the benchmarks that drive a port share: a pseudo-terminal pair in raw
// mode, a blocking write of everything, and the clocks.
#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace tarvel::bench {

// A pseudo-terminal pair in raw mode; the benchmark ends if none can be had.
struct Pty {
    int master = -1;
    int slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// Writes all of `data` to the blocking descriptor `fd`.
inline void writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    std::size_t left = std::size_t(data.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("write");
            return;
        }
        p += n;
        left -= std::size_t(n);
    }
}

inline double secondsOf(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Seconds of the monotonic clock.
inline double wallNow() { return secondsOf(CLOCK_MONOTONIC); }
// CPU seconds of all the process's threads.
inline double processCpu() { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }

} // namespace tarvel::bench
