// Ports on other machines through the connection, against a real ser2net on
// 127.0.0.1 serving a pseudo-terminal that the test holds: every byte value
// both ways, the settings arriving at the line over RFC 2217, a server that
// refuses RFC 2217, a server that goes away, and the ways a connection can't
// be made.
#include "serial/network_device.h"
#include "serial/port_connection.h"
#include "serial/reconnector.h"
#include "serial/tty_settings.h"

#include "pty_pair.h"
#include "ser2net_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarvel;
using namespace tarvel::test;

namespace {

struct Line {
    ByteText text;
    bool bIn;
};

QByteArray allByteValues(int times)
{
    QByteArray b;
    for (int t = 0; t < times; ++t)
        for (int i = 0; i < 256; ++i)
            b += char(i);
    return b;
}

class NetworkConnection : public ::testing::Test {
protected:
    NetworkConnection()
        : store(dir.filePath(QStringLiteral("tarvel/ports.ini"))),
          conn(
              st, store,
              [this](const QString&) {
                  auto d = std::make_unique<NetworkDevice>();
                  if (lookup)
                      d->setHostLookup(lookup);
                  if (connectTimeoutMs)
                      d->setConnectTimeout(connectTimeoutMs);
                  if (negotiationTimeoutMs)
                      d->setNegotiationTimeout(negotiationTimeoutMs);
                  return d;
              },
              hooks())
    {
    }

    ConnectionHooks hooks()
    {
        ConnectionHooks h;
        h.addALine = [this](const ByteText& s, bool bIn, const TransferTime&) { lines.push_back({s, bIn}); };
        h.clearViews = [] {};
        h.setStatusText = [this](const QString& t) { status = t; };
        h.setPortButtonsEnabled = [this](bool on) { buttons = on; };
        h.showMessage = [this](const QString& t) { messages.push_back(t); };
        h.editSettings = [this](const QString&, const PortSettings& s) {
            ++dialogs;
            return std::optional<PortSettings>(answer ? *answer : s);
        };
        return h;
    }

    QByteArray incoming() const
    {
        QByteArray all;
        for (const Line& l : lines)
            if (l.bIn)
                all += textToBytes(l.text);
        return all;
    }

    // Selects `address`, which must not block, and waits until the
    // connection has settled (open or not).
    void connectTo(const QString& address)
    {
        conn.selectPort(address);
        EXPECT_EQ(conn.state(), PortConnection::State::Connecting) << "connecting must not wait";
        EXPECT_TRUE(status.startsWith(QStringLiteral("Connecting to ") + address)) << status.toStdString();
        EXPECT_TRUE(waitFor([&] { return conn.state() != PortConnection::State::Connecting; }, 15000));
    }

    bool isOpen() const { return conn.state() == PortConnection::State::Open; }

    QTemporaryDir dir;
    MonitorState st;
    PortConfigStore store;
    std::vector<Line> lines;
    QString status;
    std::optional<bool> buttons;
    std::vector<QString> messages;
    int dialogs = 0;
    std::optional<PortSettings> answer; // what the settings dialog confirms; unset: as shown
    NetworkDevice::HostLookup lookup;
    int connectTimeoutMs = 0;
    int negotiationTimeoutMs = 0;
    PortConnection conn;
};

struct Served {
    const char* name;
    const char* accepter; // ser2net's accepter kind
    const char* scheme;   // our address scheme
};
void PrintTo(const Served& s, std::ostream* os) { *os << s.name; }

class ServedPort : public NetworkConnection, public ::testing::WithParamInterface<Served> {
protected:
    void SetUp() override
    {
        server = std::make_unique<Ser2Net>(QString::fromLatin1(GetParam().accepter), pty.path());
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        address = server->address(GetParam().scheme);
    }
    void TearDown() override
    {
        conn.closePort();
        server.reset();
    }

