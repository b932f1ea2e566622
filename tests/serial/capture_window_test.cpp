// Capturing from the window while a pseudo-terminal's far end plays the
// device: the file against what the far end wrote and what the row view
// shows, across a reconnect, and onto a file that fills up.
#include "app/tarvel_window.h"
#include "common/program_options.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_capture.h"
#include "traffic/traffic_pane.h"

#include "pty_pair.h"
#include "window_controls.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <random>
#include <sys/ioctl.h>
#include <sys/resource.h>

using namespace tarvel;
using namespace tarvel::test;

namespace {

// A file that can't be opened reads as empty here, so a comparison with non-empty text fails
// instead of crashing.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lines of text with a few control bytes and stray CR/LF among them.
QByteArray traffic(std::size_t size, unsigned seed)
{
    // The seed fixes the whole sequence, so a failure comes back with the same bytes on the next
    // run.
    std::mt19937 rng(seed);
    QByteArray d;
    while (std::size_t(d.size()) < size) {
        // Each pass adds exactly one byte, so the result has exactly `size` bytes. Of the 40
        // values, 0 gives CR, 1 gives LF, 2 gives a byte from the whole range 0 to 255 and the
        // rest give letters: 3 is 'd', 26 is 'a', 39 is 'n'.
        const auto r = rng() % 40;
        d += r == 0 ? '\r' : r == 1 ? '\n' : r == 2 ? char(rng() & 0xFF) : char('a' + r % 26);
    }
    return d;
}

// Members are destroyed in reverse order: the controls before the window they were built on, and
// the window before the state it counts into. Keep `st` declared before `w`, and `w` before `ui`.
class CaptureWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = std::make_unique<TFTarvel>(st);
        ui = std::make_unique<WindowControls>(*w);
        w->show();
        // capturing() asks whether the indicator is visible, which can only be true in a window
        // that is shown. A failure here keeps the test's body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        indicator = child<QLabel>(*w, "captureIndicator");
        stop = child<QAction>(*w, "StopCapture1");
    }

    bool connected() const { return ui->btnDisc->isEnabled(); }
    void connectTo(const PtyPair& pty)
    {
        // A failed ASSERT in this helper leaves only the helper; the calling test goes on with its
        // next statement. The same holds for receive().
        w->connectDevice(pty.path(), PortSettingsChoice{});
        ASSERT_TRUE(connected()) << w->statusText().toStdString();
    }
    // Sends `bytes` from the far end and waits until the window has all of them.
    void receive(PtyPair& pty, const QByteArray& bytes)
    {
        // The count is a running total, so the target is taken before sending. The wait is for
        // equality: bytes still arriving from an earlier send would overshoot the target and make
        // it time out.
        const std::int64_t want = st.iColInLines + bytes.size();
        pty.send(bytes);
        ASSERT_TRUE(waitFor([&] { return st.iColInLines == want; })) << st.iColInLines << " of " << want;
    }
    // True takes both signs, the action and the indicator; false needs only one of them gone.
    bool capturing() const { return stop->isEnabled() && indicator->isVisible(); }

    // The row view's lines as it shows them with the time of day, each
    // followed by CR LF: what a log capture writes.
    QByteArray rowLog() const
    {
        // Switches the visible pane to absolute times for the reading and leaves it with
        // timestamps off, whatever it had before.
        ui->trafficPane->setTimestamps(Timestamps::Absolute);
        const LineSource& rows = ui->trafficPane->rowLines();
        std::string all;
        for (std::uint64_t m = 0; m < rows.lineCount(); ++m)
            all += rows.lineText(m) + "\r\n";
        ui->trafficPane->setTimestamps(Timestamps::Off);
        return QByteArray::fromStdString(all);
    }

    QTemporaryDir dir;
    MonitorState st;
    std::unique_ptr<TFTarvel> w;
    std::unique_ptr<WindowControls> ui;
    QLabel* indicator = nullptr;
    QAction* stop = nullptr;
};

} // namespace

