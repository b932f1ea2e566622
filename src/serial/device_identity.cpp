/*
 * Describes a device for the port list and recognises it after it has been unplugged. For a
 * reconnection, identityOf() reduces the details to comparable fields, isSameDevice() compares two
 * such identities, and pathToReopen() then picks the path for the match.
 */
#include "device_identity.h"

#include <QStringList>

namespace tarvel {

QString normalizedUsbId(const QString& text)
{
    const QString t = text.trimmed().toLower();
    // The length must fit exactly: "04AB" becomes "04ab", while "4ab" and "0x04ab" give an empty
    // string.
    if (t.size() != 4)
        return {};
    for (QChar c : t)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return {};
    return t;
}

QString usbIdText(unsigned id)
{
    // A larger number would need a fifth digit; 0x4ab is padded to "04ab".
    if (id > 0xFFFF)
        return {};
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

QString detailsToolTip(const DeviceDetails& d)
{
    QStringList lines;
    lines << d.path;
    if (!d.devNode.isEmpty() && d.devNode != d.path)
        lines << QStringLiteral("Device: ") + d.devNode;
    auto field = [&](const char* label, const QString& value) {
        if (!value.isEmpty())
            lines << QLatin1String(label) + QStringLiteral(": ") + value;
    };
    field("Manufacturer", d.manufacturer);
    field("Product", d.product);
    field("Serial number", d.serialNumber);
    if (!d.vendorId.isEmpty() || !d.productId.isEmpty())
        lines << QStringLiteral("USB id: ") + (d.vendorId.isEmpty() ? QStringLiteral("????") : d.vendorId) + u':'
                + (d.productId.isEmpty() ? QStringLiteral("????") : d.productId);
    field("Driver", d.driver);
    if (d.byIdLink != d.path)
        field("Link", d.byIdLink);
    field("Group", d.group);
    lines << (d.mayOpen() ? QStringLiteral("You may open it.")
                          : QStringLiteral("You can't open it: ") + d.accessProblem + u'.');
    return lines.join(u'\n');
}

DeviceIdentity identityOf(const DeviceDetails& d)
{
    // Normalizing makes the comparison independent of letter case. A malformed id becomes empty,
    // which keeps isSameDevice() from using its serial number rule.
    return {d.serialNumber, normalizedUsbId(d.vendorId), normalizedUsbId(d.productId), d.byIdLink,
            d.devNode.isEmpty() ? d.path : d.devNode};
}

bool isSameDevice(const DeviceIdentity& was, const DeviceIdentity& candidate)
{
    // Once this rule applies, a candidate without the serial number is refused, even at the same
    // node.
    if (!was.serialNumber.isEmpty() && !was.vendorId.isEmpty() && !was.productId.isEmpty())
        return candidate.serialNumber == was.serialNumber && candidate.vendorId == was.vendorId
            && candidate.productId == was.productId;
    if (!was.byIdLink.isEmpty())
        return candidate.byIdLink == was.byIdLink;
    // Without the check for empty, two unknown nodes would match.
    return !was.devNode.isEmpty() && candidate.devNode == was.devNode;
}

QString pathToReopen(const DeviceDetails& was, const DeviceDetails& candidate)
{
    // A device opened as /dev/ttyUSB0 that returns as /dev/ttyUSB1 is reopened by its new node,
    // unless the old path is among its links.
    if (candidate.links.contains(was.path) || (!candidate.byIdLink.isEmpty() && candidate.byIdLink == was.path))
        return was.path;
    return candidate.devNode.isEmpty() ? candidate.path : candidate.devNode;
}

} // namespace tarvel
