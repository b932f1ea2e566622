// The connection over QSerialPort against real pseudo-terminals: connecting,
// the settings and the default store, receiving, writing, device loss, and
// closing without waiting (with a device of the test's own whose release
// takes seconds).
#include "serial/port_connection.h"
#include "serial/qt_serial_device.h"
#include "serial/tty_settings.h"

#include "pty_pair.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <utility>
#include <sys/file.h>
#include <thread>

using namespace tarvel;
using namespace tarvel::test;

namespace {

struct Line {
    ByteText text;
    bool bIn;
};

ByteText bt(const QByteArray& b) { return bytesToText(b); }

// Bytes whose value depends on their position, so that a lost, doubled or
// reordered piece shows.
QByteArray pattern(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

// A device whose release takes `delayMs`, as a kernel close does while flow
// control holds unsent output: the real device underneath stays open (and
// locked) while a thread of its own blocks for that long; then it is closed
// for real and its release is passed on. Every call it gets is logged.
class SlowClosingDevice final : public SerialDevice {
public:
    SlowClosingDevice(int delayMs, std::vector<std::string>& log, int id) : delay(delayMs), events(log), name(std::to_string(id))
    {
        connect(&inner, &SerialDevice::readyRead, this, [this] {
            if (!shutting)
                emit readyRead();
        });
        connect(&inner, &SerialDevice::lost, this, [this](const QString& why) {
            if (!shutting)
                emit lost(why);
        });
        connect(&inner, &SerialDevice::closed, this, [this] {
            events.push_back("released " + name);
            shutting = false;
            emit closed();
        });
    }
    ~SlowClosingDevice() override
    {
        if (waiter.joinable())
            waiter.join();
    }

    bool open(const QString& path) override
    {
        events.push_back("open " + name);
        return !shutting && inner.open(path);
    }
    qint64 close() override
    {
        if (!inner.isOpen() || shutting)
            return 0;
        events.push_back("close " + name);
        shutting = true;
        const qint64 unsent = inner.bytesToWrite();
        waiter = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            QMetaObject::invokeMethod(this, [this] { inner.close(); }, Qt::QueuedConnection);
        });
        return unsent;
    }
    bool isOpen() const override { return inner.isOpen() && !shutting; }
    bool isClosing() const override { return shutting; }
    int handle() const override { return isOpen() ? inner.handle() : -1; }
    QString errorText() const override { return inner.errorText(); }
    bool applySettings(const PortSettings& s) override { return isOpen() && inner.applySettings(s); }
    bool readSettings(PortSettings& s) const override { return isOpen() && inner.readSettings(s); }
    qint64 read(char* data, qint64 maxSize) override { return isOpen() ? inner.read(data, maxSize) : -1; }
    bool write(const QByteArray& data) override { return isOpen() && inner.write(data); }
    qint64 bytesToWrite() const override { return inner.bytesToWrite(); }

private:
    QtSerialDevice inner;
    int delay;
    std::vector<std::string>& events;
    std::string name;
    bool shutting = false;
    std::thread waiter;
};

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest()
        : store(dir.filePath(QStringLiteral("tarvel/ports.ini"))),
          conn(st, store, [this](const QString&) { return makeDevice(); }, hooks())
    {
    }

    // Real devices, or slowly closing ones while `closeDelayMs` is set.
    std::unique_ptr<SerialDevice> makeDevice()
    {
        ++made;
        if (closeDelayMs > 0)
            return std::make_unique<SlowClosingDevice>(closeDelayMs, events, made);
        return std::make_unique<QtSerialDevice>();
    }

    ConnectionHooks hooks()
    {
        ConnectionHooks h;
        h.addALine = [this](const ByteText& s, bool bIn, const TransferTime& taken) {
            lines.push_back({s, bIn});
            times.push_back(taken);
            if (whileTakingIn)
                std::exchange(whileTakingIn, nullptr)();
            // A view that is slow to take traffic in.
            if (sinkDelayUs > 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(sinkDelayUs);
                while (std::chrono::steady_clock::now() < until) {
                }
            }
        };
        h.clearViews = [this] { ++clears; };
        h.setStatusText = [this](const QString& t) { status = t; };
        h.setPortButtonsEnabled = [this](bool on) { buttons = on; };
        h.showMessage = [this](const QString& t) {
            messages.push_back(t);
            if (whileMessageShown)
                whileMessageShown();
        };
        h.editSettings = [this](const QString& path, const PortSettings& s) {
            dialogs.push_back({path, s});
            return answer ? answer(s) : std::optional<PortSettings>(s);
        };
        return h;
    }

    // The incoming bytes handed on so far, as one text.
    ByteText incoming() const
    {
        ByteText all;
        for (const Line& l : lines)
            if (l.bIn)
                all += l.text;
        return all;
    }
    std::vector<ByteText> incomingChunks() const
    {
        std::vector<ByteText> c;
        for (const Line& l : lines)
            if (l.bIn)
                c.push_back(l.text);
        return c;
    }
    bool waitIncoming(std::size_t size) { return waitFor([&] { return incoming().size() >= size; }); }
    bool waitClosed() { return waitFor([&] { return conn.state() == PortConnection::State::Closed; }); }
    std::size_t outgoingCount() const
    {
        return std::size_t(std::count_if(lines.begin(), lines.end(), [](const Line& l) { return !l.bIn; }));
    }

    // Sends lines of 64 KiB while the far end reads nothing, until a send is
    // held back; returns how many bytes were accepted.
    qint64 fillWriteQueue()
    {
        const ByteText line(64 * 1024, u'q');
        qint64 accepted = 0;
        for (int i = 0; i < 200 && conn.writeData(line); ++i)
            accepted += qint64(line.size());
        return accepted;
    }
    // Whether another program could take the device now.
    static bool deviceIsFree(const QString& path)
    {
        QSerialPort other;
        other.setPortName(path);
        const bool ok = other.open(QIODevice::ReadWrite);
        other.close();
        return ok;
    }

    QTemporaryDir dir;
    MonitorState st;
    PortConfigStore store;
    std::vector<Line> lines;
    std::vector<TransferTime> times; // of `lines`
    std::function<void()> whileTakingIn; // runs once, inside the next transfer handed on
    int clears = 0;
    QString status;
    std::optional<bool> buttons;
    std::vector<QString> messages;
    struct Shown {
        QString path;
        PortSettings settings;
    };
    std::vector<Shown> dialogs;
    // What the dialog answers, given what it shows; unset: OK unchanged.
    std::function<std::optional<PortSettings>(const PortSettings&)> answer;
    // What happens while a message is up (a message box runs the event loop).
    std::function<void()> whileMessageShown;
    int closeDelayMs = 0;
    int sinkDelayUs = 0;
    int made = 0;
    std::vector<std::string> events; // of the slowly closing devices
    PortConnection conn;
};

