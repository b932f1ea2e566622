// The send engine against a port of the test's own, which records every write
// with its time and keeps a queue that the test drains: repeating on the
// clock, pacing, sending all lines, files in pieces, and how jobs end.
#include "sendline/send_engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

using namespace tarvel;
using namespace std::chrono_literals;
using Clock = SendEngine::Clock;

namespace {

// Handles the events that come within about 2 ms, waiting for them.
void pump()
{
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(2);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        pump();
    }
    return true;
}

// Runs the event loop for `d`.
void runFor(std::chrono::milliseconds d)
{
    const auto end = Clock::now() + d;
    while (Clock::now() < end)
        pump();
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct FakePort {
    struct Write {
        ByteText bytes;
        Clock::time_point at;
    };
    std::vector<Write> writes;
    bool refuse = false;
    bool holdQueue = false; // written bytes wait in the queue until drain()
    qint64 queue = 0;
    qint64 maxQueue = 0;
    int discards = 0;
    std::function<void()> onWrite; // runs inside each write

    SendTarget target()
    {
        SendTarget t;
        t.write = [this](const ByteText& b) {
            if (refuse)
                return false;
            writes.push_back({b, Clock::now()});
            if (holdQueue)
                queue += qint64(b.size());
            maxQueue = std::max(maxQueue, queue);
            if (onWrite)
                onWrite();
            return true;
        };
        t.queued = [this] { return queue; };
        t.discard = [this] {
            ++discards;
            return std::exchange(queue, 0);
        };
        return t;
    }

    ByteText all() const
    {
        ByteText s;
        for (const Write& w : writes)
            s += w.bytes;
        return s;
    }
    std::vector<ByteText> pieces() const
    {
        std::vector<ByteText> p;
        for (const Write& w : writes)
            p.push_back(w.bytes);
        return p;
    }
};

class SendEngineTest : public ::testing::Test {
protected:
    SendEngineTest() : engine(port.target())
    {
        QObject::connect(&engine, &SendEngine::finished, [this](const SendEngine::Result& r) { results.push_back(r); });
        QObject::connect(&engine, &SendEngine::started, [this] { ++starts; });
        QObject::connect(&engine, &SendEngine::progress,
                         [this](qint64 out, qint64 total) { progress.emplace_back(out, total); });
    }

    // Drains the port's queue as a device would while the engine runs.
    void drainWhileBusy(std::chrono::milliseconds limit = 10s)
    {
        ASSERT_TRUE(waitFor(
            [&] {
                if (port.queue > 0) {
                    port.queue = 0;
                    engine.bytesWentOut();
                }
                return !engine.busy();
            },
            limit));
    }

    QString writeFile(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("data.bin"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    FakePort port;
    SendEngine engine;
    std::vector<SendEngine::Result> results;
    int starts = 0;
    std::vector<std::pair<qint64, qint64>> progress; // bytes out, of total
    QTemporaryDir dir;
};

QByteArray randomBytes(qsizetype n, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen() & 0xFFu);
    return b;
}

} // namespace

TEST_F(SendEngineTest, RepeatSendsTheLinesInTurnOnePerPeriodNeverBeforeItsTime)
{
    constexpr int periodMs = 20;
    const auto t0 = Clock::now();
    ASSERT_TRUE(engine.startRepeat({u"A", u"B", u"C"}, periodMs));
    ASSERT_EQ(port.writes.size(), 1u) << "the first line goes at once";
    runFor(300ms);
    engine.stop();
    const std::size_t n = port.writes.size();
    // 300 ms hold 15 periods; a busy machine may make the loop skip a few.
    EXPECT_GE(n, 12u);
    EXPECT_LE(n, 16u);
    const ByteTextView turn = u"ABC";
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(port.writes[i].bytes, ByteText(1, turn[i % 3]));
        // The i-th send is due at start + i periods at the earliest (later
        // when turns were skipped), never sooner.
        EXPECT_GE(msBetween(t0, port.writes[i].at), double(i * periodMs));
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::Stopped);
    runFor(3 * std::chrono::milliseconds(periodMs));
    EXPECT_EQ(port.writes.size(), n) << "nothing after stop";
}

