// The widget-free parts of serial access: receive rules, tty settings, the
// default-configuration store, device checks and the loopback port.
#include "serial/device_access.h"
#include "serial/extra_ports.h"
#include "serial/loopback_port.h"
#include "serial/port_config_store.h"
#include "serial/receive_rules.h"
#include "serial/tty_settings.h"
#include "show_text.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tarvel;

namespace {

// Compares the serial helpers' results with values written out by hand, mostly in tables of cases,
// using temporary folders, device nodes and pseudo-terminals. Byte strings are turned into
// ByteText here with their length, so a NUL inside them survives, and printable() makes them
// readable for failure messages. ConfigStoreTest gives each test an empty folder of its own, and
// LoopbackTest a running loopback port with its near end open. One test forks a child that gives
// up root, because the answer to a permission check depends on who asks.
ByteText bt(const std::string& bytes) { return bytesToText(bytes.data(), bytes.size()); }

std::string printable(const ByteText& t) { return test::show(t); }

} // namespace

// ---- receive rules ----

TEST(ReceiveRules, ChunksPerReadAndPerCarriageReturn)
{
    struct Case {
        const char* name;
        bool bReadCR;
        std::string pending;            // sRec before the reads
        std::vector<std::string> reads; // one entry per read of the port
        std::vector<std::string> chunks;
        std::string pendingAfter;
    };
    // One NUL followed by the codes 128 to 255, 129 bytes in all. The NUL is made by count, since
    // a string built from a plain literal would end before it.
    const std::string high = [] {
        std::string s(1, '\0');
        for (int b = 128; b < 256; ++b)
            s += char(b);
        return s;
    }();
    // An example with bReadCR on: the read "AB" has no CR and stays in sRec; the next read,
    // "C\rD", completes the chunk "ABC\r" and leaves "D" pending. With the option off, a read that
    // brings bytes empties sRec into one chunk.
    const Case cases[] = {
        {"CR LF alone is handed on; the views decide what shows", false, "", {"\r\n"}, {"\r\n"}, ""},
        {"a lone ACK is handed on", false, "", {"\x06"}, {"\x06"}, ""},
        {"blank, A and LF whole", false, "", {" A\n"}, {" A\n"}, ""},
        {"each read is one chunk", false, "", {"ab", "cd"}, {"ab", "cd"}, ""},
        {"a read of no bytes changes nothing", false, "", {""}, {}, ""},
        {"bytes pending from Read until CR lead the next read", false, "XY", {"Z"}, {"XYZ"}, ""},
        {"pending bytes wait for a read that delivers bytes", false, "XY", {""}, {}, "XY"},
        {"NUL and 128-255 keep their codes", false, "", {high}, {high}, ""},
        {"one chunk per CR, LF leads the next", true, "", {"AB\r\nCD\r"}, {"AB\r", "\nCD\r"}, ""},
        {"a lone CR is a chunk", true, "", {"\r"}, {"\r"}, ""},
        {"bytes after the last CR stay", true, "", {"AB", "C\rD"}, {"ABC\r"}, "D"},
        {"pending bytes lead the first chunk", true, "xy", {"z\r"}, {"xyz\r"}, ""},
        {"no CR: all pending", true, "", {"abc", "def"}, {}, "abcdef"},
        {"two CRs in a row", true, "", {"\r\r"}, {"\r", "\r"}, ""},
        {"NUL and high bytes up to the CR", true, "", {std::string("\0\xff\r", 3)}, {std::string("\0\xff\r", 3)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, so pending bytes don't leak from one into the next.
        MonitorState st;
        st.bReadCR = c.bReadCR;
        st.sRec = bt(c.pending);
        std::vector<std::string> got;
        for (const std::string& r : c.reads) {
            takeRead(st, r.data(), r.size(), [&](const ByteText& chunk) { got.push_back(printable(chunk)); });
            // iRead tells the size of the latest read, also when it was 0 or when all its bytes
            // stayed pending.
            EXPECT_EQ(st.iRead, r.size());
        }
        // The expected chunks take the same way through bt() and printable() as the received ones,
        // so both sides are written alike.
        std::vector<std::string> want;
        for (const std::string& w : c.chunks)
            want.push_back(printable(bt(w)));
        EXPECT_EQ(got, want);
        EXPECT_EQ(printable(st.sRec), printable(bt(c.pendingAfter)));
    }
}

// Bytes left pending under the CR rule aren't lost when the option goes off. "A\rBC" gives "A\r"
// and keeps "BC"; the next read, "D", then hands on "BCD" as one chunk.
TEST(ReceiveRules, OptionSwitchedBetweenReads)
{
    MonitorState st;
    std::vector<ByteText> chunks;
    auto sink = [&](const ByteText& c) { chunks.push_back(c); };
    st.bReadCR = true;
    takeRead(st, "A\rBC", 4, sink);
    st.bReadCR = false;
    takeRead(st, "D", 1, sink);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], u"A\r");
    EXPECT_EQ(chunks[1], u"BCD");
    EXPECT_TRUE(st.sRec.empty());
}