TEST_F(CaptureWindowTest, TheFileHoldsTheTrafficAcrossAReconnectUntilDisconnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "hanging up a tty as an unplug does needs root";
    struct Case {
        const char* file;
        // The window isn't told this; only the file name differs for it. The flag picks the
        // comparison at the end.
        bool raw;
    };
    // Both cases run in the same window, one after the other.
    for (const Case c : {Case{"received.bin", true}, Case{"rows.log", false}}) {
        SCOPED_TRACE(c.file);
        PtyPair pty;
        connectTo(pty);
        receive(pty, "before the capture\r\n");
        const QString path = dir.filePath(QLatin1String(c.file));
        ASSERT_EQ(w->startCapture(path), QString());
        EXPECT_TRUE(capturing());
        // Transfers numbered below this came before the capture, so their rows must not be in the
        // log file.
        const std::uint64_t first = ui->trafficPane->record().transferCount();

        const QByteArray one = traffic(200'000, 1);
        receive(pty, one);
        // Sent while the device is still there. The raw file is expected to hold only received
        // bytes, so this must stay out of it, while the log must show it.
        w->WriteData(u"sent\u0141[$0D]");
        ASSERT_TRUE(hangUp(pty.path()));
        // The appearance signalled below is meant for a controller that is already waiting, so the
        // loss has to be noticed first.
        ASSERT_TRUE(waitFor([&] { return ui->serialCtl->reconnecting().isWaiting(); })) << w->statusText().toStdString();
        EXPECT_TRUE(capturing()) << "a loss that is waited on ended the capture";
        DeviceDetails back;
        // The device node was there all along, so its return is played by emitting the monitor's
        // signal with the same path as before.
        back.path = back.devNode = pty.path();
        emit ui->serialCtl->deviceMonitor()->deviceAppeared(back);
        ASSERT_TRUE(waitFor(([&] { return connected(); }))) << w->statusText().toStdString();
        const QByteArray two = traffic(100'000, 2);
        receive(pty, two);
        EXPECT_TRUE(capturing());

        ui->btnDisc->click();
        EXPECT_FALSE(capturing()) << "Disconnect did not end the capture";
        const QByteArray got = fileBytes(path);
        if (c.raw) {
            // Compared inside EXPECT_TRUE, so a failure prints two sizes and not 300,000 bytes.
            EXPECT_TRUE(got == one + two) << "the file has " << got.size() << " bytes of " << (one + two).size();
        } else {
            // The lines from the capture's start on.
            QByteArray all = rowLog();
            // Cuts one line off the front for each earlier transfer that has a row line: with
            // "ab\r\ncd\r\n" the first CR LF is at 2, so mid(4) leaves "cd\r\n".
            for (std::uint64_t t = 0; t < first; ++t)
                if (ui->trafficPane->record().transfer(t).has(TrafficRecord::HasRowLine))
                    all = all.mid(all.indexOf("\r\n") + 2);
            EXPECT_TRUE(got == all) << "the file has " << got.count("\r\n") << " lines, the row view "
                                    << all.count("\r\n") << " from the start on";
            EXPECT_TRUE(got.contains(" Out: sent")) << "what was sent is missing";
        }
        // The click doesn't wait for the port to be released; this does, before `pty` goes out of
        // scope and the next case connects.
        EXPECT_TRUE(waitFor([&] { return ui->serialCtl->connection().state() == PortConnection::State::Closed; }));
    }
}

TEST_F(CaptureWindowTest, StopCaptureAndAnotherSelectionEndTheCapture)
{
    PtyPair pty;
    PtyPair other;
    connectTo(pty);
    const QString path = dir.filePath(QStringLiteral("c.bin"));
    ASSERT_EQ(w->startCapture(path), QString());
    receive(pty, "one");
    // The status bar shows the file's size as it grows.
    EXPECT_TRUE(waitFor([&] { return indicator->text() == QStringLiteral(" Capture: 3 bytes "); }))
        << indicator->text().toStdString();
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Capturing to ") + path);
    stop->trigger();
    EXPECT_FALSE(capturing());
    // The window still receives this, which shows that only the capture has ended.
    receive(pty, "two");
    EXPECT_EQ(fileBytes(path), "one");

    // The same path is used again, and the file is later expected to hold "three" alone: a new
    // capture replaces the old contents.
    ASSERT_EQ(w->startCapture(path), QString());
    receive(pty, "three");
    connectTo(other);
    EXPECT_FALSE(capturing()) << "a capture went on into another connection";
    receive(other, "four");
    EXPECT_EQ(fileBytes(path), "three");

    // Started while nothing is connected, it takes the next connection.
    ui->btnDisc->click();
    ASSERT_EQ(w->startCapture(path), QString());
    connectTo(pty);
    EXPECT_TRUE(capturing());
    receive(pty, "five");
    ui->btnDisc->click();
    EXPECT_FALSE(capturing());
    EXPECT_EQ(fileBytes(path), "five");

    // A loss that no reconnect waits on ends the connection's life.
    auto* options = child<OptionsStore>(*w, "options");
    ProgramOptions noReconnect = options->options();
    noReconnect.reconnectAutomatically = false;
    options->setOptions(noReconnect);
    PtyPair lost;
    connectTo(lost);
    ASSERT_EQ(w->startCapture(path), QString());
    receive(lost, "six");
    lost.closeSlave();
    lost.closeMaster();
    ASSERT_TRUE(waitFor([&] { return !connected(); }));
    EXPECT_FALSE(capturing());
    EXPECT_EQ(fileBytes(path), "six");
}

TEST_F(CaptureWindowTest, AFileThatFillsUpStopsTheCaptureWhileReceivingGoesOn)
{
    constexpr rlim_t cLimit = 50'000;
    PtyPair pty;
    connectTo(pty);
    const QString path = dir.filePath(QStringLiteral("full.bin"));
    ASSERT_EQ(w->startCapture(path), QString());

    // A file size limit for this process stands in for a full disk.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again without privileges.
    rlimit small = saved;
    small.rlim_cur = cLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QByteArray sent = traffic(300'000, 3);
    receive(pty, sent);
    // Kept in a variable so that the limit, which holds for the whole process, is restored before
    // an ASSERT can leave the test.
    const bool stopped = waitFor([&] { return !capturing(); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(stopped) << "the capture goes on past the limit";

    EXPECT_EQ(w->statusText(), QStringLiteral(" Capture to ") + path
                                   + QStringLiteral(" stopped after 50000 bytes: File too large "));
    // The write that crosses the limit is cut at it, so the file must hold exactly the first
    // 50,000 of the 300,000 bytes.
    EXPECT_TRUE(fileBytes(path) == sent.left(cLimit)) << "the file keeps " << fileBytes(path).size() << " bytes";
    // Receiving and the views go on.
    EXPECT_TRUE(connected());
    receive(pty, "after");
    EXPECT_EQ(ui->trafficPane->record().transfer(ui->trafficPane->record().transferCount() - 1).length, 5u);
    // 300,000 bytes and the 5 of "after": nothing received was dropped when the capture stopped.
    EXPECT_EQ(st.iColInLines, std::int64_t(sent.size()) + 5);
}

TEST_F(CaptureWindowTest, AFileThatCannotBeMadeIsReported)
{
    const QString path = dir.filePath(QStringLiteral("missing/c.log"));
    // An empty string means success, otherwise it is the reason. The directory "missing" doesn't
    // exist and must not be created for the capture.
    const QString why = w->startCapture(path);
    EXPECT_EQ(why, QStringLiteral("Cannot capture to ") + path + QStringLiteral(": No such file or directory"));
    EXPECT_EQ(w->statusText(), why);
    EXPECT_FALSE(capturing());
}