const PortSettings c8N1{9600, 8, Parity::None, StopBits::One, FlowControl::None};

} // namespace

TEST_F(ConnectionTest, ConnectShowsTheSpeedReadBackAndEnablesTheButtons)
{
    PtyPair pty;
    st.iTotLines = st.iColInLines = st.iColOutLines = st.iRowInLines = st.iRowOutLines = 7;
    conn.selectPort(pty.path());

    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 9600 bps"));
    EXPECT_EQ(buttons, true);
    EXPECT_GT(st.myFile, 0);
    EXPECT_FALSE(st.bClose);
    EXPECT_EQ(st.sPort, pty.path());
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(st.iTotLines + st.iColInLines + st.iColOutLines + st.iRowInLines + st.iRowOutLines, 0);
    EXPECT_FALSE(deviceIsFree(pty.path()));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ConnectionTest, AReceivedTransferHasTheTimeThePortThreadTookItsBytesAt)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    auto* dev = dynamic_cast<QtSerialDevice*>(conn.device());
    ASSERT_NE(dev, nullptr);
    // While the window thread hands on the first transfer, the next bytes
    // come and the port thread takes them; the window gets to them later.
    TransferTime tookSecond;
    whileTakingIn = [&] {
        pty.send("b");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (dev->bytesReceived() < 2 && std::chrono::steady_clock::now() < deadline) {
        }
        tookSecond = transferTimeNow();
    };
    pty.send("a");
    ASSERT_TRUE(waitIncoming(2));
    ASSERT_EQ(incomingChunks(), (std::vector<ByteText>{u"a", u"b"}));
    const TransferTime handedOn = transferTimeNow();
    EXPECT_LE(times[0].steadyUs, times[1].steadyUs);
    EXPECT_LE(times[1].steadyUs, tookSecond.steadyUs) << "stamped when taken, not when handed on";
    EXPECT_LT(tookSecond.steadyUs, handedOn.steadyUs);

    // A line sent has the time it was written.
    const TransferTime beforeSend = transferTimeNow();
    ASSERT_TRUE(conn.writeData(u"out"));
    EXPECT_GE(times.back().steadyUs, beforeSend.steadyUs);
    EXPECT_LE(times.back().steadyUs, transferTimeNow().steadyUs);
}

