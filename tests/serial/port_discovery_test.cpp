/*
 * Table-driven checks of how serial ports get the labels and paths they are listed under. The
 * first test takes a device name out of a friendly name, the second pairs whole lists of devices
 * and friendly names, and the third builds finished entries from discovered ports. The tests share
 * no state, and a new case is normally just another row in a table.
 */
#include "serial/port_discovery.h"

#include <gtest/gtest.h>

using namespace tarvel;

TEST(FriendlyNameDevice, TakesTheLastParentheses)
{
    struct Case {
        const char* friendly;
        // Empty when no complete, non-empty pair of parentheses is found.
        const char* device;
    } cases[] = {
        {"Serial Device (ttyS1)", "ttyS1"},
        {"USB Serial (FTDI) (ttyUSB0)", "ttyUSB0"},
        {"Adapter (USB) (ttyACM3) rev 2", "ttyACM3"},
        {"No parentheses", ""},
        {"Unclosed (ttyS1", ""},
        {"Empty ()", ""},
        {"", ""},
    };
    // QString compares null and empty as equal, so these rows accept either for "no device".
    for (const Case& c : cases)
        EXPECT_EQ(friendlyNameDevice(QString::fromUtf8(c.friendly)), QString::fromUtf8(c.device)) << c.friendly;
}

TEST(MatchFriendlyNames, Table)
{
    struct Case {
        const char* what;
        QStringList devices;
        QStringList friendly;
        // One result per device, at the device's own index; a friendly name that matches no device
        // adds nothing.
        QStringList expected;
    } cases[] = {
        {"plain match", {"ttyS0"}, {"Serial Device (ttyS0)"}, {"Serial Device (ttyS0)"}},
        {"ttyS1 never takes the name of ttyS10, in either order",
         {"ttyS1", "ttyS10"},
         {"Port ten (ttyS10)", "Port one (ttyS1)"},
         {"Port one (ttyS1)", "Port ten (ttyS10)"}},
        {"ttyS1 without a name of its own keeps its device name",
         {"ttyS1", "ttyS10"}, {"Port ten (ttyS10)"}, {"ttyS1", "Port ten (ttyS10)"}},
        {"letter case is ignored", {"ttyusb0"}, {"Adapter (TTYUSB0)"}, {"Adapter (TTYUSB0)"}},
        {"only ASCII letters fold", {"ttyÄ"}, {"Odd (TTYä)"}, {"ttyÄ"}},
        {"duplicates both take the name", {"ttyS2", "ttyS2"}, {"Dup (ttyS2)"}, {"Dup (ttyS2)", "Dup (ttyS2)"}},
        {"the last matching friendly name wins", {"ttyS3"}, {"First (ttyS3)", "Second (ttyS3)"}, {"Second (ttyS3)"}},
        {"containment is not enough", {"S3"}, {"Serial (ttyS3)"}, {"S3"}},
        {"an empty device name never matches", {""}, {"Nothing ()"}, {""}},
        {"no ports", {}, {"Serial (ttyS3)"}, {}},
        {"the name in the last parentheses counts", {"USB", "ttyUSB1"}, {"Adapter (USB) (ttyUSB1)"},
         {"USB", "Adapter (USB) (ttyUSB1)"}},
        {"order of entries is kept", {"ttyUSB1", "ttyS0", "ttyACM0"}, {"Modem (ttyACM0)", "Board (ttyUSB1)"},
         {"Board (ttyUSB1)", "ttyS0", "Modem (ttyACM0)"}},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's text tells which one
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(matchFriendlyNames(c.devices, c.friendly), c.expected) << c.what;
}

// A port without a description is labelled with its bare name: ttyS1 stays "ttyS1", while ttyS10
// becomes "16550A UART (ttyS10)". Input order and repeated ports must survive, so sorting or
// removing duplicates would fail here.
TEST(BuildPortEntries, FriendlyNamesFromDescriptionsAndDevicePaths)
{
    const QList<DiscoveredPort> ports = {
        {QStringLiteral("ttyS10"), QStringLiteral("16550A UART")},
        {QStringLiteral("ttyS1"), QString()},
        {QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART")},
        {QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART")},
    };
    const QList<PortEntry> expected = {
        {QStringLiteral("16550A UART (ttyS10)"), QStringLiteral("/dev/ttyS10")},
        {QStringLiteral("ttyS1"), QStringLiteral("/dev/ttyS1")},
        {QStringLiteral("FT232R USB UART (ttyUSB0)"), QStringLiteral("/dev/ttyUSB0")},
        {QStringLiteral("FT232R USB UART (ttyUSB0)"), QStringLiteral("/dev/ttyUSB0")},
    };
    EXPECT_EQ(buildPortEntries(ports), expected);
    // No ports must give an empty list, not a placeholder entry.
    EXPECT_EQ(buildPortEntries({}), QList<PortEntry>{});
}
