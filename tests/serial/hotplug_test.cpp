// Devices that come and go, played by umockdev: udev's events and details of
// a USB serial adapter, and the window's port list following them.
#include "mock_usb.h"

#include "app/tarvel_window.h"
#include "common/program_options.h"
#include "serial/line_indicators.h"
#include "serial/network_device.h"
#include "prefs/preferences_dialog.h"
#include "serial/port_settings_dialog.h"
#include "serial/serial_controller.h"
#include "serial/udev_devices.h"
#include "traffic/traffic_pane.h"

#include "dialog_driver.h"
#include "pty_pair.h"
#include "ser2net_server.h"
#include "window_controls.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

using namespace tarvel;
using namespace tarvel::test;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string joined(const std::vector<std::string>& calls)
{
    std::string all;
    for (const std::string& c : calls)
        all += (all.empty() ? "" : ", ") + c;
    return all;
}

UsbAdapter ftdi(int index, const char* serial)
{
    UsbAdapter a;
    a.name = MockUsb::uniqueName("ttyUSB", index);
    a.serialNumber = serial;
    return a;
}

} // namespace

TEST(Hotplug, UdevTellsOfTheAdapterThatComesAndGoesWithItsDetails)
{
    MockUsb usb;
    DeviceMonitor monitor; // after the testbed: only then does it hear the testbed's events
    ASSERT_TRUE(monitor.isActive());
    QList<DeviceDetails> appeared;
    QStringList removed;
    int batches = 0;
    QObject::connect(&monitor, &DeviceMonitor::deviceAppeared, [&](const DeviceDetails& d) { appeared << d; });
    QObject::connect(&monitor, &DeviceMonitor::deviceRemoved, [&](const QString& node) { removed << node; });
    QObject::connect(&monitor, &DeviceMonitor::devicesChanged, [&] { ++batches; });

    const UsbAdapter a = ftdi(1, "A1B2C3");
    usb.plug(a);
    ASSERT_TRUE(waitFor([&] { return !appeared.isEmpty(); }, 2000)) << "no add event";
    const DeviceDetails& d = appeared.last();
    EXPECT_EQ(d.devNode, qs(a.devNode()));
    EXPECT_EQ(d.manufacturer, QStringLiteral("FTDI"));
    EXPECT_EQ(d.product, QStringLiteral("FT232R USB UART"));
    EXPECT_EQ(d.serialNumber, QStringLiteral("A1B2C3"));
    EXPECT_EQ(d.vendorId, QStringLiteral("0403"));
    EXPECT_EQ(d.productId, QStringLiteral("6001"));
    EXPECT_EQ(d.driver, QStringLiteral("ftdi_sio"));
    EXPECT_EQ(d.byIdLink, qs(a.byIdLink()));
    EXPECT_TRUE(d.mayOpen()) << d.accessProblem.toStdString();
    EXPECT_FALSE(d.group.isEmpty());
    EXPECT_GE(batches, 1);

    // The same, asked for by path while the adapter is there.
    const DeviceDetails byPath = readDeviceDetails(qs(a.devNode()));
    EXPECT_EQ(identityOf(byPath), identityOf(d));
    EXPECT_EQ(byPath.driver, QStringLiteral("ftdi_sio"));
    const DeviceDetails byLink = readDeviceDetails(qs(a.byIdLink()));
    EXPECT_EQ(byLink.devNode, qs(a.devNode()));
    EXPECT_EQ(byLink.serialNumber, QStringLiteral("A1B2C3"));

    usb.unplug(a);
    ASSERT_TRUE(waitFor([&] { return !removed.isEmpty(); }, 2000)) << "no remove event";
    EXPECT_EQ(removed.last(), qs(a.devNode()));
    struct stat sb {};
    EXPECT_NE(::stat(a.devNode().c_str(), &sb), 0) << "the node stays after the unplug";

    appeared.clear();
    usb.plugAgain(a, a);
    ASSERT_TRUE(waitFor([&] { return !appeared.isEmpty(); }, 2000)) << "no add event after plugging in again";
    EXPECT_TRUE(isSameDevice(identityOf(d), identityOf(appeared.last())));
    EXPECT_EQ(::stat(a.devNode().c_str(), &sb), 0) << "no node after plugging in again";
}

