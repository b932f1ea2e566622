// Sending beyond one line, through the whole window against pseudo-terminals:
// line endings, repeating, pacing, "Send all lines", files and macros. The far
// end is read by a thread of its own that notes when each piece came, so the
// gaps it sees are the gaps on the line.
#include "app/tarvel_window.h"
#include "common/program_options.h"
#include "sendline/file_send_indicator.h"
#include "sendline/macro_bar.h"
#include "sendline/send_commands.h"
#include "sendline/send_dialogs.h"
#include "serial/add_device_dialog.h"
#include "serial/port_settings_dialog.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_record.h"

#include "../script/dialog_driver.h"
#include "../serial/dialog_driver.h"
#include "../serial/pty_pair.h"
#include "window_controls.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

using namespace tarvel;
using namespace tarvel::test;
using Clock = std::chrono::steady_clock;

namespace {

// The result is signed, positive when b is the later time, and keeps fractions of a millisecond,
// so the comparisons against delays less cReaderSlackMs are not blurred by rounding.
double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The far end's reader notes a time when the kernel has woken it, which on a
// busy machine can be late for one read and not for the next (seen: 1.6 ms
// while the whole suite ran): gaps it sees may be shorter than those on the
// line by that much. The delays below are tens of milliseconds, so a delay
// left out or cut short still shows; the engine's own tests hold the exact
// bound against a port of their own.
constexpr double cReaderSlackMs = 3.0;

// The device: a thread that reads the far end of a pseudo-terminal as fast as
// bytes come, noting when each read came, until paused or stopped.
class FarEnd {
public:
    // One piece is one successful read, not one write of the near end: when the reader wakes late,
    // several writes are joined into one piece under one time.
    struct Piece {
        Clock::time_point at;
        QByteArray bytes;
    };

    explicit FarEnd(int masterFd) : fd(masterFd), reader([this] { run(); }) {}
    ~FarEnd() { stop(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // May be called more than once: after the first join the thread is no longer joinable. The
    // flag is set under the mutex so that the reader can't miss it between testing its condition
    // and going to sleep. A poll under way delays the join by up to 20 ms. What was read stays
    // available afterwards.
    void stop()
    {
        {
            std::lock_guard lock(m);
            stopping = true;
        }
        cv.notify_all();
        if (reader.joinable())
            reader.join();
    }
    // While paused nothing is read: the pseudo-terminal fills, then the port's queue.
    void setPaused(bool p)
    {
        {
            // The reader tests this flag at the top of its loop, so a poll already under way when
            // the pause is set can still bring in one more piece.
            std::lock_guard lock(m);
            paused = p;
        }
        cv.notify_all();
    }
    // Needs no lock, so it is cheap to poll from waitFor(). The reader appends to got before it
    // raises total, so once size() has reached n, bytes() and pieces() hold at least n bytes.
    qsizetype size() const { return total.load(); }
    QByteArray bytes() const
    {
        std::lock_guard lock(m);
        QByteArray all;
        for (const Piece& p : got)
            all += p.bytes;
        return all;
    }
    // Returns a copy, so a test can walk the pieces without the lock while the reader goes on
    // appending.
    std::vector<Piece> pieces() const
    {
        std::lock_guard lock(m);
        return got;
    }
    // The time each byte came (a read of several bytes gives them one time).
    std::vector<Clock::time_point> byteTimes() const
    {
        // Entry i belongs to the i-th byte that came: a read of "AB" followed by a read of "C"
        // gives the times t1, t1, t2. pieces() takes the lock itself, and the mutex is not
        // recursive, so it must not be held here.
        std::vector<Clock::time_point> t;
        for (const Piece& p : pieces())
            t.insert(t.end(), std::size_t(p.bytes.size()), p.at);
        return t;
    }
    // Runs the window's event loop until `n` bytes have come.
    bool waitForBytes(qsizetype n, int timeoutMs = 5000)
    {
        // The count is of bytes since this object was made, not since the call. Tests that wait
        // for further bytes therefore add to a running total or to an earlier size(). False means
        // that the time ran out first.
        return waitFor([&] { return size() >= n; }, timeoutMs);
    }

private:
    // The loop waits out a pause, polls for input, reads, notes the time and stores the piece. The
    // mutex is free during poll and read, so the test's thread is not held up by a quiet line.
    void run()
    {
        std::vector<char> buf(1 << 16);
        for (;;) {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return stopping || !paused; });
                if (stopping)
                    return;
            }
            pollfd p{fd, POLLIN, 0};
            // The timeout bounds how long a stop or a pause goes unnoticed on a quiet line. Both a
            // timeout and a failed poll lead back to the top, where the flags are tested.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            // Taken before the lock, so that waiting for a test that is copying the pieces does
            // not count as delay on the line.
            const Clock::time_point at = Clock::now();
            if (n > 0) {
                std::lock_guard lock(m);
                got.push_back({at, QByteArray(buf.data(), qsizetype(n))});
                total += n;
            } else {
                // The near end is closed: nothing to read until it opens again.
                std::unique_lock lock(m);
                // With the near end closed, poll reports the hang-up at once instead of waiting
                // its 20 ms, so without this pause the loop would spin. Waiting on the condition
                // variable rather than sleeping lets stop() end it early.
                cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return stopping; });
            }
        }
    }

    // Borrowed from the pseudo-terminal pair and not closed here. The reader must be stopped
    // before the owner closes the descriptor.
    const int fd;
    mutable std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    bool paused = false;
    std::vector<Piece> got;
    // Counts the same bytes that got holds. It is atomic because size() reads it without the
    // mutex.
    std::atomic<qsizetype> total{0};
    // Must stay the last member: the thread starts as soon as it is constructed and uses the
    // mutex, the flags and the list at once, and members are constructed in the order of their
    // declaration.
    std::thread reader;
};

