// The connection's control lines through a device of the test's own whose
// lines, counts and support it scripts: setting and toggling DTR and RTS,
// hardware flow control owning RTS, the option for the lines on open, the
// break and its length, rising error counts, and a device without lines.
#include "serial/control_lines.h"
#include "serial/port_connection.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvel;

namespace {

// A device in memory: it opens any path, runs with the settings applied to
// it, reports the modem status that the test gives it, and logs every call
// that concerns the lines.
class LineDevice final : public SerialDevice {
public:
    explicit LineDevice(std::vector<std::string>& log, ModemStatus initial) : status(initial), calls(log) {}

    bool open(const QString&) override
    {
        calls.push_back("open");
        isOpenNow = true;
        return true;
    }
    qint64 close() override
    {
        if (!isOpenNow)
            return 0;
        calls.push_back("close");
        isOpenNow = false;
        QMetaObject::invokeMethod(this, [this] { emit closed(); }, Qt::QueuedConnection);
        return 0;
    }
    bool isOpen() const override { return isOpenNow; }
    bool isClosing() const override { return false; }
    int handle() const override { return isOpenNow ? 42 : -1; }
    QString errorText() const override { return {}; }
    bool applySettings(const PortSettings& s) override
    {
        settings = s;
        return true;
    }
    bool readSettings(PortSettings& s) const override
    {
        s = settings;
        return isOpenNow;
    }
    qint64 read(char*, qint64) override { return 0; }
    bool write(const QByteArray&) override { return isOpenNow; }
    qint64 bytesToWrite() const override { return 0; }

    void setOpenLines(OpenLines how) override
    {
        calls.push_back(how == OpenLines::Assert ? "open lines: assert" : "open lines: leave low");
    }
    ModemStatus modemStatus() const override { return status; }
    bool setOutputLines(unsigned lines, bool on) override
    {
        calls.push_back(std::string(on ? "set " : "clear ") + (lines == lineDtr ? "DTR" : lines == lineRts ? "RTS" : "?"));
        if (!status.linesSupported)
            return false;
        // The device answers as a real one does: the new state comes back
        // through modemChanged().
        status.lines = on ? status.lines | lines : status.lines & ~lines;
        emit modemChanged();
        return true;
    }
    bool sendBreak(int ms) override
    {
        calls.push_back("break " + std::to_string(ms));
        return status.linesSupported;
    }

    // ---- what the test plays ----
    void report(const ModemStatus& s)
    {
        status = s;
        emit modemChanged();
    }
    void finishBreak(int ms) { emit breakSent(ms); }

    ModemStatus status;

private:
    std::vector<std::string>& calls;
    PortSettings settings = cDefaultPortSettings;
    bool isOpenNow = false;
};

ModemStatus withLines(unsigned lines)
{
    ModemStatus s;
    s.linesSupported = true;
    s.countsSupported = true;
    s.following = LineFollowing::Wait;
    s.lines = lines;
    return s;
}

class ControlLinesTest : public ::testing::Test {
protected:
    ControlLinesTest()
        : store(dir.filePath(QStringLiteral("ports.ini"))),
          conn(
              st, store,
              [this] {
                  auto d = std::make_unique<LineDevice>(calls, initial);
                  device = d.get();
                  return d;
              },
              hooks())
    {
    }

    ConnectionHooks hooks()
    {
        ConnectionHooks h;
        h.addALine = [](const ByteText&, bool) {};
        h.clearViews = [] {};
        h.setStatusText = [this](const QString& t) { status = t; };
        h.setPortButtonsEnabled = [](bool) {};
        h.showMessage = [this](const QString& t) { messages.push_back(t); };
        h.editSettings = [this](const QString&, const PortSettings& s) {
            PortSettings chosen = s;
            chosen.flowControl = flow;
            return std::optional<PortSettings>(chosen);
        };
        return h;
    }

    // Connects a device that reports `s`, with flow control `f` chosen in
    // the dialog.
    void connectWith(const ModemStatus& s, FlowControl f = FlowControl::None)
    {
        initial = s;
        flow = f;
        conn.selectPort(nextPath());
        ASSERT_EQ(conn.state(), PortConnection::State::Open);
        calls.clear();
    }
    // A path of its own for each connection: the one before may still be
    // being released.
    QString nextPath() { return QStringLiteral("/dev/ttyTEST%1").arg(++paths); }
    ControlLines& lines() { return conn.controlLines(); }