TEST(Hotplug, ListPrintsTheAdapterWithItsIdsAndSerialNumber)
{
    MockUsb usb;
    const UsbAdapter a = ftdi(3, "FT5XYZ");
    usb.plug(a);
    // The program runs in this testbed too: it inherits the preload library
    // and the testbed's folder through the environment.
    QProcess tarvel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tarvel.setProcessEnvironment(env);
    tarvel.start(QStringLiteral(TARVEL_BINARY), {QStringLiteral("--list")});
    ASSERT_TRUE(tarvel.waitForFinished(10000));
    EXPECT_EQ(tarvel.exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(tarvel.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(qs(a.devNode()) + QStringLiteral("\tFT232R USB UART (") + qs(a.name)
                               + QStringLiteral(")\t0403:6001\tFT5XYZ")))
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.size(), 3) << "the keeper, the adapter and the loopback port: " << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("loopback\tLoopback (virtual)\t-\t-"));
}

namespace {

// A main window made after the testbed, so that its port list hears the
// testbed's events, with a configuration folder of its own.
class HotplugWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        w = std::make_unique<TFTarvel>(st);
        c = std::make_unique<WindowControls>(WindowControls{*w});
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void TearDown() override
    {
        c.reset();
        w.reset();
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    QListWidget& ports() { return *c->lbPorts; }
    int rowOf(const QString& path)
    {
        for (int i = 0; i < ports().count(); ++i)
            if (ports().item(i)->data(Qt::UserRole).toString() == path)
                return i;
        return -1;
    }
    QListWidgetItem* itemOf(const QString& path)
    {
        const int row = rowOf(path);
        return row < 0 ? nullptr : ports().item(row);
    }
    bool greyed(QListWidgetItem* item)
    {
        return item->data(Qt::ForegroundRole).isValid()
            && item->foreground().color() == ports().palette().color(QPalette::Disabled, QPalette::Text);
    }
    // Waits for `done` and returns how long it took, or -1 after 1 s.
    qint64 withinASecond(const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        return waitFor(done, 1000) ? t.elapsed() : -1;
    }

    MockUsb usb;
    QTemporaryDir config;
    QByteArray oldConfig;
    MonitorState st;
    std::unique_ptr<TFTarvel> w;
    std::unique_ptr<WindowControls> c;
};

} // namespace

