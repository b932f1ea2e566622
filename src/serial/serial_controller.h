#pragma once
// What the main window hands its port handlers to: the connection, the
// settings dialog, the loopback port, and the port list's extra entries with
// its "Add device..." popup menu.
#include "serial/extra_ports.h"
#include "serial/loopback_port.h"
#include "serial/port_config_store.h"
#include "serial/port_connection.h"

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

    // The device path of the selected entry, or empty when none is selected.
    QString selectedPath() const;

    // Adds `path` (which the caller has checked) as an entry before the
    // loopback entry, for the rest of the run. An already added path is only
    // selected.
    void addDevice(const QString& path);

    // "Add device...": asks for a path and adds it.
    void askForDevice();

    QMenu* portsMenu = nullptr; // popup menu of the port list
    QAction* AddDevice1 = nullptr; // "Add device..."

private:
    MonitorState& st;
    QListWidget* lbPorts;
    QWidget* dialogParent;
    // The loopback port outlives the connection, which may have it open.
    LoopbackPort loop;
    PortConfigStore store;
    ExtraPorts extras;
    std::unique_ptr<PortConnection> conn;
};

} // namespace tarvel
