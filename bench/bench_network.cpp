// Receive rate of a network port: 64 MiB of binary data (one byte in eight is
// 255, which RFC 2217 doubles on the wire) written into a pseudo-terminal
// that a real ser2net serves on 127.0.0.1, once as raw TCP and once as
// telnet(rfc2217). On the same ser2net, in the same run, the same data goes
// once into the program (the main window connected to the address the way a
// user does it: the connection, the receive path, AddALine into the traffic
// record, every byte checked there) and once into a plain reader (socat
// reading the socket into /dev/null). Prints both rates and the program's as
// a fraction of the plain reader's.
//
// Each ser2net configuration is run twice: as ser2net comes (64-byte buffers
// and a short wait after each character from the device), and tuned for
// throughput (64 KiB buffers, no wait), where ser2net itself is faster and
// the program's share shows more.
//
// Last, the CPU the program uses while it waits to try again a port whose
// server has gone.
//
//   bench_network                          all figures (each run in a fresh process)
//   bench_network --one SIDE MODE TUNING   one run: SIDE program|plain, MODE raw|rfc2217,
//                                          TUNING default|tuned
//   bench_network --idle-waiting           CPU while a gone server is tried again
// TARVEL_BENCH_MIB sets the amount per run (default 64).
#include "bench_window.h"
#include "app/tarvel_window.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_pane.h"

#include "ser2net_server.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pty.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace tarvel;
using namespace tarvel::bench;
using tarvel::test::hasLocalSocket;
using tarvel::test::Ser2Net;

namespace {

constexpr double cMiB = 1024.0 * 1024.0;

std::size_t benchBytes()
{
    const QByteArray env = qgetenv("TARVEL_BENCH_MIB");
    const int mib = env.isEmpty() ? 64 : env.toInt();
    return std::size_t(mib > 0 ? mib : 64) * 1024 * 1024;
}

// Random bytes, one in eight of them 255.
QByteArray makeData(std::size_t size)
{
    QByteArray d(qsizetype(size), Qt::Uninitialized);
    std::mt19937 rng(20240607);
    for (char& c : d) {
        const auto r = static_cast<std::uint32_t>(rng());
        c = (r & 7) == 0 ? char(0xFF) : char(r >> 8);
    }
    return d;
}

struct Setup {
    bool rfc2217;
    bool tuned;
    const char* accepter() const { return rfc2217 ? "telnet(rfc2217),tcp" : "tcp"; }
    const char* scheme() const { return rfc2217 ? "rfc2217" : "tcp"; }
    QStringList options() const
    {
        if (!tuned)
            return {};
        return {QStringLiteral("dev-to-net-bufsize: 65536"), QStringLiteral("net-to-dev-bufsize: 65536"),
                QStringLiteral("chardelay: false")};
    }
};

bool startServer(Ser2Net& server)
{
    if (server.start())
        return true;
    std::printf("could not start ser2net: %s\n", qPrintable(server.error()));
    return false;
}

// Bytes that process `pid` has read so far (rchar of /proc/PID/io), or -1.
long long bytesReadBy(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    long long n = -1;
    char line[128];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "rchar: %lld", &n) == 1)
            break;
    std::fclose(f);
    return n;
}