    PtyPair pty;
    std::unique_ptr<Ser2Net> server;
    QString address;
};

const Served cRaw{"raw", "tcp", "tcp"};
const Served cRfc2217{"rfc2217", "telnet(rfc2217),tcp", "rfc2217"};

TEST_P(ServedPort, EveryByteValuePassesBothWaysThroughTheReceivePath)
{
    connectTo(address);
    ASSERT_TRUE(isOpen()) << status.toStdString() << server->logText().toStdString();
    EXPECT_EQ(buttons, true);
    EXPECT_GT(st.myFile, 0);
    EXPECT_EQ(dialogs, 1);
    // Raw TCP carries no settings; RFC 2217 shows the speed the server runs.
    EXPECT_EQ(status, address
                          + (GetParam().scheme == std::string("tcp")
                                 ? QStringLiteral(" (raw TCP: the line settings are the server's)")
                                 : QStringLiteral(" @ 9600 bps")));

    const QByteArray in = allByteValues(16);
    pty.send(in);
    ASSERT_TRUE(waitFor([&] { return incoming().size() >= in.size(); }));
    EXPECT_EQ(incoming().toHex(), in.toHex());
    for (const Line& l : lines)
        EXPECT_LE(l.text.size(), cReadSize);

    const QByteArray out = allByteValues(4);
    ASSERT_TRUE(conn.writeData(bytesToText(out)));
    EXPECT_EQ(pty.receive(out.size()).toHex(), out.toHex());
    EXPECT_EQ(incoming().size(), in.size()) << "nothing but what the device sent comes in";

    // ser2net tells the modem lines over RFC 2217 (a pseudo-terminal has
    // none up); raw TCP has no such thing.
    const auto* dev = static_cast<const NetworkDevice*>(conn.device());
    if (GetParam().scheme == std::string("rfc2217"))
        EXPECT_EQ(dev->modemState(), std::uint8_t(0));
    else
        EXPECT_EQ(dev->modemState(), std::nullopt);
}

TEST_P(ServedPort, TheDeviceTellsWhenTheSocketHasTakenWrittenBytes)
{
    connectTo(address);
    ASSERT_TRUE(isOpen());
    int told = 0;
    QObject::connect(conn.device(), &SerialDevice::written, [&] { ++told; });
    const QByteArray data = allByteValues(400).replace('\xFF', 'y'); // no Telnet escapes: as many bytes on the wire
    ASSERT_TRUE(conn.writeData(bytesToText(data.constData(), std::size_t(data.size()))));
    EXPECT_TRUE(waitFor([&] { return told > 0 && conn.device()->bytesToWrite() == 0; }));
    EXPECT_EQ(pty.receive(data.size()), data);
}

TEST_P(ServedPort, AServerThatStopsClosesThePortOnceWithTheReason)
{
    connectTo(address);
    ASSERT_TRUE(isOpen()) << status.toStdString();
    int lost = 0;
    QObject::connect(&conn, &PortConnection::deviceLost, [&] { ++lost; });
    pty.send("last words");
    ASSERT_TRUE(waitFor([&] { return incoming() == "last words"; }));
    server->stop();
    ASSERT_TRUE(waitFor([&] { return conn.state() == PortConnection::State::Closed; }));
    EXPECT_EQ(status, QStringLiteral(" not connected ") + address
                          + QStringLiteral(": connection lost, the server closed the connection"));
    EXPECT_EQ(buttons, false);
    EXPECT_EQ(st.myFile, 0);
    spin(200);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(conn.writeData(bytesToText("x")));
}

TEST_P(ServedPort, AServerThatStartsAgainIsReconnectedWithBackOffMeanwhile)
{
    bool enabled = true;
    Reconnector::Hooks h;
    h.enabled = [&] { return enabled; };
    h.setStatusText = [this](const QString& t) { status = t; };
    h.details = [](const QString& path) {
        DeviceDetails d;
        d.path = path;
        return d;
    };
    Reconnector again(st, conn, std::move(h));
    again.setRetryDelays(100, 400);
    int lost = 0;
    int failed = 0;
    QObject::connect(&conn, &PortConnection::deviceLost, [&] { ++lost; });
    QObject::connect(&conn, &PortConnection::openFailed, [&] { ++failed; });

    answer = PortSettings{19200, 8, Parity::None, StopBits::Two, FlowControl::None};
    connectTo(address);
    ASSERT_TRUE(isOpen()) << status.toStdString();
    pty.send("before");
    ASSERT_TRUE(waitFor([&] { return incoming() == "before"; }));

    server->stop();
    ASSERT_TRUE(waitFor([&] { return again.isWaiting(); }));
    EXPECT_EQ(status, QStringLiteral(" not connected ") + address
                          + QStringLiteral(": connection lost, the server closed the connection; trying again in 0.1 s"));
    // Each attempt that is refused doubles the wait, up to the longest.
    ASSERT_TRUE(waitFor([&] { return failed == 1; }));
    EXPECT_EQ(status, QStringLiteral(" not connected ") + address
                          + QStringLiteral(": connection refused; trying again in 0.2 s"));
    ASSERT_TRUE(waitFor([&] { return failed == 3; }));
    EXPECT_EQ(again.retryDelay(), 400);
    EXPECT_TRUE(status.endsWith(QStringLiteral("; trying again in 0.4 s"))) << status.toStdString();
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(dialogs, 1);

    ASSERT_TRUE(server->start()) << server->error().toStdString();
    ASSERT_TRUE(waitFor([&] { return isOpen(); })) << status.toStdString();
    EXPECT_FALSE(again.isWaiting());
    EXPECT_EQ(dialogs, 1) << "reconnected without the dialog";
    EXPECT_TRUE(status.endsWith(QStringLiteral(", reconnected"))) << status.toStdString();
    EXPECT_EQ(again.retryDelay(), 100);
    pty.send("after");
    EXPECT_TRUE(waitFor([&] { return incoming() == "beforeafter"; })) << "the views go on";
    ASSERT_TRUE(conn.writeData(bytesToText("back")));
    EXPECT_EQ(pty.receive(4), QByteArray("back"));
    if (GetParam().scheme == std::string("rfc2217")) {
        // The settings it had go to the line again.
        PortSettings line;
        EXPECT_TRUE(waitFor([&] { return readTtySettings(pty.master(), line) && line.baudRate == 19200; }));
        EXPECT_EQ(line.stopBits, StopBits::Two);
    }

    // Disconnect while waiting ends the attempts, and so does the option
    // turned off.
    for (const bool byDisconnect : {true, false}) {
        SCOPED_TRACE(byDisconnect ? "Disconnect" : "option off");
        server->stop();
        ASSERT_TRUE(waitFor([&] { return again.isWaiting(); }));
        const int failedBefore = failed;
        if (byDisconnect)
            conn.disconnectPort();
        else
            enabled = false;
        spin(400);
        EXPECT_EQ(failed, failedBefore) << "tried again";
        EXPECT_FALSE(again.isWaiting());
        EXPECT_EQ(conn.state(), PortConnection::State::Closed);
        if (!byDisconnect)
            break;
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        connectTo(address);
        ASSERT_TRUE(isOpen()) << status.toStdString();
    }
}

TEST_P(ServedPort, ARefusedPortIsReportedWithoutADialog)
{
    const QString refused = QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(GetParam().scheme)).arg(freeLocalPort());
    QStringList failures;
    QObject::connect(&conn, &PortConnection::openFailed, [&](const QString& why) { failures << why; });
    connectTo(refused);
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_EQ(failures, QStringList{QStringLiteral("connection refused")});
    EXPECT_EQ(status, QStringLiteral(" not connected ") + refused + QStringLiteral(": connection refused"));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(buttons, false);
}

