#pragma once
// A pseudo-terminal pair for serial tests: the program opens the near end by
// its path; the test holds the far end and plays the device.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tarvel::test {

// Runs the event loop until `done` holds or `timeoutMs` has passed; returns
// whether it holds.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(500);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds: the time in which something that
// must not happen (a second report, bytes from a closed port) would show.
// To wait for something to happen, use waitFor.
inline void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(500);
    }
}

// Runs the event loop, idle, for `ms` milliseconds: the time in which
// something that must not happen would show, without a loop of the test's
// own adding to the CPU time measured.
inline void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU time of the whole process so far, in seconds.
inline double processCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Every descriptor open on the tty at `path` hangs up, as on an unplug; the
// pseudo-terminal itself stays, so that it can be opened again.
inline bool hangUp(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool ok = ::ioctl(fd, TIOCVHANGUP, 0) == 0;
    ::close(fd);
    return ok;
}

class PtyPair {
public:
    PtyPair()
    {
        char name[256] = {};
        struct termios raw {};
        ::cfmakeraw(&raw);
        if (::openpty(&masterFd, &slaveFd, name, &raw, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
        ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
        devicePath = QString::fromLocal8Bit(name);
    }
    ~PtyPair()
    {
        closeMaster();
        closeSlave();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const QString& path() const { return devicePath; }
    int master() const { return masterFd; }

    // The test's own handle on the near end, which keeps the pair from
    // hanging up while the program has it closed.
    void closeSlave()
    {
        if (slaveFd >= 0)
            ::close(slaveFd);
        slaveFd = -1;
    }
    // The device goes away: the near end hangs up.
    void closeMaster()
    {
        if (masterFd >= 0)
            ::close(masterFd);
        masterFd = -1;
    }

    // Writes all of `bytes` into the far end, running the event loop while
    // the near end's queue is full.
    void send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        QElapsedTimer t;
        t.start();
        while (done < bytes.size()) {
            const ssize_t n = ::write(masterFd, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                ADD_FAILURE() << "write to far end: " << std::strerror(errno);
                return;
            }
            if (t.elapsed() > 10000) {
                ADD_FAILURE() << "far end stays full";
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    void send(const char* text) { send(QByteArray(text)); }

    // Everything the program has written to the far end within `timeoutMs`
    // once `expected` bytes have come (or the time is up).
    QByteArray receive(qsizetype expected, int timeoutMs = 5000)
    {
        QByteArray got;
        waitFor(
            [&] {
                char buf[4096];
                for (;;) {
                    const ssize_t n = ::read(masterFd, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    got.append(buf, n);
                }
                return got.size() >= expected;
            },
            timeoutMs);
        return got;
    }

    // What arrives at the far end during `ms` milliseconds.
    QByteArray receiveFor(int ms)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            char buf[4096];
            const ssize_t n = ::read(masterFd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return got;
    }

private:
    int masterFd = -1;
    int slaveFd = -1;
    QString devicePath;
};

} // namespace tarvel::test
