#pragma once
// What a serial device is, beyond its path: what udev and the file system
// tell about it, how the port list describes it, and how a device that comes
// back is recognised as the one that went away.
#include <QString>
#include <QStringList>

namespace tarvel {

struct DeviceDetails {
    QString path;         // as the port list or the user names it
    QString devNode;      // the device node that path leads to
    QString manufacturer;
    QString product;
    QString serialNumber;
    QString vendorId;     // four lower-case hexadecimal digits, or empty
    QString productId;    // likewise
    QString driver;
    QString byIdLink;     // its link in /dev/serial/by-id/, or empty
    QStringList links;    // every link that udev made for it, byIdLink among them
    QString group;        // the group owning the device file, or empty
    QString accessProblem; // why this user can't open it; empty when nothing stands in the way

    bool mayOpen() const { return accessProblem.isEmpty(); }
};

// A USB id as four lower-case hexadecimal digits ("0403"), from udev's text
// or a number; empty for anything that is no such id.
QString normalizedUsbId(const QString& text);
QString usbIdText(unsigned id);

// The tooltip of a port-list entry: the path, then one line per known field
// ("Manufacturer: FTDI", "USB id: 0403:6001", "Link: /dev/serial/by-id/..."),
// the owning group, and whether this user may open it or why not.
QString detailsToolTip(const DeviceDetails& d);

// What identifies a device across unplugging and plugging in again.
struct DeviceIdentity {
    QString serialNumber;
    QString vendorId;
    QString productId;
    QString byIdLink;
    QString devNode;

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

DeviceIdentity identityOf(const DeviceDetails& d);

// Whether `candidate` is the device `was` come back. The first rule that
// `was` can use decides:
// 1. with a serial number and both USB ids: the same three (a device with
//    another serial number at the same path is another device);
// 2. with a /dev/serial/by-id/ link: the same link;
// 3. otherwise the same device node.
bool isSameDevice(const DeviceIdentity& was, const DeviceIdentity& candidate);

// The path to open `candidate` by, once it has been recognised as the device
// that was open as `was.path`: that same path when it is one of the
// candidate's links (a /dev/serial/by-id/ link the user chose follows the
// device), otherwise the candidate's device node.
QString pathToReopen(const DeviceDetails& was, const DeviceDetails& candidate);

} // namespace tarvel
