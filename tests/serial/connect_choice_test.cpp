// Connecting without the settings dialog (the command line) and the speed in
// the status bar when the device doesn't take the one asked for.
#include "serial/port_connection.h"
#include "serial/qt_serial_device.h"

#include "pty_pair.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvel;
using namespace tarvel::test;

namespace {

// A pseudo-terminal behind a UART whose clock makes only 3,000,000 / n bits
// per second: any other speed asked for is rounded to the nearest it can make.
class ClockedDevice final : public SerialDevice {
public:
    // Signals of the inner device reach the connection only through these relays. Virtual calls
    // that aren't overridden here, such as modemStatus() or sendBreak(), get the base class's
    // answer and not the inner device's.
    ClockedDevice()
    {
        connect(&inner, &SerialDevice::readyRead, this, &SerialDevice::readyRead);
        connect(&inner, &SerialDevice::lost, this, &SerialDevice::lost);
        connect(&inner, &SerialDevice::closed, this, &SerialDevice::closed);
    }
    bool open(const QString& path) override { return inner.open(path); }
    qint64 close() override { return inner.close(); }
    bool isOpen() const override { return inner.isOpen(); }
    bool isClosing() const override { return inner.isClosing(); }
    int handle() const override { return inner.handle(); }
    QString errorText() const override { return inner.errorText(); }
    bool applySettings(const PortSettings& s) override
    {
        PortSettings made = s;
        // For 250001 the quotient is 11.99995, so the divisor is 12 and the speed made is 250000.
        // Above 6,000,000 the quotient would round to 0; the lower bound of 1 prevents the
        // division by zero and caps the speed at 3,000,000.
        const double divisor = std::max(1.0, std::round(3000000.0 / double(s.baudRate)));
        made.baudRate = std::uint32_t(std::lround(3000000.0 / divisor));
        // Rounding isn't reported as a failure: the connection can learn of it only by reading the
        // settings back.
        return inner.applySettings(made);
    }
    bool readSettings(PortSettings& s) const override { return inner.readSettings(s); }
    qint64 read(char* data, qint64 maxSize) override { return inner.read(data, maxSize); }
    bool write(const QByteArray& data) override { return inner.write(data); }
    qint64 bytesToWrite() const override { return inner.bytesToWrite(); }

private:
    QtSerialDevice inner;
};

class ConnectChoiceTest : public ::testing::Test {
protected:
    // `dir` must be declared before `store`, whose path is built from it. The "tarvel" folder
    // isn't there yet in the fresh directory, so the first write has to make it.
    ConnectChoiceTest() : store(dir.filePath(QStringLiteral("tarvel/ports.ini"))) {}

    std::unique_ptr<PortConnection> connection(DeviceFactory factory = {})
    {
        // An empty std::function stands for the plain Qt device, so a test passes a factory only
        // when it wants another one.
        if (!factory)
            factory = [](const QString&) { return std::make_unique<QtSerialDevice>(); };
        ConnectionHooks h;
        h.addALine = [](const ByteText&, bool, const TransferTime&) {};
        h.clearViews = [] {};
        h.setStatusText = [this](const QString& t) { status = t; };
        h.setPortButtonsEnabled = [](bool) {};
        h.showMessage = [](const QString&) {};
        // Plays the settings dialog: counts how often it would have been shown and answers with
        // `dialogAnswer`, or accepts the offered settings unchanged when that is empty.
        h.editSettings = [this](const QString&, const PortSettings& s) {
            ++dialogs;
            return dialogAnswer ? std::optional<PortSettings>(*dialogAnswer) : std::optional<PortSettings>(s);
        };
        // The hooks capture the fixture, and the connection is built on its state and store, so it
        // must not outlive the test's body.
        return std::make_unique<PortConnection>(st, store, std::move(factory), std::move(h));
    }

    QTemporaryDir dir;
    MonitorState st;
    PortConfigStore store;
    QString status;
    int dialogs = 0;
    std::optional<PortSettings> dialogAnswer;
};

} // namespace

