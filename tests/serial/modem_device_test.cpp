// The tty device's control lines against real pseudo-terminals: a pseudo-
// terminal has none, and nothing runs for them; with the lines played by the
// test behind the device's modem-line calls (and the data still through the
// pseudo-terminal), the device follows the inputs, sets DTR and RTS, reads
// the counts once a second, and sends a break after what was written before
// it, as long as it was asked for.
#include "serial/qt_serial_device.h"

#include "pty_pair.h"
#include "scripted_modem_io.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace tarvel;
using namespace tarvel::test;

namespace {

// Passes every call on to a line that the test keeps, so that what the
// device asks is still seen after it has let go of its own handle.
class SharedModemIo final : public ModemIo {
public:
    explicit SharedModemIo(std::shared_ptr<ModemIo> io) : to(std::move(io)) {}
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

// Counts the calls that reach the real device.
class CountingModemIo final : public ModemIo {
public:
    explicit CountingModemIo(int fd, std::shared_ptr<std::atomic<int>> n) : real(fd), count(std::move(n)) {}
    int getLines(unsigned& l) override { return counted(real.getLines(l)); }
    int changeLines(unsigned l, bool on) override { return counted(real.changeLines(l, on)); }
    int waitForChange(unsigned i) override { return counted(real.waitForChange(i)); }
    void interruptWait(pthread_t t) override { real.interruptWait(t); }
    int getCounts(LineCounts& c) override { return counted(real.getCounts(c)); }
    int setBreak(bool on) override { return counted(real.setBreak(on)); }
    int pendingOutput(int& b) override { return counted(real.pendingOutput(b)); }

private:
    int counted(int rc)
    {
        ++*count;
        return rc;
    }
    TtyModemIo real;
    std::shared_ptr<std::atomic<int>> count;
};

// Threads of this process called `name`.
int threadsNamed(const QString& name)
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(t + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll()).trimmed() == name)
            ++n;
    }
    return n;
}

const QString cWatcherThread = QStringLiteral("modem lines");

// The calls of the break that reached `line`, in order: reads of the lines
// (after a change, once a second) may come between them.
std::vector<std::string> breakCallsOf(const ScriptedModemIo& line)
{
    std::vector<std::string> b;
    for (const std::string& c : line.calls())
        if (c.rfind("break", 0) == 0)
            b.push_back(c);
    return b;
}

// A device whose modem-line calls go to `line`.
std::unique_ptr<QtSerialDevice> deviceOver(const std::shared_ptr<ScriptedModemIo>& line)
{
    auto dev = std::make_unique<QtSerialDevice>();
    dev->setModemIoFactory([line](int) { return std::make_unique<SharedModemIo>(line); });
    return dev;
}

} // namespace

TEST(ModemDevice, APseudoTerminalHasNoLinesAndNothingRunsForThem)
{
    PtyPair pty;
    QtSerialDevice dev;
    auto calls = std::make_shared<std::atomic<int>>(0);
    dev.setModemIoFactory([calls](int fd) { return std::make_unique<CountingModemIo>(fd, calls); });
    QSignalSpy changed(&dev, &SerialDevice::modemChanged);
    ASSERT_TRUE(dev.open(pty.path()));

    const ModemStatus s = dev.modemStatus();
    EXPECT_FALSE(s.linesSupported);
    EXPECT_FALSE(s.countsSupported);
    EXPECT_EQ(s.following, LineFollowing::None);
    EXPECT_FALSE(dev.setOutputLines(lineDtr, false));
    EXPECT_FALSE(dev.sendBreak(250));
    EXPECT_EQ(calls->load(), 2) << "asked once for the lines, once for the counts";
    EXPECT_EQ(threadsNamed(cWatcherThread), 0);

    // Past the refresh interval: nothing is asked again, and idle costs nothing.
    const double cpu0 = processCpuSeconds();
    idle(QtSerialDevice::cModemRefreshMs + 300);
    EXPECT_LT(processCpuSeconds() - cpu0, 0.05);
    EXPECT_EQ(calls->load(), 2);
    EXPECT_EQ(changed.count(), 0);

    // Data goes on as ever.
    pty.send("ping");
    ASSERT_TRUE(waitFor([&] {
        char buf[16];
        return dev.read(buf, sizeof buf) == 4;
    }));
    dev.close();
}