TEST_F(ConnectionTest, FirstUseAppliesAndStores9600_8N1AndTheDialogOpensOnIt)
{
    PtyPair pty;
    bool portRanDefaultDuringDialog = false;
    answer = [&](const PortSettings& s) -> std::optional<PortSettings> {
        PortSettings now;
        portRanDefaultDuringDialog = conn.device()->readSettings(now) && now.baudRate == 9600;
        return s;
    };
    conn.selectPort(pty.path());
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].path, pty.path());
    EXPECT_EQ(dialogs[0].settings, c8N1);
    EXPECT_TRUE(portRanDefaultDuringDialog);
    EXPECT_EQ(store.read(pty.path()), c8N1);
}

TEST_F(ConnectionTest, OkAppliesEverySettingFlowControlIncludedAndStoresIt)
{
    PtyPair pty;
    const PortSettings chosen{115200, 8, Parity::None, StopBits::Two, FlowControl::RtsCts};
    answer = [&](const PortSettings&) { return std::optional<PortSettings>(chosen); };
    conn.selectPort(pty.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 115200 bps"));
    PortSettings running;
    ASSERT_TRUE(readTtySettings(st.myFile, running));
    EXPECT_EQ(running, chosen);
    EXPECT_EQ(st.myDCB, chosen);
    EXPECT_EQ(store.read(pty.path()), chosen);

    // The next connection offers the stored values.
    answer = nullptr;
    conn.selectPort(pty.path());
    ASSERT_TRUE(waitFor([&] { return dialogs.size() == 2; }));
    EXPECT_EQ(dialogs[1].settings, chosen);
}

TEST_F(ConnectionTest, CancelAppliesAndStoresNothing)
{
    PtyPair pty;
    const PortSettings stored{19200, 8, Parity::None, StopBits::One, FlowControl::None};
    ASSERT_EQ(store.write(pty.path(), stored), 0);
    answer = [](const PortSettings&) { return std::optional<PortSettings>(); };
    conn.selectPort(pty.path());
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].settings, stored);
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    // The port keeps what it had on opening.
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 9600 bps"));
    EXPECT_EQ(store.read(pty.path()), stored);
}

TEST_F(ConnectionTest, CancelOnFirstUseKeepsOnlyTheDefault)
{
    PtyPair pty;
    answer = [](const PortSettings&) { return std::optional<PortSettings>(); };
    conn.selectPort(pty.path());
    EXPECT_EQ(store.read(pty.path()), c8N1);
    EXPECT_EQ(conn.state(), PortConnection::State::Open);
}

TEST_F(ConnectionTest, AStoreThatCannotBeWrittenIsReportedAndTheConnectionGoesOn)
{
    ASSERT_TRUE(QDir().mkpath(store.fileName())); // a folder where the file should be
    PtyPair pty;
    conn.selectPort(pty.path());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("In 1"));
    EXPECT_EQ(conn.state(), PortConnection::State::Open);
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 9600 bps"));
}

TEST_F(ConnectionTest, DisconnectClosesTheDevice)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    conn.disconnectPort();
    // Off at once; " not connected " once the device is released.
    EXPECT_EQ(conn.state(), PortConnection::State::Closing);
    EXPECT_EQ(status, QStringLiteral(" closing ") + pty.path() + QStringLiteral("... "));
    EXPECT_EQ(buttons, false);
    EXPECT_EQ(st.myFile, 0);
    EXPECT_TRUE(st.bClose);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(status, QStringLiteral(" not connected "));
    EXPECT_TRUE(deviceIsFree(pty.path()));

    // Also when nothing is open.
    status.clear();
    buttons = true;
    conn.disconnectPort();
    EXPECT_EQ(status, QStringLiteral(" not connected "));
    EXPECT_EQ(buttons, false);
}

