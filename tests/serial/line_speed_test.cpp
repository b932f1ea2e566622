// Line speeds from 50 to 12,000,000 bits per second: what the settings dialog
// takes, and what reaches a real tty (standard rates by the kernel's table,
// any other through termios2).
#include "serial/baud_rates.h"
#include "serial/port_settings_dialog.h"
#include "serial/qt_serial_device.h"

#include "kernel_speed.h"
#include "pty_pair.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::test;

TEST(LineSpeed, TheDialogOffersTheStandardRatesAndTakesAnyOtherInRange)
{
    // No setting is touched before settings() is read, so the 9600 expected below comes from the
    // defaults handed in here.
    PortSettingsDialog d(QStringLiteral("/dev/ttyUSB0"), cDefaultPortSettings);
    QStringList offered;
    for (int i = 0; i < d.cbBaudRate->count(); ++i)
        offered << d.cbBaudRate->itemText(i);
    for (const char* rate : {"50", "9600", "115200", "921600", "4000000"})
        EXPECT_TRUE(offered.contains(QLatin1String(rate))) << rate;
    EXPECT_EQ(d.settings().baudRate, 9600u);

    struct Case {
        const char* typed;
        std::uint32_t taken; // 0: OK is off
    };
    // Both ends of the range stand beside their outer neighbours: 50 and 12000000 are taken, 49
    // and 12000001 give 0. "96OO" ends in two letters O, so it is no number, while the blanks
    // around 57600 are dropped.
    const Case cases[] = {{"250000", 250000}, {"12000000", 12000000}, {"50", 50},       {"31250", 31250},
                          {"49", 0},          {"12000001", 0},        {"0", 0},         {"", 0},
                          {"96OO", 0},        {" 57600 ", 57600}};
    QPushButton* ok = d.buttons->button(QDialogButtonBox::Ok);
    for (const Case& c : cases) {
        d.cbBaudRate->setEditText(QLatin1String(c.typed));
        EXPECT_EQ(d.settings().baudRate, c.taken) << '"' << c.typed << '"';
        EXPECT_EQ(ok->isEnabled(), c.taken != 0) << '"' << c.typed << '"';
    }
}

TEST(LineSpeed, EveryRateInRangeReachesTheTtyAndIsReadBack)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path())) << dev.errorText().toStdString();
    // The first four are in the kernel's table. The other five, from 14400 on, have no constant
    // there and must go through termios2.
    for (std::uint32_t rate : {50u, 9600u, 115200u, 4000000u, 14400u, 31250u, 250000u, 1234567u, 12000000u}) {
        PortSettings s = cDefaultPortSettings;
        s.baudRate = rate;
        EXPECT_TRUE(dev.applySettings(s)) << rate;
        // A fresh object each round, so a rate left from the round before can't pass for one read
        // back.
        PortSettings back;
        ASSERT_TRUE(dev.readSettings(back));
        EXPECT_EQ(back.baudRate, rate);
        // The kernel's own view: a table rate by its constant, any other as
        // BOTHER with the number itself.
        KernelSpeed k;
        ASSERT_TRUE(readKernelSpeed(dev.handle(), k));
        EXPECT_EQ(k.outSpeed, rate);
        EXPECT_EQ(k.arbitrary, !isStandardBaudRate(rate)) << rate;
    }
}

TEST(LineSpeed, ARateOutOfRangeIsRefusedAndTheLineKeepsItsSpeed)
{
    PtyPair pty;
    QtSerialDevice dev;
    ASSERT_TRUE(dev.open(pty.path())) << dev.errorText().toStdString();
    PortSettings s = cDefaultPortSettings;
    // A known speed goes on the line first, so that a refused rate which still changed something
    // would show when read back.
    s.baudRate = 115200;
    ASSERT_TRUE(dev.applySettings(s));
    // 4000000000 fits the unsigned 32-bit field but not a signed int, where it would turn
    // negative; it has to be refused like 12000001, the first rate above the range.
    for (std::uint32_t rate : {0u, 49u, 12000001u, 4000000000u}) {
        s.baudRate = rate;
        EXPECT_FALSE(dev.applySettings(s)) << rate;
        PortSettings back;
        ASSERT_TRUE(dev.readSettings(back));
        EXPECT_EQ(back.baudRate, 115200u) << "after " << rate;
    }
}
