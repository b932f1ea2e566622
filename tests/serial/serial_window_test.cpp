// The window's port handlers end to end: the port list's extra entries, the
// add-device and settings dialogs, connecting, sending through the memo, all
// against pseudo-terminals (or the loopback port) with the far end checked.
#include "app/tarvel_window.h"
#include "common/program_options.h"
#include "serial/add_device_dialog.h"
#include "serial/line_indicators.h"
#include "serial/port_config_store.h"
#include "serial/port_settings_dialog.h"
#include "serial/qt_serial_device.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_pane.h"

#include "dialog_driver.h"
#include "pty_pair.h"
#include "window_controls.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarvel;
using namespace tarvel::test;

namespace {

// Takes over the process's standard error while it lives.
class StderrCapture {
public:
    // Puts the write end of a pipe in the place of descriptor 2 and keeps a copy of the old one in
    // saved for the way back. If the pipe fails, descriptor 2 is left alone, lines() finds nothing
    // to read and the test is marked as failed.
    StderrCapture()
    {
        // Text still buffered from before belongs to the old standard error, so it is flushed
        // before the descriptor changes.
        std::fflush(stderr);
        saved = ::dup(2);
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        // A full pipe drops output rather than stopping the test.
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        ::dup2(fds[1], 2);
    }
    // Restoring comes before the read end is closed: a write to a pipe that nobody can read would
    // raise SIGPIPE and end the test program.
    ~StderrCapture()
    {
        restore();
        ::close(fds[0]);
    }
    // Everything written so far, without the offscreen platform's notes on
    // what it can't do (a display server has none of them).
    QStringList lines()
    {
        // Flushes first so that buffered output counts, then reads until the pipe is empty. The
        // read end is non-blocking, so read() gives -1 there instead of waiting for more. The
        // bytes are added to text, which is not cleared: each call returns the output since the
        // capture began, not just what is new.
        std::fflush(stderr);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            text.append(buf, n);
        QStringList kept;
        for (const QString& line : QString::fromLocal8Bit(text).split(u'\n', Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("This plugin does not support")))
                kept << line;
        return kept;
    }

private:
    // saved doubles as the sign that the capture is in force: once it is -1, a further call does
    // nothing.
    void restore()
    {
        if (saved < 0)
            return;
        // Flushed while descriptor 2 is still the pipe, so that captured text does not spill onto
        // the real standard error.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fds[1]);
        saved = -1;
    }
    // Read end, then write end, -1 until the pipe exists. The read end outlives restore() and is
    // closed by the destructor.
    int fds[2] = {-1, -1};
    int saved = -1;
    QByteArray text;
};

// Fixture with one shown, active window whose settings live in a temporary folder of its own.
// Tests act through the window's controls and handlers, then compare the status text, the list,
// the views and the MonitorState, which is shared with the window and may be set by a test as
// well.
class SerialWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable has to point to the temporary folder before the window is built, or the
        // test would read and change the settings of the user who runs it. The old value is kept
        // for TearDown.
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        w = std::make_unique<TFTarvel>(st);
        ui = std::make_unique<WindowControls>(*w);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        // Key clicks depend on focus, which needs an active window. A failed assertion here keeps
        // the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    void TearDown() override
    {
        // The helper was built on the window, so it goes first. The environment is put back after
        // both are gone, so the window ends with the folder it started with.
        ui.reset();
        w.reset();
        // An unset variable and an empty one both read as an empty array, and both are left unset.
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    QListWidget& ports() { return *ui->lbPorts; }
    // An entry's path is held in its user data, as the text can differ: the loopback entry shows a
    // name there. The row must exist, since item() gives null outside the list.
    QString pathAt(int row) { return ports().item(row)->data(Qt::UserRole).toString(); }
    // Compares paths, not shown texts, and gives -1 when no entry has this one.
    int rowOf(const QString& path)
    {
        for (int i = 0; i < ports().count(); ++i)
            if (pathAt(i) == path)
                return i;
        return -1;
    }

    // "Add device..." from the port list's popup menu, typing `path` and OK.
    // Returns the dialog's error text when it refused the path (and was then
    // cancelled).
    QString addDevice(const QString& path)
    {
        QString refused;
        // Handles both rounds of the dialog. While no error shows, it enters the path and presses
        // OK; if the path is refused, the dialog stays open with its error, which is then noted
        // before cancelling. An accepted path leaves the result empty.
        ModalResponder<AddDeviceDialog> answer([&](AddDeviceDialog* d) {
            if (d->lblError->isVisible()) {
                refused = d->lblError->text();
                d->reject();
                return;
            }
            d->edPath->setText(path);
            d->buttons->button(QDialogButtonBox::Ok)->click();
        });
        ui->serialCtl->AddDevice1->trigger();
        return refused;
    }

    // Double-clicks the entry of `path`; the settings dialog is answered by
    // `answer` (OK unchanged when none is given).
    int doubleClick(const QString& path, std::function<void(PortSettingsDialog*)> answer = {})
    {
        // The path must be listed already. The result is how often the settings dialog was
        // answered: 1 for a normal opening, 0 when the open failed before any dialog. Cancelling
        // the dialog still leaves the port connected, with the stored settings.
        if (!answer)
            answer = [](PortSettingsDialog* d) { d->buttons->button(QDialogButtonBox::Ok)->click(); };
        ModalResponder<PortSettingsDialog> responder(answer);
        const int row = rowOf(path);
        EXPECT_GE(row, 0) << path.toStdString();
        QListWidgetItem* item = ports().item(row);
        const QPoint at = ports().visualItemRect(item).center();
        // A plain click goes before the double click, as with a real mouse, so the entry is
        // already the current one.
        QTest::mouseClick(ports().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(ports().viewport(), Qt::LeftButton, {}, at);
        // The same device again opens once its last opening has let go.
        waitFor([&] {
            // Opening the same device again has to wait for the old connection to end, so its
            // dialog can come after the click has returned. In any state but Closing the wait is
            // over at once, and a failed open gives its 0 without delay.
            return responder.count() > 0 || ui->serialCtl->connection().state() != PortConnection::State::Closing;
        });
        return responder.count();
    }

    // Judged by the buttons, not by the connection's state. They go off as soon as Disconnect is
    // clicked, while the device may still be closing, so use waitClosed() where the release
    // matters. Closing the window leaves them enabled, so this says nothing after w->close().
    bool connected() const { return ui->btnSendCur->isEnabled() && ui->btnDisc->isEnabled(); }
    PortConnection& connection() { return ui->serialCtl->connection(); }
    bool waitClosed()
    {
        return waitFor([&] { return connection().state() == PortConnection::State::Closed; });
    }
    // Writes through the window's own WriteData until the port's queue is
    // full (the far end reads nothing); returns the bytes accepted.
    qint64 fillWriteQueue()
    {
        // Each chunk is 65536 characters, one byte each. The loop ends at the first sign of
        // holding back, and at 200 chunks (13107200 bytes) at the latest, so a queue without a
        // limit fails the check below instead of running on. Chunks are counted whole.
        const ByteText chunk(64 * 1024, u'z');
        qint64 accepted = 0;
        for (int i = 0; i < 200 && !connection().holdBackSend(); ++i) {
            w->WriteData(chunk);
            accepted += qint64(chunk.size());
        }
        EXPECT_TRUE(connection().holdBackSend());
        return accepted;
    }

    // Types at the caret's present place and then presses the key. With an empty text it is the
    // key alone, which is how tests press Enter on a line that is already there.
    void type(const QString& text, int key = Qt::Key_Return)
    {
        ui->meInput->setFocus();
        QTest::keyClicks(ui->meInput, text);
        QTest::keyClick(ui->meInput, Qt::Key(key));
    }

    std::vector<std::string> rows() const { return linesOf(ui->trafficPane->rowLines()); }
    std::vector<std::string> columns() const { return linesOf(ui->trafficPane->columnLines()); }
    // Takes a copy of the lines, so that a result from before an action can be compared with one
    // from after it.
    static std::vector<std::string> linesOf(const LineSource& src)
    {
        std::vector<std::string> all;
        for (std::uint64_t i = 0; i < src.lineCount(); ++i)
            all.push_back(src.lineText(i));
        return all;
    }

    // Tries to open the device itself. QSerialPort takes a port exclusively, so this fails as long
    // as the window's connection holds it. The probe closes again on return and does not keep the
    // device from later openings.
    static bool deviceIsFree(const QString& path)
    {
        QSerialPort other;
        other.setPortName(path);
        return other.open(QIODevice::ReadWrite);
    }

    // Members are destroyed from the last to the first: the folder and the state are declared
    // before the window so that they outlive it, even if TearDown has not reset it.
    QTemporaryDir config;
    QByteArray oldConfig;
    MonitorState st;
    std::unique_ptr<TFTarvel> w;
    std::unique_ptr<WindowControls> ui;
};

} // namespace

TEST_F(SerialWindowTest, TheLoopbackPortIsAlwaysTheLastEntry)
{
    ASSERT_GT(ports().count(), 0);
    const int last = ports().count() - 1;
    EXPECT_EQ(ports().item(last)->text(), QStringLiteral("Loopback (virtual)"));
    const QString loop = pathAt(last);
    EXPECT_EQ(loop, ui->serialCtl->loopback().devicePath());
    // The refresh fills the list anew, yet the loopback entry must come back in the last place
    // with the path it had.
    w->btnRefreshClick();
    EXPECT_EQ(ports().item(ports().count() - 1)->text(), QStringLiteral("Loopback (virtual)"));
    EXPECT_EQ(pathAt(ports().count() - 1), loop);
}

TEST_F(SerialWindowTest, ThePortListOffersAddDeviceInItsPopupMenu)
{
    EXPECT_EQ(ports().contextMenuPolicy(), Qt::CustomContextMenu);
    QMenu* menu = ui->serialCtl->portsMenu;
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Add device..."));
    // The signal is emitted by hand, as a right click at that point would do. The menu is hidden
    // again so that it does not stay open into the teardown.
    emit ports().customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    menu->hide();
}

TEST_F(SerialWindowTest, AnAddedDeviceConnectsReceivesAndStaysAcrossRefresh)
{
    PtyPair pty;
    const int before = ports().count();
    EXPECT_TRUE(addDevice(pty.path()).isEmpty());
    ASSERT_EQ(ports().count(), before + 1);
    const int row = rowOf(pty.path());
    // The last row, count - 1, belongs to the loopback port, so a new device lands at count - 2.
    // With the loopback entry alone before, the count goes from 1 to 2 and the device gets row 0.
    EXPECT_EQ(row, ports().count() - 2) << "before the loopback entry";
    EXPECT_EQ(ports().item(row)->text(), pty.path());

    w->btnRefreshClick();
    EXPECT_EQ(rowOf(pty.path()), ports().count() - 2);
    EXPECT_EQ(ports().item(ports().count() - 1)->text(), QStringLiteral("Loopback (virtual)"));

    EXPECT_FALSE(connected());
    EXPECT_EQ(doubleClick(pty.path(),
                          [](PortSettingsDialog* d) {
                              d->cbBaudRate->setEditText(QStringLiteral("115200"));
                              d->buttons->button(QDialogButtonBox::Ok)->click();
                          }),
              1);
    EXPECT_EQ(w->statusText(), pty.path() + QStringLiteral(" @ 115200 bps"));
    EXPECT_TRUE(connected());

    // When reading until CR, a CR ends the chunk: "hi" is handed on and "there" stays in sRec,
    // waiting for its own CR.
    st.bReadCR = true;
    pty.send("hi\rthere");
    EXPECT_TRUE(waitFor([&] { return st.sRec == u"there"; }));

    // Off at once, and the status bar says it is closing until the device
    // is released.
    QTest::mouseClick(ui->btnDisc, Qt::LeftButton);
    EXPECT_FALSE(ui->btnSendCur->isEnabled());
    EXPECT_FALSE(ui->btnDisc->isEnabled());
    EXPECT_EQ(w->statusText(), QStringLiteral(" closing ") + pty.path() + QStringLiteral("... "));
    ASSERT_TRUE(waitFor([&] { return w->statusText() == QStringLiteral(" not connected "); }));
    EXPECT_FALSE(connected());
    EXPECT_TRUE(deviceIsFree(pty.path()));
}

TEST_F(SerialWindowTest, APathThatIsNoCharacterDeviceIsRefusedInTheDialog)
{
    // Two kinds of refusal: a path that exists but is an ordinary file, and one that does not
    // exist, which shows the system's own error text. Neither may add an entry.
    const QString file = config.filePath(QStringLiteral("not-a-tty"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const int before = ports().count();
    const QString refused = addDevice(file);
    EXPECT_TRUE(refused.contains(QStringLiteral("is not a character device"))) << refused.toStdString();
    EXPECT_EQ(ports().count(), before);

    const QString missing = addDevice(config.filePath(QStringLiteral("ttyNowhere")));
    EXPECT_TRUE(missing.contains(QStringLiteral("No such file or directory"))) << missing.toStdString();
    EXPECT_EQ(ports().count(), before);
}

TEST_F(SerialWindowTest, TheDialogStoresOnOkOnly)
{
    PtyPair pty;
    addDevice(pty.path());
    PortConfigStore store; // the user's store, in the test's configuration folder
    EXPECT_TRUE(store.fileName().startsWith(config.path()));

    // Makes an answer that types a speed and then cancels. The typed 300 must show up neither in
    // the store nor in the status bar.
    auto cancelWith = [](const char* speed) {
        return [speed](PortSettingsDialog* d) {
            d->cbBaudRate->setEditText(QLatin1String(speed));
            d->reject();
        };
    };
    doubleClick(pty.path(), cancelWith("300"));
    // The first opening writes the default settings before the dialog is answered, so an entry
    // exists although the dialog was cancelled.
    ASSERT_TRUE(store.read(pty.path()).has_value());
    EXPECT_EQ(store.read(pty.path())->baudRate, 9600u) << "first use stores the default";
    EXPECT_EQ(w->statusText(), pty.path() + QStringLiteral(" @ 9600 bps"));

    PortSettings shown{};
    // The settings are taken before anything is changed. They must equal the defaults, which shows
    // that the cancelled 300 was not remembered for the next dialog.
    doubleClick(pty.path(), [&](PortSettingsDialog* d) {
        shown = d->settings();
        d->cbBaudRate->setEditText(QStringLiteral("57600"));
        d->cbStopBits->setCurrentIndex(d->cbStopBits->findText(QStringLiteral("2")));
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(shown, cDefaultPortSettings);
    EXPECT_EQ(store.read(pty.path()), (PortSettings{57600, 8, Parity::None, StopBits::Two, FlowControl::None}));

    doubleClick(pty.path(), cancelWith("300"));
    EXPECT_EQ(store.read(pty.path())->baudRate, 57600u);
    EXPECT_TRUE(connected());
}

TEST_F(SerialWindowTest, AStoreThatCannotBeWrittenShowsItsCode)
{
    PtyPair pty;
    addDevice(pty.path());
    // A folder is made under the very name of the settings file, so writing the file must fail,
    // whatever rights the test's user has. The connection still has to open, with the default
    // settings.
    ASSERT_TRUE(QDir().mkpath(PortConfigStore::defaultFileName()));
    MessageBoxCatcher boxes;
    doubleClick(pty.path());
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("In 1")});
    EXPECT_TRUE(connected());
    EXPECT_EQ(w->statusText(), pty.path() + QStringLiteral(" @ 9600 bps"));
}

TEST_F(SerialWindowTest, AFailedOpenAfterASuccessfulOneShowsWhyAndNoDialog)
{
    PtyPair a;
    PtyPair b;
    // The second device is reached through a link of this test's own, so that
    // it is surely gone once the link is (a freed pseudo-terminal number may
    // be taken again at once by another program).
    const QString gone = config.filePath(QStringLiteral("ttyGone0"));
    ASSERT_TRUE(QFile::link(b.path(), gone));
    addDevice(a.path());
    addDevice(gone);
    EXPECT_EQ(doubleClick(a.path()), 1);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(QFile::remove(gone)); // the device goes away before it is chosen
    // No dialog may appear for a device that cannot be opened. Choosing it still gives up the
    // first device, which is let go a little later, hence the wait at the end.
    EXPECT_EQ(doubleClick(gone), 0);
    EXPECT_EQ(w->statusText(), QStringLiteral(" not connected ") + gone + QStringLiteral(": No such file or directory"));
    EXPECT_FALSE(connected());
    EXPECT_TRUE(waitFor([&] { return deviceIsFree(a.path()); }));
}

TEST_F(SerialWindowTest, ALostDeviceIsReportedAndTheButtonsGoOff)
{
    PtyPair pty;
    addDevice(pty.path());
    doubleClick(pty.path());
    ASSERT_TRUE(connected());
    // The slave end held by the test is closed first, then the master. Losing the master hangs up
    // the line, which the window must notice without anything being sent. Of the status text just
    // the start is compared, as the system's reason follows it.
    pty.closeSlave();
    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] { return !connected(); }));
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral(" not connected ") + pty.path() + QStringLiteral(": connection lost, ")))
        << w->statusText().toStdString();
}

