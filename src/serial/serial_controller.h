#pragma once
// What the main window hands its port handlers to: the connection, the
// settings dialog, the loopback port, the port list (filled anew, or kept up
// to date from udev's device events) with each entry's details in its
// tooltip, and the list's extra entries with its "Add device..." popup menu.
#include "serial/extra_ports.h"
#include "serial/loopback_port.h"
#include "serial/port_config_store.h"
#include "serial/port_connection.h"
#include "serial/reconnector.h"
#include "serial/udev_devices.h"

#include <QHash>
#include <QObject>

class QAction;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QWidget;

namespace tarvel {

class SerialController : public QObject {
    Q_OBJECT
public:
    // `ports` is the port list whose entries carry their device path in
    // Qt::UserRole; dialogs are owned by `dialogParent`. When
    // `hooks.editSettings` is empty the settings dialog is PortSettingsDialog.
    // The loopback port is started here.
    SerialController(MonitorState& state, QListWidget* ports, QWidget* dialogParent, ConnectionHooks hooks,
                     QObject* parent = nullptr);
    ~SerialController() override;

    PortConnection& connection() { return *conn; }

    // Closes the port as the window closes; queued bytes that were never sent
    // are counted on standard error, where a closed window can still say so.
    void closeForExit();
    LoopbackPort& loopback() { return loop; }

    // The entries that follow the discovered ports: the added devices, then
    // the loopback entry.
    QList<PortEntry> extraEntries() const { return extras.entries(); }

    // A port-list item showing `entry`'s text and carrying its device path in
    // Qt::UserRole.
    static QListWidgetItem* portItem(const PortEntry& entry);

    // The list as it should be now: the ports the system lists, then the
    // added devices and the loopback entry.
    QList<PortEntry> portEntries();

    // Empties the port list and fills it anew (GetPorts): the selection is lost.
    void fillPortList();

    // Brings the port list up to date in place: entries of devices that went
    // away are removed, new ones inserted where they belong, the rest stay
    // with the selection. Runs after every batch of udev's device events.
    void updatePortList();

    // udev's tty events; inactive (and silent) where udev is not there.
    DeviceMonitor* deviceMonitor() const { return monitor; }

    // The device path of the selected entry, or empty when none is selected.
    QString selectedPath() const;

    // The device for `path`: a network port for a network address (by its
    // scheme), otherwise a tty through QSerialPort.
    static std::unique_ptr<SerialDevice> makeDevice(const QString& path);

    // Adds `path` (which the caller has checked) as an entry before the
    // loopback entry, for the rest of the run. An already added path is only
    // selected.
    void addDevice(const QString& path);

    // Connects `device` without the settings dialog (from the command line):
    // a path, a network address, or "loopback" for the loopback port. A
    // device that the list doesn't show yet is added to it; its entry is
    // selected. `choice` goes on top of the device's stored default.
    void connectDevice(const QString& device, const PortSettingsChoice& choice);

    // Whether a lost device is waited for and reopened when it comes back
    // (on until told otherwise).
    void setReconnectEnabled(std::function<bool()> enabled) { reconnectEnabled = std::move(enabled); }
    // Stops waiting for a lost device (the option went off, the window closes).
    void stopReconnecting() { reconnector->stopWaiting(); }
    const Reconnector& reconnecting() const { return *reconnector; }

    // "Add device...": asks for a path and adds it.
    void askForDevice();

    QMenu* portsMenu = nullptr; // popup menu of the port list
    QAction* AddDevice1 = nullptr; // "Add device..."

private:
    // The entry's details in its tooltip; an entry this user can't open is
    // greyed.
    void describeItem(QListWidgetItem* item);
    // What udev, the file system and the system's port list know of `path`.
    DeviceDetails detailsOf(const QString& path) const;

    MonitorState& st;
    QListWidget* lbPorts;
    QWidget* dialogParent;
    // The loopback port outlives the connection, which may have it open.
    LoopbackPort loop;
    PortConfigStore store;
    ExtraPorts extras;
    std::unique_ptr<PortConnection> conn;
    DeviceMonitor* monitor = nullptr;
    Reconnector* reconnector = nullptr;
    std::function<bool()> reconnectEnabled = [] { return true; };
    std::function<void(const QString&)> statusText;
    // What the system listed last, by device path, for the tooltips.
    QHash<QString, DiscoveredPort> listed;
};

} // namespace tarvel