TEST(ModemDevice, InputsAreFollowedAndDtrAndRtsReachTheLine)
{
    PtyPair pty;
    auto line = std::make_shared<ScriptedModemIo>(ModemScript(), lineDtr | lineRts | lineDsr);
    auto dev = deviceOver(line);
    dev->setOpenLines(OpenLines::LeaveLow);
    QSignalSpy changed(dev.get(), &SerialDevice::modemChanged);
    ASSERT_TRUE(dev->open(pty.path()));

    // Lowered at the opening, straight after the first question.
    const std::vector<std::string> first = line->calls();
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[1], "clear DTR+RTS");
    EXPECT_TRUE(waitFor([&] { return dev->modemStatus().linesSupported; }));
    EXPECT_EQ(dev->modemStatus().lines, unsigned(lineDsr));
    EXPECT_EQ(dev->modemStatus().following, LineFollowing::Wait);
    EXPECT_TRUE(waitFor([&] { return threadsNamed(cWatcherThread) == 1; })) << "named once it runs";

    ASSERT_TRUE(waitFor([&] { return line->waitsStarted() >= 1; }));
    line->setInputs(lineCts | lineDcd);
    EXPECT_TRUE(waitFor([&] { return dev->modemStatus().lines == (lineCts | lineDcd); }));

    EXPECT_TRUE(dev->setOutputLines(lineDtr, true));
    EXPECT_TRUE(waitFor([&] { return dev->modemStatus().lines == (lineDtr | lineCts | lineDcd); }));
    // Notifications of changes close together may come as one; one comes
    // after the last of them.
    const auto told = changed.count();
    EXPECT_TRUE(dev->setOutputLines(lineRts, true));
    EXPECT_TRUE(dev->setOutputLines(lineDtr, false));
    EXPECT_TRUE(waitFor([&] { return dev->modemStatus().lines == (lineRts | lineCts | lineDcd); }));
    EXPECT_TRUE(waitFor([&] { return changed.count() > told; }));

    // Closed: the thread ends, the status says nothing, the line hears nothing more.
    QSignalSpy closed(dev.get(), &SerialDevice::closed);
    dev->close();
    EXPECT_FALSE(dev->modemStatus().linesSupported);
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
    EXPECT_EQ(threadsNamed(cWatcherThread), 0);
    const std::size_t after = line->callCount();
    line->setInputs(lineRi);
    EXPECT_EQ(line->callCount(), after);
    EXPECT_FALSE(dev->setOutputLines(lineDtr, true));
}

// The kernel's wait wakes only for a change after it began. A change that
// comes between the read after a wake and the next wait is still seen soon,
// by a second read a little later, not only by the refresh once a second.
TEST(ModemDevice, AChangeJustBeforeTheNextWaitIsSeenWithoutWaitingForTheRefresh)
{
    PtyPair pty;
    auto line = std::make_shared<ScriptedModemIo>();
    auto dev = deviceOver(line);
    ASSERT_TRUE(dev->open(pty.path()));
    ASSERT_TRUE(waitFor([&] { return line->waitsStarted() >= 1; }));

    // Right after the watcher has read CTS, DSR comes too, unseen by any wait.
    std::atomic<bool> played{false};
    line->setReadHook([&](unsigned read) {
        if ((read & cInputLines) == lineCts && !played.exchange(true))
            line->setInputsUnseen(lineCts | lineDsr);
    });
    line->setInputs(lineCts);
    ASSERT_TRUE(waitFor([&] { return (dev->modemStatus().lines & cInputLines) == (lineCts | lineDsr); }));
    ASSERT_TRUE(played);

    // Seen by a read of the lines alone: the refresh reads the counts first.
    const std::vector<std::string> calls = line->calls();
    const auto cts = std::find(calls.begin(), calls.end(), "wait");
    ASSERT_NE(cts, calls.end());
    EXPECT_EQ(std::count(cts, calls.end(), "getCounts"), 0)
        << "DSR was seen only by the refresh once a second";
    line->setReadHook({});
    dev->close();
}

TEST(ModemDevice, CountsAreReadWhileOpen)
{
    PtyPair pty;
    auto line = std::make_shared<ScriptedModemIo>();
    LineCounts before;
    before[LineError::Overrun] = 40; // counted before this opening
    line->setCounts(before);
    auto dev = deviceOver(line);
    ASSERT_TRUE(dev->open(pty.path()));
    EXPECT_TRUE(dev->modemStatus().countsSupported);
    EXPECT_EQ(dev->modemStatus().counts, LineCounts{});

    line->addCounts(LineError::Framing, 2);
    line->addCounts(LineError::Overrun, 1);
    ASSERT_TRUE(waitFor([&] { return dev->modemStatus().counts[LineError::Framing] == 2; }, 5000));
    EXPECT_EQ(dev->modemStatus().counts[LineError::Overrun], 1u);
    dev->close();
}