TEST_F(SerialWindowTest, ClosingTheWindowClosesThePort)
{
    PtyPair pty;
    addDevice(pty.path());
    doubleClick(pty.path());
    ASSERT_TRUE(connected());
    // Taken before closing, to be compared afterwards: the window object lives on after close(),
    // so its text and buttons can still be read while the port shuts down behind it.
    const QString status = w->statusText();
    w->close();
    EXPECT_TRUE(waitFor([&] { return deviceIsFree(pty.path()); }));
    EXPECT_TRUE(st.bClose);
    // Closing leaves the window's controls as they were.
    EXPECT_EQ(w->statusText(), status);
    EXPECT_TRUE(ui->btnDisc->isEnabled());
}

// ---- sending, bytes checked at the far end ----

class SerialWindowSendTest : public SerialWindowTest {
protected:
    // Adds a connection at the default 9600 bps to the base set-up, with the test holding the far
    // end. TearDown destroys the window before the pseudo-terminal goes, so the port is not
    // reported as lost at the end of each test.
    void SetUp() override
    {
        SerialWindowTest::SetUp();
        addDevice(pty.path());
        doubleClick(pty.path());
        ASSERT_TRUE(connected());
        w->activateWindow(); // back from the settings dialog
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    PtyPair pty;
};

TEST_F(SerialWindowSendTest, SendClicksWalkTheLinesAndRepeatTheLast)
{
    ui->meInput->setPlainText(QStringLiteral("A\nB\nC"));
    ui->meInput->moveCursor(QTextCursor::Start);
    // Each click sends the line of the caret and moves the caret one line down. On the last line
    // there is nowhere to go, so four clicks on three lines give A, B, C and C again.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_EQ(pty.receive(4), QByteArray("ABCC"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui->meInput->hasFocus(); }, 1000));
}

TEST_F(SerialWindowSendTest, EnterSendsTheTypedLineThenTheSameAgainThenAnEmptyOne)
{
    type(QStringLiteral("AT[$0D0A]"));
    EXPECT_EQ(pty.receive(4), QByteArray("AT\r\n"));
    EXPECT_EQ(ui->meInput->toPlainText(), QStringLiteral("AT[$0D0A]\n"));
    // The 99 is a marker, here and in the tests below: a 0 afterwards proves that a write took
    // place with no bytes, where an untouched counter would still say 99.
    st.iWritten = 99;
    // Pressed on the empty line that the first Enter opened, and still it sends AT CR LF again.
    // The Enter after it sends nothing at all.
    type(QString());
    EXPECT_EQ(pty.receive(4), QByteArray("AT\r\n"));
    type(QString());
    EXPECT_TRUE(pty.receiveFor(100).isEmpty());
    EXPECT_EQ(st.iWritten, 0u) << "an empty line is an empty write";
}

TEST_F(SerialWindowSendTest, EnterInAnEmptyMemoWritesNothing)
{
    st.iWritten = 99;
    type(QString());
    EXPECT_EQ(st.iWritten, 0u);
    EXPECT_TRUE(pty.receiveFor(100).isEmpty());
}

TEST_F(SerialWindowSendTest, CharactersAbove255GoAsTheirLowByte)
{
    // U+0141 has the low byte 0x41, which is "A", so "A" and "x" arrive. The caret is moved to the
    // end because setPlainText leaves it at the start, where Enter would split the line.
    ui->meInput->setPlainText(QStringLiteral("\u0141x"));
    ui->meInput->moveCursor(QTextCursor::End);
    type(QString());
    EXPECT_EQ(pty.receive(2), QByteArray("Ax"));
}

TEST_F(SerialWindowSendTest, AnInvalidEscapeShowsItsMessageAndWritesNothing)
{
    MessageBoxCatcher boxes;
    st.iWritten = 99;
    // The escape is invalid but the "A" before it is not. The whole line is dropped all the same:
    // no part of it may reach the far end.
    type(QStringLiteral("A[$GG]"));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Invalid hexadecimal data"));
    EXPECT_EQ(st.iWritten, 0u);
    EXPECT_TRUE(pty.receiveFor(100).isEmpty());
    EXPECT_EQ(rows(), std::vector<std::string>{"Out: "}) << "an outgoing transfer without bytes";
}

TEST_F(SerialWindowSendTest, ALongWrappedLineArrivesWhole)
{
    QString line;
    for (int i = 0; i < 5000; ++i)
        line += QChar(u'a' + i % 26);
    // Without a space the memo might find no place to wrap. The check below needs more than one
    // visual line, while sending must go by the text block, up to the real line break before
    // "next".
    line[100] = u' '; // somewhere to wrap
    ui->meInput->setPlainText(line + QStringLiteral("\nnext"));
    ui->meInput->moveCursor(QTextCursor::Start);
    // Lets the layout catch up with the new text, as lineCount() reads the visual lines from it.
    QCoreApplication::processEvents();
    ASSERT_GT(ui->meInput->document()->firstBlock().layout()->lineCount(), 1) << "the memo should wrap it";
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_EQ(pty.receive(5000), line.toLatin1());
}

TEST_F(SerialWindowSendTest, EnterWithoutAnOpenPortOnlyBreaksTheLine)
{
    // Enter follows the click at once, when the device may still be closing. The buttons are off
    // by then, and that must be enough to keep the line from being sent.
    QTest::mouseClick(ui->btnDisc, Qt::LeftButton);
    type(QStringLiteral("AT"));
    EXPECT_EQ(ui->meInput->toPlainText(), QStringLiteral("AT\n"));
    EXPECT_TRUE(pty.receiveFor(100).isEmpty());
}

// ---- the loopback port ----

TEST_F(SerialWindowTest, TheLoopbackPortShowsWhatIsSentAndItsEcho)
{
    const QString loop = ui->serialCtl->loopback().devicePath();
    ASSERT_EQ(doubleClick(loop), 1);
    ASSERT_TRUE(connected());
    ASSERT_TRUE(st.bSuppressCRLF);
    type(QStringLiteral("AT[$0D0A]"));
    // iColInLines counts each received byte, also the CR and LF that the views leave out. So 4
    // means the whole echo is in, although the row shows just "AT". The short spin after it lets
    // any surplus row turn up before the comparison.
    ASSERT_TRUE(waitFor([&] { return st.iColInLines == 4; }));
    spin(50);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Out: AT[013][010]", "In: AT"}));
}

// What a read shows in the views, as the receive rules hand it on.
TEST_F(SerialWindowSendTest, ReadsOfControlBytesShowAsTheViewsRenderThem)
{
    // Waits on the byte counter, not on the views, so it also works for reads that show nothing: a
    // suppressed CR LF still adds 2.
    auto receive = [&](const QByteArray& bytes) {
        const std::int64_t before = st.iColInLines;
        pty.send(bytes);
        return waitFor([&] { return st.iColInLines == before + bytes.size(); });
    };
    ASSERT_TRUE(st.bSuppressCRLF);
    ASSERT_TRUE(receive("\r\n"));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(columns().empty());
    EXPECT_EQ(st.iRowInLines, 1) << "the read was handed on";

    // Control bytes show as three decimal digits in brackets. The column line bears the number 2,
    // which matches the two suppressed bytes before it: they are counted though not shown.
    ASSERT_TRUE(receive("\x06"));
    EXPECT_EQ(rows(), std::vector<std::string>{"In: [006]"});
    EXPECT_EQ(columns(), std::vector<std::string>{"[0002]\t\t \t[006]"});

    // Turns the suppression off. CR and LF now get a column line each, so with the one for byte 6
    // there are three.
    w->SuppressCRLF1Click();
    ASSERT_FALSE(st.bSuppressCRLF);
    ASSERT_TRUE(receive("\r\n"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"In: [006]", "In: [013][010]"}));
    EXPECT_EQ(columns().size(), 3u);
}