TEST_F(ConnectionTest, ReconnectingTheSameDeviceOpensItAgainWithTheDialog)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    conn.selectPort(pty.path());
    // Opened again once the first opening has let go of it.
    ASSERT_TRUE(waitFor([&] { return conn.state() == PortConnection::State::Open; }));
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(clears, 2);
    pty.send("x");
    ASSERT_TRUE(waitIncoming(1));
    EXPECT_EQ(incoming(), u"x");
}

TEST_F(ConnectionTest, ASecondConnectionReplacesTheFirst)
{
    PtyPair a, b;
    conn.selectPort(a.path());
    conn.selectPort(b.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    EXPECT_EQ(status, b.path() + QStringLiteral(" @ 9600 bps"));
    EXPECT_TRUE(waitFor([&] { return deviceIsFree(a.path()); }));
    a.send("from a");
    b.send("from b");
    ASSERT_TRUE(waitIncoming(6));
    spin(50);
    EXPECT_EQ(incoming(), u"from b");
}

TEST_F(ConnectionTest, AFailedOpenAfterASuccessfulOneLeavesNothingConnected)
{
    PtyPair a;
    conn.selectPort(a.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    st.iRowInLines = 3;
    const QString missing = dir.filePath(QStringLiteral("ttyMissing0"));
    conn.selectPort(missing);

    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_EQ(dialogs.size(), 1u) << "no dialog for a device that can't be opened";
    EXPECT_EQ(status, QStringLiteral(" not connected ") + missing + QStringLiteral(": No such file or directory"));
    EXPECT_EQ(buttons, false);
    EXPECT_EQ(st.myFile, 0);
    EXPECT_TRUE(st.bClose);
    EXPECT_EQ(clears, 2);
    EXPECT_EQ(st.iRowInLines, 0);
    EXPECT_TRUE(waitFor([&] { return deviceIsFree(a.path()); }));
}

// Held by a program that takes a lock file, and by one that takes an
// exclusive flock instead (as picocom and tio do).
TEST_F(ConnectionTest, ADeviceHeldByAnotherProgramIsReportedBusyWithoutADialog)
{
    struct Holder {
        const char* name;
        std::function<std::function<void()>(const QString& path)> hold; // gives the release
    };
    const Holder holders[] = {
        {"lock file",
         [](const QString& path) {
             auto other = std::make_shared<QSerialPort>();
             other->setPortName(path);
             EXPECT_TRUE(other->open(QIODevice::ReadWrite));
             return std::function<void()>([other] { other->close(); });
         }},
        {"flock",
         [](const QString& path) {
             const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
             EXPECT_GE(fd, 0) << std::strerror(errno);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
             return std::function<void()>([fd] { ::close(fd); });
         }},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.name);
        PtyPair pty;
        const std::function<void()> release = h.hold(pty.path());
        dialogs.clear();
        conn.selectPort(pty.path());
        EXPECT_EQ(conn.state(), PortConnection::State::Closed);
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path()
                              + QStringLiteral(": in use: busy or locked by another program"));
        release();
        conn.selectPort(pty.path());
        EXPECT_EQ(conn.state(), PortConnection::State::Open) << "free again once released";
        conn.disconnectPort();
        ASSERT_TRUE(waitClosed());
    }
}

TEST_F(ConnectionTest, BytesArrivingWhileTheDialogIsUpAreReceivedAndKept)
{
    PtyPair pty;
    answer = [&](const PortSettings& s) {
        pty.send("early");
        waitFor([&] { return incoming().size() >= 5; });
        return std::optional<PortSettings>(s);
    };
    conn.selectPort(pty.path());
    EXPECT_EQ(incoming(), u"early");
    EXPECT_EQ(clears, 1);
}

// ---- receiving ----

