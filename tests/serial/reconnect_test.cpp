// Reconnecting after the device went away, through the connection and real
// pseudo-terminals. What udev would tell of a device that comes back is
// handed in here directly; the same identity rules decide. (The whole way
// through udev's events is in hotplug_test, with umockdev.)
#include "serial/port_connection.h"
#include "serial/qt_serial_device.h"
#include "serial/reconnector.h"

#include "pty_pair.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>

using namespace tarvel;
using namespace tarvel::test;

namespace {

// Drives a PortConnection and a Reconnector that share one MonitorState. A test connects to a
// pseudo-terminal, hangs it up so that the connection closes, and then calls deviceAppeared() with
// the details of a device. The hooks write what happens into the fixture's own fields, and the
// tests judge by those and by the connection's state. Connecting and losing have to come first,
// since the reconnector begins to wait when it is told of a loss.
class ReconnectTest : public ::testing::Test {
protected:
    // The hook functions run here, before conn and again exist, but they merely build lambdas that
    // capture `this`. The fields those lambdas use are declared above conn and are therefore built
    // by then.
    ReconnectTest()
        : store(dir.filePath(QStringLiteral("tarvel/ports.ini"))),
          conn(st, store, [](const QString&) { return std::make_unique<QtSerialDevice>(); }, connectionHooks()),
          again(st, conn, reconnectHooks())
    {
    }
    void SetUp() override
    {
        // A skip in SetUp() keeps gtest from entering the test body, so no test goes on with a
        // hang-up it isn't allowed to do.
        if (::geteuid() != 0)
            GTEST_SKIP() << "hanging up a tty as an unplug does needs root";
    }

    ConnectionHooks connectionHooks()
    {
        ConnectionHooks h;
        // Text with bIn false is dropped, so `received` holds just what came from the device and
        // can be compared whole.
        h.addALine = [this](const ByteText& s, bool bIn, const TransferTime&) {
            if (bIn)
                received += s;
        };
        h.clearViews = [this] { ++clears; };
        h.setStatusText = [this](const QString& t) { status = t; };
        h.setPortButtonsEnabled = [this](bool on) { buttons = on; };
        h.showMessage = [](const QString&) {};
        // Plays the user in the dialog. The speed and stop bits it picks are checked again after
        // the reopening, and `dialogs` shows whether that asked a second time.
        h.editSettings = [this](const QString&, const PortSettings& s) {
            ++dialogs;
            PortSettings chosen = s;
            chosen.baudRate = 115200;
            chosen.stopBits = StopBits::Two;
            return std::optional<PortSettings>(chosen);
        };
        return h;
    }
    Reconnector::Hooks reconnectHooks()
    {
        Reconnector::Hooks h;
        // Read afresh at each call, so a test can switch the option in the middle of a wait by
        // setting the field.
        h.enabled = [this] { return enabled; };
        h.setStatusText = [this](const QString& t) { status = t; };
        // A path that no test has put into `known` gets details without a serial number or USB
        // ids.
        h.details = [this](const QString& path) {
            const auto it = known.find(path);
            return it != known.end() ? it->second : plain(path);
        };
        return h;
    }
    static DeviceDetails plain(const QString& path)
    {
        DeviceDetails d;
        d.path = d.devNode = path;
        return d;
    }
    // The node and the serial number are given apart, so a test can have the same adapter turn up
    // at another node, or another adapter at the same one.
    static DeviceDetails adapter(const QString& node, const char* serial)
    {
        DeviceDetails d = plain(node);
        d.serialNumber = QLatin1String(serial);
        d.vendorId = QStringLiteral("0403");
        d.productId = QStringLiteral("6001");
        return d;
    }
    QString text(const ByteText& t) const { return QString::fromStdU16String(t); }