// Control lines travel over RFC 2217 only. Over raw TCP they are not
// supported: nothing is sent for them and nothing is reported.
TEST_P(ServedPort, ControlLinesGoOverRfc2217AndRawTcpHasNone)
{
    LineOptions o;
    o.breakMs = 80;
    conn.setLineOptions(o);
    connectTo(address);
    ASSERT_TRUE(isOpen()) << status.toStdString();
    ControlLines& cl = conn.controlLines();
    const QString connected = status;
    if (GetParam().scheme == std::string("tcp")) {
        EXPECT_FALSE(cl.linesSupported());
        EXPECT_FALSE(cl.canSet(lineDtr));
        EXPECT_FALSE(cl.setLine(lineDtr, false));
        EXPECT_FALSE(cl.sendBreak());
        pty.send("still");
        EXPECT_TRUE(waitFor([&] { return incoming() == "still"; })) << "nothing but data on the wire";
        EXPECT_EQ(status, connected);
        EXPECT_TRUE(messages.empty());
        return;
    }
    auto* dev = dynamic_cast<NetworkDevice*>(conn.device());
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(cl.linesSupported());
    EXPECT_FALSE(cl.countsSupported()) << "RFC 2217 carries no error counts";
    EXPECT_TRUE(cl.isAsserted(lineDtr)) << "raised as the server's port opened";
    EXPECT_TRUE(cl.isAsserted(lineRts));
    // ser2net tells its modem state when a client comes; a pseudo-terminal has
    // no lines, so all are low.
    ASSERT_TRUE(waitFor([&] { return dev->telnet()->server().modemState.has_value(); }));
    for (const ModemLine l : {lineCts, lineDsr, lineDcd, lineRi})
        EXPECT_FALSE(cl.isAsserted(l)) << l;

    // A break, acknowledged by the server; what is written meanwhile follows it.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(cl.sendBreak());
    ASSERT_TRUE(conn.writeData(bytesToText("after")));
    QByteArray early; // reached the line before the break had ended
    EXPECT_TRUE(waitFor([&] {
        if (status == QStringLiteral("Break sent (80 ms)"))
            return true;
        char buf[64];
        const ssize_t n = ::read(pty.master(), buf, sizeof buf);
        if (n > 0)
            early.append(buf, n);
        return false;
    })) << status.toStdString();
    EXPECT_GE(t.elapsed(), 80);
    EXPECT_TRUE(dev->telnet()->server().breakOn.has_value()) << "no answer to BREAK-ON";
    EXPECT_TRUE(early.isEmpty()) << "written during the break, sent before its end: " << early.toStdString();
    EXPECT_EQ(early + pty.receive(5 - early.size()), QByteArray("after"));

    // DTR and RTS go out as SET-CONTROL; ser2net leaves those for a
    // pseudo-terminal (it can't set them) unanswered, so they show as asked.
    EXPECT_TRUE(cl.setLine(lineDtr, false));
    EXPECT_TRUE(waitFor([&] { return !cl.isAsserted(lineDtr); }));
    EXPECT_TRUE(cl.setLine(lineRts, false));
    EXPECT_TRUE(waitFor([&] { return !cl.isAsserted(lineRts); }));
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Ser2Net, ServedPort, ::testing::Values(cRaw, cRfc2217),
                         [](const ::testing::TestParamInfo<Served>& i) { return std::string(i.param.name); });