// ---- tty settings ----

TEST(TtySettings, DecodesTheLineSettings)
{
    struct Case {
        std::uint32_t cflag, iflag, ospeed;
        PortSettings want;
    };
    // Some flags count only together. CMSPAR turns odd parity into Mark and even into Space, but
    // means nothing without PARENB. CSTOPB is two stop bits, except with 5 data bits, where it is
    // one and a half. When CRTSCTS and IXON are both set, RTS/CTS wins. The speed is a plain
    // number, so 12345 is as good as 9600.
    const Case cases[] = {
        {CS8, 0, 9600, {9600, 8, Parity::None, StopBits::One, FlowControl::None}},
        {CS7 | PARENB, 0, 115200, {115200, 7, Parity::Even, StopBits::One, FlowControl::None}},
        {CS7 | PARENB | PARODD, 0, 300, {300, 7, Parity::Odd, StopBits::One, FlowControl::None}},
        {CS8 | PARENB | PARODD | CMSPAR, 0, 1200, {1200, 8, Parity::Mark, StopBits::One, FlowControl::None}},
        {CS8 | PARENB | CMSPAR, 0, 1200, {1200, 8, Parity::Space, StopBits::One, FlowControl::None}},
        {CS8 | CMSPAR, 0, 1200, {1200, 8, Parity::None, StopBits::One, FlowControl::None}},
        {CS6 | CSTOPB, 0, 12345, {12345, 6, Parity::None, StopBits::Two, FlowControl::None}},
        {CS5 | CSTOPB, 0, 110, {110, 5, Parity::None, StopBits::OneAndHalf, FlowControl::None}},
        {CS8 | CRTSCTS, IXON, 9600, {9600, 8, Parity::None, StopBits::One, FlowControl::RtsCts}},
        {CS8, IXON | IXOFF, 9600, {9600, 8, Parity::None, StopBits::One, FlowControl::XonXoff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cflag);
        EXPECT_EQ(decodeTtyFlags({c.cflag, c.iflag, c.ospeed}), c.want);
    }
}

TEST(TtySettings, ReadsAnOpenTtyAndRefusesOtherFiles)
{
    // O_NOCTTY, here and for the slave, keeps the terminal from becoming the test process's
    // controlling terminal, whose hang-up would send it a signal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // termios2 rather than termios, because it carries the speeds as numbers.
    struct termios2 t {};
    ASSERT_EQ(::ioctl(slave, TCGETS2, &t), 0);
    // A pseudo-terminal keeps speed, stop bits and flow control as set, but
    // always runs 8 data bits without parity.
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD | CSIZE | PARENB | CSTOPB)) | BOTHER | CS7 | PARENB | CSTOPB | CRTSCTS;
    t.c_iflag &= ~tcflag_t(IXON | IXOFF);
    // BOTHER in c_cflag makes the kernel take the speed from these fields. 31250 has no B constant
    // of its own, so reading it back shows that the number itself is used.
    t.c_ospeed = t.c_ispeed = 31250;
    ASSERT_EQ(::ioctl(slave, TCSETS2, &t), 0);
    PortSettings s;
    ASSERT_TRUE(readTtySettings(slave, s));
    EXPECT_EQ(s, (PortSettings{31250, 8, Parity::None, StopBits::Two, FlowControl::RtsCts}));
    ::close(master);
    ::close(slave);

    const int devNull = ::open("/dev/null", O_RDONLY);
    // /dev/null opens well but doesn't know the terminal ioctl; the -1 below isn't an open file at
    // all. Both must give false.
    EXPECT_FALSE(readTtySettings(devNull, s));
    ::close(devNull);
    EXPECT_FALSE(readTtySettings(-1, s));
}

