/*
 * Turns the program's arguments into a StartRequest: print something, fail with a message, or
 * start, with or without a device and port settings. withoutQtOptions takes out Qt's own options,
 * which parseCommandLine would refuse as unknown. parseCommandLine checks syntax first, then help
 * and version, repeated options, the values and last the device; the first problem ends it through
 * fail(). requestArguments goes the other way and writes a request's settings and device as
 * arguments that parseCommandLine can read again.
 */
#include "command_line.h"

#include "common/version.h"
#include "serial/baud_rates.h"
#include "serial/net_address.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

#include <optional>

namespace tarvel {

namespace {

const QString cTryHelp = QStringLiteral("Try 'tarvel --help' for more information.");

// `why` is the bare reason, with neither the program's name nor a newline: both are added here,
// and the hint follows on a line of its own.
StartRequest fail(const QString& why)
{
    StartRequest r;
    r.action = StartRequest::Action::Fail;
    r.message = QStringLiteral("tarvel: ") + why + u'\n' + cTryHelp + u'\n';
    r.exitCode = 2;
    return r;
}

QString quoted(const QString& s) { return u'\'' + s + u'\''; }

// Exactly one digit after trimming, so "08" and "+8" are refused. The value is the distance from
// '0': '7' gives 7.
std::optional<std::uint8_t> parseDataBits(const QString& s)
{
    const QString t = s.trimmed();
    if (t.size() == 1 && t[0] >= u'5' && t[0] <= u'8')
        return std::uint8_t(t[0].unicode() - u'0');
    return std::nullopt;
}

// Takes whole words in either case. The single letters belong to the short form and are refused
// here, so "--parity N" is an error.
std::optional<Parity> parseParityName(const QString& s)
{
    const QString t = s.trimmed().toLower();
    if (t == u"none")
        return Parity::None;
    if (t == u"odd")
        return Parity::Odd;
    if (t == u"even")
        return Parity::Even;
    if (t == u"mark")
        return Parity::Mark;
    if (t == u"space")
        return Parity::Space;
    return std::nullopt;
}

std::optional<Parity> parseParityLetter(QChar c)
{
    switch (c.toUpper().unicode()) {
    case u'N': return Parity::None;
    case u'O': return Parity::Odd;
    case u'E': return Parity::Even;
    case u'M': return Parity::Mark;
    case u'S': return Parity::Space;
    }
    return std::nullopt;
}

// Compares text rather than a number, so other spellings such as "2.0" or "1,5" are refused.
std::optional<StopBits> parseStopBits(const QString& s)
{
    const QString t = s.trimmed();
    if (t == u"1")
        return StopBits::One;
    if (t == u"1.5")
        return StopBits::OneAndHalf;
    if (t == u"2")
        return StopBits::Two;
    return std::nullopt;
}

// The words accepted here are also those requestArguments writes; change both together.
std::optional<FlowControl> parseFlow(const QString& s)
{
    const QString t = s.trimmed().toLower();
    if (t == u"none")
        return FlowControl::None;
    if (t == u"hardware")
        return FlowControl::RtsCts;
    if (t == u"software")
        return FlowControl::XonXoff;
    return std::nullopt;
}

// "115200,8N1": speed, data bits, parity letter, stop bits.
std::optional<PortSettingsChoice> parseShortForm(const QString& s)
{
    // The end anchor matters for the stop bits: on "1.5" the first alternative takes only "1",
    // fails at the anchor, and the match goes on to "1.5". "115200,8n1" is captured as 115200, 8,
    // n and 1.
    static const QRegularExpression form(QStringLiteral("^(\\d+),([5-8])([NnOoEeMmSs])(1|1\\.5|2)$"));
    const QRegularExpressionMatch m = form.match(s.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    PortSettingsChoice c;
    c.baudRate = parseBaudRate(m.captured(1));
    // The pattern lets a run of digits of any length through, so the speed can still be refused,
    // and that voids the whole form. The other three parts cannot come back empty, since the
    // pattern admits only what their readers know.
    if (!c.baudRate)
        return std::nullopt;
    c.dataBits = parseDataBits(m.captured(2));
    c.parity = parseParityLetter(m.captured(3)[0]);
    c.stopBits = parseStopBits(m.captured(4));
    return c;
}

// Looks at the scheme alone. What follows it may still be malformed; parseNetAddress judges that.
bool isNetworkAddress(const QString& s)
{
    return s.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)
        || s.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive);
}

// The sentence of a refused address as the rest of a message.
QString lowerFirst(QString s)
{
    // Indexing an empty string is not allowed, hence the test.
    if (!s.isEmpty())
        s[0] = s[0].toLower();
    return s;
}

} // namespace