// Repeating is paced as well: each turn's bytes one by one, and a turn whose
// bytes and delays outlast the period takes the next turn that is free.
TEST_F(SendEngineTest, RepeatIsPacedAndTakesTheNextFreeTurn)
{
    engine.setPacing({10, 25});
    const auto t0 = Clock::now();
    ASSERT_TRUE(engine.startRepeat({u"AB"}, 20));
    ASSERT_TRUE(waitFor([&] { return port.writes.size() >= 6; }));
    engine.stop();
    ASSERT_GE(port.writes.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(port.writes[i].bytes, ByteText(1, i % 2 == 0 ? u'A' : u'B'));
    }
    // A, 10 ms, B, 10 + 25 ms: the line takes 45 ms, past two periods of 20.
    for (std::size_t turn = 1; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        EXPECT_GE(msBetween(port.writes[2 * turn - 2].at, port.writes[2 * turn - 1].at), 10.0);
        EXPECT_GE(msBetween(port.writes[2 * turn - 1].at, port.writes[2 * turn].at), 35.0);
        // Turns go at start + n periods only: 60 ms, then 120 ms.
        EXPECT_GE(msBetween(t0, port.writes[2 * turn].at), 60.0 * double(turn));
    }
}

TEST_F(SendEngineTest, RepeatDoesNotDriftWithTheTimeASendTakes)
{
    // Each send takes 8 ms of the window's time. Timed from the end of the
    // previous send, 25 sends of a 20 ms period would take 700 ms instead of 500.
    constexpr int periodMs = 20;
    port.onWrite = [] {
        const auto until = Clock::now() + 8ms;
        while (Clock::now() < until) {
        }
    };
    const auto t0 = Clock::now();
    ASSERT_TRUE(engine.startRepeat({u"X"}, periodMs));
    ASSERT_TRUE(waitFor([&] { return port.writes.size() >= 25; }));
    engine.stop();
    const double lastAt = msBetween(t0, port.writes[24].at);
    EXPECT_GE(lastAt, 24.0 * periodMs);
    EXPECT_LT(lastAt, 24.0 * periodMs + 8 + 3 * periodMs) << "the 25th send came " << lastAt << " ms after the start";
}

TEST_F(SendEngineTest, RepeatSkipsTurnsWhileBytesStillWaitAndMakesNoneUpAfter)
{
    constexpr int periodMs = 30;
    port.holdQueue = true;
    ASSERT_TRUE(engine.startRepeat({u"PING"}, periodMs));
    runFor(150ms);
    // The first line never left the queue: every later turn was skipped.
    EXPECT_EQ(port.writes.size(), 1u);
    port.holdQueue = false;
    port.queue = 0;
    const auto released = Clock::now();
    ASSERT_TRUE(waitFor([&] { return port.writes.size() >= 2; }));
    // The next turn comes within a period, alone: the skipped turns are not
    // made up in a burst.
    EXPECT_LE(msBetween(released, port.writes[1].at), periodMs + 10.0);
    runFor(std::chrono::milliseconds(periodMs / 2));
    EXPECT_EQ(port.writes.size(), 2u);
    engine.stop();
}

TEST_F(SendEngineTest, RepeatRefusesWhatItCantDo)
{
    EXPECT_FALSE(engine.startRepeat({}, 100));
    EXPECT_FALSE(engine.startRepeat({u"A"}, 0));
    EXPECT_FALSE(engine.startRepeat({u"A"}, SendEngine::cMaxPeriodMs + 1));
    EXPECT_FALSE(engine.startSendAll({}));
    EXPECT_TRUE(port.writes.empty());
    ASSERT_TRUE(engine.startRepeat({u"A"}, SendEngine::cMaxPeriodMs));
    EXPECT_FALSE(engine.startSendAll({u"B"})) << "one job at a time";
    EXPECT_FALSE(engine.startRepeat({u"B"}, 10));
    engine.stop();
}

