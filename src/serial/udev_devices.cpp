/*
 * Gathers what udev and the file system know of a serial device, on request and as devices come
 * and go. Both ways end in the same two steps: fillFromUdev() takes properties and links, then
 * fillFromFile() adds a by-id link if none was found, the group and any access problem.
 * readDeviceDetails() looks the device up by its number first; DeviceMonitor receives it with each
 * event, through a socket notifier on the udev monitor's descriptor, and passes it on in signals.
 */
#include "udev_devices.h"

#include "serial/device_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <libudev.h>
#include <sys/stat.h>

#include <cstring>

namespace tarvel {

namespace {

QString text(const char* s) { return s ? QString::fromUtf8(s).trimmed() : QString(); }

QString property(udev_device* d, const char* name) { return d ? text(udev_device_get_property_value(d, name)) : QString(); }

QString attribute(udev_device* d, const char* name) { return d ? text(udev_device_get_sysattr_value(d, name)) : QString(); }

// udev's ID_VENDOR and ID_MODEL have blanks replaced by underscores.
QString spaced(QString s) { return s.replace(u'_', u' ').trimmed(); }

QString firstOf(std::initializer_list<QString> values)
{
    for (const QString& v : values)
        if (!v.isEmpty())
            return v;
    return {};
}

// Starts at the parent and climbs until a device has a driver. In libudev a parent belongs to its
// child device, so none is released here.
QString driverOf(udev_device* tty)
{
    for (udev_device* d = udev_device_get_parent(tty); d; d = udev_device_get_parent(d))
        if (const char* drv = udev_device_get_driver(d))
            return QString::fromUtf8(drv);
    return {};
}

void fillFromUdev(DeviceDetails& out, udev_device* tty)
{
    // Null for a port that isn't on USB; attribute() then yields empty strings and only the
    // properties count.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    out.manufacturer = firstOf({spaced(property(tty, "ID_VENDOR")), property(tty, "ID_VENDOR_FROM_DATABASE"),
                                attribute(usb, "manufacturer")});
    out.product = firstOf({spaced(property(tty, "ID_MODEL")), property(tty, "ID_MODEL_FROM_DATABASE"),
                           attribute(usb, "product")});
    out.serialNumber = firstOf({property(tty, "ID_SERIAL_SHORT"), attribute(usb, "serial")});
    out.vendorId = normalizedUsbId(firstOf({property(tty, "ID_VENDOR_ID"), attribute(usb, "idVendor")}));
    out.productId = normalizedUsbId(firstOf({property(tty, "ID_MODEL_ID"), attribute(usb, "idProduct")}));
    out.driver = firstOf({property(tty, "ID_USB_DRIVER"), driverOf(tty)});
    const QString prefix = QLatin1String(cByIdFolder) + u'/';
    for (const QString& link : property(tty, "DEVLINKS").split(u' ', Qt::SkipEmptyParts)) {
        out.links << link;
        if (out.byIdLink.isEmpty() && link.startsWith(prefix))
            out.byIdLink = link;
    }
}

// The file system's part, for a device node that exists.
void fillFromFile(DeviceDetails& d)
{
    // A link reported by udev comes first, then the given path if it is such a link itself, and
    // only then a search of the folder.
    if (d.byIdLink.isEmpty()) {
        if (d.path.startsWith(QLatin1String(cByIdFolder) + u'/'))
            d.byIdLink = d.path;
        else
            d.byIdLink = findLinkTo(d.devNode);
    }
    d.group = deviceGroupName(d.path);
    d.accessProblem = accessProblem(d.path);
}

// The path with every link along it followed, or empty when it leads
// nowhere. Links are followed one by one rather than through realpath(),
// which umockdev's preload library (0.17.16, under which the tests run)
// answers with a corrupted result for a mock node.
QString followLinks(const QString& path)
{
    QString p = QDir::cleanPath(path);
    // The limit ends a chain of links that leads back to itself, which then counts as leading
    // nowhere.
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray name = QFile::encodeName(p);
        struct stat sb {};
        if (::lstat(name.constData(), &sb) != 0)
            return {};
        if (!S_ISLNK(sb.st_mode))
            return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(name.constData(), buf, sizeof buf);
        // readlink() adds no terminator and cuts silently, so a full buffer may hold only part of
        // the target and is refused.
        if (n <= 0 || std::size_t(n) >= sizeof buf)
            return {};
        const QString target = QFile::decodeName(QByteArray(buf, n));
        // A relative target counts from the folder of its link: /dev/serial/by-id/x pointing to
        // ../../ttyUSB0 gives /dev/ttyUSB0.
        p = QDir::cleanPath(target.startsWith(u'/') ? target : QFileInfo(p).path() + u'/' + target);
    }
    return {};
}

