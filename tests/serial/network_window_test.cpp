// Network ports in the window: "Add device..." takes addresses and refuses
// malformed ones in the dialog, the port list shows them as host and port,
// and a double-click connects through a real ser2net with the settings
// dialog's choices reaching the line, while the window goes on working.
#include "app/tarvel_window.h"
#include "serial/add_device_dialog.h"
#include "serial/port_config_store.h"
#include "serial/port_settings_dialog.h"
#include "serial/serial_controller.h"
#include "serial/tty_settings.h"

#include "dialog_driver.h"
#include "pty_pair.h"
#include "ser2net_server.h"
#include "window_controls.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::test;

namespace {

// Gives each test a window of its own over an empty temporary configuration directory, so ports
// and settings saved by one test reach neither the next one nor the user's own files. Tests act
// through the window's controls and look at its status text, at `st`, and at the pseudo-terminal
// behind ser2net.
class NetworkWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        // Set before the window is made, so that nothing the window looks up while it is built
        // comes from the real configuration.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        w = std::make_unique<TFTarvel>(st);
        ui = std::make_unique<WindowControls>(*w);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void TearDown() override
    {
        // The controls were made from the window and go before it.
        ui.reset();
        w.reset();
        // qgetenv gives an empty array both for an unset variable and for an empty one, so either
        // way it ends up unset.
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    QListWidget& ports() { return *ui->lbPorts; }
    // Looks for the full address kept in the item's user data, since the text shown leaves the
    // scheme out. Gives -1 when there is no such row.
    int rowOf(const QString& path)
    {
        for (int i = 0; i < ports().count(); ++i)
            if (ports().item(i)->data(Qt::UserRole).toString() == path)
                return i;
        return -1;
    }

    // "Add device..." with `text` typed and OK. The dialog's error text when
    // it refused (and was then cancelled), else empty.
    QString addDevice(const QString& text)
    {
        QString refused;
        // In place before the action is triggered, because the dialog has come and gone by the
        // time trigger() returns.
        ModalResponder<AddDeviceDialog> answer([&](AddDeviceDialog* d) {
            // This handler can run twice for one dialog. The first time no error shows, so the
            // text is typed and OK pressed; if the dialog refuses and stays up, the next run takes
            // the error and cancels, without which trigger() would not return.
            if (d->lblError->isVisible()) {
                refused = d->lblError->text();
                d->reject();
                return;
            }
            d->edPath->setText(text);
            d->buttons->button(QDialogButtonBox::Ok)->click();
        });
        ui->serialCtl->AddDevice1->trigger();
        return refused;
    }

    void doubleClick(int row)
    {
        // visualItemRect is in viewport coordinates, so the clicks go to the viewport and not to
        // the list itself.
        QListWidgetItem* item = ports().item(row);
        const QPoint at = ports().visualItemRect(item).center();
        QTest::mouseClick(ports().viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(ports().viewport(), Qt::LeftButton, {}, at);
    }

    bool connected() const { return ui->btnSendCur->isEnabled() && ui->btnDisc->isEnabled(); }

    QTemporaryDir config;
    QByteArray oldConfig;
    // Declared before the window so that it outlives it: the window works on this object, and the
    // tests read the received columns and current settings from it.
    MonitorState st;
    std::unique_ptr<TFTarvel> w;
    std::unique_ptr<WindowControls> ui;
};

TEST_F(NetworkWindowTest, AddDeviceTakesAddressesAndRefusesMalformedOnes)
{
    // Spaces around the address are dropped and scheme and host become lower case, so the row has
    // to be looked up in that form.
    EXPECT_EQ(addDevice(QStringLiteral("  RFC2217://Serial-Box:2001 ")), QString());
    const int row = rowOf(QStringLiteral("rfc2217://serial-box:2001"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(ports().item(row)->text(), QStringLiteral("serial-box:2001 (network)"));
    EXPECT_EQ(addDevice(QStringLiteral("tcp://[::1]:4001")), QString());
    // The brackets stay in the text shown; without them the port would run into the colons of the
    // IPv6 address.
    EXPECT_EQ(ports().item(rowOf(QStringLiteral("tcp://[::1]:4001")))->text(), QStringLiteral("[::1]:4001 (network)"));

    // Taken after the two good addresses, so that a refused one that still left a row would show
    // at the end.
    const int count = ports().count();
    struct Bad {
        const char* text;
        const char* reason;
    };
    for (const Bad& b : {Bad{"tcp://serial-box:0", "is not a number from 1 to 65535"},
                         Bad{"ssh://serial-box:22", "Unknown scheme \"ssh\""},
                         Bad{"rfc2217://serial-box", "has no port"}}) {
        SCOPED_TRACE(b.text);
        const QString why = addDevice(QString::fromLatin1(b.text));
        EXPECT_TRUE(why.contains(QLatin1String(b.reason))) << why.toStdString();
    }
    EXPECT_EQ(ports().count(), count);
}

TEST_F(NetworkWindowTest, ADoubleClickConnectsWithoutWaitingAndTheDialogsSettingsReachTheLine)
{
    PtyPair pty;
    Ser2Net server(QStringLiteral("telnet(rfc2217),tcp"), pty.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString address = server.address("rfc2217");
    addDevice(address);
    const int row = rowOf(address);
    ASSERT_GE(row, 0);
    EXPECT_EQ(ports().item(row)->text(), QStringLiteral("127.0.0.1:%1 (network)").arg(server.port()));

    int dialogs = 0;
    // Must exist before the double-click: the settings dialog comes up later, from the event loop
    // that waitFor runs, and needs someone to answer it.
    ModalResponder<PortSettingsDialog> answer([&](PortSettingsDialog* d) {
        ++dialogs;
        EXPECT_EQ(d->windowTitle().contains(address), true) << d->windowTitle().toStdString();
        d->cbBaudRate->setEditText(QStringLiteral("57600"));
        d->cbDataBits->setCurrentIndex(d->cbDataBits->findText(QStringLiteral("7")));
        d->cbParity->setCurrentIndex(d->cbParity->findText(QStringLiteral("Odd")));
        d->cbStopBits->setCurrentIndex(d->cbStopBits->findText(QStringLiteral("2")));
        d->buttons->button(QDialogButtonBox::Ok)->click();
    });
    doubleClick(row);
    // The double-click has returned before the connection is made.
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(w->statusText(), QStringLiteral("Connecting to ") + address + QStringLiteral("..."));
    ASSERT_TRUE(waitFor([&] { return connected(); })) << w->statusText().toStdString();
    EXPECT_EQ(dialogs, 1);

    // A pseudo-terminal keeps 8 data bits and no parity whatever is set, so only speed and stop
    // bits are checked here; 7 and Odd are checked in `st.myDCB` below.
    PortSettings line;
    EXPECT_TRUE(waitFor([&] { return readTtySettings(pty.master(), line) && line.baudRate == 57600; }));
    EXPECT_EQ(line.stopBits, StopBits::Two);
    EXPECT_TRUE(waitFor([&] { return w->statusText() == address + QStringLiteral(" @ 57600 bps"); }))
        << w->statusText().toStdString();
    EXPECT_EQ(st.myDCB, (PortSettings{57600, 7, Parity::Odd, StopBits::Two, FlowControl::None}));
    // A new store reads the settings back, which shows that they were saved under the address and
    // not just held by the window.
    EXPECT_EQ(PortConfigStore().read(address), st.myDCB);

    // Traffic takes the same way as from a local port.
    pty.send(QByteArray("\xff\x00ok", 4));
    // Four bytes make four columns: 0xFF is doubled on the wire by Telnet but counts once, and the
    // NUL doesn't end the data.
    EXPECT_TRUE(waitFor([&] { return st.iColInLines == 4; }));
    // The brackets hold bytes in hex: A, T, 0xFF and 0x0D make the four bytes expected at the
    // line.
    ui->meInput->setPlainText(QStringLiteral("AT[$FF0D]"));
    ui->meInput->moveCursor(QTextCursor::Start);
    QTest::mouseClick(ui->btnSendCur, Qt::LeftButton);
    EXPECT_EQ(pty.receive(4), QByteArray("AT\xff\r", 4));

    QTest::mouseClick(ui->btnDisc, Qt::LeftButton);
    // The buttons change within the click, while the final status text may come later and is
    // waited for.
    EXPECT_FALSE(connected());
    EXPECT_TRUE(waitFor([&] { return w->statusText() == QStringLiteral(" not connected "); }))
        << w->statusText().toStdString();
}

TEST_F(NetworkWindowTest, AServerThatGoesAwayIsConnectedAgainOnceItIsBack)
{
    PtyPair pty;
    Ser2Net server(QStringLiteral("tcp"), pty.path());
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString address = server.address("tcp");
    addDevice(address);
    ModalResponder<PortSettingsDialog> answer(
        [](PortSettingsDialog* d) { d->buttons->button(QDialogButtonBox::Ok)->click(); });
    doubleClick(rowOf(address));
    ASSERT_TRUE(waitFor([&] { return connected(); })) << w->statusText().toStdString();
    pty.send("one");
    ASSERT_TRUE(waitFor([&] { return st.iColInLines == 3; }));

    server.stop();
    ASSERT_TRUE(waitFor([&] { return w->statusText().contains(QLatin1String("trying again")); }))
        << w->statusText().toStdString();
    // The whole text holds only until the first attempt is refused, since the wait named in it
    // then grows; it is compared as soon as it appears.
    EXPECT_EQ(w->statusText(), QStringLiteral(" not connected ") + address
                                   + QStringLiteral(": connection lost, the server closed the connection; trying again in 1 s"));
    EXPECT_FALSE(connected());

    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // Attempts refused before the server is up lengthen the wait: 1, 2 and 4 s add up to 7 s,
    // which still fits in this limit.
    ASSERT_TRUE(waitFor([&] { return connected(); }, 10000)) << w->statusText().toStdString();
    EXPECT_TRUE(w->statusText().endsWith(QLatin1String(", reconnected"))) << w->statusText().toStdString();
    EXPECT_EQ(answer.count(), 1) << "the settings dialog came up again";
    pty.send("two");
    // Three columns from before the loss and three new ones: reconnecting must not clear the views
    // or start a new line.
    EXPECT_TRUE(waitFor([&] { return st.iColInLines == 6; })) << "the views go on";
}

} // namespace