TEST(ModemDevice, ABreakFollowsWhatWasWrittenBeforeItAndLastsAsLongAsAsked)
{
    PtyPair pty;
    auto line = std::make_shared<ScriptedModemIo>();
    auto dev = deviceOver(line);
    ASSERT_TRUE(dev->open(pty.path()));

    struct Seen {
        std::chrono::steady_clock::time_point at;
        qint64 waiting; // bytes in the device's queue then
    };
    std::mutex m;
    std::vector<Seen> seen;
    SerialDevice* d = dev.get();
    line->setBreakHook([&](bool) {
        std::lock_guard lock(m);
        seen.push_back({std::chrono::steady_clock::now(), d->bytesToWrite()});
    });

    // More than the pseudo-terminal holds, so that most of it waits in the
    // device's queue until the far end reads.
    const QByteArray before(256 * 1024, 'b');
    const QByteArray after("after the break");
    constexpr int cMs = 60;
    QSignalSpy sent(dev.get(), &SerialDevice::breakSent);
    ASSERT_TRUE(dev->write(before));
    ASSERT_TRUE(dev->sendBreak(cMs));
    EXPECT_FALSE(dev->sendBreak(cMs)) << "one break at a time";
    ASSERT_TRUE(dev->write(after));

    const QByteArray got = pty.receive(before.size() + after.size(), 10000);
    EXPECT_EQ(got, before + after);
    ASSERT_TRUE(waitFor([&] { return sent.count() == 1; }));
    EXPECT_EQ(sent.at(0).at(0).toInt(), cMs);

    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(breakCallsOf(*line), (std::vector<std::string>{"break on", "break off"}));
    // When the break began and ended, everything before it had gone to the
    // kernel and what came after still waited.
    EXPECT_EQ(seen[0].waiting, after.size());
    EXPECT_EQ(seen[1].waiting, after.size());
    EXPECT_GE(seen[1].at - seen[0].at, std::chrono::milliseconds(cMs));
    dev->close();
}

// A cancelled file drops the queue while a break waits for it: the break
// then waits for nothing, and what is written after it still follows it.
TEST(ModemDevice, DroppingTheQueueBeforeAWaitingBreakKeepsWhatFollowsAfterIt)
{
    PtyPair pty;
    auto line = std::make_shared<ScriptedModemIo>();
    auto dev = deviceOver(line);
    ASSERT_TRUE(dev->open(pty.path()));
    std::mutex m;
    std::vector<qint64> waitingAtBreak;
    SerialDevice* d = dev.get();
    line->setBreakHook([&](bool) {
        std::lock_guard lock(m);
        waitingAtBreak.push_back(d->bytesToWrite());
    });

    const QByteArray before(256 * 1024, 'b');
    const QByteArray after("after the break");
    QSignalSpy sent(dev.get(), &SerialDevice::breakSent);
    ASSERT_TRUE(dev->write(before));
    ASSERT_TRUE(waitFor([&] { return dev->bytesToWrite() < before.size(); })); // the kernel is full
    ASSERT_TRUE(dev->sendBreak(20));
    EXPECT_GT(dev->discardOutput(), 0);
    ASSERT_TRUE(dev->write(after));
    ASSERT_TRUE(waitFor([&] { return sent.count() == 1; }));
    const QByteArray got = pty.receive(after.size(), 5000);
    EXPECT_TRUE(got.endsWith(after));
    std::lock_guard lock(m);
    ASSERT_FALSE(waitingAtBreak.empty());
    EXPECT_EQ(waitingAtBreak[0], after.size()) << "the bytes after the break waited for it";
    dev->close();
}

TEST(ModemDevice, ABreakUnderWayIsEndedByTheClose)
{
    PtyPair pty;
    auto line = std::make_shared<ScriptedModemIo>();
    auto dev = deviceOver(line);
    ASSERT_TRUE(dev->open(pty.path()));
    QSignalSpy sent(dev.get(), &SerialDevice::breakSent);
    ASSERT_TRUE(dev->sendBreak(cBreakMaxMs));
    const auto breakCalls = [&] { return breakCallsOf(*line); };
    ASSERT_TRUE(waitFor([&] { return breakCalls() == std::vector<std::string>{"break on"}; }));
    QSignalSpy closed(dev.get(), &SerialDevice::closed);
    dev->close();
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
    EXPECT_EQ(breakCalls(), (std::vector<std::string>{"break on", "break off"}));
    EXPECT_EQ(sent.count(), 0);
}
