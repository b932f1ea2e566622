// Drain rate of the receive path: the program's own connection and receive
// code (through the main window, into the traffic record) against a
// pseudo-terminal whose far end is fed as fast as the program takes it.
// Prints MiB/s, CPU seconds per MiB, memory per received byte, the CPU used
// while connected and idle, and the raw rate of a pseudo-terminal pair on
// this machine (a plain reader thread) for comparison.
//
//   bench_serial              all figures (each run in a fresh process)
//   bench_serial --one VIEW DATA [CAPTURE]   one run: VIEW row|col, DATA
//                             text|binary, CAPTURE bin|log captures to a file
//                             of that kind while receiving
//   bench_serial --idle       idle CPU and wake-ups only
//   bench_serial --idle-churn idle CPU while files come and go in the working
//                             folder and in the folder a file dialog showed
//   bench_serial --idle-waiting   idle CPU and wake-ups while waiting for a lost
//                             device, against a 100 ms poll for it
//   bench_serial --idle-lines idle CPU of a device whose control lines are
//                             followed (a driver that waits for a change, and
//                             one that is polled), and how soon a change of
//                             an input line is seen
// TARVEL_BENCH_MIB sets the amount per run (default 64).
#include "bench_window.h"
#include "app/tarvel_window.h"
#include "serial/qt_serial_device.h"
#include "serial/serial_controller.h"
#include "serial/udev_devices.h"
#include "traffic/line_render.h"
#include "traffic/time_format.h"
#include "traffic/traffic_capture.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"

#include "../tests/serial/scripted_modem_io.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pty.h>
#include <memory>
#include <random>
#include <csignal>
#include <sys/wait.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvel;
using namespace tarvel::bench;