class Rfc2217Port : public ServedPort {};

// What a pseudo-terminal can show of the line settings: speed, stop bits and
// flow control. Its data size and parity the kernel keeps at 8 and none,
// whatever is set (Linux's pty driver does so), so those are checked as the
// server answered them.
struct OnTheLine {
    std::uint32_t baudRate;
    bool twoStopBits;
    FlowControl flow;
    friend bool operator==(const OnTheLine&, const OnTheLine&) = default;
};

OnTheLine onTheLine(const PortSettings& s)
{
    return {s.baudRate, s.stopBits != StopBits::One, s.flowControl};
}

std::optional<OnTheLine> lineOf(const PtyPair& pty)
{
    PortSettings s;
    if (!readTtySettings(pty.master(), s))
        return std::nullopt;
    return onTheLine(s);
}

TEST_P(Rfc2217Port, TheDialogsSettingsArriveAtTheLineAndAreStoredUnderTheAddress)
{
    const PortSettings cases[] = {
        {115200, 7, Parity::Even, StopBits::Two, FlowControl::None},
        {1200, 5, Parity::Odd, StopBits::Two, FlowControl::None},
        {57600, 6, Parity::Space, StopBits::One, FlowControl::None},
        {19200, 8, Parity::Mark, StopBits::One, FlowControl::RtsCts},
        {2400, 8, Parity::None, StopBits::Two, FlowControl::XonXoff},
    };
    for (const PortSettings& want : cases) {
        SCOPED_TRACE(want.baudRate);
        answer = want;
        connectTo(address);
        ASSERT_TRUE(isOpen()) << status.toStdString();
        // Until the server has answered, what was asked for is shown, not
        // its answer to what came before.
        EXPECT_EQ(status, address + QStringLiteral(" @ %1 bps").arg(want.baudRate)) << "at once";
        EXPECT_TRUE(waitFor([&] { return lineOf(pty) == onTheLine(want); }))
            << "line at " << (lineOf(pty) ? lineOf(pty)->baudRate : 0);
        // The server's answers: all five as chosen, and the speed in the
        // status bar.
        EXPECT_TRUE(waitFor([&] { return st.myDCB == want; }))
            << st.myDCB.baudRate << " " << int(st.myDCB.dataBits) << " " << int(st.myDCB.parity) << " "
            << int(st.myDCB.stopBits) << " " << int(st.myDCB.flowControl);
        EXPECT_EQ(status, address + QStringLiteral(" @ %1 bps").arg(want.baudRate));
        EXPECT_EQ(store.read(address), want);
        conn.disconnectPort();
        ASSERT_TRUE(waitFor([&] { return conn.state() == PortConnection::State::Closed; }));
    }
}

