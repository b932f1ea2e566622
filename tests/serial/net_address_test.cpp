// Network addresses as the user types them: what is taken (and its canonical
// form and list text), and what is refused with which reason.
#include "serial/extra_ports.h"
#include "serial/net_address.h"

#include <gtest/gtest.h>

using namespace tarvel;

namespace {

// One address that must be accepted: canonical is compared with toString(), display with
// displayText().
struct Good {
    const char* text;
    const char* canonical;
    const char* display;
};

const Good cGood[] = {
    {"tcp://127.0.0.1:2000", "tcp://127.0.0.1:2000", "127.0.0.1:2000 (network)"},
    {"rfc2217://lab-rack3.example.org:7001", "rfc2217://lab-rack3.example.org:7001",
     "lab-rack3.example.org:7001 (network)"},
    {"TCP://Console-Server:1", "tcp://console-server:1", "console-server:1 (network)"},
    {"RFC2217://localhost:65535", "rfc2217://localhost:65535", "localhost:65535 (network)"},
    {"tcp://[::1]:2000", "tcp://[::1]:2000", "[::1]:2000 (network)"},
    {"rfc2217://[FE80::1]:02001", "rfc2217://[fe80::1]:2001", "[fe80::1]:2001 (network)"},
    {"tcp://my_board.lan:23", "tcp://my_board.lan:23", "my_board.lan:23 (network)"},
};

TEST(NetAddress, WellFormedAddressesAreTakenInCanonicalForm)
{
    for (const Good& g : cGood) {
        SCOPED_TRACE(g.text);
        const QString text = QString::fromLatin1(g.text);
        EXPECT_TRUE(isNetworkPath(text));
        QString why = QStringLiteral("untouched");
        const auto a = parseNetAddress(text, &why);
        // An assertion rather than an expectation, because the lines below dereference the result;
        // a refused row ends the test here and prints the reason.
        ASSERT_TRUE(a.has_value()) << why.toStdString();
        EXPECT_EQ(a->toString(), QLatin1String(g.canonical));
        EXPECT_EQ(a->displayText(), QLatin1String(g.display));
        // The canonical form reads back as the same address.
        EXPECT_EQ(parseNetAddress(a->toString()), a);
    }
}

TEST(NetAddress, SchemeDecidesTheProtocol)
{
    // The two addresses differ in nothing but the scheme, so the enum value can't come from the
    // host or the port.
    EXPECT_EQ(parseNetAddress(QStringLiteral("tcp://h:1"))->scheme, NetScheme::Tcp);
    EXPECT_EQ(parseNetAddress(QStringLiteral("rfc2217://h:1"))->scheme, NetScheme::Rfc2217);
}

struct Bad {
    const char* text;
    const char* reason; // part of the sentence the user sees
};

const Bad cBad[] = {
    {"ftp://host:21", "Unknown scheme \"ftp\""},
    {"telnet://host:23", "Unknown scheme \"telnet\""},
    {"tcp://:2000", "has no host"},
    {"tcp://", "has no host"},
    {"tcp://host", "has no port: write it as tcp://host:port"},
    {"rfc2217://host:", "has no port: write it as rfc2217://host:port"},
    {"tcp://host:0", "The port \"0\" is not a number from 1 to 65535"},
    {"tcp://host:65536", "\"65536\" is not a number from 1 to 65535"},
    {"tcp://host:-1", "\"-1\" is not a number"},
    {"tcp://host:20a0", "\"20a0\" is not a number"},
    {"tcp://host: 2000", "\" 2000\" is not a number"},
    {"tcp://host:99999999999", "is not a number from 1 to 65535"},
    {"tcp://host:2000/", "Nothing may follow the port"},
    {"tcp://host:2000/path", "Nothing may follow the port"},
    {"tcp://ho st:2000", "\"ho st\" is not a valid host name"},
    {"tcp://user@host:2000", "\"user@host\" is not a valid host name"},
    {"tcp://-host:2000", "is not a valid host name"},
    {"tcp://host-.lan:2000", "is not a valid host name"},
    {"tcp://a..b:2000", "is not a valid host name"},
    {"tcp://1.2.3.256:2000", "\"1.2.3.256\" is not a valid IPv4 address"},
    {"tcp://10.0.0:2000", "\"10.0.0\" is not a valid IPv4 address"},
    {"tcp://::1:2000", "An IPv6 address goes in brackets, as in tcp://[::1]:2000"},
    {"tcp://[::1:2000", "no closing \"]\""},
    {"tcp://[zz::1]:2000", "\"[zz::1]\" is not a valid IPv6 address"},
    {"tcp://[::1]2000", "A colon and the port must follow the IPv6 address"},
    {"tcp://[::1]", "has no port"},
};

TEST(NetAddress, MalformedAddressesAreRefusedWithTheReason)
{
    for (const Bad& b : cBad) {
        SCOPED_TRACE(b.text);
        // Fresh for each row, so that a reason left by an earlier row can't satisfy the check.
        QString why;
        EXPECT_FALSE(parseNetAddress(QString::fromLatin1(b.text), &why).has_value());
        EXPECT_TRUE(why.contains(QLatin1String(b.reason))) << why.toStdString();
    }
}

TEST(NetAddress, HostNamesAreLimitedInLength)
{
    // 63 characters is the longest label taken; the second address appends one more "a" to make
    // 64.
    const QString label63(63, u'a');
    EXPECT_TRUE(parseNetAddress(QStringLiteral("tcp://%1.lan:1").arg(label63)).has_value());
    EXPECT_FALSE(parseNetAddress(QStringLiteral("tcp://%1a.lan:1").arg(label63)).has_value());
    // Three labels of 63, three dots and one label of 61 make 189 + 3 + 61 = 253. The last label
    // is kept short on purpose: one more "b" makes it 62, still a legal label, so the refusal
    // below can only come from the total of 254.
    const QString name253 = label63 + u'.' + label63 + u'.' + label63 + u'.' + QString(61, u'b');
    ASSERT_EQ(name253.size(), 253);
    EXPECT_TRUE(parseNetAddress(QStringLiteral("tcp://%1:1").arg(name253)).has_value());
    EXPECT_FALSE(parseNetAddress(QStringLiteral("tcp://%1b:1").arg(name253)).has_value());
}

TEST(NetAddress, DevicePathsAreNoNetworkAddresses)
{
    // The last two paths contain "://" without a scheme name before it, so finding that separator
    // alone must not make a path a network address.
    for (const char* p : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "ttyS1", "", "://x:1",
                          "/dev/odd://name"})
        EXPECT_FALSE(isNetworkPath(QString::fromLatin1(p))) << p;
    QString why;
    // Parsing a device path directly gives a reason that names the accepted prefixes, not the one
    // for an unknown scheme.
    EXPECT_FALSE(parseNetAddress(QStringLiteral("/dev/ttyUSB0"), &why).has_value());
    EXPECT_TRUE(why.contains(QLatin1String("begins with tcp:// or rfc2217://")));
}

TEST(NetAddress, AddedEntriesShowNetworkAddressesAsHostAndPort)
{
    ExtraPorts extras;
    EXPECT_TRUE(extras.addDevice(QStringLiteral("rfc2217://127.0.0.1:2000")));
    EXPECT_TRUE(extras.addDevice(QStringLiteral("/dev/ttyUSB0")));
    // Adding the same address again returns false, and the list compared below still holds it
    // once.
    EXPECT_FALSE(extras.addDevice(QStringLiteral("rfc2217://127.0.0.1:2000")));
    // Entries are expected in the order they were added. A network address gets its display text
    // beside the full address, while a device path serves as both.
    const QList<PortEntry> want = {
        {QStringLiteral("127.0.0.1:2000 (network)"), QStringLiteral("rfc2217://127.0.0.1:2000")},
        {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB0")},
    };
    EXPECT_EQ(extras.entries(), want);
}

} // namespace
