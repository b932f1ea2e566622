/*
 * Collects the serial ports that Qt lists and uses what it says of them to fill gaps in details
 * read elsewhere.
 */
#include "system_ports.h"

#include <QSerialPortInfo>

namespace tarvel {

QList<DiscoveredPort> discoverPorts()
{
    QList<DiscoveredPort> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        DiscoveredPort p{info.portName(), info.description()};
        p.manufacturer = info.manufacturer();
        p.serialNumber = info.serialNumber();
        // The number means nothing when the port has no such identifier, so the field is then left
        // as it was.
        if (info.hasVendorIdentifier())
            p.vendorId = usbIdText(info.vendorIdentifier());
        if (info.hasProductIdentifier())
            p.productId = usbIdText(info.productIdentifier());
        found.append(p);
    }
    return found;
}

DeviceDetails withPortInfo(DeviceDetails d, const DiscoveredPort& port)
{
    // A value already there wins: manufacturer "A" stays when the port says "B", while an empty
    // one becomes "B".
    auto fill = [](QString& field, const QString& value) {
        if (field.isEmpty())
            field = value;
    };
    fill(d.manufacturer, port.manufacturer);
    fill(d.product, port.description);
    fill(d.serialNumber, port.serialNumber);
    fill(d.vendorId, port.vendorId);
    fill(d.productId, port.productId);
    return d;
}

} // namespace tarvel