TEST_P(Rfc2217Port, SettingsChangedLaterArriveToo)
{
    connectTo(address);
    ASSERT_TRUE(isOpen());
    int changes = 0;
    QObject::connect(conn.device(), &SerialDevice::settingsChanged, [&] { ++changes; });
    const PortSettings want{38400, 7, Parity::Odd, StopBits::Two, FlowControl::None};
    ASSERT_TRUE(conn.device()->applySettings(want));
    EXPECT_TRUE(waitFor([&] { return lineOf(pty) == onTheLine(want); }));
    // The server took them as they were asked for: nothing to tell.
    PortSettings s;
    ASSERT_TRUE(conn.device()->readSettings(s));
    EXPECT_EQ(s, want);
    spin(100);
    EXPECT_EQ(changes, 0);
}

TEST_P(Rfc2217Port, AnAnswerToAnEarlierRequestIsNotTakenForOneThatGoesUnanswered)
{
    // ser2net has no one and a half stop bits and leaves that request
    // unanswered, while it answers the stop size of the default that the
    // opening applied first (one). That answer must not be taken for this
    // request's.
    answer = PortSettings{4800, 5, Parity::None, StopBits::OneAndHalf, FlowControl::None};
    connectTo(address);
    ASSERT_TRUE(isOpen());
    // The flow control is answered last, after everything before it.
    const auto* dev = static_cast<const NetworkDevice*>(conn.device());
    ASSERT_TRUE(waitFor([&] { return dev->telnet() && dev->telnet()->server().flowControl.has_value(); }));
    EXPECT_EQ(lineOf(pty), (OnTheLine{4800, false, FlowControl::None}));
    PortSettings s;
    ASSERT_TRUE(conn.device()->readSettings(s));
    EXPECT_EQ(s, *answer);
    EXPECT_EQ(st.myDCB, *answer);
    EXPECT_EQ(store.read(address), answer);
}

INSTANTIATE_TEST_SUITE_P(Ser2Net, Rfc2217Port, ::testing::Values(cRfc2217),
                         [](const ::testing::TestParamInfo<Served>& i) { return std::string(i.param.name); });

class TelnetWithoutComPort : public ServedPort {};

TEST_P(TelnetWithoutComPort, DataStillFlowsAndTheStatusBarSaysTheSettingsCouldNotBeApplied)
{
    connectTo(address);
    ASSERT_TRUE(isOpen()) << status.toStdString();
    EXPECT_FALSE(conn.controlLines().linesSupported()) << "no COM-PORT option, no lines";
    EXPECT_EQ(status, address + QStringLiteral(" (settings not applied: the server refused RFC 2217)"));
    EXPECT_FALSE(conn.device()->applySettings(cDefaultPortSettings));

    const QByteArray in = allByteValues(2);
    pty.send(in);
    ASSERT_TRUE(waitFor([&] { return incoming().size() >= in.size(); }));
    EXPECT_EQ(incoming().toHex(), in.toHex());
    ASSERT_TRUE(conn.writeData(bytesToText(in)));
    EXPECT_EQ(pty.receive(in.size()).toHex(), in.toHex());
}

