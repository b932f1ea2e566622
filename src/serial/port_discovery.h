#pragma once
// Port discovery: which serial ports exist and what the user sees for each.
#include <QList>
#include <QString>
#include <QStringList>

namespace tarvel {

// One entry of the port list: the text shown, and the device it connects.
struct PortEntry {
    QString text;
    QString path;
    friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

// A port as the system enumerates it: its device name ("ttyUSB0"), the
// description of the device behind it, and what else the system knows of it
// (any of these may be empty).
struct DiscoveredPort {
    QString portName;
    QString description;
    QString manufacturer{};
    QString serialNumber{};
    QString vendorId{};  // four lower-case hexadecimal digits
    QString productId{};
};

// The name inside the last pair of parentheses of a friendly name, or an empty
// string when it has none: "USB Serial (FTDI) (ttyUSB0)" gives "ttyUSB0".
QString friendlyNameDevice(const QString& friendlyName);

// Gives each device name its friendly name: the last of `friendlyNames` whose
// last parentheses hold exactly that device name, ignoring ASCII letter case.
// Entries without such a friendly name keep their device name. An empty device
// name never matches. The result has one text per device name, in order.
QStringList matchFriendlyNames(const QStringList& deviceNames, const QStringList& friendlyNames);

// The port list for the ports in enumeration order (duplicates kept): friendly
// names are the description followed by " (", the port name and ")", where the
// description is not empty; each entry connects "/dev/" followed by its port name.
QList<PortEntry> buildPortEntries(const QList<DiscoveredPort>& ports);

// The lines of `tarvel --list`, one per entry of `ports` as buildPortEntries()
// names them: the device path, the friendly name, vendor:product id and the
// serial number, separated by tabs; an unknown id or serial number is "-".
QStringList portListing(const QList<DiscoveredPort>& ports);

} // namespace tarvel