TEST_F(SerialWindowTest, TheLoopbackPortEchoesWhatIsSent)
{
    const QString loop = ui->serialCtl->loopback().devicePath();
    ASSERT_FALSE(loop.isEmpty());
    EXPECT_EQ(doubleClick(loop), 1);
    ASSERT_TRUE(connected());
    EXPECT_EQ(w->statusText(), QStringLiteral("Loopback (virtual) @ 9600 bps"));
    st.bReadCR = true;
    type(QStringLiteral("AT[$0D0A]"));
    EXPECT_TRUE(waitFor([&] { return st.sRec == u"\n"; })) << "the echo of AT CR LF, kept after its CR";
}

TEST_F(SerialWindowTest, TheLoopbackPortIsCalledByItsNameAndKeepsItsSettingsUnderOneKey)
{
    QString title;
    ASSERT_EQ(doubleClick(ui->serialCtl->loopback().devicePath(),
                          [&](PortSettingsDialog* d) {
                              title = d->windowTitle();
                              d->cbBaudRate->setEditText(QStringLiteral("57600"));
                              d->buttons->button(QDialogButtonBox::Ok)->click();
                          }),
              1);
    EXPECT_EQ(title, QStringLiteral("Loopback (virtual) Properties"));
    EXPECT_EQ(w->statusText(), QStringLiteral("Loopback (virtual) @ 57600 bps"));
    {
        QSettings ini(PortConfigStore::defaultFileName(), QSettings::IniFormat);
        EXPECT_EQ(ini.childGroups(), QStringList{QStringLiteral("loopback")}) << "no group named after its pseudo-terminal";
    }

    // The next run's loopback port (another pseudo-terminal) offers them.
    ui.reset();
    w.reset();
    w = std::make_unique<TFTarvel>(st);
    ui = std::make_unique<WindowControls>(*w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    PortSettings offered{};
    ASSERT_EQ(doubleClick(ui->serialCtl->loopback().devicePath(),
                          [&](PortSettingsDialog* d) {
                              offered = d->settings();
                              d->reject();
                          }),
              1);
    EXPECT_EQ(offered.baudRate, 57600u);
    QSettings ini(PortConfigStore::defaultFileName(), QSettings::IniFormat);
    // Still one group after a second run, so the settings do not pile up run by run under changing
    // pseudo-terminal names.
    EXPECT_EQ(ini.childGroups().size(), 1);
}

TEST_F(SerialWindowTest, AStoredSpeedTheLineCannotTakeOpensTheDialogOnTheDefault)
{
    PtyPair pty;
    addDevice(pty.path());
    PortConfigStore store;
    // A complete valid entry is written first and then its speed alone is replaced, so the speed
    // is the one thing wrong with it. 3000000000 fits an unsigned 32-bit number, but is above
    // 2147483647, the largest signed one.
    ASSERT_EQ(store.write(pty.path(), cDefaultPortSettings), 0);
    {
        // The inner scope matters: QSettings writes its changes to the file when it is destroyed,
        // which must happen before the window reads the entry.
        QSettings ini(store.fileName(), QSettings::IniFormat);
        ini.setValue(PortConfigStore::groupName(pty.path()) + QStringLiteral("/baudRate"), QStringLiteral("3000000000"));
    }
    PortSettings shown{};
    bool okEnabled = false;
    ASSERT_EQ(doubleClick(pty.path(),
                          [&](PortSettingsDialog* d) {
                              shown = d->settings();
                              okEnabled = d->buttons->button(QDialogButtonBox::Ok)->isEnabled();
                              d->buttons->button(QDialogButtonBox::Ok)->click();
                          }),
              1);
    EXPECT_EQ(shown, cDefaultPortSettings);
    EXPECT_TRUE(okEnabled);
    EXPECT_TRUE(connected());
}

TEST_F(SerialWindowSendTest, WhileTheWriteQueueIsFullSendsWaitAndTheLineStays)
{
    const qint64 accepted = fillWriteQueue();
    const std::size_t rowsBefore = rows().size();

    // Enter: nothing sent, no line break, so the same Enter can go again.
    type(QStringLiteral("AT"));
    EXPECT_EQ(ui->meInput->toPlainText(), QStringLiteral("AT"));
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral("Held back: "))) << w->statusText().toStdString();
    // Send: the caret stays on the line it would have sent.
    ui->meInput->setPlainText(QStringLiteral("A\nB"));
    ui->meInput->moveCursor(QTextCursor::Start);
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_EQ(ui->meInput->textCursor().blockNumber(), 0);
    EXPECT_EQ(rows().size(), rowsBefore);

    // The far end takes everything: the connection shows again and the line goes.
    EXPECT_EQ(pty.receive(accepted, 20000).size(), accepted);
    ASSERT_TRUE(waitFor([&] { return w->statusText() == pty.path() + QStringLiteral(" @ 9600 bps"); }));
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_EQ(pty.receive(1), QByteArray("A"));
    EXPECT_EQ(ui->meInput->textCursor().blockNumber(), 1);
    EXPECT_EQ(rows().back(), "Out: A");
}