TEST_F(ConnectionTest, EveryReadThatDeliversBytesIsHandedOn)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    const QByteArray reads[] = {"\r\n", "\x06", " A\n", QByteArray("\0", 1)};
    std::size_t total = 0;
    for (const QByteArray& r : reads) {
        pty.send(r);
        total += std::size_t(r.size());
        ASSERT_TRUE(waitIncoming(total));
    }
    const std::vector<ByteText> want = {u"\r\n", u"\x06", u" A\n", ByteText(1, u'\0')};
    EXPECT_EQ(incomingChunks(), want);
}

TEST_F(ConnectionTest, AllByteValuesArriveIntact)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    pty.send(all);
    ASSERT_TRUE(waitIncoming(256));
    EXPECT_EQ(incoming(), bt(all));
}

TEST_F(ConnectionTest, ABurstIsTakenInReadsOfAtMost256Bytes)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    QByteArray burst(3000, Qt::Uninitialized);
    for (int i = 0; i < burst.size(); ++i)
        burst[i] = char('a' + i % 26);
    pty.send(burst);
    ASSERT_TRUE(waitIncoming(3000));
    const auto chunks = incomingChunks();
    EXPECT_GE(chunks.size(), 12u);
    for (const ByteText& c : chunks)
        EXPECT_LE(c.size(), 256u);
    EXPECT_EQ(incoming(), bt(burst));
}

// A backlog that takes the views far longer than one slice: one notification
// takes a part and returns to the event loop, the rest follows from there,
// nothing lost or out of order.
TEST_F(ConnectionTest, ANotificationTakesABoundedSliceAndTheRestFollowsInOrder)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    // Into the device's buffer while this thread runs no events.
    const QByteArray data = pattern(512 * 1024);
    qsizetype sent = 0;
    QElapsedTimer t;
    t.start();
    while (sent < data.size() && t.elapsed() < 10000) {
        const ssize_t n = ::write(pty.master(), data.constData() + sent, std::size_t(data.size() - sent));
        if (n > 0)
            sent += n;
        else
            std::this_thread::yield();
    }
    ASSERT_EQ(sent, data.size());
    // 2048 reads of 256 bytes at 20 us each: far more than a slice.
    sinkDelayUs = 20;
    std::size_t takenWhenTheLoopRan = 0;
    QTimer::singleShot(0, [&] { takenWhenTheLoopRan = incoming().size(); });
    conn.receiveData();
    const std::size_t firstSlice = incoming().size();
    EXPECT_GT(firstSlice, 0u);
    EXPECT_LT(firstSlice, std::size_t(data.size()));
    ASSERT_TRUE(waitFor([&] { return incoming().size() >= std::size_t(data.size()); }, 20000));
    EXPECT_GT(takenWhenTheLoopRan, 0u);
    EXPECT_LT(takenWhenTheLoopRan, std::size_t(data.size())) << "the event loop ran before the backlog was taken";
    EXPECT_TRUE(incoming() == bt(data)) << "received bytes differ from those sent";
}

TEST_F(ConnectionTest, ReadUntilCrKeepsTheRestThroughDisconnectAndReconnect)
{
    PtyPair a, b;
    st.bReadCR = true;
    conn.selectPort(a.path());
    a.send("AB\r\nCD");
    ASSERT_TRUE(waitIncoming(3));
    ASSERT_TRUE(waitFor([&] { return st.sRec.size() == 3; }));
    EXPECT_EQ(incomingChunks(), std::vector<ByteText>{u"AB\r"});
    conn.disconnectPort();
    EXPECT_EQ(st.sRec, u"\nCD");
    conn.selectPort(b.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    EXPECT_EQ(st.sRec, u"\nCD");
    b.send("E\r");
    ASSERT_TRUE(waitIncoming(8));
    EXPECT_EQ(incomingChunks(), (std::vector<ByteText>{u"AB\r", u"\nCDE\r"}));

    // Switched off while bytes are pending: they lead the next read.
    b.send("FG");
    ASSERT_TRUE(waitFor([&] { return st.sRec == u"FG"; }));
    st.bReadCR = false;
    b.send("H");
    ASSERT_TRUE(waitIncoming(11));
    EXPECT_EQ(incomingChunks().back(), u"FGH");
}

// ---- device loss ----

TEST_F(ConnectionTest, ALostDeviceIsClosedOnceAndThenCostsNoCpu)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    QSignalSpy lost(&conn, &PortConnection::deviceLost);
    pty.closeSlave();
    pty.closeMaster();
    ASSERT_TRUE(waitFor([&] { return conn.state() == PortConnection::State::Closed; }));
    // A pseudo-terminal's node goes with its far end; a hung-up line that
    // stays would read "the device hung up".
    EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path() + QStringLiteral(": connection lost, the device was removed"));
    EXPECT_EQ(buttons, false);
    EXPECT_EQ(st.myFile, 0);
    EXPECT_TRUE(st.bClose);

    const double cpu0 = processCpuSeconds();
    idle(500);
    const double cpu = processCpuSeconds() - cpu0;
    EXPECT_LT(cpu, 0.05) << "CPU seconds used while idle after the loss";
    EXPECT_EQ(lost.count(), 1);
}