TEST_F(HotplugWindowTest, TheListFollowsTheAdapterAndKeepsTheRest)
{
    const QString loop = c->serialCtl->loopback().devicePath();
    ASSERT_FALSE(loop.isEmpty());
    // A connection, an added device and the selection on it.
    usb.passIoctls(loop.toStdString());
    {
        ModalResponder<PortSettingsDialog> ok(
            [](PortSettingsDialog* d) { d->buttons->button(QDialogButtonBox::Ok)->click(); });
        c->serialCtl->connection().selectPort(loop);
    }
    ASSERT_TRUE(c->btnDisc->isEnabled()) << w->statusText().toStdString();
    const QString connectedText = w->statusText();
    // The added device is a link of the test's own, so that it can vanish
    // for sure (a pseudo-terminal's number is taken again at once by whoever
    // asks for one next).
    PtyPair pty;
    QTemporaryDir links;
    const QString added = links.filePath(QStringLiteral("my-adapter"));
    ASSERT_TRUE(QFile::link(pty.path(), added));
    c->serialCtl->addDevice(added);
    QListWidgetItem* selected = itemOf(added);
    ASSERT_NE(selected, nullptr);
    ports().setCurrentItem(selected);
    const int before = ports().count();

    const UsbAdapter a = ftdi(2, "A1B2C3");
    const QString node = qs(a.devNode());
    usb.plug(a);
    const qint64 appeared = withinASecond([&] { return rowOf(node) >= 0; });
    ASSERT_GE(appeared, 0) << "the adapter did not appear within a second";
    EXPECT_EQ(ports().count(), before + 1);
    QListWidgetItem* entry = itemOf(node);
    EXPECT_EQ(entry->text(), QStringLiteral("FT232R USB UART (") + qs(a.name) + u')');
    EXPECT_LT(rowOf(node), rowOf(added)) << "discovered ports come before the added devices";
    EXPECT_EQ(ports().item(ports().count() - 1)->data(Qt::UserRole).toString(), loop) << "the loopback entry stays last";
    EXPECT_EQ(ports().currentItem(), selected) << "the selection moved";
    EXPECT_TRUE(selected->isSelected());

    const QString tip = entry->toolTip();
    for (const QString& line : {node, QStringLiteral("Manufacturer: FTDI"), QStringLiteral("Product: FT232R USB UART"),
                                QStringLiteral("Serial number: A1B2C3"), QStringLiteral("USB id: 0403:6001"),
                                QStringLiteral("Driver: ftdi_sio"), QStringLiteral("Link: ") + qs(a.byIdLink()),
                                QStringLiteral("You may open it.")})
        EXPECT_TRUE(tip.split(u'\n').contains(line)) << line.toStdString() << " missing from:\n" << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("\nGroup: "))) << tip.toStdString();
    EXPECT_FALSE(greyed(entry));

    // The added device goes too: it stays in the list, greyed, and says why.
    ASSERT_TRUE(QFile::remove(added));
    usb.unplug(a);
    const qint64 gone = withinASecond([&] { return rowOf(node) < 0; });
    ASSERT_GE(gone, 0) << "the adapter's entry stayed for more than a second";
    EXPECT_EQ(ports().count(), before);
    EXPECT_EQ(ports().currentItem(), selected);
    EXPECT_EQ(rowOf(loop), ports().count() - 1);
    EXPECT_TRUE(c->btnDisc->isEnabled()) << "the connection was disturbed";
    EXPECT_EQ(w->statusText(), connectedText);
    QListWidgetItem* stale = itemOf(added);
    ASSERT_NE(stale, nullptr) << "an added device left the list";
    EXPECT_TRUE(greyed(stale));
    EXPECT_TRUE(stale->toolTip().endsWith(QStringLiteral("You can't open it: No such file or directory.")))
        << stale->toolTip().toStdString();
    std::printf("the entry appeared %lld ms and went %lld ms after its event\n", static_cast<long long>(appeared),
                static_cast<long long>(gone));
}