TEST_F(SendEngineTest, PacingKeepsAtLeastTheDelaysBetweenWrites)
{
    engine.setPacing({15, 40});
    ASSERT_TRUE(engine.startSendAll({u"ABC", u"", u"DE"}));
    drainWhileBusy();
    // Every byte is a write of its own; the empty line still is one.
    ASSERT_EQ(port.pieces(), (std::vector<ByteText>{u"A", u"B", u"C", u"", u"D", u"E"}));
    const auto& w = port.writes;
    // After a byte its delay; after a line's last byte also the line delay.
    const double least[] = {15, 15, 15 + 40, 40, 15};
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(msBetween(w[i].at, w[i + 1].at), least[i]);
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::Done);
    EXPECT_EQ(results[0].bytesOut, 5);
}

// A device that takes 10 ms to take each byte: the delay counts from when the
// byte has gone out of the queue, not from the write that queued it.
TEST_F(SendEngineTest, PacingCountsFromTheMomentTheBytesWentOut)
{
    port.holdQueue = true;
    engine.setPacing({15, 0});
    std::vector<Clock::time_point> drained;
    ASSERT_TRUE(engine.startSendAll({u"XYZ"}));
    ASSERT_TRUE(waitFor([&] {
        if (port.queue > 0 && Clock::now() - port.writes.back().at >= 10ms) {
            port.queue = 0;
            drained.push_back(Clock::now());
            engine.bytesWentOut();
        }
        return !engine.busy();
    }));
    ASSERT_EQ(port.pieces(), (std::vector<ByteText>{u"X", u"Y", u"Z"}));
    ASSERT_EQ(drained.size(), 3u);
    for (std::size_t i = 0; i + 1 < port.writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(msBetween(drained[i], port.writes[i + 1].at), 15.0);
    }
    EXPECT_FALSE(engine.timerRunning());
}

TEST_F(SendEngineTest, SendAllWritesEachLineWholeInOrderAndWaitsForRoom)
{
    port.holdQueue = true;
    const ByteText big(ByteText::size_type(SendEngine::cLineQueueLimit), u'x');
    ASSERT_TRUE(engine.startSendAll({u"one", big, u"two", u"three"}));
    // The big line fills the queue: the next waits until the device takes it.
    EXPECT_EQ(port.pieces(), (std::vector<ByteText>{u"one", big}));
    runFor(20ms);
    EXPECT_EQ(port.writes.size(), 2u);
    port.holdQueue = false;
    port.queue = 0;
    engine.bytesWentOut();
    EXPECT_EQ(port.pieces(), (std::vector<ByteText>{u"one", big, u"two", u"three"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::Done);
}

TEST_F(SendEngineTest, HowAJobEnds)
{
    struct Case {
        const char* name;
        std::function<void()> end;
        SendEngine::End expected;
        int discards;
    };
    const Case cases[] = {
        {"stop", [&] { engine.stop(); }, SendEngine::End::Stopped, 0},
        {"cancel", [&] { engine.cancel(); }, SendEngine::End::Cancelled, 1},
        {"port closed", [&] { engine.portClosed(); }, SendEngine::End::PortClosed, 0},
        {"write refused", [&] { port.refuse = true; }, SendEngine::End::WriteRefused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port = FakePort{};
        results.clear();
        starts = 0;
        ASSERT_TRUE(engine.startRepeat({u"A"}, 5));
        EXPECT_EQ(starts, 1);
        c.end();
        ASSERT_TRUE(waitFor([&] { return !engine.busy(); }));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].end, c.expected);
        EXPECT_EQ(results[0].job, SendEngine::Job::Repeat);
        EXPECT_EQ(port.discards, c.discards);
        EXPECT_FALSE(engine.timerRunning());
        const std::size_t n = port.writes.size();
        runFor(20ms);
        EXPECT_EQ(port.writes.size(), n);
        EXPECT_EQ(results.size(), 1u) << "one end per job";
    }
}

TEST_F(SendEngineTest, ASingleLineWaitsForTheLineBeingPacedOut)
{
    engine.setPacing({10, 0});
    ASSERT_TRUE(engine.startSendAll({u"ABC", u"D"}));
    ASSERT_EQ(port.writes.size(), 1u);
    ASSERT_TRUE(engine.sendLine(u"xy"));
    EXPECT_EQ(port.writes.size(), 1u) << "not into the middle of ABC";
    drainWhileBusy();
    EXPECT_EQ(port.pieces(), (std::vector<ByteText>{u"A", u"B", u"C", u"xy", u"D"}));

    // Without a job, or between paced lines, it goes at once.
    ASSERT_TRUE(engine.sendLine(u"now"));
    EXPECT_EQ(port.writes.back().bytes, u"now");
}

TEST_F(SendEngineTest, FileGoesOutExactlyInPiecesTheQueueTakes)
{
    const QByteArray data = randomBytes(1'000'000, 7);
    port.holdQueue = true;
    ASSERT_TRUE(engine.startFile(writeFile(data)));
    EXPECT_EQ(engine.fileSize(), data.size());
    // Before any byte has gone out, the engine stops at the queue's limit.
    ASSERT_TRUE(waitFor([&] { return port.queue >= SendEngine::cFileQueueLimit; }));
    runFor(20ms);
    EXPECT_LT(port.queue, SendEngine::cFileQueueLimit + SendEngine::cPieceSize);
    EXPECT_EQ(engine.fileBytesOut(), 0);
    drainWhileBusy();

    EXPECT_EQ(textToBytes(port.all()), data);
    for (const FakePort::Write& w : port.writes)
        ASSERT_LE(qint64(w.bytes.size()), SendEngine::cPieceSize);
    EXPECT_LT(port.maxQueue, SendEngine::cFileQueueLimit + SendEngine::cPieceSize);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::Done);
    EXPECT_EQ(results[0].bytesOut, data.size());
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), std::make_pair(qint64(0), qint64(data.size())));
    EXPECT_EQ(progress.back(), std::make_pair(qint64(data.size()), qint64(data.size())));
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].first, progress[i - 1].first) << "progress never goes back";
    EXPECT_FALSE(engine.timerRunning());
}

