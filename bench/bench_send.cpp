// Sending that takes time, through the main window against a pseudo-terminal
// whose far end a reader thread drains as fast as bytes come:
//   - repeating one line every 10 ms for 10 s: the mean period at the far end
//     against the one asked for, and the worst lateness of a line against its
//     turn (first line + n periods);
//   - a 64 MiB file (random bytes) sent with "Send file...", against a plain
//     write() loop of the same bytes into a pseudo-terminal pair drained the
//     same way, in the same run (4 KiB writes, as the file's pieces, and
//     64 KiB writes);
//   - idle while connected, with the macro bar shown and a line ending set:
//     timer events and CPU over 3 s, before and after a repeat.
// TARVEL_BENCH_MIB sets the file's size (default 64); TARVEL_BENCH_REPEAT_S
// the length of the repeat (default 10).
#include "bench_window.h"
#include "app/tarvel_window.h"
#include "common/program_options.h"
#include "sendline/send_commands.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_record.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvel;
using namespace tarvel::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double cMiB = 1024.0 * 1024.0;

int envInt(const char* name, int fallback)
{
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Reads `fd` in a thread of its own until told to stop, noting when each read
// came and how many bytes it brought.
class Drain {
public:
    explicit Drain(int readFd) : fd(readFd), reader([this] { run(); }) {}
    ~Drain()
    {
        stopping = true;
        reader.join();
    }
    std::size_t bytes() const { return total.load(); }
    Clock::time_point lastAt() const
    {
        std::lock_guard lock(m);
        return last;
    }
    std::vector<Clock::time_point> readTimes() const
    {
        std::lock_guard lock(m);
        return times;
    }
    void keepTimes(bool keep) { keeping = keep; }

private:
    void run()
    {
        std::vector<char> buf(1 << 16);
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0)
                continue;
            const Clock::time_point at = Clock::now();
            std::lock_guard lock(m);
            if (keeping)
                times.push_back(at);
            last = at;
            total += std::size_t(n);
        }
    }
    const int fd;
    std::atomic<bool> stopping{false};
    std::atomic<bool> keeping{false};
    std::atomic<std::size_t> total{0};
    mutable std::mutex m;
    std::vector<Clock::time_point> times;
    Clock::time_point last{};
    std::thread reader;
};

// Counts the timer events the application delivers.
class TimerCounter : public QObject {
public:
    int count = 0;
    std::map<std::string, int> byReceiver; // class name and objectName

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Timer) {
            ++count;
            QString name = QString::fromLatin1(o->metaObject()->className());
            if (!o->objectName().isEmpty())
                name += u' ' + o->objectName();
            else if (o->parent())
                name += QStringLiteral(" in ") + QString::fromLatin1(o->parent()->metaObject()->className()) + u' '
                    + o->parent()->objectName();
            ++byReceiver[name.toStdString()];
        }
        return QObject::eventFilter(o, e);
    }
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()>& done, double limitS)
{
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(limitS));
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// A plain write() loop of `data` in pieces of `piece` bytes into a
// pseudo-terminal pair drained by a reader thread; MiB/s.
double plainWriteRate(const QByteArray& data, qsizetype piece)
{
    Pty p;
    Drain drain(p.master);
    const Clock::time_point t0 = Clock::now();
    for (qsizetype off = 0; off < data.size();) {
        const std::size_t n = std::size_t(std::min(piece, data.size() - off));
        const ssize_t w = ::write(p.slave, data.constData() + off, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            std::perror("write");
            return 0;
        }
        off += w;
    }
    while (drain.bytes() < std::size_t(data.size()))
        std::this_thread::yield();
    return double(data.size()) / cMiB / seconds(drain.lastAt() - t0);
}

void idle(Session& s, const char* when)
{
    runFor(200); // what the last job left to paint
    TimerCounter counter;
    s.app.installEventFilter(&counter);
    const double cpu0 = processCpu();
    const Clock::time_point t0 = Clock::now();
    runFor(3000);
    const double share = (processCpu() - cpu0) / seconds(Clock::now() - t0);
    s.app.removeEventFilter(&counter);
    // The 3-s timer of this measurement is one of the events counted.
    std::string receivers;
    for (const auto& [name, n] : counter.byReceiver) {
        if (!receivers.empty())
            receivers.append(", ");
        receivers.append(name).append(": ").append(std::to_string(n));
    }
    std::printf("idle while connected %s: %d timer events in 3 s (the measurement's own included; %s), "
                "%.3f %% CPU\n",
                when, counter.count, receivers.c_str(), share * 100.0);
}

} // namespace

