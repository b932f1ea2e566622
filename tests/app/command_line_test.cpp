// The command line: every form it takes, and every bad one with its message
// and exit code.
#include "app/command_line.h"
#include "common/version.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace tarvel;

// Lets GoogleTest show a QString as readable text when a comparison fails. It stands in the global
// namespace, where QString is, because GoogleTest finds it by argument-dependent lookup.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The working folder that relative device paths are taken from.
const QString cWorkingFolder = QStringLiteral("/home/ann/bench");

// Parses `args` as typed after the program name, which has to come first in the list. The fixed
// working folder makes the expected paths the same wherever the tests run.
StartRequest parse(std::initializer_list<const char*> args)
{
    QStringList list{QStringLiteral("tarvel")};
    for (const char* a : args)
        list << QString::fromUtf8(a);
    return parseCommandLine(list, cWorkingFolder);
}

// The arguments as one line, to tell in a failure message which row of a table it came from.
std::string joined(std::initializer_list<const char*> args)
{
    std::string s;
    for (const char* a : args)
        s += std::string(s.empty() ? "" : " ") + a;
    return s.empty() ? "(no arguments)" : s;
}

// The expected settings, in the order speed, data bits, parity, stop bits, flow control. A `{}`
// means that the setting was not given, which is not the same as a default: choice({}, 7) expects
// the speed to stay unset, so a parser that filled in a usual speed would fail the comparison. The
// values are passed on by position and must keep the order of the fields in PortSettingsChoice.
PortSettingsChoice choice(std::optional<std::uint32_t> baud = {}, std::optional<std::uint8_t> bits = {},
                          std::optional<Parity> parity = {}, std::optional<StopBits> stop = {},
                          std::optional<FlowControl> flow = {})
{
    return {baud, bits, parity, stop, flow};
}

} // namespace