// Gives a test its own configuration directory, pseudo-terminal, connected window and far end.
// Input goes in through the window's controls and commands. Results are read in two places, the
// bytes at the far end and the outgoing transfers in the traffic record, and many tests compare
// both.
class SendWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        // Set before the window is made, so that settings looked up through this variable come
        // from the temporary directory from the start.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        makeWindow();
        connectTo(pty.path());
        // A failed ASSERT inside makeWindow() or connectTo() leaves just that helper, and SetUp()
        // goes on. Checking here keeps the test body from running without a connection.
        ASSERT_TRUE(connected());
        far = std::make_unique<FarEnd>(pty.master());
    }
    void TearDown() override
    {
        // The reader goes first, while the descriptor it polls is still open. The controls go
        // before the window they were built from.
        far.reset();
        ui.reset();
        w.reset();
        // An empty value stands both for a variable that was unset and for one set to nothing, and
        // either way it ends unset.
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    // Also called in the middle of a test to stand for the next run of the program, with the same
    // configuration directory and the same MonitorState.
    void makeWindow()
    {
        ui.reset();
        // On a second call the new window is built before the assignment destroys the old one.
        // What it loads must therefore have been saved while the old window was in use, not when
        // it closed.
        w = std::make_unique<TFTarvel>(st);
        ui = std::make_unique<WindowControls>(*w);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        // Shortcuts such as F2 and F3 work in the active window, so tests that press them depend
        // on this having taken effect.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }

    // Adds `path` to the port list and connects it, OK in the settings dialog.
    void connectTo(const QString& path)
    {
        if (rowOf(path) < 0) {
            // The responder has to exist before the command is triggered, because it answers the
            // modal dialog that the command opens.
            ModalResponder<AddDeviceDialog> add([&](AddDeviceDialog* d) {
                d->edPath->setText(path);
                d->buttons->button(QDialogButtonBox::Ok)->click();
            });
            ui->serialCtl->AddDevice1->trigger();
        }
        doubleClick(path);
    }
    // Connects a port that is in the list already: double-clicks its row, accepts the settings
    // dialog and returns once the window shows a connection. connectTo() ends with it, and tests
    // call it directly to connect again after a disconnect.
    void doubleClick(const QString& path)
    {
        ModalResponder<PortSettingsDialog> ok(
            [](PortSettingsDialog* d) { d->buttons->button(QDialogButtonBox::Ok)->click(); });
        QListWidgetItem* item = ui->lbPorts->item(rowOf(path));
        ASSERT_NE(item, nullptr) << path.toStdString();
        // visualItemRect() gives coordinates of the viewport, which is also the widget that takes
        // an item view's mouse events, so the clicks below go there and not to the list itself.
        const QPoint at = ui->lbPorts->visualItemRect(item).center();
        QTest::mouseClick(ui->lbPorts->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(ui->lbPorts->viewport(), Qt::LeftButton, {}, at);
        // The dialog is waited for first. When ports are switched during a connection, connected()
        // can still be true for the old port, and testing it alone would prove nothing.
        ASSERT_TRUE(waitFor([&] { return ok.count() > 0; }));
        ASSERT_TRUE(waitFor([&] { return connected(); }));
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    // Compares the path kept in the item's user data, not the text shown. Returns -1 for a path
    // not listed, for which the list has no item, and doubleClick() reports that as a failure.
    int rowOf(const QString& path) const
    {
        for (int i = 0; i < ui->lbPorts->count(); ++i)
            if (ui->lbPorts->item(i)->data(Qt::UserRole).toString() == path)
                return i;
        return -1;
    }
    // Judged from what the user sees: the window counts as connected when both Send and Disconnect
    // can be pressed.
    bool connected() const { return ui->btnSendCur->isEnabled() && ui->btnDisc->isEnabled(); }

    OptionsStore& options() { return *child<OptionsStore>(*w, "options"); }
    // Changes a copy of the current options and stores it whole, so fields that the callback
    // leaves alone keep their values. A result of 0 means it was stored. Tests look at labels,
    // bars and shortcuts right after this returns, without running the event loop.
    void setOptions(const std::function<void(ProgramOptions&)>& change)
    {
        ProgramOptions o = options().options();
        change(o);
        ASSERT_EQ(options().setOptions(o), 0);
    }
    SendCommands& commands() { return *ui->sendCommands; }
    SendEngine& engine() { return commands().engine(); }
    bool busy() { return engine().busy(); }

    // "Send repeatedly..." from the Send button's popup menu, answered with
    // the period and the choice of lines.
    void startRepeat(int periodMs, bool everyLine)
    {
        // The callback may use the parameters by reference, since the dialog has been answered by
        // the time trigger() returns, which the count below checks.
        ModalResponder<RepeatDialog> answer([&](RepeatDialog* d) {
            d->edPeriod->setValue(periodMs);
            (everyLine ? d->rbEveryLine : d->rbCaretLine)->setChecked(true);
            d->buttons->button(QDialogButtonBox::Ok)->click();
        });
        // Relies on "Send repeatedly..." being the first entry of the menu. The order is checked
        // in the test of the menus at the end.
        commands().sendMenu->actions().at(0)->trigger();
        ASSERT_EQ(answer.count(), 1);
    }

    // The outgoing transfers of the traffic record, in order.
    std::vector<QByteArray> outgoing() const
    {
        // The bytes are copied out of the record, so the result stays valid as more traffic is
        // recorded. Transfers of length zero are kept, because an empty line sent without an
        // ending shows up as one.
        std::vector<QByteArray> out;
        const TrafficRecord& rec = ui->trafficPane->record();
        for (std::uint64_t t = 0; t < rec.transferCount(); ++t) {
            const TrafficRecord::Transfer tr = rec.transfer(t);
            if (!tr.in())
                out.emplace_back(reinterpret_cast<const char*>(tr.data), qsizetype(tr.length));
        }
        return out;
    }

    // Writing again under the same name replaces the earlier content. The file is closed when f
    // goes out of scope on return, so the bytes are written out before a test sends the file.
    QString writeFile(const QByteArray& bytes, const QString& name = QStringLiteral("data.bin"))
    {
        const QString path = files.filePath(name);
        QFile f(path);
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }

    QTemporaryDir config;
    QTemporaryDir files;
    QByteArray oldConfig;
    // Declared before the window, like the pseudo-terminal below, so both outlive it when the
    // fixture is destroyed.
    MonitorState st;
    PtyPair pty;
    std::unique_ptr<TFTarvel> w;
    std::unique_ptr<WindowControls> ui;
    std::unique_ptr<FarEnd> far;
};

// The same seed gives the same bytes on every run, so a failure can be repeated. The array can
// start uninitialised because the loop writes every element.
QByteArray randomBytes(qsizetype n, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen() & 0xFFu);
    return b;
}

} // namespace

// ---- line endings ----

TEST_F(SendWindowTest, EveryLineSentGetsTheChosenEndingShownBesideSend)
{
    // The order matters: the last row leaves CR LF chosen, and the checks after the loop count on
    // that ending.
    const struct {
        int option;
        const char* shown; // beside Send; nothing for None
        QByteArray ending;
    } cases[] = {
        {0, nullptr, ""},
        {1, "Line end: CR", "\r"},
        {2, "Line end: LF", "\n"},
        {3, "Line end: CR LF", "\r\n"},
    };
    // A running total, because waitForBytes() counts from the start of the test. The four cases
    // send 6, 8, 8 and 10 bytes, 32 together.
    qsizetype expected = 0;
    QByteArray all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        setOptions([&](ProgramOptions& o) { o.lineEnding = c.option; });
        QLabel* label = commands().lineEndingLabel;
        EXPECT_EQ(label->isVisible(), c.shown != nullptr);
        if (c.shown) {
            EXPECT_EQ(label->text(), QLatin1String(c.shown));
            EXPECT_GT(label->x(), ui->btnSendCur->geometry().right()) << "beside the Send button";
        }
        // Typed with an escape and sent with Enter; then the same by Send.
        ui->meInput->clear();
        ui->meInput->setFocus();
        // [$2B] is the hexadecimal escape for "+", so the seven typed characters go out as the
        // three bytes "AT+".
        QTest::keyClicks(ui->meInput, QStringLiteral("AT[$2B]"));
        QTest::keyClick(ui->meInput, Qt::Key_Return);
        // Enter has moved the caret to the line below. Back at the start, Send takes the same line
        // a second time.
        ui->meInput->moveCursor(QTextCursor::Start);
        QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
        const QByteArray line = "AT+" + c.ending;
        all += line + line;
        expected += 2 * line.size();
        ASSERT_TRUE(far->waitForBytes(expected));
        // The record keeps the transfers of the earlier cases, so the last two are the ones to
        // compare.
        const std::vector<QByteArray> out = outgoing();
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[out.size() - 2], line) << "the views show the ending as sent";
        EXPECT_EQ(out.back(), line);
    }
    EXPECT_EQ(far->bytes(), all);

    // An empty line is sent as its ending alone.
    ui->meInput->setPlainText(QStringLiteral("\nX"));
    ui->meInput->moveCursor(QTextCursor::Start);
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    expected += 2;
    ASSERT_TRUE(far->waitForBytes(expected));
    // Waiting for a number of bytes can't show that no more follow. This leaves time for stray
    // ones, such as the "X" of the next line, before the exact comparison.
    spin(20);
    EXPECT_EQ(far->bytes(), all + "\r\n");
    EXPECT_EQ(outgoing().back(), "\r\n");

    // A line with an invalid escape gets no ending: nothing goes out.
    MessageBoxCatcher boxes;
    // G is not a hexadecimal digit, so the escape is refused. The size is compared with the old
    // total after a pause, which shows that not even the CR LF went out.
    ui->meInput->setPlainText(QStringLiteral("[$4G]"));
    ui->meInput->moveCursor(QTextCursor::Start);
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts.front(), QStringLiteral("Invalid hexadecimal data"));
    spin(50);
    EXPECT_EQ(far->size(), expected);
}

