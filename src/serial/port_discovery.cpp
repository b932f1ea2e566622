/*
 * Turns enumerated ports into list entries and printable lines, working on text alone.
 * buildPortEntries composes a friendly name for each port with a description, and
 * matchFriendlyNames reads the device name back out of it to find its port. Results are paired by
 * index, so the order and duplicates of the input carry through to portListing.
 */
#include "port_discovery.h"

namespace tarvel {

namespace {

// Only a to z change, by 32 each, so "ttyUSB0" becomes "TTYUSB0" whatever the locale.
QString asciiUpper(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return r;
}

} // namespace

QString friendlyNameDevice(const QString& friendlyName)
{
    const qsizetype open = friendlyName.lastIndexOf(u'(');
    if (open < 0)
        return {};
    const qsizetype close = friendlyName.indexOf(u')', open + 1);
    if (close < 0)
        return {};
    // In "USB (ttyS0)" open is 4 and close is 10, which gives 5 characters from position 5.
    return friendlyName.mid(open + 1, close - open - 1);
}

QStringList matchFriendlyNames(const QStringList& deviceNames, const QStringList& friendlyNames)
{
    QStringList result = deviceNames;
    QStringList keys;
    keys.reserve(deviceNames.size());
    for (const QString& d : deviceNames)
        keys.append(asciiUpper(d));
    for (const QString& friendly : friendlyNames) {
        const QString device = asciiUpper(friendlyNameDevice(friendly));
        if (device.isEmpty())
            continue;
        // The loop runs on after a match so that duplicate device names all get the text; a later
        // friendly name overwrites an earlier one.
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (keys[i] == device)
                result[i] = friendly;
    }
    return result;
}

QList<PortEntry> buildPortEntries(const QList<DiscoveredPort>& ports)
{
    QStringList deviceNames;
    QStringList friendlyNames;
    for (const DiscoveredPort& p : ports) {
        deviceNames.append(p.portName);
        // The port name goes last, so parentheses within the description don't hide it.
        if (!p.description.isEmpty())
            friendlyNames.append(p.description + QStringLiteral(" (") + p.portName + u')');
    }
    const QStringList texts = matchFriendlyNames(deviceNames, friendlyNames);
    QList<PortEntry> entries;
    entries.reserve(ports.size());
    for (qsizetype i = 0; i < ports.size(); ++i)
        entries.append({texts[i], QStringLiteral("/dev/") + ports[i].portName});
    return entries;
}

QStringList portListing(const QList<DiscoveredPort>& ports)
{
    const QList<PortEntry> entries = buildPortEntries(ports);
    QStringList lines;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const DiscoveredPort& p = ports[i];
        const QString ids = p.vendorId.isEmpty() && p.productId.isEmpty()
            ? QStringLiteral("-")
            : (p.vendorId.isEmpty() ? QStringLiteral("????") : p.vendorId) + u':'
                + (p.productId.isEmpty() ? QStringLiteral("????") : p.productId);
        const QString serial = p.serialNumber.isEmpty() ? QStringLiteral("-") : p.serialNumber;
        lines << entries[i].path + u'\t' + entries[i].text + u'\t' + ids + u'\t' + serial;
    }
    return lines;
}

} // namespace tarvel