// The far end goes away while the settings dialog is up, or while the message
// that the store could not be written is (both run the event loop, so the loss
// is noticed then): the loss is reported as for an open port, and neither OK,
// Cancel nor the message's end touches the device that is gone.
TEST_F(ConnectionTest, ADeviceLostWhileTheSettingsDialogOrAMessageIsUpIsReportedAndLeftAlone)
{
    enum class LostDuring { DialogThenOk, DialogThenCancel, StoreMessage };
    for (const LostDuring when : {LostDuring::DialogThenOk, LostDuring::DialogThenCancel, LostDuring::StoreMessage}) {
        SCOPED_TRACE(when == LostDuring::DialogThenOk       ? "dialog, OK"
                     : when == LostDuring::DialogThenCancel ? "dialog, Cancel"
                                                            : "the store's message");
        PtyPair pty;
        messages.clear();
        auto loseDevice = [&] {
            pty.closeSlave();
            pty.closeMaster();
            EXPECT_TRUE(waitFor([&] { return conn.state() == PortConnection::State::Closed; }));
        };
        answer = [&](const PortSettings& shown) -> std::optional<PortSettings> {
            if (when != LostDuring::StoreMessage)
                loseDevice();
            if (when == LostDuring::DialogThenCancel)
                return std::nullopt;
            PortSettings changed = shown;
            changed.baudRate = 19200;
            return changed;
        };
        whileMessageShown = [&] {
            if (when == LostDuring::StoreMessage)
                loseDevice();
        };
        if (when == LostDuring::StoreMessage) { // a folder where the file should be
            QFile::remove(store.fileName());
            ASSERT_TRUE(QDir().mkpath(store.fileName()));
        }
        QSignalSpy lost(&conn, &PortConnection::deviceLost);
        conn.selectPort(pty.path());
        EXPECT_EQ(conn.state(), PortConnection::State::Closed);
        EXPECT_EQ(lost.count(), 1);
        EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path() +
                              QStringLiteral(": connection lost, the device was removed"));
        EXPECT_EQ(buttons, false);
        EXPECT_EQ(st.myFile, 0);
        EXPECT_EQ(messages, when == LostDuring::StoreMessage ? std::vector<QString>{QStringLiteral("In 1")}
                                                              : std::vector<QString>{});
    }
}

TEST_F(ConnectionTest, AConnectedIdlePortCostsNoCpu)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    const double cpu0 = processCpuSeconds();
    idle(500);
    EXPECT_LT(processCpuSeconds() - cpu0, 0.05);
}

// ---- writing ----

TEST_F(ConnectionTest, WritesTheLowByteOfEveryCharacterAndShowsTheLineAsSent)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    const ByteText line(u"AT\r\n\x00\xff\u0141", 7);
    ASSERT_TRUE(conn.writeData(line));
    EXPECT_EQ(pty.receive(7), QByteArray("AT\r\n\0\xff\x41", 7));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, line);
    EXPECT_FALSE(lines[0].bIn);
    EXPECT_EQ(st.iWritten, 7u);

    // An empty line is an outgoing transfer without bytes.
    ASSERT_TRUE(conn.writeData(ByteText()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].text.empty());
    EXPECT_FALSE(lines[1].bIn);
    EXPECT_TRUE(pty.receiveFor(50).isEmpty());
}