// Connecting, receiving, sending, losing a device, reconnecting, Disconnect
// and closing the window print nothing on standard error; a window closed
// while bytes still wait to go out says there how many were never sent.
TEST_F(SerialWindowTest, NormalUseWritesNothingOnStandardErrorAndExitCountsWhatNeverWent)
{
    // The capture starts after SetUp, so output from building the window is not part of it, and
    // ends before TearDown.
    StderrCapture err;
    PtyPair a;
    addDevice(a.path());
    ASSERT_EQ(doubleClick(a.path()), 1);
    ASSERT_TRUE(connected());
    a.send("hello");
    ASSERT_TRUE(waitFor([&] { return st.iColInLines == 5; }));
    type(QStringLiteral("AT"));
    EXPECT_EQ(a.receive(2), QByteArray("AT"));
    a.closeSlave();
    a.closeMaster();
    ASSERT_TRUE(waitFor([&] { return !connected(); }));
    ASSERT_TRUE(waitClosed());

    PtyPair b;
    addDevice(b.path());
    ASSERT_EQ(doubleClick(b.path()), 1);
    // Opened again while connected: the window has to close the device and open it anew, and
    // neither step may leave a message.
    ASSERT_EQ(doubleClick(b.path()), 1) << "the same device again";
    QTest::mouseClick(ui->btnDisc, Qt::LeftButton);
    ASSERT_TRUE(waitClosed());
    ASSERT_EQ(doubleClick(b.path()), 1);
    ASSERT_TRUE(connected());
    EXPECT_TRUE(err.lines().isEmpty()) << err.lines().join(u'\n').toStdString();

    fillWriteQueue();
    // Read before closing, as the device's queue is gone afterwards. It can be less than what
    // fillWriteQueue() got accepted, because the system's own buffer for the pseudo-terminal takes
    // some of the bytes.
    const qint64 queued = connection().device()->bytesToWrite();
    w->close();
    // The message is written in the course of closing, so it is looked for after the port has
    // closed. As the capture keeps everything, the list with this one line also shows that nothing
    // else was printed.
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(err.lines(), QStringList{QStringLiteral("tarvel: %1 bytes for %2 were never sent").arg(queued).arg(b.path())});
}