// ---- repeating ----

TEST_F(SendWindowTest, RepeatSendsTheCaretsLineOncePerPeriodUntilStop)
{
    // Eight turns are due 420 ms after the first at the latest, and the wait below allows 4800 ms,
    // so a slow machine fails on the timing checks and not on the wait.
    constexpr int cPeriodMs = 60;
    constexpr int k = 8;
    setOptions([](ProgramOptions& o) { o.lineEnding = 1; });
    ui->meInput->setPlainText(QStringLiteral("first\nPING\nlast"));
    // Blocks are counted from zero, so this is "PING". The lines around it show that neither the
    // first nor the last line is taken instead.
    QTextCursor caret(ui->meInput->document()->findBlockByNumber(1));
    ui->meInput->setTextCursor(caret);
    startRepeat(cPeriodMs, false);
    EXPECT_TRUE(busy());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(commands().sendRepeatedlyAction->isEnabled()) << "one job at a time";

    const QByteArray line = "PING\r";
    ASSERT_TRUE(far->waitForBytes(k * line.size(), 10 * k * cPeriodMs));
    const std::vector<FarEnd::Piece> got = far->pieces();
    // Holds the time at which each line began. With lines of 5 bytes, a piece begins a line when
    // the bytes before it number 0, 5, 10 and so on. Two lines read as one piece give one time,
    // and the check of the count below catches a shortage.
    std::vector<Clock::time_point> at;
    QByteArray joined;
    for (const FarEnd::Piece& p : got) {
        // Each line arrives as one piece, unless the reader was slow.
        if (joined.size() % line.size() == 0)
            at.push_back(p.at);
        joined += p.bytes;
    }
    // More than eight lines may have come by the time the pieces were copied, so just the first 40
    // bytes are compared.
    ASSERT_EQ(joined.left(k * line.size()), line.repeated(k));
    ASSERT_GE(at.size(), std::size_t(k));
    // k lines within k periods of the first; none before its turn, so no two
    // came closer than a period less how late the earlier was.
    EXPECT_LT(msBetween(at[0], at[k - 1]), k * cPeriodMs) << "fewer than k lines in k periods";
    // Measured from the first line and not from the one before, because a late turn followed by a
    // punctual one is closer than a period. Turn 3 may come no sooner than 177 ms after the first,
    // and turn 7 no sooner than 417 ms.
    for (std::size_t n = 1; n < std::size_t(k); ++n) {
        SCOPED_TRACE(n);
        EXPECT_GE(msBetween(at[0], at[n]), double(n) * cPeriodMs - cReaderSlackMs) << "a turn came early";
    }

    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Send"));
    EXPECT_EQ(ui->meInput->textCursor().blockNumber(), 1) << "Stop sent nothing and moved nothing";
    const qsizetype stoppedAt = far->size();
    // Three periods are 180 ms, time enough for a repeat that was still running to send again.
    spin(3 * cPeriodMs);
    EXPECT_EQ(far->size(), stoppedAt) << "nothing after Stop";
    EXPECT_EQ(stoppedAt % line.size(), 0);
    EXPECT_FALSE(engine().timerRunning());
}