    QTemporaryDir dir;
    MonitorState st;
    PortConfigStore store;
    std::vector<std::string> calls;
    ModemStatus initial;
    FlowControl flow = FlowControl::None;
    LineDevice* device = nullptr;
    int paths = 0;
    QString status;
    std::vector<QString> messages;
    PortConnection conn;
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(ControlLinesTest, DtrAndRtsToggleThroughTheDeviceAndShowWhatItReports)
{
    connectWith(withLines(lineDtr | lineRts | lineCts));
    QSignalSpy changed(&lines(), &ControlLines::changed);
    EXPECT_TRUE(lines().isAsserted(lineDtr));
    EXPECT_TRUE(lines().isAsserted(lineCts));

    EXPECT_TRUE(lines().toggleLine(lineDtr));
    EXPECT_FALSE(lines().isAsserted(lineDtr));
    EXPECT_TRUE(lines().toggleLine(lineRts));
    EXPECT_TRUE(lines().toggleLine(lineDtr));
    EXPECT_TRUE(lines().setLine(lineRts, true));
    EXPECT_EQ(calls, (Strings{"clear DTR", "clear RTS", "set DTR", "set RTS"}));
    EXPECT_TRUE(lines().isAsserted(lineDtr));
    EXPECT_TRUE(lines().isAsserted(lineRts));
    EXPECT_EQ(changed.count(), 4);

    // Input lines are shown, never set.
    EXPECT_FALSE(lines().canSet(lineCts));
    EXPECT_FALSE(lines().setLine(lineCts, false));
    device->report(withLines(lineDtr | lineRts | lineDcd | lineRi));
    EXPECT_FALSE(lines().isAsserted(lineCts));
    EXPECT_TRUE(lines().isAsserted(lineDcd));
    EXPECT_TRUE(lines().isAsserted(lineRi));
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(ControlLinesTest, WithHardwareFlowControlRtsBelongsToTheDriver)
{
    connectWith(withLines(lineDtr | lineRts), FlowControl::RtsCts);
    EXPECT_TRUE(lines().rtsByDriver());
    EXPECT_FALSE(lines().canSet(lineRts));
    EXPECT_FALSE(lines().toggleLine(lineRts));
    EXPECT_FALSE(lines().setLine(lineRts, false));
    // Its state is still shown, as the driver drives it.
    EXPECT_TRUE(lines().isAsserted(lineRts));
    device->report(withLines(lineDtr));
    EXPECT_FALSE(lines().isAsserted(lineRts));
    // DTR stays the user's.
    EXPECT_TRUE(lines().toggleLine(lineDtr));
    EXPECT_EQ(calls, (Strings{"clear DTR"}));

    // Connected again without flow control, RTS is the user's again.
    conn.disconnectPort();
    connectWith(withLines(lineDtr | lineRts), FlowControl::XonXoff);
    EXPECT_FALSE(lines().rtsByDriver());
    EXPECT_TRUE(lines().toggleLine(lineRts));
    EXPECT_EQ(calls, (Strings{"clear RTS"}));
}

TEST_F(ControlLinesTest, TheOptionForTheLinesOnOpenReachesTheDeviceBeforeItOpens)
{
    struct Case {
        OpenLines option;
        const char* expected;
    };
    const Case cases[] = {{OpenLines::LeaveLow, "open lines: leave low"}, {OpenLines::Assert, "open lines: assert"}};
    for (const Case& c : cases) {
        LineOptions o;
        o.onOpen = c.option;
        conn.setLineOptions(o);
        calls.clear();
        initial = withLines(0);
        conn.selectPort(nextPath());
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], c.expected);
        EXPECT_EQ(calls[1], "open");
        conn.disconnectPort();
    }
}

TEST_F(ControlLinesTest, BreakOfTheChosenLengthOneAtATimeAndTheStatusBarSaysSo)
{
    struct Case {
        int asked;
        int used;
    };
    // Lengths out of range are brought into 10 ms to 5 s.
    const Case cases[] = {{250, 250}, {1, 10}, {10, 10}, {5000, 5000}, {60000, 5000}, {-3, 10}};
    connectWith(withLines(lineDtr | lineRts));
    for (const Case& c : cases) {
        LineOptions o;
        o.breakMs = c.asked;
        conn.setLineOptions(o);
        calls.clear();
        const QString before = status;
        ASSERT_TRUE(lines().sendBreak()) << c.asked;
        EXPECT_EQ(calls, (Strings{"break " + std::to_string(c.used)}));
        EXPECT_TRUE(lines().breakUnderWay());
        // A second one while the first is under way doesn't reach the device.
        EXPECT_FALSE(lines().canSendBreak());
        EXPECT_FALSE(lines().sendBreak());
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(status, before) << "nothing said before it has been sent";
        device->finishBreak(c.used);
        EXPECT_FALSE(lines().breakUnderWay());
        EXPECT_EQ(status, QStringLiteral("Break sent (%1 ms)").arg(c.used));
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ControlLinesTest, ARisingCountIsMarkedUntilAcknowledged)
{
    ModemStatus s = withLines(0);
    connectWith(s);
    EXPECT_FALSE(lines().anyRisen());

    s.counts[LineError::Framing] = 3;
    s.counts[LineError::Overrun] = 1;
    device->report(s);
    EXPECT_TRUE(lines().risen(LineError::Framing));
    EXPECT_TRUE(lines().risen(LineError::Overrun));
    EXPECT_FALSE(lines().risen(LineError::Parity));
    EXPECT_EQ(lines().counts()[LineError::Framing], 3u);

    lines().acknowledgeCounts();
    EXPECT_FALSE(lines().anyRisen());
    EXPECT_EQ(lines().counts()[LineError::Framing], 3u) << "acknowledging keeps the counts";

    // Only what rose after that is marked again.
    s.counts[LineError::Break] = 2;
    device->report(s);
    EXPECT_TRUE(lines().risen(LineError::Break));
    EXPECT_FALSE(lines().risen(LineError::Framing));
    EXPECT_FALSE(lines().risen(LineError::Overrun));

    // A new opening starts from zero, nothing marked.
    conn.disconnectPort();
    EXPECT_FALSE(lines().anyRisen());
    connectWith(withLines(0));
    EXPECT_EQ(lines().counts(), LineCounts{});
    EXPECT_FALSE(lines().anyRisen());
}

TEST_F(ControlLinesTest, ADeviceWithoutLinesIsAskedNothingAndNothingIsReported)
{
    ModemStatus none; // a pseudo-terminal, the loopback port, many CDC devices
    connectWith(none);
    const QString connected = status;
    EXPECT_TRUE(lines().attached());
    EXPECT_FALSE(lines().linesSupported());
    EXPECT_FALSE(lines().countsSupported());
    for (ModemLine l : {lineDtr, lineRts}) {
        EXPECT_FALSE(lines().canSet(l));
        EXPECT_FALSE(lines().toggleLine(l));
        EXPECT_FALSE(lines().setLine(l, true));
    }
    EXPECT_FALSE(lines().canSendBreak());
    EXPECT_FALSE(lines().sendBreak());
    lines().acknowledgeCounts();
    for (ModemLine l : {lineDtr, lineRts, lineCts, lineDsr, lineDcd, lineRi})
        EXPECT_FALSE(lines().isAsserted(l));
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_EQ(status, connected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ControlLinesTest, DisconnectLeavesNothingAttachedAndNothingAsserted)
{
    connectWith(withLines(lineDtr | lineRts | lineCts));
    QSignalSpy changed(&lines(), &ControlLines::changed);
    LineOptions o;
    o.breakMs = 100;
    conn.setLineOptions(o);
    ASSERT_TRUE(lines().sendBreak());
    conn.disconnectPort();
    EXPECT_FALSE(lines().attached());
    EXPECT_FALSE(lines().breakUnderWay());
    EXPECT_FALSE(lines().isAsserted(lineDtr));
    EXPECT_FALSE(lines().isAsserted(lineCts));
    EXPECT_FALSE(lines().canSet(lineDtr));
    EXPECT_GE(changed.count(), 2);
    // A break that ends after the close says nothing.
    const QString after = status;
    device->finishBreak(100);
    EXPECT_EQ(status, after);
}