// ---- the list and the views while a port is connected ----

TEST_F(SerialWindowSendTest, RefreshWhileConnectedKeepsTheConnectionAndTheTraffic)
{
    const QString status = w->statusText();
    pty.send("before");
    ASSERT_TRUE(waitFor([&] { return st.iColInLines == 6; }));
    type(QStringLiteral("AT"));
    ASSERT_EQ(pty.receive(2), QByteArray("AT"));
    const std::vector<std::string> rowsBefore = rows();
    const std::vector<std::string> columnsBefore = columns();
    ASSERT_EQ(rowsBefore, (std::vector<std::string>{"In: before", "Out: AT"}));

    QTest::mouseClick(ui->btnRefresh, Qt::LeftButton);
    EXPECT_TRUE(connected());
    EXPECT_EQ(w->statusText(), status);
    // The test's own attempt to open the device must fail, which shows that the connection still
    // holds it and not just that the buttons look right.
    EXPECT_FALSE(deviceIsFree(pty.path()));
    EXPECT_GE(rowOf(pty.path()), 0);
    EXPECT_EQ(rows(), rowsBefore);
    EXPECT_EQ(columns(), columnsBefore);
    EXPECT_EQ(ui->reRowData->lineCount(), 2u);

    // Receiving and sending go on where they were.
    pty.send("after");
    // The counter goes on from the 6 bytes of "before": 6 + 5 for "after" is 11. A refresh that
    // reset it would make this wait fail.
    ASSERT_TRUE(waitFor([&] { return st.iColInLines == 11; }));
    type(QStringLiteral("B"));
    EXPECT_EQ(pty.receive(1), QByteArray("B"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"In: before", "Out: AT", "In: after", "Out: B"}));
}