TEST_F(ConnectionTest, ALongLineIsWrittenWholeWithoutWaiting)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    ByteText line;
    QByteArray want;
    for (int i = 0; i < 5000; ++i) {
        line += char16_t('0' + i % 10);
        want += char('0' + i % 10);
    }
    ASSERT_TRUE(conn.writeData(line));
    EXPECT_EQ(pty.receive(5000), want);

    // Far more than the kernel takes, while the far end doesn't read: the
    // write returns at once and the bytes follow once it reads.
    const QByteArray big(4 * 1024 * 1024, 'z');
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(conn.writeData(bytesToText(big)));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_GT(conn.device()->bytesToWrite(), 0);
    const QByteArray got = pty.receive(big.size(), 20000);
    EXPECT_EQ(got.size(), big.size());
}

TEST_F(ConnectionTest, AWriteWithoutAnOpenPortSendsAndShowsNothing)
{
    EXPECT_FALSE(conn.writeData(u"AT"));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(status, QStringLiteral("Nothing sent: no port is open"));
}

// ---- closing without waiting ----

// Runs the event loop until `done` holds; the longest stretch in which the
// loop did not get to a 5 ms timer goes into `worstGapMs`.
bool waitWatchingTheLoop(const std::function<bool()>& done, qint64& worstGapMs, int timeoutMs = 10000)
{
    QElapsedTimer sinceTick;
    sinceTick.start();
    worstGapMs = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGapMs = std::max(worstGapMs, sinceTick.restart());
    });
    tick.start(5);
    const bool ok = waitFor(done, timeoutMs);
    worstGapMs = std::max(worstGapMs, sinceTick.elapsed());
    return ok;
}

TEST_F(ConnectionTest, AReleaseThatTakesSecondsFreezesNothingAndTheSameDeviceWaitsForIt)
{
    closeDelayMs = 1500;
    PtyPair pty;
    conn.selectPort(pty.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);

    QElapsedTimer t;
    t.start();
    conn.disconnectPort();
    EXPECT_LT(t.elapsed(), closeDelayMs / 2) << "Disconnect waited for the release";
    EXPECT_EQ(conn.state(), PortConnection::State::Closing);
    EXPECT_EQ(buttons, false);
    EXPECT_EQ(status, QStringLiteral(" closing ") + pty.path() + QStringLiteral("... "));

    // The same device again: it waits, with no dialog yet, while the event
    // loop goes on.
    conn.selectPort(pty.path());
    EXPECT_LT(t.elapsed(), closeDelayMs / 2);
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(conn.state(), PortConnection::State::Closing);
    qint64 worstGap = 0;
    ASSERT_TRUE(waitWatchingTheLoop([&] { return conn.state() == PortConnection::State::Open; }, worstGap));
    EXPECT_LT(worstGap, closeDelayMs / 2);
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 9600 bps"));
    EXPECT_EQ(events, (std::vector<std::string>{"open 1", "close 1", "released 1", "open 2"}));
    pty.send("again");
    ASSERT_TRUE(waitIncoming(5));
}

TEST_F(ConnectionTest, AnotherDeviceOpensAtOnceWhileTheOldOneIsReleased)
{
    closeDelayMs = 1500;
    PtyPair a, b;
    conn.selectPort(a.path());
    conn.selectPort(b.path());
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{"open 1", "close 1", "open 2"}));
    ASSERT_TRUE(waitFor([&] { return events.size() == 4; }));
    EXPECT_EQ(events.back(), "released 1");
    // The old one's release changes nothing of the new connection.
    EXPECT_EQ(conn.state(), PortConnection::State::Open);
    EXPECT_EQ(status, b.path() + QStringLiteral(" @ 9600 bps"));
}

TEST_F(ConnectionTest, DisconnectDropsASelectionThatWaitsForTheRelease)
{
    closeDelayMs = 500;
    PtyPair pty;
    conn.selectPort(pty.path());
    conn.disconnectPort();
    conn.selectPort(pty.path());
    EXPECT_EQ(conn.state(), PortConnection::State::Closing);
    conn.disconnectPort();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(status, QStringLiteral(" not connected "));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"open 1", "close 1", "released 1"}));
}

