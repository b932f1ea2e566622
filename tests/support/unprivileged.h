#pragma once
// Runs part of a test as a user without privileges. Root passes every file
// permission check, so a test of what a user may not write runs that part, as
// root, in a child process that has become "nobody"; run by anyone else, in
// the test process itself.
#include <cerrno>
#include <cstring>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvel::test {

struct Unprivileged {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user the work runs as.
inline Unprivileged unprivilegedUser()
{
    if (::geteuid() != 0)
        return {::geteuid(), ::getegid()};
    if (const passwd* pw = ::getpwnam("nobody"))
        return {pw->pw_uid, pw->pw_gid};
    return {65534, 65534};
}

// What `work` returns, run as unprivilegedUser(); nullopt when the child
// could not drop its privileges or died, with `why` saying so.
inline std::optional<std::string> runUnprivileged(const std::function<std::string()>& work, std::string& why)
{
    if (::geteuid() != 0)
        return work();
    int fds[2];
    if (::pipe(fds) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    const Unprivileged user = unprivilegedUser();
    const pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
            const std::string msg = std::string("could not become an unprivileged user: ") + std::strerror(errno);
            [[maybe_unused]] const ssize_t n = ::write(fds[1], msg.data(), msg.size());
            ::_exit(3);
        }
        const std::string result = work();
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0)
                ::_exit(4);
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = out.empty() ? std::string("the unprivileged child failed") : out;
        return std::nullopt;
    }
    return out;
}

} // namespace tarvel::test