INSTANTIATE_TEST_SUITE_P(Ser2Net, TelnetWithoutComPort, ::testing::Values(Served{"telnet", "telnet,tcp", "rfc2217"}),
                         [](const ::testing::TestParamInfo<Served>& i) { return std::string(i.param.name); });

TEST_F(NetworkConnection, AHostThatDoesNotResolveIsReportedByName)
{
    // The system's resolver would ask a name server off this machine; a
    // look-up that answers as one does for an unknown name stands in for it.
    lookup = [](const QString&, QObject* context, NetworkDevice::LookupDone done) {
        QMetaObject::invokeMethod(context, [done] { done({}, QStringLiteral("Host not found")); }, Qt::QueuedConnection);
    };
    const QString address = QStringLiteral("rfc2217://no-such-host.invalid:2000");
    connectTo(address);
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_EQ(status, QStringLiteral(" not connected ") + address
                          + QStringLiteral(": host \"no-such-host.invalid\" not found"));
    EXPECT_EQ(dialogs, 0);
}

TEST_F(NetworkConnection, EachAddressOfANameIsTriedInTurn)
{
    PtyPair pty;
    Ser2Net server(QStringLiteral("tcp"), pty.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QStringList asked;
    lookup = [&](const QString& host, QObject* context, NetworkDevice::LookupDone done) {
        asked << host;
        // Nothing listens on this port of ::1; ser2net does on 127.0.0.1.
        QMetaObject::invokeMethod(
            context, [done] { done({QHostAddress::LocalHostIPv6, QHostAddress::LocalHost}, {}); }, Qt::QueuedConnection);
    };
    connectTo(QStringLiteral("tcp://serial-box:%1").arg(server.port()));
    EXPECT_EQ(asked, QStringList{QStringLiteral("serial-box")});
    ASSERT_TRUE(isOpen()) << status.toStdString();
    pty.send("hi");
    EXPECT_TRUE(waitFor([&] { return incoming() == "hi"; }));
    conn.closePort();
}

TEST_F(NetworkConnection, TheSystemResolverFindsANameOfThisMachine)
{
    // "localhost" is in /etc/hosts, which the resolver reads before it would
    // ask a name server.
    PtyPair pty;
    Ser2Net server(QStringLiteral("telnet(rfc2217),tcp"), pty.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    connectTo(QStringLiteral("rfc2217://localhost:%1").arg(server.port()));
    ASSERT_TRUE(isOpen()) << status.toStdString();
    conn.writeData(bytesToText("via name"));
    EXPECT_EQ(pty.receive(8), QByteArray("via name"));
    conn.closePort();
}

TEST_F(NetworkConnection, AMalformedAddressIsRefusedAtOnce)
{
    conn.selectPort(QStringLiteral("tcp://host:70000"));
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_EQ(status, QStringLiteral(" not connected tcp://host:70000: The port \"70000\" is not a number from 1 to 65535"));
}

TEST_F(NetworkConnection, NoAnswerTimesOutWithAMessageAndDisconnectGivesUpEarlier)
{
    // A look-up that never comes back stands for a host that never answers:
    // the time limit covers the look-up and the connection alike.
    lookup = [](const QString&, QObject*, NetworkDevice::LookupDone) {};
    connectTimeoutMs = 300;
    const QString address = QStringLiteral("tcp://console-server.lab:7001");
    connectTo(address);
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_EQ(status, QStringLiteral(" not connected ") + address + QStringLiteral(": no connection within 0.3 s"));

    // Given up by the user before the time is out: nothing reported later.
    conn.selectPort(address);
    ASSERT_EQ(conn.state(), PortConnection::State::Connecting);
    conn.disconnectPort();
    EXPECT_TRUE(waitFor([&] { return status == QStringLiteral(" not connected "); })) << status.toStdString();
    spin(500);
    EXPECT_EQ(status, QStringLiteral(" not connected "));
    EXPECT_EQ(dialogs, 0);
}

TEST_F(NetworkConnection, AServerThatNeverNegotiatesLeavesPlainTelnet)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket* peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->write(QByteArray("\xff\xff" "abc", 5)); // data only
    });
    negotiationTimeoutMs = 200;
    const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort());
    connectTo(address);
    ASSERT_TRUE(isOpen()) << status.toStdString();
    EXPECT_EQ(status, address + QStringLiteral(" (settings not applied: no RFC 2217 answer from the server)"));
    EXPECT_TRUE(waitFor([&] { return incoming() == QByteArray("\xff" "abc", 4); }));
    conn.closePort();
}

