// Widget-free parts of devices that come and go: line speeds, device
// identity, tooltips, bringing the port list up to date, the --list lines,
// and device details read from the file system.
#include "serial/baud_rates.h"
#include "serial/device_identity.h"
#include "serial/port_discovery.h"
#include "serial/port_list_sync.h"
#include "serial/udev_devices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "unprivileged.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <ostream>

using namespace tarvel;

// Calls the serial helpers directly with literal values and compares what they return with the
// exact expected result; no window takes part. Most tests walk a table of cases and stream the
// case's name, text or number into the failure message, and this overload prints the strings
// quoted. For the port list, applyEdits plays the edits of portListEdits on a plain vector, so
// that the result and the surviving rows can both be checked. The last two tests need real files:
// a pseudo-terminal, links in temporary folders, and device nodes that only root can make.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// ---- line speeds ----

TEST(BaudRates, TypedSpeedsWithinTheRange)
{
    struct Case {
        const char* text;
        // Empty means that the text must be refused.
        std::optional<std::uint32_t> rate;
    };
    // Both ends of the range count as inside: 50 and 12000000 pass, 49 and 12000001 don't. Blanks
    // around the number are dropped, those within it are not. 4294967296 is 2^32 and would become
    // 0 if it were cut to 32 bits before the range check. "0000000050" has the value 50, which is
    // in range, so its refusal shows that the form of the text counts as well as its value.
    const Case cases[] = {
        {"9600", 9600},          {"50", 50},           {"12000000", 12000000}, {" 115200 ", 115200},
        {"250000", 250000},      {"31250", 31250},     {"49", {}},             {"12000001", {}},
        {"0", {}},               {"", {}},             {"  ", {}},             {"-9600", {}},
        {"+9600", {}},           {"9600.0", {}},       {"96 00", {}},          {"0x2580", {}},
        {"99999999999999", {}},  {"4294967296", {}},   {"0000000050", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBaudRate(QString::fromLatin1(c.text)), c.rate) << '"' << c.text << '"';
}

TEST(BaudRates, TheKernelTableAndTheRangeAgree)
{
    const auto rates = standardBaudRates();
    // Has to stop the test here, as front() on an empty list is undefined.
    ASSERT_FALSE(rates.empty());
    // Together with the ascending order below, this makes the lowest speed of the table the lower
    // end of the range that may be typed.
    EXPECT_EQ(rates.front(), cMinBaudRate);
    EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
    for (std::uint32_t r : rates)
        EXPECT_TRUE(baudRateInRange(r)) << r;
    for (std::uint32_t r : {9600u, 115200u, 4000000u, 1152000u})
        EXPECT_TRUE(isStandardBaudRate(r)) << r;
    // Being in range and being in the table are separate questions: 250000 and 12000000 can be
    // typed, yet they are not standard speeds. 49 is neither.
    for (std::uint32_t r : {14400u, 250000u, 12000000u, 31250u, 49u})
        EXPECT_FALSE(isStandardBaudRate(r)) << r;
}

TEST(BaudRates, TheStatusBarTellsBothNumbersWhenTheDeviceDidNotTakeTheSpeed)
{
    struct Case {
        std::uint32_t actual;
        // 0 stands for no speed asked for: in the first case 0 differs from the actual 9600, and
        // still no second number is shown.
        std::uint32_t asked;
        const char* text;
    };
    // The addition in brackets depends on the two numbers being different, by however little:
    // 250001 asked and 250000 set is already told.
    const Case cases[] = {
        {9600, 0, "/dev/ttyUSB0 @ 9600 bps"},
        {115200, 115200, "/dev/ttyUSB0 @ 115200 bps"},
        {250000, 250001, "/dev/ttyUSB0 @ 250000 bps (asked for 250001 bps)"},
        {9600, 12000000, "/dev/ttyUSB0 @ 9600 bps (asked for 12000000 bps)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connectedStatusText(QStringLiteral("/dev/ttyUSB0"), c.actual, c.asked), QString::fromLatin1(c.text));
}

// ---- identity ----

TEST(DeviceIdentity, RecognisesTheDeviceThatCameBack)
{
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0");
    const QString otherById = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_Z9Z9Z9-if00-port0");
    const DeviceIdentity ftdi{QStringLiteral("A1B2C3"), QStringLiteral("0403"), QStringLiteral("6001"), byId,
                              QStringLiteral("/dev/ttyUSB0")};
    // Takes the identity by value and changes the copy, so each case differs from its base only in
    // the fields its lambda touches, and the base stays the same for the next case.
    auto with = [](DeviceIdentity d, auto change) {
        change(d);
        return d;
    };
    // Has USB ids and a link but no serial number, so the link has to decide.
    const DeviceIdentity noSerial{{}, QStringLiteral("1a86"), QStringLiteral("7523"), byId, QStringLiteral("/dev/ttyUSB0")};
    const DeviceIdentity pathOnly{{}, {}, {}, {}, QStringLiteral("/dev/ttyACM0")};
    struct Case {
        const char* name;
        DeviceIdentity was;
        DeviceIdentity candidate;
        bool same;
    };
    // The cases fix the order of the evidence. With a serial number and USB ids, these decide
    // alone: a changed node or a missing link does no harm, and an equal link doesn't help.
    // Without a full set the link decides, so X1 and X2 count as the same device through their
    // common link. The path counts only when nothing else is known, and a device that had a link
    // is not recognised by its path. Two empty identities are equal in every field and still don't
    // match.
    const Case cases[] = {
        {"same adapter, same path", ftdi, ftdi, true},
        {"same adapter at another path", ftdi, with(ftdi, [](auto& d) { d.devNode = QStringLiteral("/dev/ttyUSB3"); }), true},
        {"same adapter, udev gave no link this time", ftdi, with(ftdi, [](auto& d) { d.byIdLink.clear(); }), true},
        {"another adapter of the same kind at the same path", ftdi,
         with(ftdi, [&](auto& d) { d.serialNumber = QStringLiteral("Z9Z9Z9"); d.byIdLink = otherById; }), false},
        {"another serial number is another device even with the old link", ftdi,
         with(ftdi, [](auto& d) { d.serialNumber = QStringLiteral("Z9Z9Z9"); }), false},
        {"same serial number, another vendor", ftdi, with(ftdi, [](auto& d) { d.vendorId = QStringLiteral("10c4"); }), false},
        {"same serial number, another product", ftdi, with(ftdi, [](auto& d) { d.productId = QStringLiteral("6015"); }), false},
        {"serial numbers compare exactly", ftdi, with(ftdi, [](auto& d) { d.serialNumber = QStringLiteral("a1b2c3"); }), false},
        {"the candidate lost its serial number", ftdi, with(ftdi, [](auto& d) { d.serialNumber.clear(); }), false},
        {"no serial number: the same link", noSerial,
         with(noSerial, [](auto& d) { d.devNode = QStringLiteral("/dev/ttyUSB1"); }), true},
        {"no serial number: another link", noSerial, with(noSerial, [&](auto& d) { d.byIdLink = otherById; }), false},
        {"no serial number: same path but no link", noSerial, with(noSerial, [](auto& d) { d.byIdLink.clear(); }), false},
        {"a serial number without USB ids falls back to the link",
         DeviceIdentity{QStringLiteral("X1"), {}, {}, byId, QStringLiteral("/dev/ttyS4")},
         DeviceIdentity{QStringLiteral("X2"), {}, {}, byId, QStringLiteral("/dev/ttyS4")}, true},
        {"nothing but the path: the same path", pathOnly, pathOnly, true},
        {"nothing but the path: another path", pathOnly,
         with(pathOnly, [](auto& d) { d.devNode = QStringLiteral("/dev/ttyACM1"); }), false},
        {"nothing known at all is nothing to recognise", DeviceIdentity{}, DeviceIdentity{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSameDevice(c.was, c.candidate), c.same) << c.name;
}

TEST(DeviceIdentity, IdentityTakesTheNormalisedIdsAndTheNode)
{
    DeviceDetails d;
    d.path = QStringLiteral("/dev/serial/by-id/usb-x");
    d.devNode = QStringLiteral("/dev/ttyUSB2");
    d.serialNumber = QStringLiteral("S1");
    d.vendorId = QStringLiteral("0403");
    // In capitals on purpose: the identity has to hold "60ab", so that the same id written in
    // another case still compares equal.
    d.productId = QStringLiteral("60AB");
    d.byIdLink = d.path;
    const DeviceIdentity id = identityOf(d);
    EXPECT_EQ(id.devNode, QStringLiteral("/dev/ttyUSB2"));
    EXPECT_EQ(id.productId, QStringLiteral("60ab"));
    // Without a resolved node the path stands in for it, so the identity still has something to
    // compare.
    d.devNode.clear();
    EXPECT_EQ(identityOf(d).devNode, d.path);

    // An id is exactly four hex digits once the blanks around it are gone. " 0x4" has four
    // characters, but only three are left after trimming, and x is no hex digit.
    for (const char* bad : {"", "403", "04031", "g403", " 0x4"})
        EXPECT_TRUE(normalizedUsbId(QString::fromLatin1(bad)).isEmpty()) << bad;
    EXPECT_EQ(normalizedUsbId(QStringLiteral(" 0A5c ")), QStringLiteral("0a5c"));
    // A number is padded to four digits, 0x403 to "0403". 0x10000 would need five, so it gives an
    // empty text and not a shortened id that belongs to something else.
    EXPECT_EQ(usbIdText(0x403), QStringLiteral("0403"));
    EXPECT_TRUE(usbIdText(0x10000).isEmpty());
}

TEST(DeviceIdentity, AChosenLinkIsReopenedByThatLink)
{
    DeviceDetails was;
    was.path = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0");
    was.devNode = QStringLiteral("/dev/ttyUSB0");
    DeviceDetails back;
    // The device has come back at another node, ttyUSB1, so reopening the old node would miss it.
    // The chosen link still leads to it and is what the user picked.
    back.path = back.devNode = QStringLiteral("/dev/ttyUSB1");
    back.byIdLink = was.path;
    EXPECT_EQ(pathToReopen(was, back), was.path);

    was.path = QStringLiteral("/dev/arduino"); // a link of a udev rule of the user's own
    back.byIdLink = QStringLiteral("/dev/serial/by-id/usb-x");
    // The chosen path is not the by-id link this time, only one of the other links, so the whole
    // list has to be searched before the node is used instead.
    back.links = {back.byIdLink, QStringLiteral("/dev/arduino")};
    EXPECT_EQ(pathToReopen(was, back), was.path);

    was.path = QStringLiteral("/dev/ttyUSB0"); // a plain node follows the device to its new node
    EXPECT_EQ(pathToReopen(was, back), QStringLiteral("/dev/ttyUSB1"));
}

TEST(DeviceDetails, TheTooltipShowsWhatIsKnownAndWhetherItCanBeOpened)
{
    DeviceDetails d;
    // Path and node are the same here, so the tooltip has no "Device:" line. accessProblem stays
    // empty, and that is what gives the last line, "You may open it."
    d.path = d.devNode = QStringLiteral("/dev/ttyUSB0");
    d.manufacturer = QStringLiteral("FTDI");
    d.product = QStringLiteral("FT232R USB UART");
    d.serialNumber = QStringLiteral("A1B2C3");
    d.vendorId = QStringLiteral("0403");
    d.productId = QStringLiteral("6001");
    d.driver = QStringLiteral("ftdi_sio");
    d.byIdLink = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    d.group = QStringLiteral("dialout");
    EXPECT_EQ(detailsToolTip(d), QStringLiteral("/dev/ttyUSB0\n"
                                                "Manufacturer: FTDI\n"
                                                "Product: FT232R USB UART\n"
                                                "Serial number: A1B2C3\n"
                                                "USB id: 0403:6001\n"
                                                "Driver: ftdi_sio\n"
                                                "Link: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\n"
                                                "Group: dialout\n"
                                                "You may open it."));

    // The reverse of the case above: the path is a link, so the node gets a "Device:" line, and
    // the "Link:" line is left out because the first line already shows that link. Fields that are
    // empty leave no line behind. The full stop at the end comes from the tooltip, not from
    // accessProblem.
    DeviceDetails bare;
    bare.path = QStringLiteral("/dev/serial/by-id/usb-x");
    bare.devNode = QStringLiteral("/dev/ttyACM0");
    bare.byIdLink = bare.path;
    bare.accessProblem = QStringLiteral("Permission denied; the device belongs to the group dialout and your user "
                                        "needs to be in it");
    EXPECT_FALSE(bare.mayOpen());
    EXPECT_EQ(detailsToolTip(bare), QStringLiteral("/dev/serial/by-id/usb-x\n"
                                                   "Device: /dev/ttyACM0\n"
                                                   "You can't open it: Permission denied; the device belongs to the "
                                                   "group dialout and your user needs to be in it."));
}

// ---- the port list in place ----

namespace {

// A shown list whose rows carry an id, so that a test sees which rows
// survived the edits.
struct Row {
    PortEntry entry;
    // Given once, when the row is made. A row that was removed and inserted again has the same
    // entry but another id.
    int id;
};

// Plays the edits strictly one after the other, so each row number refers to the list as the
// earlier edits left it. With {a, b, c}, removing row 0 and then row 1 takes a and c and leaves b.
// The rows are a copy, while nextId is shared with the caller so that ids go on from the shown
// rows.
std::vector<Row> applyEdits(std::vector<Row> rows, const std::vector<PortListEdit>& edits, int& nextId)
{
    for (const PortListEdit& e : edits) {
        switch (e.kind) {
        case PortListEdit::Kind::Remove:
            EXPECT_LT(e.row, int(rows.size()));
            // The edit names the entry it removes, so a row number that is off by one shows up
            // here and not only in the final list.
            EXPECT_EQ(rows[std::size_t(e.row)].entry.path, e.entry.path);
            rows.erase(rows.begin() + e.row);
            break;
        case PortListEdit::Kind::Insert:
            // The row may equal the size, which appends; for a removal it must be smaller.
            EXPECT_LE(e.row, int(rows.size()));
            rows.insert(rows.begin() + e.row, Row{e.entry, nextId++});
            break;
        case PortListEdit::Kind::SetText:
            EXPECT_EQ(rows[std::size_t(e.row)].entry.path, e.entry.path);
            // Changes the text alone and leaves the id, which is how a renamed device counts as a
            // row that stayed.
            rows[std::size_t(e.row)].entry.text = e.entry.text;
            break;
        }
    }
    return rows;
}

// The entry holds the text first and the path second, the other way round from the parameters.
// Without a text the path is shown.
PortEntry entry(const char* path, const char* text = nullptr)
{
    return {QString::fromLatin1(text ? text : path), QString::fromLatin1(path)};
}

} // namespace

TEST(PortListSync, EditsTurnTheShownListIntoTheWantedOneAndKeepWhatStays)
{
    const PortEntry a = entry("/dev/ttyUSB0", "FT232R (ttyUSB0)");
    const PortEntry b = entry("/dev/ttyUSB1", "CP2102 (ttyUSB1)");
    const PortEntry c = entry("/dev/ttyACM0");
    const PortEntry added = entry("/dev/pts/7");
    const PortEntry loop = entry("/dev/pts/3", "Loopback (virtual)");
    struct Case {
        const char* name;
        QList<PortEntry> shown;
        QList<PortEntry> wanted;
        // Rows are looked up by path, so a path that occurs twice is left out of this list: it
        // would not be clear which of the two rows was meant.
        std::vector<QString> kept; // paths whose rows must survive
        // Keeps the edits small. Emptying and refilling the list would also give the right result,
        // but for four unchanged entries it would take eight edits where none is allowed.
        std::size_t maxEdits;
    };
    // When a and b change places, one removal and one insertion are enough. Either of them may be
    // the one that moves, so only c and loop are required to keep their rows.
    const Case cases[] = {
        {"nothing changes", {a, b, added, loop}, {a, b, added, loop}, {a.path, b.path, added.path, loop.path}, 0},
        {"a device appears before the added ones", {a, added, loop}, {a, b, added, loop},
         {a.path, added.path, loop.path}, 1},
        {"a device appears first", {b, added, loop}, {a, b, added, loop}, {b.path, added.path, loop.path}, 1},
        {"a device goes away", {a, b, c, added, loop}, {a, c, added, loop}, {a.path, c.path, added.path, loop.path}, 1},
        {"one goes, another comes", {a, added, loop}, {b, added, loop}, {added.path, loop.path}, 2},
        {"a name changes in place", {entry("/dev/ttyUSB0"), loop}, {a, loop}, {a.path, loop.path}, 1},
        {"from nothing", {}, {a, b, loop}, {}, 3},
        {"to nothing", {a, b, loop}, {}, {}, 3},
        {"order changes", {a, b, c, loop}, {b, a, c, loop}, {c.path, loop.path}, 2},
        {"two entries of one device", {a, loop}, {a, a, loop}, {loop.path}, 1},
        {"one of two entries goes", {a, a, loop}, {a, loop}, {loop.path}, 1},
    };
    for (const Case& t : cases) {
        std::vector<Row> rows;
        // Runs on through the insertions: with {a, added, loop} shown as 0, 1 and 2, an inserted b
        // gets 3, an id no earlier row had.
        int nextId = 0;
        for (const PortEntry& e : t.shown)
            rows.push_back({e, nextId++});
        std::map<QString, int> idBefore;
        for (const Row& r : rows)
            idBefore[r.entry.path] = r.id;
        const std::vector<PortListEdit> edits = portListEdits(t.shown, t.wanted);
        const std::vector<Row> after = applyEdits(rows, edits, nextId);
        QList<PortEntry> result;
        for (const Row& r : after)
            result.append(r.entry);
        EXPECT_EQ(result, t.wanted) << t.name;
        for (const QString& path : t.kept) {
            const auto it = std::find_if(after.begin(), after.end(), [&](const Row& r) { return r.entry.path == path; });
            // Has to stop the test, since the next line reads through the iterator.
            ASSERT_NE(it, after.end()) << t.name;
            EXPECT_EQ(it->id, idBefore[path]) << t.name << ": the row of " << path.toStdString() << " was replaced";
        }
        EXPECT_LE(edits.size(), t.maxEdits) << t.name;
    }
}

// ---- --list ----

TEST(PortListing, OneLinePerPortWithItsIdsAndSerialNumber)
{
    // The three ports have everything, nothing but a name, and a vendor id without a product id.
    const QList<DiscoveredPort> ports = {
        {QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), QStringLiteral("A1B2C3"),
         QStringLiteral("0403"), QStringLiteral("6001")},
        {QStringLiteral("ttyS0"), {}, {}, {}, {}, {}},
        {QStringLiteral("ttyACM0"), QStringLiteral("Board"), {}, {}, QStringLiteral("2341"), {}},
    };
    EXPECT_EQ(portListing(ports), (QStringList{
                                      QStringLiteral("/dev/ttyUSB0\tFT232R USB UART (ttyUSB0)\t0403:6001\tA1B2C3"),
                                      QStringLiteral("/dev/ttyS0\tttyS0\t-\t-"),
                                      QStringLiteral("/dev/ttyACM0\tBoard (ttyACM0)\t2341:????\t-"),
                                  }));
    EXPECT_TRUE(portListing({}).isEmpty());
}

// ---- details from the file system ----

TEST(DeviceDetails, APseudoTerminalHasItsNodeGroupAndAccessAndItsLinkIsFound)
{
    // The master end has to stay open until the end of the test, as the node in /dev/pts goes when
    // it is closed.
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const QString node = QString::fromLocal8Bit(name);

    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    const QString link = byId.filePath(QStringLiteral("usb-Test_Adapter_S1-if00-port0"));
    ASSERT_TRUE(QFile::link(node, link));
    // A second link with another target, so that the search has to compare where links lead and
    // can't pass by taking whichever it meets.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), byId.filePath(QStringLiteral("usb-other"))));
    EXPECT_EQ(findLinkTo(node, byId.path()), link);
    EXPECT_TRUE(findLinkTo(QStringLiteral("/dev/zero"), byId.path()).isEmpty());
    // A folder that doesn't exist gives an empty result like a folder without a match, as on a
    // system where no by-id links were made.
    EXPECT_TRUE(findLinkTo(node, byId.filePath(QStringLiteral("missing"))).isEmpty());

    const DeviceDetails d = readDeviceDetails(node);
    EXPECT_EQ(d.path, node);
    EXPECT_EQ(d.devNode, node);
    EXPECT_TRUE(d.mayOpen()) << d.accessProblem.toStdString();
    EXPECT_FALSE(d.group.isEmpty());
    EXPECT_TRUE(d.serialNumber.isEmpty()); // a pseudo-terminal is no USB device

    // The path stays as it was asked for, and only devNode follows the link. The tooltip and
    // pathToReopen rely on the two being kept apart.
    const DeviceDetails viaLink = readDeviceDetails(link);
    EXPECT_EQ(viaLink.path, link);
    EXPECT_EQ(viaLink.devNode, node);

    // A missing device still gives details: no group, as there is no file to read it from, and a
    // reason why it can't be opened.
    const DeviceDetails gone = readDeviceDetails(QStringLiteral("/dev/tarvel-no-such-device"));
    EXPECT_FALSE(gone.mayOpen());
    EXPECT_TRUE(gone.group.isEmpty());
    ::close(master);
    ::close(slave);
}

// What the port list greys an entry for: a device file this user may not
// open, told with the reason in its tooltip. Read by another user than root,
// whom no permission stops.
TEST(DeviceDetails, ADeviceTheUserMayNotOpenTellsWhyInItsTooltip)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make device nodes";
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone. Without this the other user could not
    // reach either node, and the open one would be refused too.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // A number no driver has, so that udev knows nothing of it.
    const QString closed = dir.filePath(QStringLiteral("ttyClosed0"));
    const QString open = dir.filePath(QStringLiteral("ttyOpen0"));
    for (const auto& [node, mode] : {std::pair{closed, mode_t(0600)}, std::pair{open, mode_t(0666)}}) {
        const QByteArray name = QFile::encodeName(node);
        ASSERT_EQ(::mknod(name.constData(), S_IFCHR | mode, makedev(240, 77)), 0) << std::strerror(errno);
        // mknod applies the umask to the mode: with 022, 0666 would become 0644 and the open node
        // could not be written by others. chmod sets the mode exactly.
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
    }
    std::string why;
    // Both the reading and the tooltip happen inside the lambda, as the access has to be judged
    // for the user it runs as; for root both nodes would be open. Only the text comes back, or
    // nothing, with the cause in why.
    const std::optional<std::string> tips = test::runUnprivileged(
        [&] {
            std::string out;
            for (const QString& node : {closed, open}) {
                const DeviceDetails d = readDeviceDetails(node);
                out += (d.mayOpen() ? "may open\n" : "may not open\n") + detailsToolTip(d).toStdString() + "\n--\n";
            }
            return out;
        },
        why);
    ASSERT_TRUE(tips.has_value()) << why;
    // One comparison covers both nodes, in the order of the loop. With mode 0600 the group has no
    // rights either, so the reason names the owner and doesn't advise joining a group. The open
    // node counts as openable although no driver answers for its number, so it is the permissions
    // that are told here.
    EXPECT_EQ(QString::fromStdString(*tips),
              QStringLiteral("may not open\n") + closed
                  + QStringLiteral("\nGroup: root\nYou can't open it: Permission denied; only its owner, root, may open "
                                   "it.\n--\nmay open\n")
                  + open + QStringLiteral("\nGroup: root\nYou may open it.\n--\n"));
}