    // Connects `pty` through the dialog (115200, two stop bits) and receives once.
    void connectAndReceive(PtyPair& pty)
    {
        // An ASSERT in here or in lose() leaves the helper alone, not the test that called it; the
        // test runs on with the failure noted.
        conn.selectPort(pty.path());
        ASSERT_EQ(conn.state(), PortConnection::State::Open) << status.toStdString();
        pty.send("before");
        ASSERT_TRUE(waitFor([&] { return text(received) == u"before"; }));
    }
    // Returns with the connection already Closed, so a device reported next meets no opening that
    // is still being wound up.
    void lose(PtyPair& pty)
    {
        ASSERT_TRUE(hangUp(pty.path()));
        ASSERT_TRUE(waitFor([&] { return conn.state() == PortConnection::State::Closed; })) << "the loss went unseen";
    }

    QTemporaryDir dir;
    MonitorState st;
    PortConfigStore store;
    ByteText received;
    int clears = 0;
    int dialogs = 0;
    QString status;
    bool buttons = false;
    bool enabled = true;
    std::map<QString, DeviceDetails> known;
    // Declared after the fields its hooks write to, so they outlive it if a hook runs during its
    // destruction. The reconnector comes last because it refers to conn and must be destroyed
    // first.
    PortConnection conn;
    Reconnector again;
};

} // namespace

TEST_F(ReconnectTest, TheSameDeviceIsReopenedWithItsSettingsAndTheViewsGoOn)
{
    PtyPair pty;
    connectAndReceive(pty);
    lose(pty);
    EXPECT_TRUE(again.isWaiting());
    EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path()
                          + QStringLiteral(": connection lost, the device hung up; waiting for it to come back"));
    EXPECT_FALSE(buttons);

    QElapsedTimer t;
    t.start();
    again.deviceAppeared(plain(pty.path()));
    EXPECT_LT(t.elapsed(), 1000);
    // No waitFor() here: with the lost opening already released, the device is open again when
    // deviceAppeared() returns.
    ASSERT_EQ(conn.state(), PortConnection::State::Open) << status.toStdString();
    EXPECT_FALSE(again.isWaiting());
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 115200 bps, reconnected"));
    EXPECT_TRUE(buttons);
    // Both counts stay at the 1 that the first connection left.
    EXPECT_EQ(dialogs, 1) << "reconnecting showed the dialog";
    EXPECT_EQ(clears, 1) << "reconnecting cleared the views";
    EXPECT_EQ(st.myDCB.baudRate, 115200u);
    EXPECT_EQ(st.myDCB.stopBits, StopBits::Two);

    pty.send("after");
    EXPECT_TRUE(waitFor([&] { return text(received) == u"beforeafter"; })) << text(received).toStdString();
}

TEST_F(ReconnectTest, OnlyTheDeviceOfTheSameIdentityIsTaken)
{
    PtyPair first;
    PtyPair second;
    // Has to be there before connecting, so that the details looked up for this node carry the
    // serial number A1.
    known[first.path()] = adapter(first.path(), "A1");
    connectAndReceive(first);
    lose(first);
    ASSERT_TRUE(again.isWaiting());

    // Another adapter of the same kind where the old one was: not it.
    again.deviceAppeared(adapter(first.path(), "Z9"));
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    // A device without the serial number: not it either.
    again.deviceAppeared(plain(first.path()));
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_TRUE(again.isWaiting());

    // The old adapter at a new node: taken there.
    again.deviceAppeared(adapter(second.path(), "A1"));
    ASSERT_EQ(conn.state(), PortConnection::State::Open) << status.toStdString();
    EXPECT_EQ(st.sPort, second.path());
    EXPECT_EQ(status, second.path() + QStringLiteral(" @ 115200 bps, reconnected"));
    second.send("there");
    EXPECT_TRUE(waitFor([&] { return text(received) == u"beforethere"; }));
}