namespace {

constexpr double cMiB = 1024.0 * 1024.0;

std::size_t benchBytes()
{
    const QByteArray env = qgetenv("TARVEL_BENCH_MIB");
    const int mib = env.isEmpty() ? 64 : env.toInt();
    return std::size_t(mib > 0 ? mib : 64) * 1024 * 1024;
}

double threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long rssBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

QByteArray makeData(bool text, std::size_t size)
{
    QByteArray d;
    d.reserve(qsizetype(size));
    std::mt19937 rng(20240521);
    if (text) {
        static const char words[] = "temperature=21.5C humidity=40% status=OK voltage=3.31V counter=";
        std::uint32_t n = 0;
        while (std::size_t(d.size()) < size) {
            QByteArray line = QByteArray(words, 52) + QByteArray::number(n++);
            while (line.size() < 60)
                line += char('a' + rng() % 26);
            d += line;
            d += "\r\n";
        }
        d.truncate(qsizetype(size));
    } else {
        d.resize(qsizetype(size));
        for (char& c : d)
            c = char(rng() & 0xFF);
    }
    return d;
}

// A plain reader thread draining a pseudo-terminal pair: the machine's limit.
double rawRate(std::size_t size)
{
    Pty p;
    const QByteArray data = makeData(false, size);
    std::size_t got = 0;
    const double t0 = wallNow();
    std::thread reader([&] {
        std::vector<char> buf(65536);
        while (got < size) {
            const ssize_t n = ::read(p.slave, buf.data(), buf.size());
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
    });
    writeAll(p.master, data);
    reader.join();
    return double(got) / cMiB / (wallNow() - t0);
}

int runOne(bool columnView, bool text, const char* capture)
{
    const std::size_t size = benchBytes();
    Session s("bench_serial");
    if (!s.connect())
        return 1;
    QTemporaryDir captureDir;
    const QString capturePath = capture ? captureDir.filePath(QStringLiteral("capture.") + QLatin1String(capture)) : QString();
    if (capture) {
        const QString error = s.w.startCapture(capturePath);
        if (!error.isEmpty()) {
            std::printf("could not capture: %s\n", qPrintable(error));
            return 1;
        }
    }
    MonitorState& st = s.st;
    TFTarvel& w = s.w;
    Pty& p = s.p;
    if (columnView)
        w.spbRowClick(part<QToolButton>(w, "spbCol"));
    QApplication::processEvents();

    const QByteArray data = makeData(text, size);
    const long rss0 = rssBytes();
    const double cpu0 = processCpu();
    rusage main0{};
    ::getrusage(RUSAGE_THREAD, &main0);
    double writerCpu = 0;
    const double t0 = wallNow();
    std::thread writer([&] {
        const double c0 = threadCpu();
        writeAll(p.master, data);
        writerCpu = threadCpu() - c0;
    });

    // Runs the event loop until every byte has reached the traffic record.
    QEventLoop loop;
    QTimer check;
    std::int64_t lastSeen = -1;
    double lastProgress = wallNow();
    bool stalled = false;
    // How long the window thread went without getting to this 2 ms timer.
    double lastTick = wallNow();
    double worstGap = 0;
    QObject::connect(&check, &QTimer::timeout, [&] {
        const double now = wallNow();
        worstGap = std::max(worstGap, now - lastTick);
        lastTick = now;
        if (st.iColInLines >= std::int64_t(size)) {
            loop.quit();
            return;
        }
        if (st.iColInLines != lastSeen) {
            lastSeen = st.iColInLines;
            lastProgress = wallNow();
        } else if (wallNow() - lastProgress > 10) {
            stalled = true;
            loop.quit();
        }
    });
    check.start(2);
    loop.exec();
    const double wall = wallNow() - t0;
    const char* what = text ? "text lines" : "binary";
    const char* view = columnView ? "column view" : "row view";
    if (stalled) {
        // The writer may be blocked on a full pseudo-terminal that no one
        // reads any more; joining it would hang instead of reporting.
        std::printf("STALLED (%s, %s): %lld of %zu bytes reached the traffic record\n", view, what,
                    static_cast<long long>(st.iColInLines), size);
        std::fflush(stdout);
        std::_Exit(1);
    }
    writer.join();
    // The capture's file is complete once it is stopped (what was queued is written).
    if (capture)
        s.w.StopCapture1Click();
    const double captureDone = wallNow() - t0;
    const double cpu = processCpu() - cpu0 - writerCpu;
    rusage main1{};
    ::getrusage(RUSAGE_THREAD, &main1);
    auto secs = [](const timeval& a, const timeval& b) { return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) / 1e6; };
    const double mainUser = secs(main0.ru_utime, main1.ru_utime);
    const double mainSys = secs(main0.ru_stime, main1.ru_stime);
    const long rss = rssBytes() - rss0;

    // Every byte, in order, in the record's incoming transfers.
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

    // And the visible view's lines, against lines made here from each
    // transfer's bytes apart from the views' own code: a row line per
    // transfer unless an incoming one renders to nothing, a column line per
    // byte but hidden CR and LF.
    std::uint64_t t = 0, i = 0;
    auto nextExpected = [&](std::string& line) {
        for (; t < rec.transferCount(); ++t, i = 0) {
            const TrafficRecord::Transfer tr = rec.transfer(t);
            const bool suppress = tr.has(TrafficRecord::SuppressCRLF);
            if (!columnView) {
                if (i > 0)
                    continue;
                ByteText chars;
                for (std::uint64_t k = 0; k < tr.length; ++k)
                    chars += tr.at(k);
                const std::u16string rendered = buildLine(chars, tr.in(), tr.has(TrafficRecord::ReadCR), suppress);
                if (tr.in() && rendered.empty())
                    continue;
                line = (tr.in() ? "In: " : "Out: ") + std::string(rendered.begin(), rendered.end());
                i = 1;
                return true;
            }
            for (; i < tr.length; ++i) {
                const unsigned b = tr.data[i];
                if (tr.in() && suppress && (b == 13 || b == 10))
                    continue;
                const bool printable = b >= 32 && b <= 126;
                const long long index = static_cast<long long>(tr.index) + static_cast<long long>(i);
                char made[64];
                if (tr.in())
                    std::snprintf(made, sizeof made, "[%4.4lld]\t\t%c\t[%3.3u]", index, printable ? char(b) : ' ', b);
                else if (printable)
                    std::snprintf(made, sizeof made, "[%4.4lld]\t[%3.3u]\t%c", index, b, char(b));
                else
                    std::snprintf(made, sizeof made, "[%4.4lld]\t[%3.3u]", index, b);
                line = made;
                ++i;
                return true;
            }
        }
        return false;
    };
    const TrafficView* visible = part<TrafficView>(w, columnView ? "reColData" : "reRowData");
    bool linesRight = true;
    std::string expected;
    visible->source()->forEachLine(0, visible->lineCount(), [&](LineColour, std::string_view shown) {
        linesRight = linesRight && nextExpected(expected) && shown == expected;
    });
    linesRight = linesRight && !nextExpected(expected);

    // The capture's file against the bytes sent, or against the row view's
    // lines with their times.
    bool captureRight = true;
    if (capture) {
        QFile f(capturePath);
        const QByteArray got = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (std::strcmp(capture, "bin") == 0) {
            captureRight = got == data;
        } else {
            const LineSource& rows = part<TrafficPane>(w, "trafficPane")->rowLines();
            std::string all;
            for (std::uint64_t m = 0; m < rows.lineCount(); ++m) {
                appendAbsoluteTime(rec.transfer(rec.rowLine(m).transfer).time, all);
                all += rows.lineText(m);
                all += "\r\n";
            }
            captureRight = got == QByteArray::fromStdString(all);
        }
        std::printf("capture %s: %.1f MiB of file, complete %.2f s after the first byte (the drain took %.2f s), "
                    "right: %s\n",
                    capture, double(got.size()) / cMiB, captureDone, wall, captureRight ? "yes" : "NO");
    }

    const double mib = double(size) / cMiB;
    std::printf("%7.1f MiB/s  %6.4f CPU s/MiB  %5.2f B memory/B received (record alone %4.2f)  %-11s %-10s "
                "every byte in the record: %s, in the view's lines: %s\n",
                mib / wall, cpu / mib, double(rss) / double(size), double(rec.memoryBytes()) / double(size), view,
                what, allThere ? "yes" : "NO", linesRight ? "yes" : "NO");
    std::printf("         window thread: %.4f s/MiB in the program, %.4f s/MiB in the kernel\n", mainUser / mib,
                mainSys / mib);
    std::printf("         worst window-thread gap while draining: %.1f ms (goal: under 50 ms)\n", worstGap * 1000.0);
    std::fflush(stdout);
    return allThere && linesRight && captureRight ? 0 : 1;
}

// What a program at rest costs over `ms`: its CPU share, how often the
// window thread's event loop woke (a polling timer wakes it at its rate; a
// notifier only when something happens), and the context switches of all
// its threads (the port thread's too). The timer that ends the measurement
// wakes the window thread once.
struct IdleFigures {
    double cpuShare = 0;
    long windowWakeUps = 0;
    long contextSwitches = 0;
};

IdleFigures measureIdle(int ms)
{
    IdleFigures f;
    QEventLoop loop;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&f] { ++f.windowWakeUps; });
    rusage r0{};
    ::getrusage(RUSAGE_SELF, &r0);
    const double cpu0 = processCpu();
    const double t0 = wallNow();
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    f.cpuShare = (processCpu() - cpu0) / (wallNow() - t0);
    rusage r1{};
    ::getrusage(RUSAGE_SELF, &r1);
    QObject::disconnect(counting);
    f.contextSwitches = (r1.ru_nvcsw - r0.ru_nvcsw) + (r1.ru_nivcsw - r0.ru_nivcsw);
    return f;
}