TEST_F(HotplugWindowTest, TheAdapterThatComesBackIsReopenedWithItsSettingsAndTheViewsGoOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing the unplug (hanging up the tty) needs root";
    const UsbAdapter a = ftdi(4, "A1B2C3");
    UsbAdapter other = a;
    other.serialNumber = "Z9Y8X7"; // another adapter of the same kind, at the same node
    const QString node = qs(a.devNode());
    usb.plug(a);
    ASSERT_TRUE(waitFor([&] { return rowOf(node) >= 0; }, 1000));

    PortSettingsChoice fast;
    fast.baudRate = 115200;
    fast.stopBits = StopBits::Two;
    c->serialCtl->connectDevice(node, fast);
    ASSERT_TRUE(c->btnDisc->isEnabled()) << w->statusText().toStdString();
    EXPECT_EQ(w->statusText(), node + QStringLiteral(" @ 115200 bps"));
    ASSERT_EQ(st.myDCB.stopBits, StopBits::Two);
    auto rows = [&] {
        QStringList all;
        const LineSource& src = c->trafficPane->rowLines();
        for (std::uint64_t i = 0; i < src.lineCount(); ++i)
            all << QString::fromStdString(src.lineText(i));
        return all;
    };
    auto farEndSends = [&](const char* text) {
        ASSERT_EQ(::write(usb.farEnd(a), text, std::strlen(text)), ssize_t(std::strlen(text)));
    };
    farEndSends("one");
    ASSERT_TRUE(waitFor([&] { return rows() == QStringList{QStringLiteral("In: one")}; })) << rows().join(u'|').toStdString();

    usb.unplug(a);
    ASSERT_TRUE(waitFor([&] { return w->statusText().endsWith(QStringLiteral("; waiting for it to come back")); }, 2000))
        << w->statusText().toStdString();
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral(" not connected ") + node + QStringLiteral(": connection lost, ")))
        << w->statusText().toStdString();
    EXPECT_FALSE(c->btnDisc->isEnabled());

    // Another adapter where the old one was: listed, but not taken for it.
    usb.plugAgain(a, other);
    ASSERT_TRUE(waitFor([&] { return rowOf(node) >= 0; }, 1000));
    EXPECT_FALSE(c->btnDisc->isEnabled()) << "another adapter was taken for the one that went";
    EXPECT_TRUE(c->serialCtl->reconnecting().isWaiting());
    usb.unplug(other);
    ASSERT_TRUE(waitFor([&] { return rowOf(node) < 0; }, 1000));

    // The old one comes back: reopened within a second, with its settings.
    usb.plugAgain(other, a);
    const qint64 reconnected = withinASecond([&] { return c->btnDisc->isEnabled(); });
    ASSERT_GE(reconnected, 0) << "not reconnected within a second: " << w->statusText().toStdString();
    EXPECT_EQ(w->statusText(), node + QStringLiteral(" @ 115200 bps, reconnected"));
    // Read back from the reopened device: not the stored default (9600, one
    // stop bit).
    EXPECT_EQ(st.myDCB.baudRate, 115200u);
    EXPECT_EQ(st.myDCB.stopBits, StopBits::Two);
    farEndSends("two");
    EXPECT_TRUE(waitFor([&] { return rows() == (QStringList{QStringLiteral("In: one"), QStringLiteral("In: two")}); }))
        << rows().join(u'|').toStdString();
    std::printf("reconnected %lld ms after the adapter's event\n", static_cast<long long>(reconnected));

    // Disconnect, and the next time it goes nothing is waited for.
    c->btnDisc->click();
    EXPECT_TRUE(waitFor([&] { return w->statusText() == QStringLiteral(" not connected "); }))
        << w->statusText().toStdString();
    EXPECT_FALSE(c->serialCtl->reconnecting().isWaiting());
}

TEST_F(HotplugWindowTest, ReconnectAutomaticallyTurnedOffInPreferencesEndsTheWait)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing the unplug (hanging up the tty) needs root";
    const UsbAdapter a = ftdi(5, "P1Q2R3");
    const QString node = qs(a.devNode());
    usb.plug(a);
    ASSERT_TRUE(waitFor([&] { return rowOf(node) >= 0; }, 1000));
    c->serialCtl->connectDevice(node, {});
    ASSERT_TRUE(c->btnDisc->isEnabled()) << w->statusText().toStdString();
    usb.unplug(a);
    ASSERT_TRUE(waitFor([&] { return c->serialCtl->reconnecting().isWaiting(); }, 2000)) << w->statusText().toStdString();
    const QString waitingText = w->statusText();

    auto answer = [&](bool ok) {
        ModalResponder<PreferencesDialog> prefs([ok](PreferencesDialog* d) {
            d->findChild<QCheckBox*>(QStringLiteral("connection/reconnectAutomatically"))->click();
            d->buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        c->N2->trigger();
        EXPECT_EQ(prefs.count(), 1);
    };
    answer(false); // Cancel: nothing changes
    EXPECT_TRUE(c->serialCtl->reconnecting().isWaiting());
    EXPECT_EQ(w->statusText(), waitingText);
    answer(true);
    EXPECT_FALSE(c->serialCtl->reconnecting().isWaiting());
    // The loss as it was told, without the wait (hung up or removed, as
    // the node went first or the line).
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral(" not connected ") + node + QStringLiteral(": connection lost, ")))
        << w->statusText().toStdString();
    EXPECT_FALSE(w->statusText().contains(QStringLiteral("waiting"))) << w->statusText().toStdString();

    usb.plugAgain(a, a);
    ASSERT_TRUE(waitFor([&] { return rowOf(node) >= 0; }, 1000));
    EXPECT_FALSE(c->btnDisc->isEnabled()) << "reopened with the option off: " << w->statusText().toStdString();
}