TEST_F(ConnectChoiceTest, TheChoiceGoesOnTopOfTheStoredDefaultWhichStaysAsItWas)
{
    PtyPair pty;
    // Two stop bits differ from the built-in default of one, so the check below can tell the
    // stored settings from the default.
    const PortSettings stored{19200, 8, Parity::None, StopBits::Two, FlowControl::None};
    ASSERT_EQ(store.write(pty.path(), stored), 0);
    auto conn = connection();
    PortSettingsChoice choice;
    choice.baudRate = 57600;
    conn->selectPortWith(pty.path(), choice);
    ASSERT_EQ(conn->state(), PortConnection::State::Open) << status.toStdString();
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(st.myDCB.baudRate, 57600u);
    EXPECT_EQ(st.myDCB.stopBits, StopBits::Two) << "the stored default was not applied for the rest";
    EXPECT_EQ(status, pty.path() + QStringLiteral(" @ 57600 bps"));
    EXPECT_EQ(store.read(pty.path()), stored) << "the choice was stored";

    // A later selection by the user shows the dialog again, on the stored
    // default (once the device has been released).
    conn->selectPort(pty.path());
    // The port is still open from the first selection, so the dialog comes only after selectPort()
    // has returned.
    EXPECT_TRUE(waitFor([&] { return dialogs == 1; }));
}

TEST_F(ConnectChoiceTest, WithoutAStoredDefault9600_8N1IsStoredAndTheChoiceIsNot)
{
    PtyPair pty;
    auto conn = connection();
    PortSettingsChoice choice;
    choice.baudRate = 230400;
    choice.stopBits = StopBits::Two;
    conn->selectPortWith(pty.path(), choice);
    ASSERT_EQ(conn->state(), PortConnection::State::Open) << status.toStdString();
    EXPECT_EQ(st.myDCB.baudRate, 230400u);
    EXPECT_EQ(st.myDCB.stopBits, StopBits::Two);
    // What gets stored is the default on its own, without the 230400 bps and two stop bits in use
    // at that moment.
    EXPECT_EQ(store.read(pty.path()), cDefaultPortSettings);

    // Nothing chosen: the default alone, no dialog.
    conn->selectPortWith(pty.path(), {});
    // This selects the path that is already open, so the state is waited for instead of being
    // checked at once as above.
    ASSERT_TRUE(waitFor([&] { return conn->state() == PortConnection::State::Open; })) << status.toStdString();
    EXPECT_EQ(st.myDCB.baudRate, 9600u);
    EXPECT_EQ(st.myDCB.stopBits, StopBits::One);
    EXPECT_EQ(dialogs, 0);
}

TEST_F(ConnectChoiceTest, ASpeedTheDeviceRefusesOrRoundsIsToldWithBothNumbers)
{
    struct Case {
        const char* name;
        bool clocked;
        std::uint32_t asked;
        const char* says; // after the path
    };
    // The note in brackets appears only when the speed in use differs from the one asked for.
    // 115385 gives 25.9999, so divisor 26, and 3,000,000 / 26 rounds back to 115385: no note. A
    // refused speed still leaves the port open, at 9600.
    const Case cases[] = {
        {"taken as asked", false, 250000, " @ 250000 bps"},
        {"refused", false, 20000000, " @ 9600 bps (asked for 20000000 bps)"},
        {"rounded by the device's clock", true, 250001, " @ 250000 bps (asked for 250001 bps)"},
        {"a rate the clock makes", true, 115385, " @ 115385 bps"},
    };
    for (const Case& c : cases) {
        PtyPair pty;
        auto conn = c.clocked ? connection([](const QString&) { return std::make_unique<ClockedDevice>(); }) : connection();
        PortSettings answer = cDefaultPortSettings;
        answer.baudRate = c.asked;
        // Overrides whatever the store holds, so a pseudo-terminal path that comes up again in a
        // later case can't change the speed asked for.
        dialogAnswer = answer;
        conn->selectPort(pty.path());
        ASSERT_EQ(conn->state(), PortConnection::State::Open) << c.name << ": " << status.toStdString();
        EXPECT_EQ(status, pty.path() + QLatin1String(c.says)) << c.name;
    }
}