void printIdle(const char* what, const IdleFigures& f, const TFTarvel& w)
{
    std::printf("%s: %.3f %% CPU over 5 s; the window thread woke %ld times, %ld context switches in all threads\n",
                what, f.cpuShare * 100.0, f.windowWakeUps, f.contextSwitches);
    const auto* ctl = w.findChild<SerialController*>(QStringLiteral("serialCtl"));
    const bool listening = ctl && ctl->deviceMonitor() && ctl->deviceMonitor()->isActive();
    std::printf("  live port list listening to udev's events: %s%s\n", listening ? "yes" : "no",
                QFile::exists(QStringLiteral("/run/udev/control")) ? "" : " (no udevd on this machine: none come)");
}

int runIdle()
{
    Session s("bench_serial");
    if (!s.connect())
        return 1;
    // The dialog watcher is the only timer; stop it so that only the
    // program itself is measured.
    for (QTimer* t : s.w.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        t->stop();
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    printIdle("idle while connected", measureIdle(5000), s.w);
    return 0;
}

// Shows `dialog` until it has read `folder`, then hides it.
void showFolder(QFileDialog& dialog, const QString& folder)
{
    QEventLoop loop;
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (model)
        QObject::connect(model, &QFileSystemModel::directoryLoaded, &loop, [&](const QString& path) {
            if (QDir(path) == QDir(folder))
                loop.quit();
        });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    dialog.setDirectory(folder);
    dialog.show();
    loop.exec();
}

// A child process that makes and removes a file in each folder every 20 ms
// until it is killed. It only makes system calls, as a child of a process
// with threads must.
pid_t startChurn(const QList<QByteArray>& files)
{
    std::vector<std::string> paths;
    for (const QByteArray& f : files)
        paths.emplace_back(f.constData());
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const timespec pause{0, 20 * 1000 * 1000};
    for (;;) {
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
            ::unlink(path.c_str());
        }
        ::nanosleep(&pause, nullptr);
    }
}