// The bytes of a string literal, NULs and all, without its terminating NUL.
template <std::size_t N>
QByteArray wire(const char (&s)[N])
{
    return QByteArray(s, qsizetype(N - 1));
}

TEST(NetworkDeviceState, TheServersLineAndModemStateNoticesAreKeptAndSignalled)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket* peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        // It takes COM-PORT-OPTION and tells its modem lines before it
        // answers anything else (CTS and DSR up).
        peer->write(wire("\xff\xfd\x2c" "\xff\xfa\x2c\x6b\x30\xff\xf0"));
    });
    NetworkDevice dev;
    dev.setNegotiationTimeout(200); // it never answers the settings
    std::vector<int> lineSeen, modemSeen;
    QByteArray data;
    QObject::connect(&dev, &NetworkDevice::lineStateChanged, [&](std::uint8_t v) { lineSeen.push_back(v); });
    QObject::connect(&dev, &NetworkDevice::modemStateChanged, [&](std::uint8_t v) { modemSeen.push_back(v); });
    QObject::connect(&dev, &SerialDevice::readyRead, [&] {
        char buf[256];
        for (qint64 n; (n = dev.read(buf, sizeof buf)) > 0;)
            data.append(buf, n);
    });
    ASSERT_TRUE(dev.open(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort())));
    ASSERT_TRUE(waitFor([&] { return dev.isOpen(); }));
    EXPECT_TRUE(waitFor([&] { return modemSeen.size() == 1; }));
    EXPECT_EQ(modemSeen, std::vector<int>{0x30});
    EXPECT_EQ(dev.modemState(), std::uint8_t(0x30));
    EXPECT_EQ(dev.lineState(), std::nullopt);

    // A break on the line, carrier detect up and down again, around data:
    // the data is untouched, each kind is told with its last value.
    peer->write(wire("a\xff\xfa\x2c\x6a\x10\xff\xf0" "b"
                     "\xff\xfa\x2c\x6b\xb8\xff\xf0" "\xff\xfa\x2c\x6b\x38\xff\xf0" "c"));
    ASSERT_TRUE(waitFor([&] { return data == "abc" && lineSeen.size() == 1 && modemSeen.size() >= 2; }))
        << data.toStdString();
    EXPECT_EQ(lineSeen, std::vector<int>{0x10});
    EXPECT_EQ(modemSeen.back(), 0x38);
    EXPECT_EQ(dev.lineState(), std::uint8_t(0x10));
    EXPECT_EQ(dev.modemState(), std::uint8_t(0x38));
    // The same value told again is news too (a second break).
    const std::size_t before = lineSeen.size();
    peer->write(wire("\xff\xfa\x2c\x6a\x10\xff\xf0"));
    EXPECT_TRUE(waitFor([&] { return lineSeen.size() == before + 1; }));

    dev.close();
    EXPECT_EQ(dev.modemState(), std::nullopt);
}

TEST(NetworkDeviceState, ARawPortHasNoLineOrModemState)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // Bytes that would be a notice in a Telnet session are data here.
        server.nextPendingConnection()->write(wire("\xff\xfa\x2c\x6b\x30\xff\xf0"));
    });
    NetworkDevice dev;
    std::vector<int> modemSeen;
    QObject::connect(&dev, &NetworkDevice::modemStateChanged, [&](std::uint8_t v) { modemSeen.push_back(v); });
    QByteArray data;
    QObject::connect(&dev, &SerialDevice::readyRead, [&] {
        char buf[256];
        for (qint64 n; (n = dev.read(buf, sizeof buf)) > 0;)
            data.append(buf, n);
    });
    ASSERT_TRUE(dev.open(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())));
    ASSERT_TRUE(waitFor([&] { return data.size() == 7; }));
    EXPECT_EQ(dev.modemState(), std::nullopt);
    EXPECT_TRUE(modemSeen.empty());
    dev.close();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