TEST_F(SendWindowTest, RepeatEveryLineSendsTheMemosLinesInTurn)
{
    // With no line ending chosen, a round is "A", "B" with its escaped CR, and "C": 4 bytes.
    ui->meInput->setPlainText(QStringLiteral("A\nB[$0D]\nC"));
    startRepeat(5, true);
    // Three rounds make 12 bytes. The thirteenth is the start of a fourth, so the step from the
    // last line back to the first is seen three times.
    ASSERT_TRUE(far->waitForBytes(13));
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_FALSE(busy());
    EXPECT_TRUE(far->bytes().startsWith("AB\rCAB\rCAB\rC"));
    // The views show each line as one outgoing transfer.
    const std::vector<QByteArray> out = outgoing();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "A");
    EXPECT_EQ(out[1], "B\r");
    EXPECT_EQ(out[2], "C");
}

TEST_F(SendWindowTest, RepeatEndsWithDisconnectANewSelectionAndTheDeviceLost)
{
    ui->meInput->setPlainText(QStringLiteral("X"));
    ui->meInput->moveCursor(QTextCursor::Start);
    // Declared outside the block that reads it, so that it stays open while the window is
    // connected to it and is closed after the window has moved on.
    PtyPair other;

    // Disconnect.
    startRepeat(10, false);
    ASSERT_TRUE(far->waitForBytes(2));
    QTest::mouseClick(ui->btnDisc, Qt::LeftButton);
    EXPECT_FALSE(busy());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Send"));

    // Another port chosen while repeating.
    doubleClick(pty.path());
    startRepeat(10, false);
    // The far end still holds the bytes of the first part, so progress is measured from the
    // present size.
    qsizetype before = far->size();
    ASSERT_TRUE(far->waitForBytes(before + 2));
    connectTo(other.path());
    EXPECT_FALSE(busy());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Send"));
    {
        // A reader of its own for the second port. In 50 ms a repeat of 10 ms that had carried
        // over would have sent several times. The block ends the reader before the window goes
        // back to the first port.
        FarEnd otherEnd(other.master());
        spin(50);
        EXPECT_EQ(otherEnd.size(), 0) << "the repeat does not go on on the new port";
    }

    // The device lost.
    doubleClick(pty.path());
    startRepeat(10, false);
    before = far->size();
    ASSERT_TRUE(far->waitForBytes(before + 2));
    // The reader is joined before the master is closed. Otherwise it would go on polling a
    // descriptor number that the system may hand out again.
    far.reset();
    pty.closeSlave();
    pty.closeMaster();
    // The loss is noticed from the event loop, unlike Disconnect above, whose effect is checked
    // right after the click.
    ASSERT_TRUE(waitFor([&] { return !connected(); }));
    EXPECT_FALSE(busy());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Send"));
    EXPECT_FALSE(engine().timerRunning());
}

TEST_F(SendWindowTest, RepeatAfterEnterRepeatsTheLineEnterSent)
{
    ui->meInput->setFocus();
    QTest::keyClicks(ui->meInput, QStringLiteral("AT"));
    QTest::keyClick(ui->meInput, Qt::Key_Return);
    ASSERT_TRUE(far->waitForBytes(2));
    ASSERT_EQ(ui->meInput->textCursor().blockNumber(), 1) << "the caret is below the line";
    startRepeat(5, false);
    // Two of the eight bytes came from Enter and the other six are three repeats of the same line,
    // although the caret is on the empty line below it.
    ASSERT_TRUE(far->waitForBytes(8));
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_TRUE(far->bytes().startsWith("ATATATAT"));
}

TEST_F(SendWindowTest, RepeatNeedsALineAndAValidOne)
{
    startRepeat(10, false);
    EXPECT_FALSE(busy());
    EXPECT_EQ(w->statusText(), QStringLiteral("Nothing to repeat: the memo has no lines"));

    MessageBoxCatcher boxes;
    // 2 is not a binary digit, so the second line is invalid while the first could be sent.
    ui->meInput->setPlainText(QStringLiteral("ok\n[B2]"));
    QTextCursor caret(ui->meInput->document()->findBlockByNumber(0));
    ui->meInput->setTextCursor(caret);
    // All lines are checked before the first goes out. A check made line by line would let "ok"
    // through, and the size at the end would not be 0.
    startRepeat(10, true);
    EXPECT_FALSE(busy()) << "a line with an invalid escape starts nothing";
    ASSERT_TRUE(waitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts.front(), QStringLiteral("Invalid binary data"));
    EXPECT_EQ(ui->meInput->textCursor().blockNumber(), 1) << "the caret is put on that line";
    spin(30);
    EXPECT_EQ(far->size(), 0);
}

// ---- pacing and "Send all lines" ----

TEST_F(SendWindowTest, SendAllLinesSendsEveryLineInOrderPacedWithoutBlocking)
{
    // The two values differ, so a byte delay used in place of a line delay, or the two not added
    // together, shows up in the gaps.
    constexpr int cByteMs = 20;
    constexpr int cLineMs = 60;
    setOptions([](ProgramOptions& o) {
        o.byteDelayMs = cByteMs;
        o.lineDelayMs = cLineMs;
        o.lineEnding = 2;
    });
    // [#67] is the decimal escape for "C". With LF as the ending the lines give "AB" LF and "C"
    // LF, 5 bytes with four gaps between them.
    ui->meInput->setPlainText(QStringLiteral("AB\n[#67]"));
    commands().sendAllLinesAction->trigger();
    // The command returned at once; the window goes on while the bytes go out.
    EXPECT_TRUE(busy());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(waitFor([&] { return !busy(); }));
    ASSERT_TRUE(far->waitForBytes(5));
    EXPECT_EQ(far->bytes(), QByteArray("AB\nC\n"));
    const std::vector<Clock::time_point> t = far->byteTimes();
    ASSERT_EQ(t.size(), 5u) << "each byte read on its own";
    // After each byte its delay; after a line's last byte the line's as well.
    const double least[] = {cByteMs, cByteMs, cByteMs + cLineMs, cByteMs};
    // The least gaps are 20, 20, 80 and 20 ms. The 80 follows the first LF and not the "B", since
    // the ending belongs to its line. Two bytes taken in one read share a time, so their gap is 0
    // and fails here.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(msBetween(t[i], t[i + 1]), least[i] - cReaderSlackMs);
    }
    // With a byte delay each byte is a transfer of its own, the ending included.
    EXPECT_EQ(outgoing(), (std::vector<QByteArray>{"A", "B", "\n", "C", "\n"}));
    EXPECT_FALSE(engine().timerRunning());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Send"));
}