double idleShare(int ms)
{
    QEventLoop loop;
    const double cpu0 = processCpu();
    const double t0 = wallNow();
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (processCpu() - cpu0) / (wallNow() - t0);
}

// Idle while connected, after "Load TX file..." showed a folder and was
// cancelled, while a file is made and removed every 20 ms there and in the
// working folder. For comparison, the same with a file dialog kept (hidden)
// after it showed that folder, as dialogs built once at start-up are.
int runIdleChurn()
{
    QTemporaryDir work, shown;
    if (!QDir::setCurrent(work.path())) {
        std::printf("could not enter %s\n", qPrintable(work.path()));
        return 1;
    }
    Session s("bench_serial");
    if (!s.connect())
        return 1;
    for (QTimer* t : s.w.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        t->stop();

    // The user opens the dialog, goes to another folder and cancels.
    bool sawDialog = false;
    QTimer find;
    QObject::connect(&find, &QTimer::timeout, &s.w, [&] {
        if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); d && !sawDialog) {
            sawDialog = true;
            showFolder(*d, shown.path());
            d->reject();
        }
    });
    find.start(10);
    s.w.LoadTXfile1Click();
    find.stop();
    if (!sawDialog) {
        std::printf("the open dialog never came up\n");
        return 1;
    }

    const pid_t churn = startChurn({QFile::encodeName(work.filePath(QStringLiteral("churn.tmp"))),
                                    QFile::encodeName(shown.filePath(QStringLiteral("churn.tmp")))});
    if (churn < 0) {
        std::perror("fork");
        return 1;
    }
    idleShare(200);
    const double program = idleShare(5000);
    std::printf("idle while connected, a file made and removed every 20 ms in the working folder and in the\n"
                "  folder the last dialog showed: %.3f %% CPU over 5 s (goal: under 1 %%)\n",
                program * 100.0);
    std::fflush(stdout);

    QFileDialog kept(&s.w);
    kept.setOption(QFileDialog::DontUseNativeDialog);
    showFolder(kept, shown.path());
    kept.hide();
    idleShare(200);
    const double keptShare = idleShare(5000);
    std::printf("  for comparison, a file dialog kept hidden after showing that folder: %.3f %% CPU over 5 s\n",
                keptShare * 100.0);
    ::kill(churn, SIGKILL);
    ::waitpid(churn, nullptr, 0);
    return 0;
}

