// The connection's control lines through a device of the test's own whose
// lines, counts and support it scripts: setting and toggling DTR and RTS,
// hardware flow control owning RTS, the option for the lines on open, the
// break and its length, rising error counts, and a device without lines;
// then the indicators and the popup menu's commands that render them.
#include "serial/control_lines.h"
#include "serial/line_indicators.h"
#include "serial/port_connection.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
    // The log belongs to the fixture and is held by reference, so successive devices write to the
    // same one and it outlives each of them.
    explicit LineDevice(std::vector<std::string>& log, ModemStatus initial) : status(initial), calls(log) {}

    bool open(const QString&) override
    {
        calls.push_back("open");
        isOpenNow = true;
        return true;
    }
    qint64 close() override
    {
        // Closing again does nothing: no log entry and no second closed().
        if (!isOpenNow)
            return 0;
        calls.push_back("close");
        isOpenNow = false;
        // Queued, so closed() comes from the event loop after close() has returned. With the
        // device as the context object, the call is dropped if the device is destroyed first.
        QMetaObject::invokeMethod(this, [this] { emit closed(); }, Qt::QueuedConnection);
        return 0;
    }
    bool isOpen() const override { return isOpenNow; }
    bool isClosing() const override { return false; }
    // Just a number that isn't negative, to look open; no file stands behind it.
    int handle() const override { return isOpenNow ? 42 : -1; }
    QString errorText() const override { return {}; }
    bool applySettings(const PortSettings& s) override
    {
        settings = s;
        return true;
    }
    bool readSettings(PortSettings& s) const override
    {
        // Hands back exactly what was applied, so the connection never sees a speed or flow
        // control other than the one it asked for.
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
        // Logged before the support check, so an empty log proves that the device wasn't even
        // asked. A mask with more than one line in it is logged as "?".
        calls.push_back(std::string(on ? "set " : "clear ") + (lines == lineDtr ? "DTR" : lines == lineRts ? "RTS" : "?"));
        if (!status.linesSupported)
            return false;
        // The device answers as a real one does: the new state comes back
        // through modemChanged().
        status.lines = on ? status.lines | lines : status.lines & ~lines;
        // Emitted before the call returns, so directly connected listeners have already seen the
        // new state when the caller gets its true.
        emit modemChanged();
        return true;
    }
    bool sendBreak(int ms) override
    {
        // Only logs the request. The break stays under way until the test calls finishBreak(),
        // which lets a test look at the time in between.
        calls.push_back("break " + std::to_string(ms));
        return status.linesSupported;
    }

    // ---- what the test plays ----
    void report(const ModemStatus& s)
    {
        // Stored before the signal, because listeners fetch the new state through modemStatus().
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

// A ModemStatus as it comes by default supports neither lines nor counts; this makes one that
// supports both, with the given lines asserted.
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
    // The factory and the hooks capture the fixture and read its members when they are called, so
    // `initial` and `flow` can change from one connection to the next.
    ControlLinesTest()
        : store(dir.filePath(QStringLiteral("ports.ini"))),
          conn(
              st, store,
              [this](const QString&) {
                  auto d = std::make_unique<LineDevice>(calls, initial);
                  // Remembered before ownership passes to the connection, so that the test can
                  // play the device's side.
                  device = d.get();
                  return d;
              },
              hooks())
    {
    }

    ConnectionHooks hooks()
    {
        ConnectionHooks h;
        h.addALine = [](const ByteText&, bool, const TransferTime&) {};
        h.clearViews = [] {};
        h.setStatusText = [this](const QString& t) { status = t; };
        h.setPortButtonsEnabled = [](bool) {};
        h.showMessage = [this](const QString& t) { messages.push_back(t); };
        // Plays the dialog: accepts the offered settings and changes only the flow control.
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
        // Both have to be set before selectPort(), which makes the device from `initial` and asks
        // the dialog hook for `flow`.
        initial = s;
        flow = f;
        conn.selectPort(nextPath());
        ASSERT_EQ(conn.state(), PortConnection::State::Open);
        // Drops what opening logged, so a test's expected calls start after the connection is up.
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
    // Not owned. It points to the device made last, and each new connection replaces it.
    LineDevice* device = nullptr;
    int paths = 0;
    QString status;
    std::vector<QString> messages;
    // Declared last, so it is built after the state, the store and the members its hooks use, and
    // destroyed before them.
    PortConnection conn;
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(ControlLinesTest, DtrAndRtsToggleThroughTheDeviceAndShowWhatItReports)
{
    connectWith(withLines(lineDtr | lineRts | lineCts));
    // Created after connecting, so it counts only the changes that follow: one for each of the
    // four calls below.
    QSignalSpy changed(&lines(), &ControlLines::changed);
    EXPECT_TRUE(lines().isAsserted(lineDtr));
    EXPECT_TRUE(lines().isAsserted(lineCts));

    EXPECT_TRUE(lines().toggleLine(lineDtr));
    EXPECT_FALSE(lines().isAsserted(lineDtr));
    EXPECT_TRUE(lines().toggleLine(lineRts));
    EXPECT_TRUE(lines().toggleLine(lineDtr));
    // RTS was cleared by the toggle above, so this is a real change and reaches the device.
    EXPECT_TRUE(lines().setLine(lineRts, true));
    EXPECT_EQ(calls, (Strings{"clear DTR", "clear RTS", "set DTR", "set RTS"}));
    EXPECT_TRUE(lines().isAsserted(lineDtr));
    EXPECT_TRUE(lines().isAsserted(lineRts));
    EXPECT_EQ(changed.count(), 4);

    // Input lines are shown, never set.
    EXPECT_FALSE(lines().canSet(lineCts));
    EXPECT_FALSE(lines().setLine(lineCts, false));
    // A report replaces the whole set of lines: CTS goes off because it isn't listed.
    device->report(withLines(lineDtr | lineRts | lineDcd | lineRi));
    EXPECT_FALSE(lines().isAsserted(lineCts));
    EXPECT_TRUE(lines().isAsserted(lineDcd));
    EXPECT_TRUE(lines().isAsserted(lineRi));
    // Still the four from above: the attempt to set CTS was turned down before it got to the
    // device.
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(ControlLinesTest, WithHardwareFlowControlRtsBelongsToTheDriver)
{
    connectWith(withLines(lineDtr | lineRts), FlowControl::RtsCts);
    EXPECT_TRUE(lines().rtsByDriver());
    EXPECT_FALSE(lines().canSet(lineRts));
    // Both ways to change RTS are refused, and neither leaves an entry in the log that is compared
    // below.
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
    // XON/XOFF works with characters in the data and not with RTS, so the line is free again.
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
        // connectWith() isn't used here because it clears the log after opening, and the entries
        // from the opening are what is checked.
        calls.clear();
        initial = withLines(0);
        conn.selectPort(nextPath());
        // Fatal, because the two lines below index the log.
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
    // One connection serves all the lengths, so each new option has to take effect on a port that
    // is already open.
    connectWith(withLines(lineDtr | lineRts));
    for (const Case& c : cases) {
        LineOptions o;
        o.breakMs = c.asked;
        conn.setLineOptions(o);
        calls.clear();
        // After the first pass this holds the message of the break before, so the check is that
        // the text hasn't changed, not that it is empty.
        const QString before = status;
        ASSERT_TRUE(lines().sendBreak()) << c.asked;
        EXPECT_EQ(calls, (Strings{"break " + std::to_string(c.used)}));
        EXPECT_TRUE(lines().breakUnderWay());
        // A second one while the first is under way doesn't reach the device.
        EXPECT_FALSE(lines().canSendBreak());
        EXPECT_FALSE(lines().sendBreak());
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(status, before) << "nothing said before it has been sent";
        // Only the device's own report ends the break; the message then names the length used,
        // 5000 for the 60000 asked for.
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

    // Connected with all counts at 0, so both of these rise, and Parity, left alone, doesn't.
    s.counts[LineError::Framing] = 3;
    s.counts[LineError::Overrun] = 1;
    device->report(s);
    EXPECT_TRUE(lines().risen(LineError::Framing));
    EXPECT_TRUE(lines().risen(LineError::Overrun));
    EXPECT_FALSE(lines().risen(LineError::Parity));
    EXPECT_EQ(lines().counts()[LineError::Framing], 3u);

    // Moves the mark and not the counts: Framing stays at 3 and is marked again only when it goes
    // above that.
    lines().acknowledgeCounts();
    EXPECT_FALSE(lines().anyRisen());
    EXPECT_EQ(lines().counts()[LineError::Framing], 3u) << "acknowledging keeps the counts";

    // Only what rose after that is marked again.
    s.counts[LineError::Break] = 2;
    // Framing is reported as 3 again, the value already acknowledged, so only Break, up from 0 to
    // 2, is marked.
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
    // The port is open and attached; support for lines and counts is a separate question.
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
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty log.
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_EQ(status, connected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ControlLinesTest, DisconnectLeavesNothingAttachedAndNothingAsserted)
{
    connectWith(withLines(lineDtr | lineRts | lineCts));
    // Counts from here to take in both the start of the break and the disconnect, which is why at
    // least two changes are expected below.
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
    // The length matches the break that was started, so what keeps the message away is that the
    // device is no longer attached.
    device->finishBreak(100);
    EXPECT_EQ(status, after);
}

// ---- the indicators and the popup menu's commands, rendering the same lines ----

namespace {

// The base fixture with its connection is built first, so both renderers can be bound to the same
// ControlLines. The constructor's body runs after `menu`, declared last, exists.
class IndicatorsTest : public ControlLinesTest {
protected:
    IndicatorsTest() : strip(lines()), commands(lines())
    {
        commands.addTo(&menu);
        strip.setMenu(&menu);
    }
    CellLook lookOf(ModemLine l) const
    {
        // DTR and RTS are buttons with accessors of their own; the four input lines are lamps
        // looked up by line.
        return l == lineDtr ? strip.dtr()->look() : l == lineRts ? strip.rts()->look() : strip.lamp(l)->look();
    }
    QString tipOf(ModemLine l) const
    {
        return l == lineDtr ? strip.dtr()->toolTip() : l == lineRts ? strip.rts()->toolTip() : strip.lamp(l)->toolTip();
    }

    LineIndicators strip;
    LineCommands commands;
    QMenu menu;
};

const ModemLine cAllLines[] = {lineDtr, lineRts, lineCts, lineDsr, lineDcd, lineRi};

} // namespace

TEST_F(IndicatorsTest, LitWhileAssertedAndAClickOnDtrOrRtsTogglesIt)
{
    EXPECT_TRUE(strip.isHidden()) << "no device: no indicators";
    connectWith(withLines(lineDtr | lineRts | lineCts | lineDcd));
    EXPECT_FALSE(strip.isHidden());
    // & binds tighter than ?:, so this tests whether the line is in the mask: DSR and RI are not
    // and must be off.
    for (const ModemLine l : cAllLines)
        EXPECT_EQ(lookOf(l), (lineDtr | lineRts | lineCts | lineDcd) & l ? CellLook::Lit : CellLook::Off) << l;
    EXPECT_TRUE(commands.dtr()->isChecked());
    EXPECT_TRUE(commands.dtr()->isEnabled());

    QTest::mouseClick(strip.dtr(), Qt::LeftButton);
    EXPECT_EQ(lookOf(lineDtr), CellLook::Off);
    // The click went to the strip, not to the menu. Both follow ControlLines, so a change made
    // through one shows in the other.
    EXPECT_FALSE(commands.dtr()->isChecked()) << "the menu shows what the click did";
    QTest::mouseClick(strip.rts(), Qt::LeftButton);
    EXPECT_EQ(lookOf(lineRts), CellLook::Off);
    // The menu's command does the same.
    commands.dtr()->trigger();
    EXPECT_EQ(lookOf(lineDtr), CellLook::Lit);
    // An input line is shown, never set.
    QTest::mouseClick(strip.lamp(lineCts), Qt::LeftButton);
    // Three entries for four actions: the click on the CTS lamp didn't reach the device.
    EXPECT_EQ(calls, (Strings{"clear DTR", "clear RTS", "set DTR"}));

    // A change the device reports is shown at once.
    device->report(withLines(lineDtr | lineDsr | lineRi));
    EXPECT_EQ(lookOf(lineCts), CellLook::Off);
    EXPECT_EQ(lookOf(lineDsr), CellLook::Lit);
    EXPECT_EQ(lookOf(lineRi), CellLook::Lit);
    EXPECT_EQ(tipOf(lineRi), QStringLiteral("RI: asserted"));

    conn.disconnectPort();
    EXPECT_TRUE(strip.isHidden());
    EXPECT_FALSE(commands.dtr()->isEnabled());
}

TEST_F(IndicatorsTest, WithHardwareFlowControlRtsIsShownAsTheDriversAndDoesNotToggle)
{
    connectWith(withLines(lineDtr | lineRts), FlowControl::RtsCts);
    EXPECT_EQ(lookOf(lineRts), CellLook::Lit);
    EXPECT_FALSE(strip.rts()->isEnabled());
    EXPECT_TRUE(tipOf(lineRts).contains(QStringLiteral("hardware flow control"))) << tipOf(lineRts).toStdString();
    EXPECT_FALSE(commands.rts()->isEnabled());
    // Disabled but still checked: the command goes on showing the line's state when the user can't
    // change it.
    EXPECT_TRUE(commands.rts()->isChecked());
    QTest::mouseClick(strip.rts(), Qt::LeftButton);
    // A disabled QAction ignores trigger(), and a disabled button ignores the click, so nothing is
    // logged.
    commands.rts()->trigger();
    EXPECT_TRUE(calls.empty());
    // It follows the driver.
    device->report(withLines(lineDtr));
    EXPECT_EQ(lookOf(lineRts), CellLook::Off);
    EXPECT_FALSE(commands.rts()->isChecked());
}

TEST_F(IndicatorsTest, ARisenCountIsInTheWarningColourUntilClicked)
{
    ModemStatus s = withLines(0);
    connectWith(s);
    LineButton* errors = strip.errors();
    EXPECT_EQ(errors->look(), CellLook::Off);
    EXPECT_EQ(errors->text(), QStringLiteral("Err 0"));
    // With nothing marked there is nothing to acknowledge, so the command is enabled only while a
    // count has risen.
    EXPECT_FALSE(commands.seen()->isEnabled());

    s.counts[LineError::Framing] = 2;
    s.counts[LineError::BufferOverrun] = 1;
    device->report(s);
    EXPECT_EQ(errors->look(), CellLook::Warning);
    EXPECT_EQ(errors->text(), QStringLiteral("FE 2 BO 1")) << "each count that isn't 0, by its short name";
    // The tooltip and the menu name all five kinds, zeros included; the button leaves the zeros
    // out to stay short.
    EXPECT_TRUE(errors->toolTip().contains(QStringLiteral("framing 2, parity 0, overrun 0, buffer overrun 1, break 0")))
        << errors->toolTip().toStdString();
    EXPECT_EQ(commands.counts()->text(),
              QStringLiteral("Line errors: framing 2, parity 0, overrun 0, buffer overrun 1, break 0"));
    EXPECT_TRUE(commands.seen()->isEnabled());
    // Another second's reading that changes nothing keeps the mark.
    device->report(s);
    // A reading is compared with the acknowledged counts and not with the reading before, so an
    // equal one doesn't clear the mark.
    EXPECT_EQ(errors->look(), CellLook::Warning);

    QTest::mouseClick(errors, Qt::LeftButton);
    EXPECT_EQ(errors->look(), CellLook::Off);
    EXPECT_EQ(errors->text(), QStringLiteral("FE 2 BO 1")) << "the counts stay";
    EXPECT_FALSE(commands.seen()->isEnabled());

    // Rising again, it is marked again; the menu's command clears it too.
    s.counts[LineError::Parity] = 1;
    s.counts[LineError::Overrun] = 12;
    s.counts[LineError::Break] = 4;
    device->report(s);
    EXPECT_EQ(errors->look(), CellLook::Warning);
    // The order of the kinds is fixed, whatever order they rose in: PE and OE come in ahead of BO,
    // which was there before them.
    EXPECT_EQ(errors->text(), QStringLiteral("FE 2 PE 1 OE 12 BO 1 BRK 4"));
    commands.seen()->trigger();
    EXPECT_EQ(errors->look(), CellLook::Off);
    // Acknowledging is kept on this side and asks nothing of the device's lines.
    EXPECT_TRUE(calls.empty());
}

TEST_F(IndicatorsTest, ADeviceWithoutLinesShowsThemGreyedWithCommandsDisabledAndNoMessage)
{
    // A default ModemStatus: the port opens but supports neither lines nor counts.
    connectWith(ModemStatus{});
    const QString connected = status;
    EXPECT_FALSE(strip.isHidden()) << "shown, greyed, so that it is plain that the device has none";
    for (const ModemLine l : cAllLines) {
        EXPECT_EQ(lookOf(l), CellLook::Greyed) << l;
        EXPECT_EQ(tipOf(l), QStringLiteral("not supported by this device")) << l;
    }
    EXPECT_EQ(strip.errors()->look(), CellLook::Greyed);
    EXPECT_EQ(strip.errors()->toolTip(), QStringLiteral("not supported by this device"));
    for (QAction* a : {commands.dtr(), commands.rts(), commands.sendBreak(), commands.seen()})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_EQ(commands.counts()->text(), QStringLiteral("Line errors: not supported by this device"));

    // Clicks and triggers are sent although everything is disabled, to show that no path leads to
    // the device, a status text or a message box.
    for (LineButton* b : {strip.dtr(), strip.rts(), strip.errors()})
        QTest::mouseClick(b, Qt::LeftButton);
    for (QAction* a : {commands.dtr(), commands.rts(), commands.sendBreak(), commands.seen()})
        a->trigger();
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_EQ(status, connected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(IndicatorsTest, SendBreakIsOneCommandAtATimeOfTheChosenLength)
{
    connectWith(withLines(lineDtr | lineRts));
    LineOptions o;
    o.breakMs = 400;
    conn.setLineOptions(o);
    ASSERT_TRUE(commands.sendBreak()->isEnabled());
    commands.sendBreak()->trigger();
    EXPECT_EQ(calls, (Strings{"break 400"}));
    // Follows breakUnderWay(): the command comes back only with the device's report, not when the
    // trigger returns.
    EXPECT_FALSE(commands.sendBreak()->isEnabled()) << "while it is under way";
    device->finishBreak(400);
    EXPECT_TRUE(commands.sendBreak()->isEnabled());
    EXPECT_EQ(status, QStringLiteral("Break sent (400 ms)"));
}

TEST_F(IndicatorsTest, TheKeyboardReachesTheCommandsFromTheStrip)
{
    connectWith(withLines(lineDtr));
    strip.show();
    // The strip has to be on screen before it is sent keys and opens a popup.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    EXPECT_EQ(strip.focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(strip.accessibleName(), QStringLiteral("Control lines"));
    for (const ModemLine l : cAllLines) {
        // The casts give the conditional one common type, since its branches return different
        // widget classes.
        QWidget* cell = l == lineDtr ? static_cast<QWidget*>(strip.dtr())
                        : l == lineRts ? static_cast<QWidget*>(strip.rts())
                                       : static_cast<QWidget*>(strip.lamp(l));
        EXPECT_FALSE(cell->accessibleName().isEmpty());
        EXPECT_FALSE(cell->accessibleDescription().isEmpty());
    }
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Menu}) {
        // The strip has to open the menu without blocking: a menu run with exec() would keep
        // keyClick() from returning, and hide() would never be reached.
        QTest::keyClick(&strip, key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); })) << key;
        EXPECT_TRUE(menu.actions().contains(commands.sendBreak()));
        // Without this, the menu left open by the first key would let the check for the second one
        // pass.
        menu.hide();
    }
}