// ---- default configuration store ----

class ConfigStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The folder "tarvel" doesn't exist at first, so the first write() to the store also has to
    // bring it about.
    QString file() const { return dir.filePath(QStringLiteral("tarvel/ports.ini")); }
};

TEST_F(ConfigStoreTest, KeepsOneGroupPerDevicePath)
{
    PortConfigStore store(file());
    EXPECT_FALSE(store.read(QStringLiteral("/dev/ttyUSB0")).has_value());
    const PortSettings a{115200, 7, Parity::Mark, StopBits::OneAndHalf, FlowControl::RtsCts};
    const PortSettings b{300, 5, Parity::Space, StopBits::Two, FlowControl::XonXoff};
    EXPECT_EQ(store.write(QStringLiteral("/dev/ttyUSB0"), a), 0);
    EXPECT_EQ(store.write(QStringLiteral("/dev/serial/by-id/usb-X_Y-if00"), b), 0);
    // Writing the same path a second time must replace its group, not add another; the count of
    // "baudRate=" at the end depends on it.
    EXPECT_EQ(store.write(QStringLiteral("/dev/ttyUSB0"), a), 0);

    PortConfigStore again(file());
    EXPECT_EQ(again.read(QStringLiteral("/dev/ttyUSB0")), a);
    EXPECT_EQ(again.read(QStringLiteral("/dev/serial/by-id/usb-X_Y-if00")), b);
    // Near misses: a path that is the beginning of a stored one, and a stored one without its
    // leading slash. Neither may find the group of /dev/ttyUSB0.
    EXPECT_FALSE(again.read(QStringLiteral("/dev/ttyUSB")).has_value());
    EXPECT_FALSE(again.read(QStringLiteral("dev/ttyUSB0")).has_value());

    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Counted in the file's text, because a doubled group wouldn't show when read through the
    // store.
    EXPECT_EQ(text.count("baudRate="), 2) << text.constData();
}

TEST_F(ConfigStoreTest, ValuesOutOfRangeCountAsNoDefault)
{
    PortConfigStore store(file());
    const QString path = QStringLiteral("/dev/ttyS0");
    ASSERT_EQ(store.write(path, cDefaultPortSettings), 0);
    // A speed above 2^31-1 can be neither shown in the dialog nor applied.
    const char* bad[][2] = {{"baudRate", "0"},      {"baudRate", "fast"},        {"baudRate", "2147483648"},
                            {"baudRate", "4294967295"}, {"dataBits", "9"},       {"parity", "sometimes"},
                            {"stopBits", "3"},      {"flowControl", "maybe"}};
    for (const auto& kv : bad) {
        SCOPED_TRACE(std::string(kv[0]) + "=" + kv[1]);
        // Valid values go in first each time, so the one broken value written below is the sole
        // reason for the refusal.
        ASSERT_EQ(store.write(path, cDefaultPortSettings), 0);
        {
            // The block matters: QSettings writes its changes out when it is destroyed, which has
            // to happen before the store reads.
            QSettings s(file(), QSettings::IniFormat);
            s.setValue(PortConfigStore::groupName(path) + u'/' + QLatin1String(kv[0]), QLatin1String(kv[1]));
        }
        // One bad value discards the whole group; the store doesn't fill in a default for that
        // field alone.
        EXPECT_FALSE(store.read(path).has_value());
    }
    // The fastest speed that can be carried still counts.
    ASSERT_EQ(store.write(path, PortSettings{2147483647u, 8, Parity::None, StopBits::One, FlowControl::None}), 0);
    // Asserted before the next line looks into the optional, which would be undefined if it were
    // empty.
    ASSERT_TRUE(store.read(path).has_value());
    EXPECT_EQ(store.read(path)->baudRate, 2147483647u);
}