TEST_F(ConnectionTest, DestroyedWhileTheReleaseIsUnderWayItWaitsAndLeavesTheDeviceFree)
{
    PtyPair pty;
    {
        std::vector<std::string> log;
        PortConnection other(st, store, [&](const QString&) { return std::make_unique<SlowClosingDevice>(300, log, 1); }, hooks());
        other.selectPort(pty.path());
        ASSERT_EQ(other.state(), PortConnection::State::Open);
        EXPECT_EQ(other.closePort(), 0);
    }
    EXPECT_TRUE(deviceIsFree(pty.path()));
}

// ---- the bounded write queue ----

TEST_F(ConnectionTest, SendsBeyondTheQueueLimitAreHeldBackAndShownOnlyOnceAccepted)
{
    PtyPair pty; // whose far end reads nothing for now
    conn.selectPort(pty.path());
    const qint64 accepted = fillWriteQueue();
    EXPECT_GE(conn.device()->bytesToWrite(), PortConnection::cWriteQueueLimit);
    EXPECT_EQ(std::int64_t(outgoingCount()) * 64 * 1024, accepted) << "a line held back is not shown as sent";
    EXPECT_TRUE(status.startsWith(QStringLiteral("Held back: "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(" bytes still wait to go out to ") + pty.path())) << status.toStdString();
    EXPECT_TRUE(conn.holdBackSend());
    // Memory stays bounded: the limit and one line at most.
    EXPECT_LT(conn.device()->bytesToWrite(), PortConnection::cWriteQueueLimit + 64 * 1024);

    // The far end reads: room again, the connection shows again, sends go.
    const QByteArray got = pty.receive(accepted, 20000);
    EXPECT_EQ(got.size(), accepted);
    ASSERT_TRUE(waitFor([&] { return status == pty.path() + QStringLiteral(" @ 9600 bps"); }));
    EXPECT_FALSE(conn.holdBackSend());
    EXPECT_TRUE(conn.writeData(u"more"));
}

// However the connection ends, the bytes still queued are counted, and they
// are exactly those that never reached the far end.
TEST_F(ConnectionTest, DisconnectLossAndExitSayHowManyQueuedBytesWereNeverSent)
{
    enum class End { Disconnect, Loss, Exit };
    for (End end : {End::Disconnect, End::Loss, End::Exit}) {
        SCOPED_TRACE(int(end));
        PtyPair pty;
        conn.selectPort(pty.path());
        ASSERT_EQ(conn.state(), PortConnection::State::Open);
        const qint64 accepted = fillWriteQueue();
        ASSERT_GT(accepted, 0);
        // The far end reads nothing, so the queue stands still.
        const qint64 queued = conn.device()->bytesToWrite();
        ASSERT_GT(queued, 0);
        const QString never = QString::number(queued) + QStringLiteral(" bytes were never sent");
        switch (end) {
        case End::Disconnect: {
            conn.disconnectPort();
            EXPECT_EQ(status, QStringLiteral(" closing ") + pty.path() + QStringLiteral(": ") + never);
            ASSERT_TRUE(waitClosed());
            EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path() + QStringLiteral(": ") + never);
            // Everything else went out.
            EXPECT_EQ(pty.receive(accepted - queued).size(), accepted - queued);
            EXPECT_TRUE(pty.receiveFor(100).isEmpty());
            break;
        }
        case End::Loss:
            pty.closeSlave();
            pty.closeMaster();
            ASSERT_TRUE(waitClosed());
            EXPECT_TRUE(status.startsWith(QStringLiteral(" not connected ") + pty.path() + QStringLiteral(": connection lost, ")))
                << status.toStdString();
            EXPECT_TRUE(status.endsWith(QStringLiteral("; ") + never)) << status.toStdString();
            break;
        case End::Exit:
            EXPECT_EQ(conn.closePort(), queued);
            ASSERT_TRUE(waitClosed());
            break;
        }
    }
}

TEST_F(ConnectionTest, NothingQueuedNothingCounted)
{
    PtyPair pty;
    conn.selectPort(pty.path());
    ASSERT_TRUE(conn.writeData(u"AT\r"));
    EXPECT_EQ(pty.receive(3), QByteArray("AT\r"));
    ASSERT_TRUE(waitFor([&] { return conn.device()->bytesToWrite() == 0; }));
    conn.disconnectPort();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(status, QStringLiteral(" not connected "));
}