// socat reading the stream into /dev/null, with 64 KiB reads: the machine's
// and ser2net's limit. Its progress is what the kernel counts of its reads;
// it is done when it has read `size` data bytes' worth of stream (with RFC
// 2217, every 255 comes doubled).
int runPlain(const Setup& s)
{
    const std::size_t size = benchBytes();
    const QByteArray data = makeData(size);
    long long wire = static_cast<long long>(size);
    if (s.rfc2217)
        for (const char c : data)
            wire += c == char(0xFF);
    Pty p;
    Ser2Net server(QString::fromLatin1(s.accepter()), p.path, s.options());
    if (!startServer(server))
        return 1;
    const std::string from = "TCP:127.0.0.1:" + std::to_string(server.port());
    char arg0[] = "socat", u[] = "-u", b[] = "-b", bs[] = "65536", to[] = "OPEN:/dev/null";
    char* argv[] = {arg0, u, b, bs, const_cast<char*>(from.c_str()), to, nullptr};
    pid_t socat = -1;
    if (const int rc = ::posix_spawnp(&socat, "socat", nullptr, nullptr, argv, environ); rc != 0) {
        std::printf("could not start socat: %s\n", std::strerror(rc));
        return 1;
    }
    // The writer starts once socat is connected and ser2net has the device open.
    QElapsedTimer waited;
    waited.start();
    while (!hasLocalSocket(server.port(), "01") || !server.holdsDevice()) {
        if (server.ended(1) || waited.elapsed() > 5000) {
            std::printf("socat did not get through to the device: %s\n", qPrintable(server.logText()));
            ::kill(socat, SIGTERM);
            ::waitpid(socat, nullptr, 0);
            return 1;
        }
    }
    const long long base = bytesReadBy(socat);

    const double t0 = wallNow();
    std::thread writer([&] { writeAll(p.master, data); });
    long long got = 0;
    double lastProgress = t0;
    for (long long seen = -1; got < wire;) {
        const long long now = bytesReadBy(socat);
        if (now < 0)
            break; // socat has ended
        got = now - base;
        if (got != seen) {
            seen = got;
            lastProgress = wallNow();
        } else if (wallNow() - lastProgress > 10) {
            break;
        }
        ::usleep(200);
    }
    const double wall = wallNow() - t0;
    ::kill(socat, SIGTERM);
    ::waitpid(socat, nullptr, 0);
    if (got < wire) {
        std::printf("STALLED: socat read %lld of %lld stream bytes\n", got, wire);
        std::fflush(stdout);
        std::_Exit(1); // the writer may be blocked for good
    }
    writer.join();
    std::printf("%.1f MiB/s plain reader (socat into /dev/null), %lld of %lld stream bytes\n",
                double(size) / cMiB / wall, got, wire);
    return 0;
}

// Runs the event loop until `done` holds; false when nothing changes in
// `progress` for 10 s.
bool runUntil(const std::function<bool()>& done, const std::function<std::int64_t()>& progress)
{
    QEventLoop loop;
    QTimer check;
    std::int64_t lastSeen = -1;
    double lastProgress = wallNow();
    bool stalled = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
            return;
        }
        const std::int64_t now = progress();
        if (now != lastSeen) {
            lastSeen = now;
            lastProgress = wallNow();
        } else if (wallNow() - lastProgress > 10) {
            stalled = true;
            loop.quit();
        }
    });
    check.start(2);
    loop.exec();
    return !stalled;
}

int runProgram(const Setup& s)
{
    const std::size_t size = benchBytes();
    const QByteArray data = makeData(size);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    int argc = 1;
    char arg0[] = "bench_network";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    MonitorState st;
    TFTarvel w(st);
    Pty p;
    Ser2Net server(QString::fromLatin1(s.accepter()), p.path, s.options());
    if (!startServer(server))
        return 1;

    w.show();
    autoAcceptDialogs(&w);
    QApplication::processEvents();
    const QString address = server.address(s.scheme());
    part<SerialController>(w, "serialCtl")->addDevice(address);
    w.lbPortsDblClick();
    auto* disc = part<QPushButton>(w, "btnDisc");
    if (!runUntil([&] { return disc->isEnabled(); }, [] { return 0; })) {
        std::printf("could not connect %s: %s\n", qPrintable(address), qPrintable(w.statusText()));
        return 1;
    }

    const double t0 = wallNow();
    std::thread writer([&] { writeAll(p.master, data); });
    const bool finished = runUntil([&] { return st.iColInLines >= std::int64_t(size); },
                                   [&] { return st.iColInLines; });
    const double wall = wallNow() - t0;
    if (!finished) {
        std::printf("STALLED: %lld of %zu bytes reached the traffic record (%s)\n",
                    static_cast<long long>(st.iColInLines), size, qPrintable(w.statusText()));
        std::fflush(stdout);
        std::_Exit(1); // the writer may be blocked for good
    }
    writer.join();

    const TrafficRecord& rec = part<TrafficPane>(w, "trafficPane")->record();
    std::uint64_t off = 0;
    bool same = true;
    for (std::uint64_t t = 0; t < rec.transferCount() && same; ++t) {
        const TrafficRecord::Transfer tr = rec.transfer(t);
        if (!tr.in())
            continue;
        same = off + tr.length <= size && std::memcmp(tr.data, data.constData() + off, tr.length) == 0;
        off += tr.length;
    }
    const bool allThere = same && off == size;
    std::printf("%.1f MiB/s program, every byte in the record: %s\n", double(size) / cMiB / wall,
                allThere ? "yes" : "NO");
    return allThere ? 0 : 1;
}