TEST_F(ConfigStoreTest, AStoreThatCannotBeWrittenGivesItsErrorCode)
{
    // The file's place is taken by a folder: no one can write it, root neither.
    ASSERT_TRUE(QDir().mkpath(file()));
    PortConfigStore store(file());
    EXPECT_EQ(store.write(QStringLiteral("/dev/ttyS0"), cDefaultPortSettings), int(QSettings::AccessError));
}

TEST_F(ConfigStoreTest, DefaultFileIsInTheUserConfigurationFolder)
{
    // The environment belongs to the whole process, so the old value is put back for the tests
    // that follow.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(PortConfigStore::defaultFileName(), dir.path() + QStringLiteral("/tarvel/ports.ini"));
    // qgetenv() gives an empty array for an unset variable and for an empty one; both end up unset
    // here.
    if (old.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

// ---- device checks ----

TEST(DeviceAccess, OnlyCharacterDevicesAreTaken)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    {
        // The block closes the file; an empty regular file is all the check needs.
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString link = dir.filePath(QStringLiteral("link-to-null"));
    // A link has to be judged by what it points to, as the names under /dev/serial/by-id are links
    // too.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    struct Case {
        QString path;
        bool ok;
        const char* inReason;
    };
    // An empty path has a reason of its own instead of the system's message for a missing file.
    const Case cases[] = {
        {QStringLiteral("/dev/null"), true, ""},
        {link, true, ""},
        {plain, false, "is not a character device"},
        {dir.path(), false, "is not a character device"},
        {dir.filePath(QStringLiteral("missing")), false, "No such file or directory"},
        {QString(), false, "No device path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString why;
        EXPECT_EQ(isCharacterDevice(c.path, &why), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(why.contains(QLatin1String(c.inReason))) << why.toStdString();
        }
    }
}

TEST(DeviceAccess, OpenFailureReasons)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyGone"));
    // The missing file is found first: neither the `true`, which stands for "in use" in the next
    // check, nor the text "x" gets into the answer. With `false`, as in the third check, the given
    // text is passed on.
    EXPECT_EQ(openFailureReason(missing, true, QStringLiteral("x")), QStringLiteral("No such file or directory"));
    EXPECT_EQ(openFailureReason(QStringLiteral("/dev/null"), true, QStringLiteral("x")),
              QStringLiteral("in use: busy or locked by another program"));
    EXPECT_EQ(openFailureReason(QStringLiteral("/dev/null"), false, QStringLiteral("Inappropriate ioctl")),
              QStringLiteral("Inappropriate ioctl"));
    EXPECT_TRUE(accessProblem(QStringLiteral("/dev/null")).isEmpty());
}

// Who may open a device file, by its permission bits: the group is named
// only when it may read and write the device.
TEST(DeviceAccess, PermissionAdviceNamesTheGroupOnlyWhenItMayReadAndWrite)
{
    const QString join = QStringLiteral("the device belongs to the group dialout and your user needs to be in it");
    const QString owner = QStringLiteral("only its owner, root, may open it");
    // The two group bits for reading and writing decide together. 0660, 0670 and 0666 have both;
    // 0640 and 0620 have one each, and 0606 has neither, so joining the group would not help.
    const struct {
        unsigned mode;
        QString advice;
    } cases[] = {
        {S_IFCHR | 0660, join}, {S_IFCHR | 0670, join}, {S_IFCHR | 0666, join},
        {S_IFCHR | 0600, owner}, {S_IFCHR | 0640, owner}, {S_IFCHR | 0620, owner},
        {S_IFCHR | 0606, owner}, {S_IFCHR | 0000, owner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode & 0777);
        EXPECT_EQ(permissionAdvice(c.mode, QStringLiteral("root"), QStringLiteral("dialout")), c.advice);
    }
}

// A user refused by the file system is told why, with the names read from the
// device file itself.
TEST(DeviceAccess, PermissionDeniedGivesTheAdviceForTheDeviceFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make device nodes and to become another user";
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone. Without this the child, no longer root,
    // would fail at the folder and not at the device nodes.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const gid_t groupId = 4242; // a group no user is in, possibly without a name
    const struct group* gr = ::getgrgid(groupId);
    // A group without a name is expected to appear by its number.
    const QString groupName = gr ? QString::fromLocal8Bit(gr->gr_name) : QStringLiteral("4242");
    const struct {
        const char* name;
        mode_t mode;
        QString reason;
    } cases[] = {
        {"ttyGroup0", 0660, QStringLiteral("Permission denied; the device belongs to the group ") + groupName
                                + QStringLiteral(" and your user needs to be in it")},
        {"ttyOwner0", 0600, QStringLiteral("Permission denied; only its owner, root, may open it")},
        {"ttyReadOnly0", 0640, QStringLiteral("Permission denied; only its owner, root, may open it")},
    };
    QStringList nodes;
    for (const auto& c : cases) {
        const QString node = dir.filePath(QLatin1String(c.name));
        const QByteArray nodeName = QFile::encodeName(node);
        // Major 1, minor 3 is the null device on Linux, so the nodes are real character devices
        // with no hardware behind them.
        ASSERT_EQ(::mknod(nodeName.constData(), S_IFCHR | c.mode, makedev(1, 3)), 0) << std::strerror(errno);
        ASSERT_EQ(::chown(nodeName.constData(), 0, groupId), 0);
        // mknod() takes the umask off the mode it is given, so the exact bits are set again here.
        ASSERT_EQ(::chmod(nodeName.constData(), c.mode), 0);
        nodes << node;
    }
    EXPECT_EQ(deviceGroupName(nodes[0]), groupName);

    // The reasons as another user sees them, one line each.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A child does the asking, because a process that has given up root can't take it back, and
    // the later tests may need it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The order counts: once setuid() has given up root, the process may no longer change its
        // groups. The extra groups go too, so that none of root's could open a device.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The child must leave through _exit(), or it would return into gtest and run the
        // remaining tests a second time.
        QByteArray text;
        for (const QString& node : nodes)
            text += openFailureReason(node, true, QStringLiteral("x")).toUtf8() + '\n';
        // The result isn't looked at: if the text doesn't arrive whole, the parent notices by the
        // reasons missing from it.
        [[maybe_unused]] const ssize_t n = ::write(fds[1], text.constData(), std::size_t(text.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray got;
    char buf[512];
    ssize_t n;
    // The loop ends when no one holds the writing end any more, which is why the parent closed its
    // own copy first. Reading comes before waitpid(), so the child can't get stuck on a full pipe.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit code of 2 means that the child could not change its user, not that a reason was
    // wrong.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const QStringList reasons = QString::fromUtf8(got).split(u'\n', Qt::SkipEmptyParts);
    // Asserted, because the loop below uses the index of a case for the reasons as well.
    ASSERT_EQ(reasons.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(reasons[qsizetype(i)], cases[i].reason) << cases[i].name;
}

// ---- extra port entries ----

TEST(ExtraPorts, AddedDevicesComeBeforeTheLoopbackEntry)
{
    ExtraPorts extras;
    EXPECT_TRUE(extras.entries().isEmpty());
    // Set before the devices are added, yet expected last in the list: the order doesn't come from
    // the order of the calls.
    extras.setLoopbackPath(QStringLiteral("/dev/pts/7"));
    EXPECT_TRUE(extras.addDevice(QStringLiteral("/dev/ttyACM3")));
    EXPECT_TRUE(extras.addDevice(QStringLiteral("/dev/serial/by-id/usb-1")));
    // A path already in the list is refused, and entries() below still has it once.
    EXPECT_FALSE(extras.addDevice(QStringLiteral("/dev/ttyACM3")));
    const QList<PortEntry> want = {{QStringLiteral("/dev/ttyACM3"), QStringLiteral("/dev/ttyACM3")},
                                   {QStringLiteral("/dev/serial/by-id/usb-1"), QStringLiteral("/dev/serial/by-id/usb-1")},
                                   {QStringLiteral("Loopback (virtual)"), QStringLiteral("/dev/pts/7")}};
    EXPECT_EQ(extras.entries(), want);
}

// ---- loopback port ----

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(loop.start(&why)) << why.toStdString();
        // O_NONBLOCK lets the tests write into full queues and read from empty ones without
        // hanging.
        fd = ::open(QFile::encodeName(loop.devicePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
    }
    void TearDown() override
    {
        // fd is still -1 when SetUp() failed before opening, and gtest calls TearDown() even then.
        if (fd >= 0)
            ::close(fd);
    }

    // Writes `out` and reads until `expected` bytes (default: as many as
    // written) have come back, both without blocking.
    QByteArray roundTrip(const QByteArray& out, qsizetype expected = -1)
    {
        if (expected < 0)
            expected = out.size();
        QByteArray in;
        qsizetype written = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // On a timeout the bytes received so far are returned, and the caller's comparison fails
        // instead of the test hanging.
        while (in.size() < expected && std::chrono::steady_clock::now() < deadline) {
            // POLLOUT is asked for just while something is left to write; a writable port would
            // otherwise end each poll() at once and keep the loop spinning.
            struct pollfd p = {fd, short(POLLIN | (written < out.size() ? POLLOUT : 0)), 0};
            ::poll(&p, 1, 100);
            if (written < out.size() && (p.revents & POLLOUT)) {
                // May take a part of the rest. Writing and reading have to alternate, as 2 MiB
                // don't fit into the terminal's queues.
                const ssize_t n = ::write(fd, out.constData() + written, std::size_t(out.size() - written));
                if (n > 0)
                    written += n;
            }
            if (p.revents & POLLIN) {
                char buf[65536];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    in.append(buf, n);
            }
        }
        return in;
    }

    LoopbackPort loop;
    int fd = -1;
};

TEST_F(LoopbackTest, EchoesEveryByte)
{
    EXPECT_TRUE(isCharacterDevice(loop.devicePath()));
    // All 256 values, among them NUL, CR, the flow-control codes and Ctrl-C, which a terminal not
    // in raw mode would change or swallow.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    EXPECT_EQ(roundTrip(all), all);

    QByteArray big(2 * 1024 * 1024, Qt::Uninitialized);
    std::uint32_t x = 12345;
    for (char& c : big) {
        // A fixed sequence, equal on each run, in which a lost or swapped piece shows. The product
        // wraps at 32 bits and the top byte is taken, as the low bits repeat soon. From 12345 the
        // first x is 87628868, and the byte is 5.
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    EXPECT_EQ(roundTrip(big), big);
    // The echo thread counts a piece once it has written it, which may be
    // just after the piece has arrived here.
    const std::uint64_t sent = std::uint64_t(all.size() + big.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (loop.echoedBytes() < sent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(loop.echoedBytes(), sent);
}

// Nobody reads the echo for a while: the writer is never blocked, nothing is
// lost, and the port still stops at once.
TEST_F(LoopbackTest, AStalledReaderBlocksNoOne)
{
    QByteArray out(256 * 1024, 'x');
    qsizetype written = 0;
    // Writes on after the queues are full. A refused write returns -1 and isn't counted, and the
    // pauses give the echo thread time to move what it can.
    for (int i = 0; i < 200; ++i) {
        const ssize_t n = ::write(fd, out.constData() + written, std::size_t(out.size() - written));
        if (n > 0)
            written += n;
        ::usleep(1000);
    }
    ASSERT_GT(written, 0);
    EXPECT_LT(written, out.size()) << "the queues should be full by now";
    // The bytes written above still lie in the queues, so the whole size is expected though just
    // the rest is written. Had 20000 been taken so far, 242144 would go out now and 262144 have to
    // come back.
    const QByteArray echo = roundTrip(out.mid(written), out.size());
    EXPECT_EQ(echo.size(), out.size());
    // The size alone would also fit if bytes had been replaced.
    EXPECT_EQ(echo.count('x'), out.size());

    const auto t0 = std::chrono::steady_clock::now();
    loop.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(loop.isRunning());
    EXPECT_TRUE(loop.devicePath().isEmpty());
}

// The near end closed and opened again (Disconnect, connect): the far end
// neither hangs up nor spins.
TEST_F(LoopbackTest, SurvivesTheNearEndBeingClosed)
{
    // Kept from before the closing: the same path has to lead to the same running port afterwards.
    const QString path = loop.devicePath();
    ::close(fd);
    // Marks the descriptor as closed, so that TearDown() can't close its number again.
    fd = -1;
    ::usleep(50000);
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The path can be opened anew without start() being called again, and the echo that follows
    // shows that its thread is still at work.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(roundTrip("again"), QByteArray("again"));
}