QString commandLineHelp()
{
    // This text is written by hand and not built from the parser's options, so a changed option,
    // range or word must be changed here too.
    return QStringLiteral(
        "Usage: tarvel [options] [device]\n"
        "A serial-port monitor.\n"
        "\n"
        "device: the port to connect at start, without the settings dialog: a path\n"
        "  (/dev/ttyUSB0, or ./ttyV0 in the working folder), a /dev/serial/by-id/\n"
        "  link, a name from the list (ttyUSB0), loopback, or a network port\n"
        "  (tcp://host:port, rfc2217://host:port).\n"
        "  Settings not given below are the device's stored default (9600 8N1 when\n"
        "  it has none). When Tarvel runs already, the running window connects it.\n"
        "\n"
        "Options:\n"
        "  -b, --baud N        speed in bits per second, 50 to 12000000\n"
        "  --data-bits N       data bits: 5, 6, 7 or 8\n"
        "  --parity P          parity: none, odd, even, mark or space\n"
        "  --stop-bits S       stop bits: 1, 1.5 or 2\n"
        "  --flow F            flow control: none, hardware or software\n"
        "  -c SPEED,DPS        speed, data bits, parity (N, O, E, M or S) and stop\n"
        "                      bits in one, such as -c 115200,8N1\n"
        "  --list              print the ports, one a line (device path, friendly\n"
        "                      name, vendor:product id, serial number), and exit\n"
        "  --version           print the version and exit\n"
        "  -h, --help          print this help and exit\n");
}

// For example, "tarvel -style fusion -b 9600" becomes "tarvel -b 9600". One or two leading dashes
// are treated alike.
QStringList withoutQtOptions(const QStringList& arguments)
{
    // Names stand without dashes, as they are compared after the dashes are cut off. Those in this
    // list take the next argument with them; those in the second list stand alone.
    static const QStringList withValue = {
        QStringLiteral("platform"),     QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),       QStringLiteral("qmljsdebugger"),      QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"),  QStringLiteral("qwindowtitle"),       QStringLiteral("session"),
        QStringLiteral("style"),        QStringLiteral("stylesheet"),         QStringLiteral("display"),
        QStringLiteral("geometry"),
    };
    static const QStringList flags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("nograb"), QStringLiteral("dograb"), QStringLiteral("sync")};
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // The program's name is kept whatever it looks like, because the parser skips the first
        // argument.
        if (i == 0) {
            out << a;
            continue;
        }
        // After "--" the words are no longer options, so a device named like a Qt option must
        // survive. The "--" itself is copied too, as the parser still needs it.
        if (a == u"--") {
            out << arguments.mid(i);
            break;
        }
        QString name;
        if (a.startsWith(u"--"))
            name = a.mid(2);
        else if (a.startsWith(u'-'))
            name = a.mid(1);
        // A name that should have a value but is the last argument stays in the list, and
        // parseCommandLine then reports it as unknown.
        if (withValue.contains(name) && i + 1 < arguments.size()) {
            // Steps onto the value; the loop's own increment then passes it.
            ++i;
            continue;
        }
        if (flags.contains(name))
            continue;
        out << a;
    }
    return out;
}