TEST_F(ReconnectTest, DisconnectAnotherSelectionOrTheOptionOffStopTheWaiting)
{
    struct Case {
        const char* name;
        std::function<void(PtyPair& other)> act;
    };
    // The last case just flips a flag and tells the reconnector nothing. The loop therefore looks
    // at isWaiting() after deviceAppeared(), when the option must have been noticed.
    const Case cases[] = {
        {"Disconnect", [this](PtyPair&) { conn.disconnectPort(); }},
        {"the window closing", [this](PtyPair&) { conn.closePort(); }},
        {"another selection", [this](PtyPair& other) { conn.selectPort(other.path()); }},
        {"the option off", [this](PtyPair&) { enabled = false; }},
    };
    for (const Case& c : cases) {
        PtyPair pty;
        PtyPair other;
        // All rounds share one fixture. Without this the second round would collect "beforebefore"
        // and connectAndReceive() would wait in vain for "before".
        received.clear();
        enabled = true;
        connectAndReceive(pty);
        lose(pty);
        ASSERT_TRUE(again.isWaiting()) << c.name;
        c.act(other);
        // Taken after the act, because selecting another port changes sPort by itself.
        const QString path = st.sPort;
        again.deviceAppeared(plain(pty.path()));
        EXPECT_FALSE(again.isWaiting()) << c.name;
        // Path and state are tested together: after "another selection" the connection may rightly
        // be Open, but on the other terminal.
        EXPECT_FALSE(st.sPort == pty.path() && conn.state() == PortConnection::State::Open)
            << c.name << ": the device was reopened";
        EXPECT_EQ(st.sPort, path) << c.name;
        // Ends the connection to `other` before both terminals go away with this round.
        conn.disconnectPort();
    }
}

TEST_F(ReconnectTest, WithTheOptionOffALostDeviceIsOnlyReported)
{
    PtyPair pty;
    enabled = false;
    connectAndReceive(pty);
    lose(pty);
    EXPECT_FALSE(again.isWaiting());
    // The same text as for a loss that is waited on, but without the "waiting for it to come back"
    // at its end.
    EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path() + QStringLiteral(": connection lost, the device hung up"));
    again.deviceAppeared(plain(pty.path()));
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
}

TEST_F(ReconnectTest, ADeviceThatComesBackButCannotBeOpenedIsReportedAndTheWaitGoesOn)
{
    PtyPair pty;
    known[pty.path()] = adapter(pty.path(), "A1");
    connectAndReceive(pty);
    lose(pty);
    // It comes back, but another program holds it.
    QtSerialDevice holder;
    // Taken while the connection is closed, so the reopening below finds the device held.
    ASSERT_TRUE(holder.open(pty.path()));
    again.deviceAppeared(adapter(pty.path(), "A1"));
    EXPECT_EQ(conn.state(), PortConnection::State::Closed);
    EXPECT_TRUE(again.isWaiting());
    EXPECT_EQ(status, QStringLiteral(" not connected ") + pty.path()
                          + QStringLiteral(": in use: busy or locked by another program; waiting for it to come back"));
    // The other program lets go of it: its close returns at once, the
    // device is free once the release has come.
    holder.close();
    ASSERT_TRUE(waitFor([&] { return !holder.isClosing(); }));
    again.deviceAppeared(adapter(pty.path(), "A1"));
    ASSERT_EQ(conn.state(), PortConnection::State::Open) << status.toStdString();
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 115200 bps, reconnected"));
}

TEST_F(ReconnectTest, ADeviceBackBeforeTheLostOneIsReleasedIsOpenedOnceItIs)
{
    PtyPair pty;
    connectAndReceive(pty);
    // Not lose(), which would wait until the connection is Closed and so pass over the very moment
    // tested here.
    ASSERT_TRUE(hangUp(pty.path()));
    // The wait begins as the loss is told, while the lost opening may still
    // be letting go of the device.
    ASSERT_TRUE(waitFor([&] { return again.isWaiting(); }));
    again.deviceAppeared(plain(pty.path()));
    // Waited for, unlike in the first test, since the opening may have to be put off until the old
    // one is released.
    ASSERT_TRUE(waitFor([&] { return conn.state() == PortConnection::State::Open; })) << status.toStdString();
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 115200 bps, reconnected"));
    pty.send("after");
    EXPECT_TRUE(waitFor([&] { return text(received) == u"beforeafter"; })) << text(received).toStdString();
}
