#pragma once
// Serial devices as udev knows them: the details of one device, and a
// monitor of the tty devices that come and go. Where udev is not there (a
// container without udevd), details hold what the file system tells and the
// monitor stays silent.
#include "serial/device_identity.h"

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tarvel {

inline constexpr char cByIdFolder[] = "/dev/serial/by-id";

// The details of the device at `path` (a device node or a link to one):
// udev's properties of the tty, the sysfs attributes of its USB device where
// udev has no properties for it, its links, the owning group and whether
// this user may open it.
DeviceDetails readDeviceDetails(const QString& path);

// The link in `folder` that leads to `devNode`, or an empty string.
QString findLinkTo(const QString& devNode, const QString& folder = QLatin1String(cByIdFolder));

class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    // Listens to udev's tty events from now on. The socket is watched by a
    // notifier: nothing runs while no device comes or goes.
    explicit DeviceMonitor(QObject* parent = nullptr);
    ~DeviceMonitor() override;

    // False when udev can't be listened to; then no signal ever comes.
    bool isActive() const { return notifier != nullptr; }

signals:
    // A tty device was added (or changed) and udev has finished with it:
    // its node exists with its final owner and permissions.
    void deviceAppeared(const tarvel::DeviceDetails& details);
    void deviceRemoved(const QString& devNode);
    // Once after every batch of events, after the signals above.
    void devicesChanged();

private:
    void takeEvents();

    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
};

} // namespace tarvel