// Idle while the connected device has gone away and the program waits for it
// to come back: nothing may run until a device event comes.
int runIdleWaiting()
{
    Session s("bench_serial");
    if (!s.connect())
        return 1;
    for (QTimer* t : s.w.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        t->stop();
    ::close(s.p.master); // the device goes away
    s.p.master = -1;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (s.w.statusText().endsWith(QStringLiteral("waiting for it to come back")))
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    check.stop();
    if (!s.w.statusText().endsWith(QStringLiteral("waiting for it to come back"))) {
        std::printf("the program did not wait for the device: %s\n", qPrintable(s.w.statusText()));
        return 1;
    }
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    printIdle("idle while waiting for the device to come back", measureIdle(5000), s.w);
    // For comparison, in the same window: what waiting would cost if it
    // looked for the device every 100 ms instead of being told by udev.
    QTimer poll;
    const QString lost = s.p.path;
    QObject::connect(&poll, &QTimer::timeout, [&lost] { (void)readDeviceDetails(lost); });
    poll.start(100);
    const IdleFigures polled = measureIdle(5000);
    poll.stop();
    std::printf("  for comparison, the same with a look at the device's path every 100 ms: %.3f %% CPU, the window "
                "thread woke %ld times, %ld context switches\n",
                polled.cpuShare * 100.0, polled.windowWakeUps, polled.contextSwitches);
    return 0;
}

// Hands every call to a line that the benchmark keeps.
class SharedLine final : public ModemIo {
public:
    explicit SharedLine(std::shared_ptr<ModemIo> io) : to(std::move(io)) {}
    int getLines(unsigned& l) override { return to->getLines(l); }
    int changeLines(unsigned l, bool on) override { return to->changeLines(l, on); }
    int waitForChange(unsigned i) override { return to->waitForChange(i); }
    void interruptWait(pthread_t t) override { to->interruptWait(t); }
    int getCounts(LineCounts& c) override { return to->getCounts(c); }
    int setBreak(bool on) override { return to->setBreak(on); }
    int pendingOutput(int& b) override { return to->pendingOutput(b); }

private:
    std::shared_ptr<ModemIo> to;
};

// The tty device open on a pseudo-terminal, its control-line calls answered
// by a scripted line (a pseudo-terminal has none): once with a driver that
// wakes a waiting thread at a change, once with one that can't and is polled.
// Idle CPU over 5 s, then changes of CTS, each timed from the change to the
// window thread's modemStatus() showing it.
int runIdleLines()
{
    int argc = 1;
    char arg0[13] = "bench_serial";
    char* argv[2] = {arg0, nullptr};
    QApplication app{argc, argv};
    int failures = 0;
    for (const bool waits : {true, false}) {
        test::ModemScript script;
        if (!waits)
            script.waitError = ENOTTY;
        auto line = std::make_shared<test::ScriptedModemIo>(script, lineDtr | lineRts);
        Pty p;
        QtSerialDevice dev;
        dev.setModemIoFactory([line](int) { return std::make_unique<SharedLine>(line); });
        if (!dev.open(p.path)) {
            std::printf("could not open %s\n", qPrintable(p.path));
            return 1;
        }
        const LineFollowing want = waits ? LineFollowing::Wait : LineFollowing::Poll;
        QElapsedTimer t;
        t.start();
        while (dev.modemStatus().following != want && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        idleShare(200);
        const double share = idleShare(5000);

        // Changes of CTS, each timed from the change to modemStatus() showing
        // it: once 10 ms after the last was seen (the watcher is back in its
        // wait), once at once (it may not be yet: the second read catches it).
        bool cts = false;
        std::string figures;
        for (const int gapMs : {10, 0}) {
            std::vector<double> ms;
            for (int i = 0; i < 50; ++i) {
                if (gapMs > 0)
                    idleShare(gapMs);
                cts = !cts;
                QElapsedTimer seen;
                seen.start();
                line->setInputs(cts ? unsigned(lineCts) : 0u);
                while (((dev.modemStatus().lines & lineCts) != 0) != cts && seen.elapsed() < 2000)
                    QApplication::processEvents(QEventLoop::AllEvents, 1);
                ms.push_back(double(seen.nsecsElapsed()) / 1e6);
                if (seen.elapsed() >= 2000)
                    ++failures;
            }
            std::sort(ms.begin(), ms.end());
            char part[160];
            std::snprintf(part, sizeof part, "\n  changes %d ms after the last was seen: %.1f ms median, %.1f ms worst of 50",
                          gapMs, ms[ms.size() / 2], ms.back());
            figures += part;
        }
        std::printf("control lines followed by %s: idle %.3f %% CPU over 5 s; a change of CTS seen in "
                    "(goal: within 50 ms):%s\n",
                    waits ? "the driver's wait for a change" : "polling every 25 ms", share * 100.0, figures.c_str());
        std::fflush(stdout);
        dev.close();
        t.restart();
        while (dev.isClosing() && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--one") == 0)
        return runOne(std::strcmp(argv[2], "col") == 0, std::strcmp(argv[3], "text") == 0, argc == 5 ? argv[4] : nullptr);
    if (argc == 2 && std::strcmp(argv[1], "--idle") == 0)
        return runIdle();
    if (argc == 2 && std::strcmp(argv[1], "--idle-churn") == 0)
        return runIdleChurn();
    if (argc == 2 && std::strcmp(argv[1], "--idle-waiting") == 0)
        return runIdleWaiting();
    if (argc == 2 && std::strcmp(argv[1], "--idle-lines") == 0)
        return runIdleLines();

    const std::size_t size = benchBytes();
    const double raw = rawRate(size);
    std::printf("raw pseudo-terminal pair (reader thread): %.1f MiB/s for %zu MiB\n", raw, size >> 20);
    std::printf("program (connection, receive path, AddALine into the traffic record), %zu MiB per run:\n",
                size >> 20);
    std::fflush(stdout);
    const std::string self = argv[0];
    int failures = 0;
    double slowest = 0;
    for (const char* view : {"row", "col"}) {
        for (const char* data : {"text", "binary"}) {
            // Each run in a fresh process, so that memory figures don't mix.
            FILE* child = ::popen(("'" + self + "' --one " + view + " " + data).c_str(), "r");
            char line[512];
            while (child && std::fgets(line, sizeof line, child)) {
                std::fputs(line, stdout);
                double rate = 0;
                if (std::sscanf(line, "%lf", &rate) == 1 && rate > 0 && (slowest == 0 || rate < slowest))
                    slowest = rate;
            }
            if (!child || ::pclose(child) != 0)
                ++failures;
        }
    }
    if (slowest > 0)
        std::printf("slowest run as a fraction of the raw rate: %.2f (goal: at least 0.67)\n", slowest / raw);
    std::printf("with a capture to a file running (row view):\n");
    std::fflush(stdout);
    double slowestCapturing = 0;
    for (const char* capture : {"bin", "log"}) {
        for (const char* data : {"text", "binary"}) {
            FILE* child = ::popen(("'" + self + "' --one row " + data + " " + capture).c_str(), "r");
            char line[512];
            while (child && std::fgets(line, sizeof line, child)) {
                std::fputs(line, stdout);
                double rate = 0;
                if (std::sscanf(line, "%lf", &rate) == 1 && rate > 0
                    && (slowestCapturing == 0 || rate < slowestCapturing))
                    slowestCapturing = rate;
            }
            if (!child || ::pclose(child) != 0)
                ++failures;
        }
    }
    if (slowestCapturing > 0)
        std::printf("slowest capturing run as a fraction of the raw rate: %.2f (goal: at least 0.67)\n",
                    slowestCapturing / raw);
    std::fflush(stdout);
    FILE* idle = ::popen(("'" + self + "' --idle").c_str(), "r");
    char line[256];
    while (idle && std::fgets(line, sizeof line, idle))
        std::fputs(line, stdout);
    if (!idle || ::pclose(idle) != 0)
        ++failures;
    std::fflush(stdout);
    FILE* churn = ::popen(("'" + self + "' --idle-churn").c_str(), "r");
    while (churn && std::fgets(line, sizeof line, churn))
        std::fputs(line, stdout);
    if (!churn || ::pclose(churn) != 0)
        ++failures;
    FILE* waiting = ::popen(("'" + self + "' --idle-waiting").c_str(), "r");
    while (waiting && std::fgets(line, sizeof line, waiting))
        std::fputs(line, stdout);
    if (!waiting || ::pclose(waiting) != 0)
        ++failures;
    FILE* lines = ::popen(("'" + self + "' --idle-lines").c_str(), "r");
    while (lines && std::fgets(line, sizeof line, lines))
        std::fputs(line, stdout);
    if (!lines || ::pclose(lines) != 0)
        ++failures;
    return failures == 0 ? 0 : 1;
}