TEST_F(SendWindowTest, SendAllLinesUnpacedAndStopped)
{
    // The third line is empty and no ending is chosen, so it puts no byte on the line (3 + 3 + 0 +
    // 4 = 10), yet it still appears as an empty transfer.
    ui->meInput->setPlainText(QStringLiteral("one\ntwo\n\nfour"));
    commands().sendAllLinesAction->trigger();
    ASSERT_TRUE(far->waitForBytes(10));
    EXPECT_EQ(far->bytes(), QByteArray("onetwofour"));
    EXPECT_EQ(outgoing(), (std::vector<QByteArray>{"one", "two", "", "four"}));

    // With a long line delay, Stop after the first line ends it there.
    setOptions([](ProgramOptions& o) { o.lineDelayMs = 5000; });
    commands().sendAllLinesAction->trigger();
    // Ten bytes of the first run and "one" of the second. The next line is due 5 seconds later, so
    // the Stop below falls inside the delay.
    ASSERT_TRUE(far->waitForBytes(13));
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_FALSE(busy());
    EXPECT_FALSE(engine().timerRunning());
    EXPECT_EQ(far->bytes(), QByteArray("onetwofourone"));
}

// ---- files ----

TEST_F(SendWindowTest, ATenMebibyteFileArrivesExactlyInPiecesWithProgressToTheEnd)
{
    const QByteArray data = randomBytes(10 * 1024 * 1024, 15);
    const QString path = writeFile(data, QStringLiteral("image.bin"));
    std::vector<std::pair<qint64, qint64>> progress;
    FileSendIndicator* indicator = commands().fileIndicator;
    QString midway; // what the bar read on the way
    QObject::connect(&engine(), &SendEngine::progress, [&](qint64 out, qint64 total) {
        // The reports of nothing sent and of everything sent are left out of midway, so it holds
        // the text of a send that is partly done, with a rate and a time left to show.
        progress.emplace_back(out, total);
        if (out > 0 && out < total)
            midway = indicator->bar->text();
    });
    EXPECT_FALSE(indicator->isVisible());

    ASSERT_TRUE(commands().startFile(path));
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(ui->btnSendCur->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(child<QStatusBar>(*w, "StatusBar2")->isAncestorOf(indicator)) << "in the row of status indicators";
    // The job ends when the engine has handed everything on, which can be before the far end has
    // read it, so the bytes are waited for separately afterwards.
    ASSERT_TRUE(waitFor([&] { return !busy(); }, 120000));
    ASSERT_TRUE(far->waitForBytes(data.size(), 10000));
    spin(20);
    const QByteArray got = far->bytes();
    ASSERT_EQ(got.size(), data.size());
    // Comparing digests keeps the report of a mismatch short. The sizes were compared first, so a
    // lost or doubled byte is told apart from a changed one.
    EXPECT_EQ(QCryptographicHash::hash(got, QCryptographicHash::Sha256),
              QCryptographicHash::hash(data, QCryptographicHash::Sha256));

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(data.size()), qint64(data.size())));
    EXPECT_EQ(indicator->bar->value(), indicator->bar->maximum()) << "100 %";
    EXPECT_TRUE(midway.contains(QStringLiteral(" left, ")) && midway.endsWith(QStringLiteral("/s")))
        << "the share, the time left and the rate: " << midway.toStdString();
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].first, progress[i - 1].first);
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral("Sent image.bin: 10485760 bytes in ")))
        << w->statusText().toStdString();

    // One outgoing transfer per piece, none over 4 KiB, together the file.
    const std::vector<QByteArray> out = outgoing();
    QByteArray joined;
    joined.reserve(data.size());
    for (const QByteArray& piece : out) {
        // ASSERT stops at the first bad piece. At no more than 4096 bytes apiece there are at
        // least 2560 pieces, and a fault common to them would otherwise be reported as often.
        ASSERT_LE(piece.size(), 4096);
        ASSERT_FALSE(piece.isEmpty());
        joined += piece;
    }
    EXPECT_EQ(joined, data);
    EXPECT_FALSE(engine().timerRunning());
}

TEST_F(SendWindowTest, CancelInTheMiddleLeavesNothingQueued)
{
    const QByteArray data = randomBytes(4 * 1024 * 1024, 7);
    // Paused before the send starts, so that the file can't finish before Cancel is pressed.
    far->setPaused(true);
    std::vector<SendEngine::Result> results;
    QObject::connect(&engine(), &SendEngine::finished, [&](const SendEngine::Result& r) { results.push_back(r); });
    ASSERT_TRUE(commands().startFile(writeFile(data)));
    // The far end reads nothing: the port's queue fills and the file waits.
    SerialDevice* device = ui->serialCtl->connection().device();
    // Reaching the limit shows that the pseudo-terminal is full and bytes are waiting in the
    // port's own queue, so Cancel has something to drop.
    ASSERT_TRUE(waitFor([&] { return device->bytesToWrite() >= SendEngine::cFileQueueLimit; }));
    EXPECT_TRUE(busy());
    FileSendIndicator* indicator = commands().fileIndicator;
    ASSERT_TRUE(indicator->isVisible());
    QTest::mouseClick(indicator->btnCancel, Qt::LeftButton);

    // Checked straight after the click, without running the event loop: Cancel has to stop the
    // job, empty the queue and report its result before it returns.
    EXPECT_FALSE(busy());
    EXPECT_EQ(device->bytesToWrite(), 0) << "nothing left queued";
    EXPECT_FALSE(indicator->isVisible());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::Cancelled);
    // dropped counts the bytes thrown away from the queue and bytesOut those that had gone out
    // before. The status text must name the same bytesOut as the signal.
    EXPECT_GT(results[0].dropped, 0);
    EXPECT_LT(results[0].bytesOut, data.size());
    EXPECT_TRUE(w->statusText().contains(QStringLiteral("data.bin cancelled: ")
                                         + QString::number(results[0].bytesOut) + QStringLiteral(" of 4194304")))
        << w->statusText().toStdString();

    far->setPaused(false);
    spin(200);
    // Bytes that the pseudo-terminal had taken before Cancel can't be called back and still
    // arrive. They must be an unbroken start of the file and no more than the reported count.
    const QByteArray got = far->bytes();
    EXPECT_LE(got.size(), results[0].bytesOut) << "no more than went out before Cancel";
    EXPECT_EQ(got, data.left(got.size()));
    EXPECT_FALSE(engine().timerRunning());

    // The port takes lines again.
    ui->meInput->setPlainText(QStringLiteral("next"));
    ui->meInput->moveCursor(QTextCursor::Start);
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    ASSERT_TRUE(far->waitForBytes(got.size() + 4));
    EXPECT_TRUE(far->bytes().endsWith("next"));
}