StartRequest parseCommandLine(const QStringList& arguments, const QString& workingFolder)
{
    QCommandLineParser parser;
    // A single dash starts short options, with a value allowed right behind: "-b9600" is -b with
    // 9600. By the same rule "-baud" is -b with the value "aud", not --baud.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // The long name stands last in the list; the messages below rely on that when they take
    // constLast(). The descriptions are empty because commandLineHelp() supplies the help.
    const QCommandLineOption baud(QStringList{QStringLiteral("b"), QStringLiteral("baud")}, QString(), QStringLiteral("N"));
    const QCommandLineOption dataBits(QStringLiteral("data-bits"), QString(), QStringLiteral("N"));
    const QCommandLineOption parity(QStringLiteral("parity"), QString(), QStringLiteral("P"));
    const QCommandLineOption stopBits(QStringLiteral("stop-bits"), QString(), QStringLiteral("S"));
    const QCommandLineOption flow(QStringLiteral("flow"), QString(), QStringLiteral("F"));
    const QCommandLineOption shortForm(QStringLiteral("c"), QString(), QStringLiteral("SPEED,DPS"));
    const QCommandLineOption list(QStringLiteral("list"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    for (const QCommandLineOption* o : {&baud, &dataBits, &parity, &stopBits, &flow, &shortForm, &list, &version, &help})
        parser.addOption(*o);
    parser.addPositionalArgument(QStringLiteral("device"), QString(), QStringLiteral("[device]"));

    // parse() only reports failure, while process() would print and end the program itself. Here
    // the caller gets a StartRequest and decides.
    if (!parser.parse(arguments)) {
        // Reshapes the parser's sentence to follow "tarvel: ", without its capital and final full
        // stop.
        QString why = parser.errorText();
        if (why.endsWith(u'.'))
            why.chop(1);
        if (!why.isEmpty())
            why[0] = why[0].toLower();
        return fail(why);
    }

    // Help, then version, is answered before values are looked at, so a bad speed beside --help
    // does no harm. A syntax error still comes first.
    if (parser.isSet(help)) {
        StartRequest r;
        r.action = StartRequest::Action::Help;
        r.message = commandLineHelp();
        return r;
    }
    if (parser.isSet(version)) {
        StartRequest r;
        r.action = StartRequest::Action::Version;
        r.message = QStringLiteral("tarvel ") + QLatin1String(cVersion) + u'\n';
        return r;
    }

    // Each option at most once.
    const QStringList given = parser.optionNames();
    // The parser lists a name once for each time it was used, and value() returns only the last
    // value, so a repeat would silently drop the earlier one. Counts are summed over an option's
    // names: "-b 9600 --baud 19200" gives 1 + 1 = 2 and is refused.
    for (const QCommandLineOption* o : {&baud, &dataBits, &parity, &stopBits, &flow, &shortForm, &list}) {
        qsizetype times = 0;
        for (const QString& name : o->names())
            times += given.count(name);
        if (times > 1) {
            const QString name = o->names().constLast();
            return fail((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name
                        + QStringLiteral(" is given more than once"));
        }
    }

    // An option as the user gave it: "-b" or "--baud".
    auto asGiven = [&given](const QCommandLineOption& o) {
        QString name = o.names().constLast();
        for (const QString& g : given)
            if (o.names().contains(g)) {
                name = g;
                break;
            }
        return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    };

    // An empty field means that the setting was not given. The short form is read first, so a
    // separate option that finds its field already filled knows that both were used.
    PortSettingsChoice c;
    if (parser.isSet(shortForm)) {
        const QString v = parser.value(shortForm);
        const auto parsed = parseShortForm(v);
        if (!parsed)
            return fail(QStringLiteral("-c ") + quoted(v)
                        + QStringLiteral(": give speed,data bits parity stop bits, such as 115200,8N1 (speed 50 to "
                                         "12000000, data bits 5 to 8, parity N, O, E, M or S, stop bits 1, 1.5 or 2)"));
        c = *parsed;
    }
    if (parser.isSet(baud)) {
        // "-c 9600,8N1 -b 19200" ends here, and the message names -b because that is what was
        // typed.
        if (c.baudRate)
            return fail(QStringLiteral("-c and ") + asGiven(baud) + QStringLiteral(" both give the speed; give it once"));
        const QString v = parser.value(baud);
        c.baudRate = parseBaudRate(v);
        if (!c.baudRate)
            return fail(asGiven(baud) + u' ' + quoted(v)
                        + QStringLiteral(": give the speed as a whole number of bits per second from 50 to 12000000"));
    }
    if (parser.isSet(dataBits)) {
        if (c.dataBits)
            return fail(QStringLiteral("-c and --data-bits both give the data bits; give them once"));
        const QString v = parser.value(dataBits);
        c.dataBits = parseDataBits(v);
        if (!c.dataBits)
            return fail(QStringLiteral("--data-bits ") + quoted(v) + QStringLiteral(": give 5, 6, 7 or 8"));
    }
    if (parser.isSet(parity)) {
        if (c.parity)
            return fail(QStringLiteral("-c and --parity both give the parity; give it once"));
        const QString v = parser.value(parity);
        c.parity = parseParityName(v);
        if (!c.parity)
            return fail(QStringLiteral("--parity ") + quoted(v) + QStringLiteral(": give none, odd, even, mark or space"));
    }
    if (parser.isSet(stopBits)) {
        if (c.stopBits)
            return fail(QStringLiteral("-c and --stop-bits both give the stop bits; give them once"));
        const QString v = parser.value(stopBits);
        c.stopBits = parseStopBits(v);
        if (!c.stopBits)
            return fail(QStringLiteral("--stop-bits ") + quoted(v) + QStringLiteral(": give 1, 1.5 or 2"));
    }
    // No clash to check: the short form never sets the flow control.
    if (parser.isSet(flow)) {
        const QString v = parser.value(flow);
        c.flowControl = parseFlow(v);
        if (!c.flowControl)
            return fail(QStringLiteral("--flow ") + quoted(v) + QStringLiteral(": give none, hardware or software"));
    }
    // Checked once all options are in, because the two values may come from different ones.
    // Without data bits on the command line the pair cannot be judged here, so "--stop-bits 1.5"
    // alone passes.
    if (c.stopBits == StopBits::OneAndHalf && c.dataBits && *c.dataBits != 5)
        return fail(QStringLiteral("1.5 stop bits go with 5 data bits only, not with ") + QString::number(*c.dataBits));

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return fail(QStringLiteral("one device at most, not ") + quoted(positional[0]) + QStringLiteral(" and ")
                    + quoted(positional[1]));

    if (parser.isSet(list)) {
        // Refused rather than ignored, so that nobody believes the settings took effect.
        if (!positional.isEmpty() || !c.isEmpty())
            return fail(QStringLiteral("--list takes no device and no port settings"));
        StartRequest r;
        r.action = StartRequest::Action::List;
        return r;
    }

    StartRequest r;
    r.settings = c;
    if (positional.isEmpty()) {
        if (!c.isEmpty()) {
            // The first of them, as it was given.
            QString first;
            // The outer loop runs in the order typed and the isEmpty() test keeps the first hit:
            // "--flow none -b 9600" is reported as --flow 'none'.
            for (const QString& name : given)
                for (const QCommandLineOption* o : {&baud, &dataBits, &parity, &stopBits, &flow, &shortForm})
                    if (first.isEmpty() && o->names().contains(name))
                        first = asGiven(*o) + u' ' + quoted(parser.value(*o));
            return fail(first + QStringLiteral(": port settings need a device to apply to"));
        }
        // Neither device nor settings: a plain start, with the action left at its default.
        return r;
    }
    const QString device = positional[0];
    // Trimming serves this test only; the device itself is used with its blanks.
    if (device.trimmed().isEmpty())
        return fail(QStringLiteral("the device is empty; give a path, a name from the list, loopback or a network port"));
    // The order of these cases matters. The loopback word and network addresses must be caught
    // before the last case, which would put /dev/ in front of them, and other schemes are refused
    // for the same reason. Relative paths need a leading dot and become absolute: "../ttyV0" in
    // /srv/work gives /srv/ttyV0, while plain "ttyV0" gives /dev/ttyV0. Whether the device exists
    // is not checked.
    if (device == QLatin1String(cLoopbackArgument))
        r.device = device;
    else if (isNetworkAddress(device)) {
        // Checked as "Add device..." checks it, and named as it names it, so
        // that both reach the same entry and the same stored settings.
        QString why;
        const std::optional<NetAddress> a = parseNetAddress(device, &why);
        if (!a)
            return fail(quoted(device) + QStringLiteral(": ") + lowerFirst(why));
        r.device = a->toString();
    } else if (device.contains(QLatin1String("://")))
        return fail(quoted(device) + QStringLiteral(": only tcp:// and rfc2217:// network ports are known"));
    else if (device.startsWith(u'/'))
        r.device = device;
    else if (device == u"." || device == u".." || device.startsWith(u"./") || device.startsWith(u"../"))
        r.device = QDir::cleanPath(QDir(workingFolder.isEmpty() ? QDir::currentPath() : workingFolder)
                                       .absoluteFilePath(device));
    else
        r.device = QStringLiteral("/dev/") + device;
    return r;
}

// Carries the settings and the device, not the action or message. 9600 on /dev/ttyUSB0 becomes
// "tarvel --baud=9600 -- /dev/ttyUSB0". A field that is not set yields no argument, so the reader
// still sees it as not given. Settings without a device would be refused when read back.
QStringList requestArguments(const StartRequest& request)
{
    // Fills the place of the program's name, which the parser skips.
    QStringList out{QStringLiteral("tarvel")};
    const PortSettingsChoice& c = request.settings;
    if (c.baudRate)
        out << QStringLiteral("--baud=") + QString::number(*c.baudRate);
    if (c.dataBits)
        out << QStringLiteral("--data-bits=") + QString::number(*c.dataBits);
    if (c.parity) {
        // These must stay words that parseParityName accepts; there is no default case, so a new
        // parity needs its own line here.
        switch (*c.parity) {
        case Parity::None: out << QStringLiteral("--parity=none"); break;
        case Parity::Odd: out << QStringLiteral("--parity=odd"); break;
        case Parity::Even: out << QStringLiteral("--parity=even"); break;
        case Parity::Mark: out << QStringLiteral("--parity=mark"); break;
        case Parity::Space: out << QStringLiteral("--parity=space"); break;
        }
    }
    if (c.stopBits) {
        switch (*c.stopBits) {
        case StopBits::One: out << QStringLiteral("--stop-bits=1"); break;
        case StopBits::OneAndHalf: out << QStringLiteral("--stop-bits=1.5"); break;
        case StopBits::Two: out << QStringLiteral("--stop-bits=2"); break;
        }
    }
    if (c.flowControl) {
        switch (*c.flowControl) {
        case FlowControl::None: out << QStringLiteral("--flow=none"); break;
        case FlowControl::RtsCts: out << QStringLiteral("--flow=hardware"); break;
        case FlowControl::XonXoff: out << QStringLiteral("--flow=software"); break;
        }
    }
    // The "--" makes the parser take the next word as the device even if it starts with a dash.
    if (!request.device.isEmpty())
        out << QStringLiteral("--") << request.device;
    return out;
}

} // namespace tarvel