// A device that takes everything at once never fills its queue; the window
// still gets its turns between the pieces, for a file and for many lines.
TEST_F(SendEngineTest, AFastDeviceStillLeavesTheWindowItsTurns)
{
    const QByteArray data = randomBytes(1024 * 1024, 5);
    ASSERT_TRUE(engine.startFile(writeFile(data)));
    EXPECT_TRUE(engine.busy()) << "startFile() came back before the file was out";
    EXPECT_LT(qint64(port.all().size()), SendEngine::cTurnBytes + SendEngine::cPieceSize);
    int turns = 0;
    QTimer other; // another part of the window, due at every turn
    QObject::connect(&other, &QTimer::timeout, [&] { ++turns; });
    other.start(0);
    drainWhileBusy();
    EXPECT_EQ(textToBytes(port.all()), data);
    EXPECT_GE(turns, data.size() / SendEngine::cTurnBytes - 1);

    port = FakePort{};
    ASSERT_TRUE(engine.startSendAll(std::vector<ByteText>(20000, ByteText(10, u'x'))));
    EXPECT_TRUE(engine.busy());
    EXPECT_LT(qint64(port.all().size()), SendEngine::cTurnBytes + 10);
    drainWhileBusy();
    EXPECT_EQ(port.writes.size(), 20000u);
    EXPECT_FALSE(engine.timerRunning());
}

TEST_F(SendEngineTest, FileWaitsForItsLastBytesToGoOutBeforeItIsDone)
{
    port.holdQueue = true;
    ASSERT_TRUE(engine.startFile(writeFile("short")));
    EXPECT_EQ(port.pieces(), std::vector<ByteText>{u"short"});
    runFor(20ms);
    EXPECT_TRUE(engine.busy());
    port.queue = 0;
    engine.bytesWentOut();
    EXPECT_FALSE(engine.busy());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::Done);
}