struct UdevContext {
    udev* u = udev_new();
    ~UdevContext()
    {
        if (u)
            udev_unref(u);
    }
};

} // namespace

QString findLinkTo(const QString& devNode, const QString& folder)
{
    if (devNode.isEmpty())
        return {};
    const QString target = followLinks(devNode);
    const QDir dir(folder);
    // QDir::System is needed to list links to device nodes. Sorting by name settles which link is
    // taken when several lead to the same device.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!link.isSymLink())
            continue;
        const QString to = followLinks(link.absoluteFilePath());
        if (!to.isEmpty() && (to == target || to == devNode))
            return link.absoluteFilePath();
    }
    return {};
}

DeviceDetails readDeviceDetails(const QString& path)
{
    DeviceDetails d;
    d.path = path;
    const QString canonical = followLinks(path);
    d.devNode = canonical.isEmpty() ? path : canonical;
    struct stat sb {};
    // stat() follows links, so a by-id path yields the number of the device behind it.
    if (::stat(QFile::encodeName(path).constData(), &sb) == 0 && S_ISCHR(sb.st_mode)) {
        UdevContext ctx;
        if (ctx.u) {
            udev_device* dev = udev_device_new_from_devnum(ctx.u, 'c', sb.st_rdev);
            if (!dev) {
                // By its name in the tty class, where the lookup by number
                // finds nothing (umockdev's testbeds).
                const QByteArray sysname = QFile::encodeName(QFileInfo(d.devNode).fileName());
                dev = udev_device_new_from_subsystem_sysname(ctx.u, "tty", sysname.constData());
                // A node of the same name in another folder would find this device too, so the
                // full node paths must agree.
                if (dev && text(udev_device_get_devnode(dev)) != d.devNode) {
                    udev_device_unref(dev);
                    dev = nullptr;
                }
            }
            if (dev) {
                // The node udev names the device by: a link such as a
                // pseudo-terminal's umockdev stand-in resolves elsewhere.
                if (const char* node = udev_device_get_devnode(dev))
                    d.devNode = QString::fromUtf8(node);
                fillFromUdev(d, dev);
                udev_device_unref(dev);
            }
        }
    }
    // Comes after the udev part because its link search depends on the devNode and byIdLink set
    // there. It runs even when udev gave nothing.
    fillFromFile(d);
    return d;
}

DeviceMonitor::DeviceMonitor(QObject* parent) : QObject(parent)
{
    context = udev_new();
    if (!context)
        return;
    // The "udev" source delivers events after udev has processed them, so properties and links are
    // there to read.
    monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        // Without a notifier no event is ever reported. The context stays for the destructor to
        // release.
        if (monitor)
            udev_monitor_unref(monitor);
        monitor = nullptr;
        return;
    }
    const int fd = udev_monitor_get_fd(monitor);
    if (fd < 0)
        return;
    // Every event is taken until none is left; that must not block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &DeviceMonitor::takeEvents);
}

DeviceMonitor::~DeviceMonitor()
{
    // The notifier watches a descriptor that the monitor owns, so it has to go first.
    delete notifier;
    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
}

void DeviceMonitor::takeEvents()
{
    bool any = false;
    while (udev_device* dev = udev_monitor_receive_device(monitor)) {
        const char* action = udev_device_get_action(dev);
        const char* node = udev_device_get_devnode(dev);
        if (action && node) {
            const QString devNode = QString::fromUtf8(node);
            if (std::strcmp(action, "remove") == 0) {
                any = true;
                emit deviceRemoved(devNode);
            } else if (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0) {
                any = true;
                DeviceDetails d;
                d.path = devNode;
                d.devNode = devNode;
                fillFromUdev(d, dev);
                fillFromFile(d);
                emit deviceAppeared(d);
            }
        }
        // Each received device is a reference held here, so it is released even when its event was
        // ignored.
        udev_device_unref(dev);
    }
    // Sent once after the queue is empty, so several ports plugged in together can share one
    // signal.
    if (any)
        emit devicesChanged();
}

} // namespace tarvel