TEST_F(SerialWindowSendTest, ClearWhileReadingUntilCRKeepsTheCollectedBytesForTheNextChunk)
{
    ui->ReaduntilCR1->trigger();
    ASSERT_TRUE(st.bReadCR);
    pty.send("AB");
    // Without a CR the two bytes stay in sRec and no row appears. Clear empties the views but must
    // leave them there, or the start of the next line would be lost.
    ASSERT_TRUE(waitFor([&] { return st.sRec == u"AB"; }));
    EXPECT_TRUE(rows().empty());

    ui->Clear1->trigger();
    EXPECT_EQ(st.sRec, u"AB");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(ui->reColData->lineCount(), 0u);

    // The CR completes "AB" + "C", which is handed on as one read and gives one row. "D" comes
    // after it and starts the next collection.
    pty.send("C\rD");
    ASSERT_TRUE(waitFor([&] { return st.iRowInLines == 1; }));
    EXPECT_EQ(rows(), std::vector<std::string>{"In: ABC"});
    EXPECT_EQ(columns().size(), 3u); // A, B, C; the CR is suppressed
    EXPECT_EQ(st.sRec, u"D");
}

// A pseudo-terminal has no control lines: connected, the indicators are there,
// all greyed with the reason as their tooltip, the status bar's commands are
// disabled, nothing is reported, and nothing runs for them while idle.
TEST_F(SerialWindowTest, APseudoTerminalShowsItsLinesGreyedSaysNothingAndCostsNoCpu)
{
    PtyPair pty;
    ASSERT_TRUE(addDevice(pty.path()).isEmpty());
    auto* row = child<QStatusBar>(*w, "StatusBar2");
    auto* strip = child<LineIndicators>(*w, "lineIndicators");
    auto* menu = child<QMenu>(*w, "PopupMenu3");
    EXPECT_FALSE(row->isVisible()) << "no device open: the window as it always was";
    ASSERT_EQ(doubleClick(pty.path()), 1);
    ASSERT_TRUE(connected());
    const QString connectedText = w->statusText();

    ASSERT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->parentWidget(), row);
    const QString reason = QStringLiteral("not supported by this device");
    // Runs over the cells and any widgets nested in them, so the reason shows wherever the pointer
    // rests on the strip.
    for (QWidget* cell : strip->findChildren<QWidget*>()) {
        EXPECT_EQ(cell->toolTip(), reason) << cell->objectName().toStdString();
    }
    EXPECT_EQ(strip->findChildren<LineButton*>().size() + strip->findChildren<LineLamp*>().size(), 7);
    for (LineButton* b : strip->findChildren<LineButton*>()) {
        EXPECT_EQ(b->look(), CellLook::Greyed);
        EXPECT_FALSE(b->isEnabled());
    }
    for (LineLamp* l : strip->findChildren<LineLamp*>())
        EXPECT_EQ(l->look(), CellLook::Greyed);
    for (const char* name : {"SetDtr1", "SetRts1", "SendBreak1", "ErrorsSeen1"})
        EXPECT_FALSE(child<QAction>(*w, name)->isEnabled()) << name;
    EXPECT_TRUE(menu->actions().contains(child<QAction>(*w, "SendBreak1")));

    // The bar's popup menu opens on either part of it.
    for (QStatusBar* bar : {ui->StatusBar1, row}) {
        emit bar->customContextMenuRequested(QPoint(5, 5));
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000)) << bar->objectName().toStdString();
        menu->hide();
    }

    const double cpu0 = processCpuSeconds();
    // Idles for longer than one refresh interval of the modem lines, so that a timer still running
    // for them would have fired at least once within the measured time.
    idle(QtSerialDevice::cModemRefreshMs + 300);
    EXPECT_LT(processCpuSeconds() - cpu0, 0.05) << "CPU seconds used while idle";
    EXPECT_EQ(w->statusText(), connectedText) << "nothing said of the lines";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Hiding the row does not wait for the device to be released: it is checked straight after the
    // handler returns.
    w->btnDiscClick();
    EXPECT_FALSE(row->isVisible());
}