TEST_F(HotplugWindowTest, ANetworkAddressIsNotTakenForAMissingFile)
{
    const QString address = QStringLiteral("tcp://127.0.0.1:4000");
    c->serialCtl->addDevice(address);
    QListWidgetItem* entry = itemOf(address);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->toolTip(), address);
    EXPECT_FALSE(greyed(entry));
    c->serialCtl->updatePortList();
    EXPECT_FALSE(greyed(itemOf(address)));
}

// A USB serial adapter whose control lines the test plays behind its node's
// modem-line calls, while its data still goes through the pseudo-terminal.
// Its driver can't wait for a change (see MockUsb::playModemLines): the
// indicators follow the far end's lines by the short poll, DTR and RTS reach
// the line, the counts are read while connected, a break is sent as long as
// asked, and after a disconnect nothing more is asked of the line.
TEST_F(HotplugWindowTest, TheIndicatorsFollowTheScriptedLinesOfAUsbAdapter)
{
    const UsbAdapter a = ftdi(5, "M0DEM1");
    const QString node = qs(a.devNode());
    usb.plug(a);
    usb.playModemLines(a, TIOCM_DSR);
    ASSERT_TRUE(waitFor([&] { return rowOf(node) >= 0; }, 1000));

    c->serialCtl->connectDevice(node, PortSettingsChoice{});
    ASSERT_TRUE(c->btnDisc->isEnabled()) << w->statusText().toStdString();
    auto* strip = child<LineIndicators>(*w, "lineIndicators");
    ASSERT_TRUE(waitFor([&] { return strip->lamp(lineDsr)->look() == CellLook::Lit; }));
    // "assert" on open: raised (as the kernel raises them), not lowered.
    EXPECT_EQ(strip->dtr()->look(), CellLook::Lit);
    EXPECT_EQ(strip->rts()->look(), CellLook::Lit);
    EXPECT_EQ(strip->lamp(lineCts)->look(), CellLook::Off);
    EXPECT_EQ(usb.modemCalls(), (std::vector<std::string>{"TIOCMBIS DTR+RTS"}));
    EXPECT_EQ(strip->errors()->look(), CellLook::Off);

    // The driver refused to wait once; the lines are read in turn instead.
    const ControlLines& lines = c->serialCtl->connection().controlLines();
    ASSERT_TRUE(waitFor([&] { return lines.status().following == LineFollowing::Poll; }));
    EXPECT_EQ(usb.modemWaitCalls(), 1);
    usb.setModemInputs(TIOCM_CTS | TIOCM_CAR);
    EXPECT_TRUE(waitFor([&] {
        return strip->lamp(lineCts)->look() == CellLook::Lit && strip->lamp(lineDcd)->look() == CellLook::Lit
            && strip->lamp(lineDsr)->look() == CellLook::Off;
    }));
    EXPECT_EQ(strip->lamp(lineRi)->look(), CellLook::Off);
    usb.setModemInputs(TIOCM_RNG);
    EXPECT_TRUE(waitFor([&] { return strip->lamp(lineRi)->look() == CellLook::Lit; }));

    // DTR from its indicator, RTS from the status bar's menu.
    QTest::mouseClick(strip->dtr(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return strip->dtr()->look() == CellLook::Off; }));
    EXPECT_EQ(usb.modemLines() & TIOCM_DTR, 0);
    child<QAction>(*w, "SetRts1")->trigger();
    EXPECT_TRUE(waitFor([&] { return (usb.modemLines() & TIOCM_RTS) == 0; }));
    EXPECT_TRUE(waitFor([&] { return strip->rts()->look() == CellLook::Off; }));

    // The counts rise: read within the second, shown in warning colour.
    usb.setLineCounts({2, 0, 1, 0, 0});
    EXPECT_TRUE(waitFor([&] { return strip->errors()->look() == CellLook::Warning; }, 3000));
    EXPECT_EQ(strip->errors()->text(), QStringLiteral("FE 2 OE 1"));
    QTest::mouseClick(strip->errors(), Qt::LeftButton);
    EXPECT_EQ(strip->errors()->look(), CellLook::Off);

    // A break, as long as the option says, told in the status bar.
    child<QAction>(*w, "SendBreak1")->trigger();
    EXPECT_TRUE(waitFor([&] { return w->statusText() == QStringLiteral("Break sent (250 ms)"); }))
        << w->statusText().toStdString();
    const std::vector<std::string> calls = usb.modemCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "TIOCSBRK");
    EXPECT_EQ(calls.back(), "TIOCCBRK");

    // Disconnected, nothing more is asked of the line.
    c->btnDisc->click();
    EXPECT_TRUE(waitFor([&] { return c->serialCtl->connection().state() == PortConnection::State::Closed; }));
    EXPECT_TRUE(strip->isHidden());
    const std::vector<std::string> afterClose = usb.modemCalls();
    const int pollsAfterClose = usb.modemReads();
    idle(200);
    EXPECT_EQ(usb.modemReads(), pollsAfterClose);
    EXPECT_EQ(usb.modemCalls(), afterClose);
    EXPECT_EQ(usb.modemWaitCalls(), 1) << "the driver's refusal is not asked again";

    // "leave low": lowered straight after the opening, before anything else.
    auto* options = child<OptionsStore>(*w, "options");
    ProgramOptions low = options->options();
    low.linesOnOpen = 1;
    options->setOptions(low);
    c->serialCtl->connectDevice(node, PortSettingsChoice{});
    ASSERT_TRUE(waitFor([&] { return c->btnDisc->isEnabled(); })) << w->statusText().toStdString();
    ASSERT_GT(usb.modemCalls().size(), afterClose.size());
    EXPECT_EQ(usb.modemCalls()[afterClose.size()], "TIOCMBIC DTR+RTS");
    EXPECT_TRUE(waitFor([&] { return strip->isVisible() && strip->dtr()->look() == CellLook::Off; }));
    EXPECT_EQ(strip->rts()->look(), CellLook::Off);
    EXPECT_EQ(usb.modemLines() & (TIOCM_DTR | TIOCM_RTS), 0);
    c->btnDisc->click();
}