// The CPU the program uses while it tries a port again whose server has
// gone: connected to a raw TCP port of ser2net, ser2net stopped, then 10 s
// measured, in which the attempts come 1, 2 and 4 s apart.
int runIdleWaiting()
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    int argc = 1;
    char arg0[] = "bench_network";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    MonitorState st;
    TFTarvel w(st);
    Pty p;
    Ser2Net server(QStringLiteral("tcp"), p.path);
    if (!startServer(server))
        return 1;
    w.show();
    QTimer* accepting = autoAcceptDialogs(&w);
    const QString address = server.address("tcp");
    part<SerialController>(w, "serialCtl")->addDevice(address);
    w.lbPortsDblClick();
    auto* disc = part<QPushButton>(w, "btnDisc");
    if (!runUntil([&] { return disc->isEnabled(); }, [] { return 0; })) {
        std::printf("could not connect %s: %s\n", qPrintable(address), qPrintable(w.statusText()));
        return 1;
    }
    accepting->stop();
    server.stop();
    if (!runUntil([&] { return w.statusText().contains(QLatin1String("trying again")); }, [] { return 0; })) {
        std::printf("the program did not try again: %s\n", qPrintable(w.statusText()));
        return 1;
    }
    QEventLoop loop;
    const double cpu0 = processCpu();
    const double t0 = wallNow();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const double share = (processCpu() - cpu0) / (wallNow() - t0);
    std::printf("while trying a gone ser2net again: %.3f %% CPU over 10 s; status then: \"%s\"\n", share * 100.0,
                qPrintable(w.statusText()));
    return 0;
}

// Runs one side in a child process; its rate, or 0 when it failed.
double runChild(const std::string& self, const char* side, const Setup& s)
{
    const std::string cmd = "'" + self + "' --one " + side + " " + s.scheme() + " " + (s.tuned ? "tuned" : "default");
    FILE* child = ::popen(cmd.c_str(), "r");
    double rate = 0;
    char line[512];
    while (child && std::fgets(line, sizeof line, child)) {
        std::printf("    %s", line);
        double r = 0;
        if (std::sscanf(line, "%lf MiB/s", &r) == 1)
            rate = r;
    }
    const int rc = child ? ::pclose(child) : -1;
    return rc == 0 ? rate : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) {
        const Setup s{std::strcmp(argv[3], "rfc2217") == 0, std::strcmp(argv[4], "tuned") == 0};
        return std::strcmp(argv[2], "program") == 0 ? runProgram(s) : runPlain(s);
    }
    if (argc == 2 && std::strcmp(argv[1], "--idle-waiting") == 0)
        return runIdleWaiting();

    const std::size_t size = benchBytes();
    std::printf("%zu MiB of binary data (1 byte in 8 is 255) from a pseudo-terminal through ser2net:\n", size >> 20);
    std::fflush(stdout);
    int failures = 0;
    for (const bool tuned : {false, true}) {
        for (const bool rfc2217 : {false, true}) {
            const Setup s{rfc2217, tuned};
            std::printf("  %s, ser2net %s:\n", rfc2217 ? "RFC 2217" : "raw TCP",
                        tuned ? "tuned (64 KiB buffers, no character delay)" : "as configured by default");
            std::fflush(stdout);
            const double plain = runChild(argv[0], "plain", s);
            const double program = runChild(argv[0], "program", s);
            if (plain > 0 && program > 0)
                std::printf("    program / plain reader: %.2f (goal: at least 0.67)\n", program / plain);
            else
                ++failures;
            std::fflush(stdout);
        }
    }
    std::fflush(stdout);
    if (std::system(("'" + std::string(argv[0]) + "' --idle-waiting").c_str()) != 0)
        ++failures;
    return failures == 0 ? 0 : 1;
}