// The Preferences' options for the lines reach the connection at once and
// at start.
TEST_F(SerialWindowTest, TheLineOptionsOfPreferencesReachTheConnection)
{
    auto* options = child<OptionsStore>(*w, "options");
    EXPECT_EQ(connection().controlLines().options(), LineOptions{}) << "assert, 250 ms";
    ProgramOptions o = options->options();
    o.linesOnOpen = 1;
    o.breakMs = 40;
    // One call has two effects: the open connection takes the values at once, and they are saved
    // for later windows. The number 1 in the options comes out as OpenLines::LeaveLow in the
    // connection.
    options->setOptions(o);
    EXPECT_EQ(connection().controlLines().options().onOpen, OpenLines::LeaveLow);
    EXPECT_EQ(connection().controlLines().options().breakMs, 40);

    // A window started with them written has them too.
    ui.reset();
    w.reset();
    // A fresh state, declared before the window that uses it so that it outlives it. The values
    // can then come from the saved options alone. From here on w and ui are null, which TearDown's
    // resets allow.
    MonitorState again;
    TFTarvel next(again);
    const ControlLines& lines = child<SerialController>(next, "serialCtl")->connection().controlLines();
    EXPECT_EQ(lines.options().onOpen, OpenLines::LeaveLow);
    EXPECT_EQ(lines.options().breakMs, 40);
}