int main()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Session s("bench_send");
    if (!s.connect(false))
        return 1;
    auto* commands = part<SendCommands>(s.w, "sendCommands");
    auto* options = part<OptionsStore>(s.w, "options");
    ProgramOptions o = options->options();
    o.macroBarShown = true;
    o.lineEnding = 1;
    options->setOptions(o);
    idle(s, "(macro bar shown, line ending CR, nothing sent yet)");

    // ---- repeat ----
    const int repeatS = envInt("TARVEL_BENCH_REPEAT_S", 10);
    constexpr int cPeriodMs = 10;
    int failures = 0;
    {
        Drain drain(s.p.master);
        drain.keepTimes(true);
        part<QPlainTextEdit>(s.w, "meInput")->setPlainText(QStringLiteral("PING"));
        RepeatDialog::Choice choice;
        choice.periodMs = cPeriodMs;
        choice.everyLine = false;
        if (!commands->startRepeat(choice)) {
            std::printf("repeat did not start\n");
            return 1;
        }
        runFor(repeatS * 1000);
        commands->engine().stop();
        runUntil([&] { return drain.bytes() % 5 == 0; }, 1.0);
        const std::vector<Clock::time_point> t = drain.readTimes();
        const std::size_t lines = drain.bytes() / 5;
        if (t.size() < 2 || t.size() != lines) {
            std::printf("repeat: %zu lines in %zu reads; the lines were not read one by one\n", lines, t.size());
            ++failures;
        } else {
            const double period = cPeriodMs / 1000.0;
            const double mean = seconds(t.back() - t.front()) / double(t.size() - 1);
            double worstLate = 0;
            double shortest = 1e9;
            std::size_t skipped = 0;
            // Each line against the turn it went in: first line + n periods,
            // n counted from the time (a skipped turn moves n on).
            std::size_t n = 0;
            for (std::size_t i = 1; i < t.size(); ++i) {
                const double since = seconds(t[i] - t.front());
                const auto turn = std::size_t(std::max(std::floor(since / period + 1e-9), double(n + 1)));
                skipped += turn - n - 1;
                n = turn;
                worstLate = std::max(worstLate, since - double(n) * period);
                shortest = std::min(shortest, seconds(t[i] - t[i - 1]));
            }
            std::printf("repeat every %d ms for %d s, at the far end: %zu lines, mean period %.4f ms (error %+.4f ms, "
                        "%+.3f %%), worst lateness %.3f ms, shortest gap %.3f ms, turns skipped %zu\n",
                        cPeriodMs, repeatS, t.size(), mean * 1000.0, (mean - period) * 1000.0,
                        (mean - period) / period * 100.0, worstLate * 1000.0, shortest * 1000.0, skipped);
            // The same lines as the window thread wrote them: the times the
            // traffic record took them (the system clock, in microseconds).
            const TrafficRecord& rec = part<TrafficPane>(s.w, "trafficPane")->record();
            std::vector<std::int64_t> sent;
            for (std::uint64_t i = 0; i < rec.transferCount(); ++i)
                if (!rec.transfer(i).in())
                    sent.push_back(rec.transfer(i).time);
            std::vector<double> late;
            for (std::size_t i = 1; i < sent.size(); ++i)
                late.push_back(double(sent[i] - sent[0]) / 1e3 - double(i) * cPeriodMs);
            std::sort(late.begin(), late.end());
            if (!late.empty())
                std::printf("    in the window thread: %zu writes, lateness median %.3f ms, 99th percentile %.3f ms, "
                            "worst %.3f ms\n",
                            sent.size(), late[late.size() / 2], late[late.size() * 99 / 100], late.back());
        }
    }
    idle(s, "after the repeat was stopped");

    // ---- file ----
    const int mib = envInt("TARVEL_BENCH_MIB", 64);
    QByteArray data(qsizetype(mib) * 1024 * 1024, Qt::Uninitialized);
    std::mt19937 rng(15);
    for (char& c : data)
        c = char(rng() & 0xFF);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::printf("could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    // Three rounds, the sides taking turns; the best of each side counts.
    double plain4 = 0, plain64 = 0, program = 0, programCpu = 0;
    for (int round = 0; round < 3; ++round) {
        plain4 = std::max(plain4, plainWriteRate(data, 4096));
        plain64 = std::max(plain64, plainWriteRate(data, 65536));
        Drain drain(s.p.master);
        const double cpu0 = processCpu();
        const Clock::time_point t0 = Clock::now();
        if (!commands->startFile(path)) {
            std::printf("the file did not start\n");
            return 1;
        }
        const bool done = runUntil([&] { return drain.bytes() >= std::size_t(data.size()); }, 600.0);
        const double wall = seconds(drain.lastAt() - t0);
        const double cpu = processCpu() - cpu0;
        runUntil([&] { return !commands->engine().busy(); }, 10.0);
        if (!done || drain.bytes() != std::size_t(data.size())) {
            std::printf("file: %zu of %lld bytes arrived\n", drain.bytes(), static_cast<long long>(data.size()));
            ++failures;
        }
        const double rate = double(data.size()) / cMiB / wall;
        if (rate > program) {
            program = rate;
            programCpu = cpu / double(mib);
        }
        // The record of the run goes, so that each round starts alike.
        s.w.Clear1Click();
    }
    std::printf("file of %d MiB (random bytes) by Send file..., into the traffic record as 4 KiB pieces, best of "
                "3: %.1f MiB/s, %.3f CPU s/MiB (all threads)\n",
                mib, program, programCpu);
    std::printf("plain write() loop of the same bytes into a pseudo-terminal pair drained the same way, best of 3: "
                "%.1f MiB/s in 4 KiB writes, %.1f MiB/s in 64 KiB writes\n",
                plain4, plain64);
    std::printf("file sending as a fraction of the faster plain loop: %.2f (goal: at least 0.67)\n",
                program / std::max(plain4, plain64));
    idle(s, "after the file");
    return failures == 0 ? 0 : 1;
}
