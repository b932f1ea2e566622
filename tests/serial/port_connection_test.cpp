// The connection over QSerialPort against real pseudo-terminals: connecting,
// the settings and the default store, receiving, writing, device loss.
#include "serial/port_connection.h"
#include "serial/qt_serial_device.h"
#include "serial/tty_settings.h"

#include "pty_pair.h"

#include <QDir>
#include <QEventLoop>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>
#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::test;

namespace {

struct Line {
    ByteText text;
    bool bIn;
};

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the event loop, idle, for `ms` milliseconds.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

ByteText bt(const QByteArray& b) { return bytesToText(b); }

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest()
        : store(dir.filePath(QStringLiteral("tarvel/ports.ini"))),
          conn(st, store, [](const QString&) { return std::make_unique<QtSerialDevice>(); }, hooks())
    {
    }

    ConnectionHooks hooks()
    {
        ConnectionHooks h;
        h.addALine = [this](const ByteText& s, bool bIn) { lines.push_back({s, bIn}); };
        h.clearViews = [this] { ++clears; };
        h.setStatusText = [this](const QString& t) { status = t; };
        h.setPortButtonsEnabled = [this](bool on) { buttons = on; };
        h.showMessage = [this](const QString& t) { messages.push_back(t); };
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
    ASSERT_EQ(dialogs.size(), 2u);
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
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_EQ(status, QStringLiteral(" not connected "));
    EXPECT_EQ(buttons, false);
    EXPECT_EQ(st.myFile, 0);
    EXPECT_TRUE(st.bClose);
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
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(clears, 2);
    ASSERT_EQ(conn.state(), PortConnection::State::Open);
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
    EXPECT_TRUE(deviceIsFree(a.path()));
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
    EXPECT_TRUE(deviceIsFree(a.path()));
}

TEST_F(ConnectionTest, ADeviceInUseByAnotherProgramIsReportedWithoutADialog)
{
    PtyPair pty;
    QSerialPort other;
    other.setPortName(pty.path());
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    conn.selectPort(pty.path());
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path() + QStringLiteral(": in use: busy or locked by another program"));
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
