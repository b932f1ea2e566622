#pragma once
// A real ser2net for network-port tests and the network benchmark: serves one
// device (a pseudo-terminal that the caller holds) on a free port of
// 127.0.0.1, from a configuration file written here, and is stopped by its
// process id.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvel::test {

// A port of 127.0.0.1 that nothing listens on right now.
inline quint16 freeLocalPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Whether the kernel lists a TCP socket of 127.0.0.1:`port` in `state`
// (the hex code of /proc/net/tcp: "0A" listening, "01" established).
inline bool hasLocalSocket(quint16 port, const QByteArray& state)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray want = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == want && fields[3] == state)
            return true;
    }
    return false;
}

inline bool isListening(quint16 port)
{
    return hasLocalSocket(port, "0A");
}

// Whether process `pid` has `path` open.
inline bool holdsFile(pid_t pid, const QString& path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            return true;
    return false;
}

class Ser2Net {
public:
    // `accepter` is the accepter's kind: "tcp", "telnet(rfc2217),tcp" or
    // "telnet,tcp"; `device` the path of the serial device it serves;
    // `options` more lines of the connection's options, each "name: value".
    Ser2Net(QString accepter, QString device, QStringList options = {})
        : kind(std::move(accepter)), devicePath(std::move(device)), extraOptions(std::move(options))
    {
    }
    ~Ser2Net() { stop(); }
    Ser2Net(const Ser2Net&) = delete;
    Ser2Net& operator=(const Ser2Net&) = delete;

    // Writes the configuration, starts `ser2net -n -d -c FILE` and waits
    // until it listens. False (and error() says why) when it doesn't.
    bool start()
    {
        if (listenPort == 0)
            listenPort = freeLocalPort();
        const QString config = dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            why = QStringLiteral("can't write ") + config;
            return false;
        }
        f.write(QStringLiteral("%YAML 1.1\n---\n"
                               "connection: &con0\n"
                               "  accepter: %1,127.0.0.1,%2\n"
                               "  connector: serialdev,%3,9600n81,local\n"
                               "  options:\n"
                               "    max-connections: 1\n")
                    .arg(kind)
                    .arg(listenPort)
                    .arg(devicePath)
                    .toUtf8());
        for (const QString& o : extraOptions)
            f.write("    " + o.toUtf8() + '\n');
        f.close();

        const QByteArray cfg = QFile::encodeName(config);
        const QByteArray log = QFile::encodeName(dir.filePath(QStringLiteral("ser2net.log")));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char arg0[] = "ser2net", n[] = "-n", d[] = "-d", c[] = "-c";
        char* argv[] = {arg0, n, d, c, const_cast<char*>(cfg.constData()), nullptr};
        const int rc = ::posix_spawnp(&pid, "ser2net", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid = -1;
            why = QStringLiteral("can't start ser2net: ") + QString::fromLocal8Bit(std::strerror(rc));
            return false;
        }
        exitFd = int(::syscall(SYS_pidfd_open, pid, 0));
        // The kernel tells of no socket that starts to listen: its list is
        // read again each time ser2net has not ended within 2 ms.
        QElapsedTimer t;
        t.start();
        while (!isListening(listenPort)) {
            if (ended(2)) {
                why = QStringLiteral("ser2net ended at start: ") + logText();
                return false;
            }
            if (t.elapsed() > 5000) {
                why = QStringLiteral("ser2net does not listen on %1: ").arg(listenPort) + logText();
                stop();
                return false;
            }
        }
        return true;
    }

    // Waits up to `ms` for ser2net to end (at once when it does); true,
    // and reaped, once it has.
    bool ended(int ms)
    {
        if (pid <= 0)
            return true;
        // Without a pidfd (a kernel before 5.3) this is a pause of `ms`.
        pollfd p{exitFd, POLLIN, 0};
        ::poll(exitFd >= 0 ? &p : nullptr, exitFd >= 0 ? 1 : 0, ms);
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid)
            return false;
        pid = -1;
        closeExitFd();
        return true;
    }

    // Ends ser2net (SIGTERM; SIGKILL if it lingers 5 s) and waits for it.
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        if (!ended(5000)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        closeExitFd();
    }

    // Whether ser2net has the device open.
    bool holdsDevice() const { return pid > 0 && holdsFile(pid, devicePath); }

    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }
    const QString& error() const { return why; }
    quint16 port() const { return listenPort; }
    // "scheme://127.0.0.1:port"
    QString address(const char* scheme) const
    {
        return QString::fromLatin1(scheme) + QStringLiteral("://127.0.0.1:") + QString::number(listenPort);
    }
    QString logText() const
    {
        QFile f(dir.filePath(QStringLiteral("ser2net.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

private:
    void closeExitFd()
    {
        if (exitFd >= 0)
            ::close(exitFd);
        exitFd = -1;
    }

    QTemporaryDir dir;
    QString kind;
    QString devicePath;
    QStringList extraOptions;
    QString why;
    quint16 listenPort = 0;
    pid_t pid = -1;
    int exitFd = -1; // a pidfd of ser2net: readable once it has ended
};

} // namespace tarvel::test
