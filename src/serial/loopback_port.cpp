#include "loopback_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace tarvel {

LoopbackPort::~LoopbackPort() { stop(); }

bool LoopbackPort::start(QString* error)
{
    if (isRunning())
        return true;
    auto fail = [&](const char* what) {
        if (error)
            *error = QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        stop();
        return false;
    };
    char name[256] = {};
    struct termios raw {};
    ::cfmakeraw(&raw);
    if (::openpty(&masterFd, &slaveFd, name, &raw, nullptr) != 0)
        return fail("openpty");
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    if (::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK) != 0)
        return fail("fcntl");
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return fail("eventfd");
    path = QString::fromLocal8Bit(name);
    worker = std::thread([this] { run(); });
    return true;
}

void LoopbackPort::stop()
{
    if (worker.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
        worker.join();
    }
    for (int* fd : {&masterFd, &slaveFd, &wakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    path.clear();
}

void LoopbackPort::run()
{
    // Everything read from the far end is written back to it. While the near
    // end's input queue is full (no one reads it), reading stops too, so the
    // writer's bytes wait in the kernel and in its own queue; nothing blocks.
    static constexpr std::size_t cChunk = 64 * 1024;
    char buf[cChunk];
    std::size_t start = 0;
    std::size_t pending = 0;
    for (;;) {
        struct pollfd fds[2] = {{wakeFd, POLLIN, 0}, {masterFd, short(pending ? POLLOUT : POLLIN), 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        const short rev = fds[1].revents;
        if (rev & POLLNVAL)
            return;
        if (pending == 0 && (rev & POLLIN)) {
            const ssize_t n = ::read(masterFd, buf, cChunk);
            if (n > 0) {
                start = 0;
                pending = std::size_t(n);
            }
        } else if ((rev & (POLLHUP | POLLERR)) && !(rev & (POLLIN | POLLOUT))) {
            // Can't happen while the near end is held open here; don't spin
            // on it should it happen anyway.
            struct pollfd wake = {wakeFd, POLLIN, 0};
            if (::poll(&wake, 1, 100) > 0)
                return;
            continue;
        }
        while (pending > 0) {
            const ssize_t w = ::write(masterFd, buf + start, pending);
            if (w <= 0)
                break; // full (EAGAIN): wait until it can take more
            start += std::size_t(w);
            pending -= std::size_t(w);
            echoed.fetch_add(std::uint64_t(w), std::memory_order_relaxed);
        }
    }
}

} // namespace tarvel