TEST_F(SendEngineTest, FilePacingCutsPiecesAtLineFeedsOrBytes)
{
    const QByteArray text = ":10000000\n:00000001FF\n\ntail";
    struct Case {
        SendPacing pacing;
        std::vector<ByteText> pieces;
    };
    const Case cases[] = {
        {{0, 0}, {u":10000000\n:00000001FF\n\ntail"}},
        {{0, 5}, {u":10000000\n", u":00000001FF\n", u"\n", u"tail"}},
        {{1, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pacing.byteDelayMs * 100 + c.pacing.lineDelayMs);
        port = FakePort{};
        engine.setPacing(c.pacing);
        ASSERT_TRUE(engine.startFile(writeFile(text)));
        drainWhileBusy();
        EXPECT_EQ(textToBytes(port.all()), text);
        if (c.pacing.byteDelayMs > 0)
            EXPECT_EQ(port.writes.size(), std::size_t(text.size()));
        else
            EXPECT_EQ(port.pieces(), c.pieces);
    }
    // The line delay comes after each line feed.
    port = FakePort{};
    engine.setPacing({0, 30});
    ASSERT_TRUE(engine.startFile(writeFile("a\nb\n")));
    drainWhileBusy();
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_GE(msBetween(port.writes[0].at, port.writes[1].at), 30.0);
}

TEST_F(SendEngineTest, FileCancelDropsWhatIsQueuedAndCountsWhatWentOut)
{
    port.holdQueue = true;
    ASSERT_TRUE(engine.startFile(writeFile(randomBytes(1 << 20, 3))));
    ASSERT_TRUE(waitFor([&] { return port.queue >= SendEngine::cFileQueueLimit; }));
    // The device takes 100000 bytes, then the user cancels.
    port.queue -= 100000;
    engine.bytesWentOut();
    const qint64 handed = qint64(port.all().size());
    const qint64 queuedAtCancel = port.queue;
    ASSERT_GT(queuedAtCancel, 0);
    engine.cancel();
    EXPECT_EQ(port.queue, 0) << "nothing is left queued";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::Cancelled);
    EXPECT_EQ(results[0].dropped, queuedAtCancel);
    EXPECT_EQ(results[0].bytesOut, handed - queuedAtCancel);
    EXPECT_EQ(results[0].total, 1 << 20);
    const std::size_t n = port.writes.size();
    runFor(20ms);
    EXPECT_EQ(port.writes.size(), n);
}

TEST_F(SendEngineTest, FileLostWithThePortSaysHowManyBytesWentOut)
{
    port.holdQueue = true;
    ASSERT_TRUE(engine.startFile(writeFile(randomBytes(600000, 5))));
    port.queue -= 50000;
    engine.portClosed();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::PortClosed);
    EXPECT_EQ(results[0].bytesOut, qint64(port.all().size()) - port.queue);
    EXPECT_EQ(results[0].total, 600000);
    EXPECT_EQ(port.discards, 0);
}

TEST_F(SendEngineTest, FilesThatCantBeReadAreRefusedOrEndTheJob)
{
    QString why;
    EXPECT_FALSE(engine.startFile(dir.filePath(QStringLiteral("missing.bin")), &why));
    EXPECT_FALSE(why.isEmpty());
    why.clear();
    EXPECT_FALSE(engine.startFile(dir.path(), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("not a regular file"))) << why.toStdString();
    EXPECT_FALSE(engine.busy());
    EXPECT_TRUE(port.writes.empty());

    // Opened, but reading fails: the start of a process's own memory is not
    // mapped, so reading it gives an input/output error.
    ASSERT_TRUE(engine.startFile(QStringLiteral("/proc/self/mem")));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::ReadFailed);
    EXPECT_FALSE(results[0].error.isEmpty());
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(SendEngineTest, ASingleLineIsRefusedWhileAFileGoesOut)
{
    port.holdQueue = true;
    const QByteArray data = randomBytes(400000, 9);
    ASSERT_TRUE(engine.startFile(writeFile(data)));
    EXPECT_FALSE(engine.sendLine(u"AT"));
    drainWhileBusy();
    EXPECT_EQ(textToBytes(port.all()), data) << "nothing but the file";
}

TEST_F(SendEngineTest, NoTimerRunsWithoutAJob)
{
    EXPECT_FALSE(engine.timerRunning());
    ASSERT_TRUE(engine.startRepeat({u"A"}, 50));
    EXPECT_TRUE(engine.timerRunning());
    engine.stop();
    EXPECT_FALSE(engine.timerRunning());
    // An empty file is done at once.
    ASSERT_TRUE(engine.startFile(writeFile({})));
    EXPECT_FALSE(engine.busy());
    EXPECT_FALSE(engine.timerRunning());
    EXPECT_EQ(port.writes.size(), 1u);
}
