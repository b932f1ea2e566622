// Following a device's control lines: what is asked of a device without
// them, DTR and RTS on open, the wait for input changes and its stand-in
// poll, the error counts, and stopping.
#include "scripted_modem_io.h"
#include "serial/modem_io.h"
#include "serial/modem_watcher.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace tarvel;
using test::ScriptedModemIo;
using Strings = std::vector<std::string>;

namespace {

// A watcher over a scripted line, with a way to wait for what it reports.
struct Watched {
    explicit Watched(test::ModemScript script = test::ModemScript(), unsigned lines = 0)
    {
        auto owned = std::make_unique<ScriptedModemIo>(script, lines);
        io = owned.get();
        watcher = std::make_unique<ModemWatcher>(std::move(owned), [this] {
            std::lock_guard lock(m);
            ++changes;
            cv.notify_all();
        });
    }
    // Waits until `ok` holds for the status, at most 5 s. Woken by every
    // change the watcher reports, and looks again every millisecond for what
    // it doesn't report.
    bool waitFor(const std::function<bool(const ModemStatus&)>& ok)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::unique_lock lock(m);
        while (!ok(watcher->status())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
    int changeCount()
    {
        std::lock_guard lock(m);
        return changes;
    }

    ScriptedModemIo* io;
    std::unique_ptr<ModemWatcher> watcher;
    std::mutex m;
    std::condition_variable cv;
    int changes = 0;
};

constexpr test::ModemScript cNoLines{ENOTTY, ENOTTY, ENOTTY, 0, false};

} // namespace

TEST(ModemWatcher, DeviceWithoutLinesIsAskedOnceAndNeverAgain)
{
    Watched w(cNoLines);
    w.watcher->start(OpenLines::LeaveLow);
    EXPECT_EQ(w.io->calls(), (Strings{"getLines", "getCounts"}));
    const ModemStatus s = w.watcher->status();
    EXPECT_FALSE(s.linesSupported);
    EXPECT_FALSE(s.countsSupported);
    EXPECT_EQ(s.following, LineFollowing::None);

    // Nothing waits, and no command or refresh reaches the device.
    EXPECT_FALSE(w.watcher->setLines(lineDtr, true));
    EXPECT_FALSE(w.watcher->setBreak(true));
    w.watcher->refresh();
    w.watcher->refresh();
    EXPECT_EQ(w.io->waitsStarted(), 0);
    EXPECT_EQ(w.io->calls(), (Strings{"getLines", "getCounts"}));
    w.watcher->stop();
    EXPECT_EQ(w.io->callCount(), 2u);
}

TEST(ModemWatcher, OpeningBringsDtrAndRtsToTheOptionFirst)
{
    struct Case {
        OpenLines open;
        unsigned linesBefore; // as the kernel left them on open
        std::string command;
        unsigned linesAfter;
    };
    const Case cases[] = {
        {OpenLines::Assert, lineDtr | lineRts | lineCts, "set DTR+RTS", lineDtr | lineRts | lineCts},
        {OpenLines::Assert, 0, "set DTR+RTS", lineDtr | lineRts}, // a port left with both low
        {OpenLines::LeaveLow, lineDtr | lineRts | lineDsr, "clear DTR+RTS", lineDsr},
    };
    for (const Case& c : cases) {
        Watched w({}, c.linesBefore);
        w.watcher->start(c.open);
        const Strings calls = w.io->calls();
        ASSERT_GE(calls.size(), 2u);
        // The command comes straight after the first question, before the
        // counts and before any wait.
        EXPECT_EQ(calls[0], "getLines");
        EXPECT_EQ(calls[1], c.command);
        EXPECT_EQ(w.watcher->status().lines, c.linesAfter) << c.command;
        EXPECT_TRUE(w.watcher->status().linesSupported);
        w.watcher->stop();
    }
}

TEST(ModemWatcher, InputChangesAreSeenThroughTheKernelsWait)
{
    Watched w;
    w.watcher->start(OpenLines::Assert);
    EXPECT_EQ(w.watcher->status().following, LineFollowing::Wait);

    const unsigned steps[] = {lineCts, lineCts | lineDcd, lineDcd | lineRi, 0, lineDsr};
    int step = 0;
    for (unsigned inputs : steps) {
        // As in the kernel, a wait sees the changes after it started; one
        // that comes before is left to refresh().
        ++step;
        ASSERT_TRUE(w.waitFor([&](const ModemStatus&) { return w.io->waitsStarted() >= step; }));
        w.io->setInputs(inputs);
        EXPECT_TRUE(w.waitFor([&](const ModemStatus& s) { return (s.lines & cInputLines) == inputs; }))
            << ScriptedModemIo::names(inputs);
    }
    // The outputs that the opening asserted are untouched by the inputs.
    EXPECT_EQ(w.watcher->status().lines & cOutputLines, cOutputLines);
    // A change that no wait saw is there after a refresh at the latest.
    w.io->setInputs(lineRi);
    w.watcher->refresh();
    EXPECT_EQ(w.watcher->status().lines & cInputLines, unsigned(lineRi));

    // Stopping ends the wait under way; after it, the device hears nothing.
    w.watcher->stop();
    const std::size_t after = w.io->callCount();
    w.io->setInputs(lineCts);
    w.watcher->refresh();
    EXPECT_EQ(w.io->callCount(), after + 2) << "only the refresh asked explicitly";
}

TEST(ModemWatcher, DriverWithoutTheWaitIsPolledInstead)
{
    ScriptedModemIo::Script script;
    script.waitError = EINVAL;
    Watched w(script);
    w.watcher->start(OpenLines::Assert);
    EXPECT_TRUE(w.waitFor([](const ModemStatus& s) { return s.following == LineFollowing::Poll; }));
    EXPECT_EQ(w.io->waitsStarted(), 1) << "a refused wait is not tried again";

    const auto before = std::chrono::steady_clock::now();
    w.io->setInputs(lineDsr | lineCts);
    EXPECT_TRUE(w.waitFor([](const ModemStatus& s) { return (s.lines & cInputLines) == (lineDsr | lineCts); }));
    // Seen within a few poll intervals even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    w.watcher->stop();
    EXPECT_EQ(w.io->waitsStarted(), 1);
}

TEST(ModemWatcher, CountsStartAtZeroAtTheOpeningAndWrapRound)
{
    Watched w;
    LineCounts atOpen;
    atOpen[LineError::Framing] = 7;
    atOpen[LineError::Break] = 0xFFFFFFFFu; // about to wrap
    w.io->setCounts(atOpen);
    w.watcher->start(OpenLines::Assert);
    EXPECT_TRUE(w.watcher->status().countsSupported);
    EXPECT_EQ(w.watcher->status().counts, LineCounts{});

    w.io->addCounts(LineError::Framing, 2);
    w.io->addCounts(LineError::Overrun, 1);
    w.io->addCounts(LineError::Break, 3);
    w.watcher->refresh();
    LineCounts expected;
    expected[LineError::Framing] = 2;
    expected[LineError::Overrun] = 1;
    expected[LineError::Break] = 3;
    EXPECT_EQ(w.watcher->status().counts, expected);
    w.watcher->stop();
}

TEST(ModemWatcher, LinesWithoutCountsAndCountsThatStopAnswering)
{
    ScriptedModemIo::Script script;
    script.countsError = ENOTTY;
    Watched w(script);
    w.watcher->start(OpenLines::Assert);
    EXPECT_TRUE(w.watcher->status().linesSupported);
    EXPECT_FALSE(w.watcher->status().countsSupported);
    w.watcher->refresh();
    w.watcher->refresh();
    const Strings calls = w.io->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "getCounts"), 1) << "asked once, at the start";
    w.watcher->stop();
}