// Runs each accepted form through the parser, then turns the result back into arguments and parses
// those again. A new option belongs in this table, with the forms its value can take, and its bad
// values in the table of bad forms below.
TEST(CommandLine, EveryGoodForm)
{
    using A = StartRequest::Action;
    // `device` and `settings` are compared for Run only; rows with another action leave them
    // empty.
    struct Case {
        std::initializer_list<const char*> args;
        A action;
        const char* device;
        PortSettingsChoice settings;
    };
    // Keep this a plain array. The lists in `args` are std::initializer_list members, whose
    // elements live as long as the array initialised here; rows copied into a std::vector would
    // point at elements that are gone. On the rows themselves: a bare name such as "pts/4" is
    // taken from /dev, while one starting with "./" or "../" is taken from the working folder, so
    // "../links/./board" becomes /home/ann/links/board. After "--" a leading dash no longer makes
    // an option. Help wins over the device and settings given with it, and 50 and 12000000 are the
    // two ends of the speed range.
    const Case cases[] = {
        {{}, A::Run, "", {}},
        {{"/dev/ttyUSB0"}, A::Run, "/dev/ttyUSB0", {}},
        {{"ttyUSB0"}, A::Run, "/dev/ttyUSB0", {}},
        {{"pts/4"}, A::Run, "/dev/pts/4", {}},
        {{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"}, A::Run, "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", {}},
        {{"loopback"}, A::Run, "loopback", {}},
        {{"./ttyV0"}, A::Run, "/home/ann/bench/ttyV0", {}},
        {{"../links/./board"}, A::Run, "/home/ann/links/board", {}},
        {{"-b", "9600", "--", "./-b"}, A::Run, "/home/ann/bench/-b", choice(9600)},
        {{"tcp://127.0.0.1:4000"}, A::Run, "tcp://127.0.0.1:4000", {}},
        {{"rfc2217://serial-server.local:2217"}, A::Run, "rfc2217://serial-server.local:2217", {}},
        // In the form the port list and the settings store know them by.
        {{"TCP://[::1]:4000"}, A::Run, "tcp://[::1]:4000", {}},
        {{"rfc2217://Serial-Box:02001"}, A::Run, "rfc2217://serial-box:2001", {}},
        {{"-b", "115200", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(115200)},
        {{"--baud", "250000", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(250000)},
        {{"--baud=50", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(50)},
        {{"-b12000000", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(12000000)},
        {{"ttyUSB0", "-b", "9600"}, A::Run, "/dev/ttyUSB0", choice(9600)},
        {{"--data-bits", "7", "--parity", "even", "--stop-bits", "2", "ttyACM0"}, A::Run, "/dev/ttyACM0",
         choice({}, 7, Parity::Even, StopBits::Two)},
        {{"--parity", "MARK", "ttyACM0"}, A::Run, "/dev/ttyACM0", choice({}, {}, Parity::Mark)},
        {{"--parity", "space", "--parity=odd", "ttyACM0"}, A::Fail, "", {}}, // (twice: see the bad forms)
        {{"--parity", "none", "ttyACM0"}, A::Run, "/dev/ttyACM0", choice({}, {}, Parity::None)},
        {{"--data-bits", "5", "--stop-bits", "1.5", "ttyACM0"}, A::Run, "/dev/ttyACM0",
         choice({}, 5, {}, StopBits::OneAndHalf)},
        {{"--stop-bits", "1.5", "ttyACM0"}, A::Run, "/dev/ttyACM0", choice({}, {}, {}, StopBits::OneAndHalf)},
        {{"--flow", "hardware", "ttyACM0"}, A::Run, "/dev/ttyACM0", choice({}, {}, {}, {}, FlowControl::RtsCts)},
        {{"--flow", "software", "ttyACM0"}, A::Run, "/dev/ttyACM0", choice({}, {}, {}, {}, FlowControl::XonXoff)},
        {{"--flow", "none", "ttyACM0"}, A::Run, "/dev/ttyACM0", choice({}, {}, {}, {}, FlowControl::None)},
        {{"-c", "115200,8N1", "/dev/ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(115200, 8, Parity::None, StopBits::One)},
        {{"-c", "9600,7e2", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(9600, 7, Parity::Even, StopBits::Two)},
        {{"-c", "300,5O1.5", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(300, 5, Parity::Odd, StopBits::OneAndHalf)},
        {{"-c", "19200,6M1", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(19200, 6, Parity::Mark, StopBits::One)},
        {{"-c", "19200,8S1", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(19200, 8, Parity::Space, StopBits::One)},
        {{"-c115200,8N1", "ttyUSB0"}, A::Run, "/dev/ttyUSB0", choice(115200, 8, Parity::None, StopBits::One)},
        {{"-c", "115200,8N1", "--flow", "software", "loopback"}, A::Run, "loopback",
         choice(115200, 8, Parity::None, StopBits::One, FlowControl::XonXoff)},
        {{"--", "-odd-name"}, A::Run, "/dev/-odd-name", {}},
        {{"--list"}, A::List, "", {}},
        {{"--version"}, A::Version, "", {}},
        {{"--help"}, A::Help, "", {}},
        {{"-h"}, A::Help, "", {}},
        {{"--help", "ttyUSB0", "-b", "9600"}, A::Help, "", {}},
        {{"--version", "--list"}, A::Version, "", {}},
    };
    for (const Case& c : cases) {
        const StartRequest r = parse(c.args);
        // The parser's own message is added, as it tells why a form that should be good was
        // refused.
        EXPECT_EQ(r.action, c.action) << joined(c.args) << ": " << r.message.toStdString();
        // The other actions carry no device to compare, and the one Fail row has its message and
        // exit code checked in the table of bad forms.
        if (c.action != A::Run)
            continue;
        EXPECT_EQ(r.device, QString::fromUtf8(c.device)) << joined(c.args);
        EXPECT_EQ(r.settings, c.settings) << joined(c.args);
        // A request to run has nothing to report, so the exit code stays 0 and the message empty.
        EXPECT_EQ(r.exitCode, 0) << joined(c.args);
        EXPECT_TRUE(r.message.isEmpty()) << joined(c.args);
        // What a second start hands on means the same to the instance that
        // runs, whatever its working folder.
        if (!r.device.isEmpty()) {
            // The folder differs from the first parse on purpose: "./ttyV0" has become
            // /home/ann/bench/ttyV0 by now, and a path handed on still relative would come out
            // under "/" and fail here.
            const StartRequest handed = parseCommandLine(requestArguments(r), QStringLiteral("/"));
            EXPECT_EQ(handed.action, A::Run) << joined(c.args) << ": " << handed.message.toStdString();
            EXPECT_EQ(handed.device, r.device) << joined(c.args);
            // Settings that were not given must stay so on the way: "-b 9600" comes back as a
            // speed alone, with no parity or data bits added.
            EXPECT_EQ(handed.settings, r.settings) << joined(c.args);
        }
    }
}

// Help and version are successes: their text travels in `message`, as an error's does, but with
// exit code 0.
TEST(CommandLine, HelpAndVersionTexts)
{
    const StartRequest help = parse({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.message.startsWith(QStringLiteral("Usage: tarvel [options] [device]\n")));
    // Written out by hand, with the value names as the help shows them, so an option added to the
    // program is checked here only once it is added to this list.
    for (const char* option : {"-b, --baud N", "--data-bits N", "--parity P", "--stop-bits S", "--flow F",
                               "-c SPEED,DPS", "--list", "--version", "-h, --help", "loopback", "tcp://host:port",
                               "rfc2217://host:port"})
        EXPECT_TRUE(help.message.contains(QLatin1String(option))) << option;
    const StartRequest version = parse({"--version"});
    // Compared whole, line feed included. The number comes from cVersion, so a new version needs
    // no change here.
    EXPECT_EQ(version.message, QStringLiteral("tarvel ") + QLatin1String(cVersion) + u'\n');
    EXPECT_EQ(version.exitCode, 0);
}

// Checks the complete message of each bad form, so a change of wording in the parser has to be
// made here too. Each message quotes the option in the spelling the user typed, "-b" or "--baud".
TEST(CommandLine, EveryBadFormNamesTheArgumentAndWhatIsAllowed)
{
    struct Case {
        std::initializer_list<const char*> args;
        const char* says; // the first line of the message, after "tarvel: "
    };
    // The speeds 49 and 12000001 lie one step outside the range whose ends the good forms accept.
    // In "-b -9600" the second argument is taken as the value despite its dash, so the complaint
    // is about the speed and not about an unknown option. "-b" and "--baud" count as one option
    // when looking for repeats, and "-c" clashes with each single option it covers, even where
    // both give the same kind of value in either order. 1.5 stop bits are refused only together
    // with data bits other than 5; given alone they pass. Where several settings lack a device,
    // the first one is named.
    const Case cases[] = {
        {{"--bogus"}, "unknown option 'bogus'"},
        {{"-x", "ttyUSB0"}, "unknown option 'x'"},
        {{"-b"}, "missing value after '-b'"},
        {{"--baud"}, "missing value after '--baud'"},
        {{"ttyUSB0", "--parity"}, "missing value after '--parity'"},
        {{"--baud", "fast", "ttyUSB0"},
         "--baud 'fast': give the speed as a whole number of bits per second from 50 to 12000000"},
        {{"-b", "49", "ttyUSB0"}, "-b '49': give the speed as a whole number of bits per second from 50 to 12000000"},
        {{"-b", "12000001", "ttyUSB0"},
         "-b '12000001': give the speed as a whole number of bits per second from 50 to 12000000"},
        {{"-b", "-9600", "ttyUSB0"}, "-b '-9600': give the speed as a whole number of bits per second from 50 to 12000000"},
        {{"--data-bits", "9", "ttyUSB0"}, "--data-bits '9': give 5, 6, 7 or 8"},
        {{"--data-bits", "eight", "ttyUSB0"}, "--data-bits 'eight': give 5, 6, 7 or 8"},
        {{"--parity", "e", "ttyUSB0"}, "--parity 'e': give none, odd, even, mark or space"},
        {{"--stop-bits", "3", "ttyUSB0"}, "--stop-bits '3': give 1, 1.5 or 2"},
        {{"--stop-bits", "1,5", "ttyUSB0"}, "--stop-bits '1,5': give 1, 1.5 or 2"},
        {{"--flow", "rts-cts", "ttyUSB0"}, "--flow 'rts-cts': give none, hardware or software"},
        {{"--data-bits", "8", "--stop-bits", "1.5", "ttyUSB0"}, "1.5 stop bits go with 5 data bits only, not with 8"},
        {{"-c", "115200,8N1.5", "ttyUSB0"}, "1.5 stop bits go with 5 data bits only, not with 8"},
        {{"-c", "115200", "ttyUSB0"},
         "-c '115200': give speed,data bits parity stop bits, such as 115200,8N1 (speed 50 to 12000000, data bits 5 "
         "to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2)"},
        {{"-c", "115200,8X1", "ttyUSB0"},
         "-c '115200,8X1': give speed,data bits parity stop bits, such as 115200,8N1 (speed 50 to 12000000, data bits "
         "5 to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2)"},
        {{"-c", "20000000,8N1", "ttyUSB0"},
         "-c '20000000,8N1': give speed,data bits parity stop bits, such as 115200,8N1 (speed 50 to 12000000, data "
         "bits 5 to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2)"},
        {{"-c", "9600,9N1", "ttyUSB0"},
         "-c '9600,9N1': give speed,data bits parity stop bits, such as 115200,8N1 (speed 50 to 12000000, data bits 5 "
         "to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2)"},
        {{"-c", "9600,8N1", "-b", "115200", "ttyUSB0"}, "-c and -b both give the speed; give it once"},
        {{"--baud=115200", "-c", "9600,8N1", "ttyUSB0"}, "-c and --baud both give the speed; give it once"},
        {{"-c", "9600,8N1", "--data-bits", "7", "ttyUSB0"}, "-c and --data-bits both give the data bits; give them once"},
        {{"-c", "9600,8N1", "--parity", "odd", "ttyUSB0"}, "-c and --parity both give the parity; give it once"},
        {{"-c", "9600,8N1", "--stop-bits", "2", "ttyUSB0"}, "-c and --stop-bits both give the stop bits; give them once"},
        {{"-b", "9600", "--baud", "115200", "ttyUSB0"}, "--baud is given more than once"},
        {{"--parity", "space", "--parity=odd", "ttyACM0"}, "--parity is given more than once"},
        {{"-c", "9600,8N1", "-c", "9600,8N1", "ttyUSB0"}, "-c is given more than once"},
        {{"ttyUSB0", "ttyUSB1"}, "one device at most, not 'ttyUSB0' and 'ttyUSB1'"},
        {{"--list", "ttyUSB0"}, "--list takes no device and no port settings"},
        {{"--list", "-b", "9600"}, "--list takes no device and no port settings"},
        {{"--list", "--list"}, "--list is given more than once"},
        {{"-b", "9600"}, "-b '9600': port settings need a device to apply to"},
        {{"--flow", "none"}, "--flow 'none': port settings need a device to apply to"},
        {{"--data-bits=7", "--flow", "none"}, "--data-bits '7': port settings need a device to apply to"},
        {{"-c9600,8N1"}, "-c '9600,8N1': port settings need a device to apply to"},
        {{""}, "the device is empty; give a path, a name from the list, loopback or a network port"},
        {{"tcp://127.0.0.1"}, "'tcp://127.0.0.1': the address has no port: write it as tcp://host:port"},
        {{"rfc2217://host:0"}, "'rfc2217://host:0': the port \"0\" is not a number from 1 to 65535"},
        {{"tcp://host:70000"}, "'tcp://host:70000': the port \"70000\" is not a number from 1 to 65535"},
        {{"tcp://:4000"}, "'tcp://:4000': the address has no host: write it as tcp://host:port"},
        {{"tcp://serial box:4000"}, "'tcp://serial box:4000': \"serial box\" is not a valid host name"},
        {{"udp://host:4000"}, "'udp://host:4000': only tcp:// and rfc2217:// network ports are known"},
    };
    for (const Case& c : cases) {
        const StartRequest r = parse(c.args);
        // Fail and exit code 2 hold for all the rows, whatever is wrong, so the table has no
        // columns for them.
        EXPECT_EQ(r.action, StartRequest::Action::Fail) << joined(c.args);
        EXPECT_EQ(r.exitCode, 2) << joined(c.args);
        // An exact comparison: the program name in front and the hint at the end belong to each
        // message, and a second complaint about the same arguments would fail the test.
        EXPECT_EQ(r.message, QStringLiteral("tarvel: ") + QString::fromUtf8(c.says)
                                 + QStringLiteral("\nTry 'tarvel --help' for more information.\n"))
            << joined(c.args);
    }
}

// Checks that options meant for Qt are taken out, in both the one-dash and the two-dash spelling,
// before the program's own parser sees the list, which would have to refuse them as unknown.
TEST(CommandLine, QtsOwnOptionsAreLeftToQt)
{
    // "-platform" and "--style" take the next argument with them, while "-reverse" has no value:
    // removing one argument too many there would lose the "-b" that follows it.
    const QStringList given = {QStringLiteral("tarvel"),  QStringLiteral("-platform"), QStringLiteral("offscreen"),
                               QStringLiteral("--style"), QStringLiteral("Fusion"),    QStringLiteral("-reverse"),
                               QStringLiteral("-b"),      QStringLiteral("9600"),      QStringLiteral("ttyUSB0")};
    // What is left keeps its order, with the program name still first.
    EXPECT_EQ(withoutQtOptions(given), (QStringList{QStringLiteral("tarvel"), QStringLiteral("-b"),
                                                    QStringLiteral("9600"), QStringLiteral("ttyUSB0")}));
    // After "--" everything is the program's own, and a name without its value stays.
    const QStringList rest = {QStringLiteral("tarvel"), QStringLiteral("--"), QStringLiteral("-style")};
    EXPECT_EQ(withoutQtOptions(rest), rest);
    const QStringList last = {QStringLiteral("tarvel"), QStringLiteral("-style")};
    EXPECT_EQ(withoutQtOptions(last), last);
    // The two steps together, as on a real start. No working folder is given here, and none
    // matters, since a bare name is looked up under /dev.
    EXPECT_EQ(parseCommandLine(withoutQtOptions(given)).device, QStringLiteral("/dev/ttyUSB0"));
}