TEST_F(SendWindowTest, AFileGoesOutRawAndPacedAtItsLineFeeds)
{
    // Escapes and characters above 127 are bytes of the file, nothing more.
    const QByteArray data = QByteArray("[$41]\xE9\r\nsecond\n") + QByteArray(1, '\0');
    // The data ends in a zero byte, appended as an array with a length because a string literal
    // would be cut off at it. It shows that the file is not handled as text.
    setOptions([](ProgramOptions& o) {
        o.lineDelayMs = 40;
        o.lineEnding = 3; // a line ending is for lines, not files
    });
    ASSERT_TRUE(commands().startFile(writeFile(data)));
    ASSERT_TRUE(waitFor([&] { return !busy(); }));
    ASSERT_TRUE(far->waitForBytes(data.size()));
    spin(20);
    EXPECT_EQ(far->bytes(), data);
    // A piece ends after its LF, the CR before it stays with the line, and what follows the last
    // LF is a piece of its own. The 16 bytes split into 8, 7 and 1, with "[$41]" unchanged.
    EXPECT_EQ(outgoing(), (std::vector<QByteArray>{"[$41]\xE9\r\n", "second\n", QByteArray(1, '\0')}));
    std::vector<Clock::time_point> starts;
    for (const FarEnd::Piece& p : far->pieces())
        starts.push_back(p.at);
    // Three pieces have two gaps, and each must hold the 40 ms line delay. If a piece were split
    // or two were joined in reading, the times below would not belong to line starts.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_GE(msBetween(starts[0], starts[1]), 40.0 - cReaderSlackMs);
    EXPECT_GE(msBetween(starts[1], starts[2]), 40.0 - cReaderSlackMs);
}

TEST_F(SendWindowTest, AFileThatCantBeReadIsReportedAndNothingStarts)
{
    MessageBoxCatcher boxes;
    const QString missing = files.filePath(QStringLiteral("missing.bin"));
    EXPECT_FALSE(commands().startFile(missing));
    // The path of the directory itself: it exists, so it is refused for not being a regular file,
    // a different reason from the missing one above.
    EXPECT_FALSE(commands().startFile(files.path()));
    ASSERT_TRUE(waitFor([&] { return boxes.texts.size() == 2; }));
    EXPECT_TRUE(boxes.texts[0].startsWith(missing + QStringLiteral(" can't be sent: "))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[1].contains(QStringLiteral("not a regular file"))) << boxes.texts[1].toStdString();
    EXPECT_FALSE(busy());
    EXPECT_FALSE(commands().fileIndicator->isVisible());
    spin(20);
    EXPECT_EQ(far->size(), 0);
}

TEST_F(SendWindowTest, ADeviceLostWhileAFileGoesOutSaysHowManyBytesWentOut)
{
    const QByteArray data = randomBytes(2 * 1024 * 1024, 3);
    // As in the test of Cancel, an unread far end keeps the file under way until the device goes.
    far->setPaused(true);
    ASSERT_TRUE(commands().startFile(writeFile(data)));
    SerialDevice* device = ui->serialCtl->connection().device();
    ASSERT_TRUE(waitFor([&] { return device->bytesToWrite() >= SendEngine::cFileQueueLimit; }));
    std::vector<SendEngine::Result> results;
    QObject::connect(&engine(), &SendEngine::finished, [&](const SendEngine::Result& r) { results.push_back(r); });
    MessageBoxCatcher boxes;
    // The reader ends before its descriptor is closed. Closing both ends is what the window sees
    // as a lost device.
    far.reset();
    pty.closeSlave();
    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_FALSE(busy());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, SendEngine::End::PortClosed);
    EXPECT_GT(results[0].bytesOut, 0);
    EXPECT_EQ(boxes.texts.front(), QStringLiteral("Sending data.bin stopped when the port closed: ")
                                       + QString::number(results[0].bytesOut)
                                       + QStringLiteral(" of 2097152 bytes went out."));
    EXPECT_FALSE(commands().fileIndicator->isVisible());
}

// These functions need no window or port, so the test uses no fixture. Units change at multiples
// of 1024: 1023.4 is still shown in bytes and 1024 is the first in KiB.
TEST(FileSendIndicatorTexts, RateAndTimeLeft)
{
    const struct {
        double rate;
        const char* text;
    } rates[] = {{0.4, "0 bytes/s"}, {830, "830 bytes/s"}, {1023.4, "1023 bytes/s"}, {1024, "1.0 KiB/s"},
                 {1.5 * 1024 * 1024, "1.5 MiB/s"}};
    for (const auto& r : rates)
        EXPECT_EQ(FileSendIndicator::rateText(r.rate), QLatin1String(r.text)) << r.rate;
    // Part seconds are rounded up: 1 byte at 100 bytes/s is 0.01 s and shows as 0:01. 6200 bytes
    // take 62 s, shown as 1:02, and 372300 take 3723 s, or 1:02:03. With a rate of zero or a
    // negative remainder there is nothing to estimate and the text is empty.
    const struct {
        qint64 left;
        double rate;
        const char* text;
    } times[] = {{0, 100, "0:00 left"},      {1, 100, "0:01 left"},        {700, 100, "0:07 left"},
                 {6200, 100, "1:02 left"},   {372300, 100, "1:02:03 left"}, {100, 0, ""},
                 {-1, 100, ""}};
    for (const auto& t : times)
        EXPECT_EQ(FileSendIndicator::timeLeftText(t.left, t.rate), QLatin1String(t.text)) << t.left << " at " << t.rate;
}

// ---- macros ----