// An adapter served by a real ser2net (run in this testbed, so that its
// calls on the adapter's node are answered here): DTR, RTS and break sent
// over RFC 2217 reach the adapter's line as ser2net's own calls and are
// acknowledged, and its input lines come back as modem-state notifications.
TEST_F(HotplugWindowTest, DtrRtsAndBreakOverRfc2217ReachTheAdapterBehindSer2net)
{
    const UsbAdapter a = ftdi(7, "S2N217");
    const QString node = qs(a.devNode());
    usb.plug(a);
    // As a kernel leaves them when a port opens.
    usb.playModemLines(a, TIOCM_DTR | TIOCM_RTS | TIOCM_DSR);
    Ser2Net server(QStringLiteral("telnet(rfc2217),tcp"), node);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString address = server.address("rfc2217");

    c->serialCtl->connectDevice(address, PortSettingsChoice{});
    ASSERT_TRUE(waitFor([&] { return c->btnDisc->isEnabled(); }, 15000)) << w->statusText().toStdString();
    auto* strip = child<LineIndicators>(*w, "lineIndicators");
    const ControlLines& lines = c->serialCtl->connection().controlLines();
    ASSERT_TRUE(lines.linesSupported());
    std::printf("ser2net's calls on opening: %s\n", joined(usb.modemCalls()).c_str());
    // "assert": asked for, ser2net tells how they are.
    EXPECT_TRUE(waitFor([&] { return strip->dtr()->look() == CellLook::Lit && strip->rts()->look() == CellLook::Lit; }));
    EXPECT_TRUE(waitFor([&] { return strip->lamp(lineDsr)->look() == CellLook::Lit; }));

    // DTR from its indicator: ser2net lowers it on the adapter and says so.
    const std::size_t before = usb.modemCalls().size();
    const auto called = [&](const std::string& call) {
        const std::vector<std::string> calls = usb.modemCalls();
        return std::find(calls.begin() + std::ptrdiff_t(before), calls.end(), call) != calls.end();
    };
    // Only ser2net has the adapter's node open: every call on it is its own.
    // It sets the lines with TIOCMSET.
    QTest::mouseClick(strip->dtr(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return called("TIOCMSET RTS"); })) << joined(usb.modemCalls());
    EXPECT_EQ(usb.modemLines() & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
    auto* dev = dynamic_cast<NetworkDevice*>(c->serialCtl->connection().device());
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(waitFor([&] { return dev->telnet()->server().dtrOn == false; })) << "not acknowledged";
    EXPECT_EQ(strip->dtr()->look(), CellLook::Off);
    child<QAction>(*w, "SetRts1")->trigger();
    EXPECT_TRUE(waitFor([&] { return called("TIOCMSET "); })) << joined(usb.modemCalls());
    EXPECT_EQ(usb.modemLines() & (TIOCM_DTR | TIOCM_RTS), 0);
    EXPECT_TRUE(waitFor([&] { return dev->telnet()->server().rtsOn == false; })) << "not acknowledged";
    QTest::mouseClick(strip->dtr(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return called("TIOCMSET DTR"); })) << joined(usb.modemCalls());
    EXPECT_TRUE(waitFor([&] { return dev->telnet()->server().dtrOn == true; }));
    EXPECT_EQ(strip->dtr()->look(), CellLook::Lit);

    // The far end raises CTS and DCD: ser2net notices and notifies.
    usb.setModemInputs(TIOCM_CTS | TIOCM_CAR);
    EXPECT_TRUE(waitFor([&] {
        return strip->lamp(lineCts)->look() == CellLook::Lit && strip->lamp(lineDcd)->look() == CellLook::Lit
            && strip->lamp(lineDsr)->look() == CellLook::Off;
    }, 10000));

    // A break reaches the adapter's line.
    child<QAction>(*w, "SendBreak1")->trigger();
    EXPECT_TRUE(waitFor([&] { return w->statusText() == QStringLiteral("Break sent (250 ms)"); }));
    EXPECT_TRUE(waitFor([&] { return called("TIOCSBRK") && usb.modemCalls().back() == "TIOCCBRK"; }))
        << joined(usb.modemCalls());
    c->btnDisc->click();
    EXPECT_TRUE(waitFor([&] { return c->serialCtl->connection().state() == PortConnection::State::Closed; }));

    // "leave low": both lowered once the session is negotiated.
    usb.setModemOutputs(TIOCM_DTR | TIOCM_RTS);
    auto* options = child<OptionsStore>(*w, "options");
    ProgramOptions low = options->options();
    low.linesOnOpen = 1;
    options->setOptions(low);
    c->serialCtl->connectDevice(address, PortSettingsChoice{});
    ASSERT_TRUE(waitFor([&] { return c->btnDisc->isEnabled(); }, 15000)) << w->statusText().toStdString();
    EXPECT_TRUE(waitFor([&] { return (usb.modemLines() & (TIOCM_DTR | TIOCM_RTS)) == 0; })) << joined(usb.modemCalls());
    EXPECT_TRUE(waitFor([&] { return strip->dtr()->look() == CellLook::Off && strip->rts()->look() == CellLook::Off; }));
    c->btnDisc->click();
}