TEST(ModemWatcher, DeviceThatFailsEndsTheWaitingThreadByItself)
{
    Watched w;
    w.watcher->start(OpenLines::Assert);
    w.io->failAll(EIO);
    // The thread ends after the one failed wait: the count of calls settles.
    ASSERT_TRUE(w.waitFor([&](const ModemStatus&) { return w.io->waitsStarted() >= 1; }));
    const std::size_t settled = w.io->callCount();
    w.io->setInputs(lineCts); // would wake a waiting thread
    w.watcher->stop();
    EXPECT_EQ(w.io->callCount(), settled);
    EXPECT_EQ(w.io->waitsStarted(), 1);
}

TEST(ModemWatcher, ALineThatTogglesWithoutEndCostsBoundedWork)
{
    ScriptedModemIo::Script script;
    script.spuriousWakes = true; // every wait returns at once
    Watched w(script);
    const auto start = std::chrono::steady_clock::now();
    w.watcher->start(OpenLines::Assert);
    ASSERT_TRUE(w.waitFor([&](const ModemStatus&) { return w.io->waitsStarted() >= 12; }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    w.watcher->stop();
    // The ten wakes after the first are spaced by at least the minimum each.
    EXPECT_GE(elapsed, std::chrono::milliseconds(10 * ModemWatcher::cMinSpacingMs));
}

TEST(TtyModemIo, PseudoTerminalHasNoneOfTheCalls)
{
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    TtyModemIo io(slave);
    unsigned lines = 0;
    LineCounts counts;
    EXPECT_TRUE(isUnsupportedCall(io.getLines(lines)));
    EXPECT_TRUE(isUnsupportedCall(io.changeLines(lineDtr, true)));
    EXPECT_TRUE(isUnsupportedCall(io.waitForChange(cInputLines)));
    EXPECT_TRUE(isUnsupportedCall(io.getCounts(counts)));
    EXPECT_FALSE(isUnsupportedCall(EIO));
    EXPECT_FALSE(isUnsupportedCall(EINTR));
    ::close(slave);
    ::close(master);
}