TEST_F(SendWindowTest, MacrosAreEditedCheckedAndSentByButtonAndKey)
{
    MacroBar* bar = commands().macroBar;
    EXPECT_FALSE(bar->isVisible()) << "hidden by default";
    // Macros are indexed from zero and keys from F1, so F2 belongs to macro 1, F7 to macro 6 and
    // F12 to macro 11.
    QTest::keyClick(w.get(), Qt::Key_F2);
    spin(20);
    EXPECT_EQ(far->size(), 0) << "the keys send nothing while the bar is hidden";
    setOptions([](ProgramOptions& o) {
        o.macroBarShown = true;
        o.lineEnding = 1;
    });
    ASSERT_TRUE(bar->isVisible());
    EXPECT_GE(bar->y(), ui->pnlBtns->geometry().bottom()) << "under the Send strip";

    // An empty macro's button opens its dialog. An invalid line is refused
    // there, with the transformation's message; a fixed one is taken.
    QString refusal;
    // Starts as true so that the check below fails if the dialog never opened and the callback did
    // not run.
    bool okWhileInvalid = true;
    ModalResponder<MacroDialog> edit([&](MacroDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Macro F2"));
        d->edName->setText(QStringLiteral("reset"));
        d->edLine->setText(QStringLiteral("ATZ[$0G]"));
        refusal = d->lblError->isVisible() ? d->lblError->text() : QString();
        okWhileInvalid = d->buttons->button(QDialogButtonBox::Ok)->isEnabled();
        QTest::mouseClick(d->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible()) << "OK does nothing while the line is invalid";
        d->edLine->setText(QStringLiteral("ATZ[$0A]"));
        EXPECT_FALSE(d->lblError->isVisible());
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    // What the button does depends on the macro: while it is empty a click edits it, and once it
    // has a line, the same click further down sends it.
    QTest::mouseClick(bar->button(1), Qt::LeftButton);
    ASSERT_EQ(edit.count(), 1);
    EXPECT_EQ(refusal, QStringLiteral("Invalid hexadecimal data"));
    EXPECT_FALSE(okWhileInvalid);
    // The macro keeps the line as typed, escape and all. The escape is turned into a byte when the
    // macro is sent.
    EXPECT_EQ(commands().macros()[1], (Macro{QStringLiteral("reset"), QStringLiteral("ATZ[$0A]")}));
    EXPECT_TRUE(bar->button(1)->text().startsWith(QStringLiteral("F2 re"))) << bar->button(1)->text().toStdString();
    EXPECT_EQ(far->size(), 0) << "editing sends nothing";

    // The button and the key send it, with the line ending, as outgoing traffic.
    QTest::mouseClick(bar->button(1), Qt::LeftButton);
    // "ATZ", the LF of the escape and the CR of the chosen ending make 5 bytes, so the ending is
    // added even though the line ends in an LF of its own.
    ASSERT_TRUE(far->waitForBytes(5));
    w->activateWindow(); // back from the dialog
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(ui->meInput, Qt::Key_F2);
    ASSERT_TRUE(far->waitForBytes(10));
    EXPECT_EQ(far->bytes(), QByteArray("ATZ\n\rATZ\n\r"));
    EXPECT_EQ(outgoing(), (std::vector<QByteArray>{"ATZ\n\r", "ATZ\n\r"}));
    EXPECT_EQ(ui->meInput->toPlainText(), QString()) << "F2 types nothing into the memo";

    // Kept for the next run.
    far.reset();
    // The new window shares nothing with the old one but the configuration directory and the
    // MonitorState, and it is not connected to a port, which the two checks below don't need.
    makeWindow();
    EXPECT_EQ(ui->sendCommands->macros()[1].line, QStringLiteral("ATZ[$0A]"));
    EXPECT_TRUE(ui->sendCommands->macroBar->isVisible());
}

// F3 also finds the next match in the views; while the macros have the
// function keys, F3 is theirs.
TEST_F(SendWindowTest, F3IsTheMacrosWhileTheBarIsShown)
{
    ModalResponder<MacroDialog> edit([&](MacroDialog* d) {
        d->edLine->setText(QStringLiteral("three"));
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    // Macro 2 is that of F3. It can be edited while the bar is hidden.
    commands().editMacro(2);
    ASSERT_EQ(edit.count(), 1);
    // Qt treats a key that two enabled shortcuts share as ambiguous and activates neither in the
    // normal way. The find shortcut therefore has to be off while the macros hold F3, and on again
    // once the bar is hidden.
    auto* findNext = child<QShortcut>(*w, "findNextKey");
    EXPECT_TRUE(findNext->isEnabled());
    setOptions([](ProgramOptions& o) { o.macroBarShown = true; });
    EXPECT_FALSE(findNext->isEnabled());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(ui->meInput, Qt::Key_F3);
    ASSERT_TRUE(far->waitForBytes(5));
    EXPECT_EQ(far->bytes(), QByteArray("three"));
    setOptions([](ProgramOptions& o) { o.macroBarShown = false; });
    EXPECT_TRUE(findNext->isEnabled());
}

TEST_F(SendWindowTest, TheMacroBarsMenuEditsTheMacroUnderTheMouse)
{
    setOptions([](ProgramOptions& o) { o.macroBarShown = true; });
    MacroBar* bar = commands().macroBar;
    // Emitting the signal stands for a right click on the button of F7. The bar has to remember
    // which button asked, because its one menu serves them all.
    emit bar->button(6)->customContextMenuRequested(QPoint(3, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->menu->isVisible(); }, 2000));
    QStringList items;
    for (QAction* a : bar->menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Edit F7...", "-", "Export macros...", "Import macros..."}));
    bar->menu->hide();
    ModalResponder<MacroDialog> edit([&](MacroDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Macro F7"));
        d->edName->setText(QStringLiteral("seven"));
        d->edLine->setText(QStringLiteral("7"));
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    // Triggered after the menu was hidden, so the choice of F7 must outlast the menu.
    bar->editAction->trigger();
    ASSERT_EQ(edit.count(), 1);
    EXPECT_EQ(commands().macros()[6], (Macro{QStringLiteral("seven"), QStringLiteral("7")}));
    EXPECT_EQ(far->size(), 0);
}

TEST_F(SendWindowTest, SendFileExportAndImportAskForTheirFiles)
{
    const QByteArray data = "through the dialog\n";
    const QString path = writeFile(data, QStringLiteral("dialog.bin"));
    // Set up before the command is triggered, since the file dialog is answered while it is open.
    whenModal<QFileDialog>([&](QFileDialog* d) { acceptWithName(d, path); });
    ui->File1->actions().at(2)->trigger(); // File, "Send file..."
    ASSERT_TRUE(far->waitForBytes(data.size()));
    ASSERT_TRUE(waitFor([&] { return !busy(); }));
    EXPECT_EQ(far->bytes(), data);

    // One responder answers both edits of the macro: it finds the line empty the first time and
    // writes "first", and finds it filled the second time and writes "second". The import then has
    // a change to undo.
    ModalResponder<MacroDialog> edit([&](MacroDialog* d) {
        d->edLine->setText(d->edLine->text().isEmpty() ? QStringLiteral("first") : QStringLiteral("second"));
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    commands().editMacro(3);
    ASSERT_EQ(commands().macros()[3].line, QStringLiteral("first"));
    const QString file = files.filePath(QStringLiteral("exported.ini"));
    whenModal<QFileDialog>([&](QFileDialog* d) { acceptWithName(d, file); });
    commands().macroBar->exportAction->trigger();
    // Reads the exported file on its own, so a wrong export is seen here and not hidden by an
    // import with the matching mistake.
    EXPECT_EQ(readMacros(file), commands().macros());
    commands().editMacro(3);
    ASSERT_EQ(commands().macros()[3].line, QStringLiteral("second"));
    whenModal<QFileDialog>([&](QFileDialog* d) { acceptWithName(d, file); });
    commands().macroBar->importAction->trigger();
    EXPECT_EQ(commands().macros()[3].line, QStringLiteral("first"));
}

TEST_F(SendWindowTest, MacrosExportAndImportRoundTrip)
{
    MacroSet set;
    // The names and lines hold commas, "=", ";", brackets and quotes, characters that can carry
    // meaning in an INI file, so a writer that failed to protect them would not give them back
    // unchanged.
    set[0] = {QStringLiteral("hello, world"), QStringLiteral("AT[$0D0A]")};
    set[11] = {QStringLiteral("= ; [x]"), QStringLiteral("[#255][B1]\"q\"")};
    // Set through the dialog, so that the window keeps them.
    for (int i : {0, 11}) {
        ModalResponder<MacroDialog> edit([&](MacroDialog* d) {
            d->edName->setText(set[std::size_t(i)].name);
            d->edLine->setText(set[std::size_t(i)].line);
            d->buttons->button(QDialogButtonBox::Ok)->click();
        });
        commands().editMacro(i);
        ASSERT_EQ(edit.count(), 1);
    }
    ASSERT_EQ(commands().macros(), set);
    const QString file = files.filePath(QStringLiteral("bench.ini"));
    ASSERT_TRUE(commands().exportMacrosTo(file));

    // Changed, then imported back.
    ModalResponder<MacroDialog> edit([&](MacroDialog* d) {
        d->edLine->setText(QStringLiteral("changed"));
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    commands().editMacro(0);
    // Makes sure that the edit took effect. Without a difference the import below could do nothing
    // and still pass.
    ASSERT_NE(commands().macros(), set);
    ASSERT_TRUE(commands().importMacrosFrom(file));
    EXPECT_EQ(commands().macros(), set);
    // The import must reach the window's own macro file as well as the macros in memory, or they
    // would be gone in the next run.
    EXPECT_EQ(readMacros(commands().macroFileName()), set) << "imported macros are kept";

    // Files that can't be imported leave the macros as they are.
    MessageBoxCatcher boxes;
    // Three different failures: a line whose escape has no hexadecimal digits, a file without
    // macros and a file that is not there. Each has its own message, and the messages come in the
    // order of the calls.
    const QString invalid = writeFile("[F3]\nname=bad\nline=[$XY]\n", QStringLiteral("invalid.ini"));
    const QString empty = writeFile("", QStringLiteral("empty.ini"));
    EXPECT_FALSE(commands().importMacrosFrom(invalid));
    EXPECT_FALSE(commands().importMacrosFrom(empty));
    EXPECT_FALSE(commands().importMacrosFrom(files.filePath(QStringLiteral("none.ini"))));
    ASSERT_TRUE(waitFor([&] { return boxes.texts.size() == 3; }));
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("the line of F3 is not valid"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[1].contains(QStringLiteral("holds no macros"))) << boxes.texts[1].toStdString();
    EXPECT_TRUE(boxes.texts[2].contains(QStringLiteral("does not exist"))) << boxes.texts[2].toStdString();
    // Compared as a whole set, so an import that took over part of a refused file would be caught.
    EXPECT_EQ(commands().macros(), set);
}

// ---- the menus, and idle ----

TEST_F(SendWindowTest, TheCommandsAreInTheSendButtonsAndTheMemosMenusAndIdleRunsNoTimer)
{
    // The order is part of what is checked, since startRepeat() picks its command by position.
    QStringList send;
    for (QAction* a : commands().sendMenu->actions())
        send << a->text();
    EXPECT_EQ(send, (QStringList{"Send repeatedly...", "Send all lines", "Send file..."}));
    EXPECT_EQ(ui->btnSendCur->contextMenuPolicy(), Qt::CustomContextMenu);
    emit ui->btnSendCur->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return commands().sendMenu->isVisible(); }, 2000));
    commands().sendMenu->hide();
    // The memo's menu holds the same action object as the Send button's, so switching it on or off
    // acts on both menus together.
    EXPECT_TRUE(ui->PopupMenu2->actions().contains(commands().sendRepeatedlyAction));

    // Nothing runs without a job, before and after one.
    EXPECT_FALSE(engine().timerRunning());
    ui->meInput->setPlainText(QStringLiteral("a"));
    commands().sendAllLinesAction->trigger();
    ASSERT_TRUE(far->waitForBytes(1));
    ASSERT_TRUE(waitFor([&] { return !busy(); }));
    EXPECT_FALSE(engine().timerRunning());

    // Without a port the commands are off.
    QTest::mouseClick(ui->btnDisc, Qt::LeftButton);
    // The actions are checked right after the click, so Disconnect has to switch them off before
    // it returns.
    EXPECT_FALSE(commands().sendRepeatedlyAction->isEnabled());
    EXPECT_FALSE(commands().sendAllLinesAction->isEnabled());
    EXPECT_FALSE(commands().sendFileAction->isEnabled());
}
