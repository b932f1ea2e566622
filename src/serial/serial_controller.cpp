/*
 * Ties the port list widget to one connection, its reconnector, the loopback port and the device
 * monitor. Monitor events go two ways: devicesChanged brings the list up to date through
 * updatePortList(), while deviceAppeared goes straight to the reconnector. portEntries() gathers
 * the entries and also refreshes `listed`, which detailsOf() reads for the tooltips and the
 * reconnector, so entries have to be gathered before they are described. Each item carries its
 * path in Qt::UserRole, and rows are looked up by that path, not by the text shown.
 */
#include "serial_controller.h"

#include "serial/add_device_dialog.h"
#include "serial/net_address.h"
#include "serial/network_device.h"
#include "serial/port_list_sync.h"
#include "serial/port_settings_dialog.h"
#include "serial/qt_serial_device.h"
#include "serial/system_ports.h"

#include <QListWidget>
#include <QMenu>

#include <cstdio>

namespace tarvel {

SerialController::SerialController(MonitorState& state, QListWidget* ports, QWidget* parentWidget,
                                   ConnectionHooks hooks, QObject* parent)
    : QObject(parent), st(state), lbPorts(ports), dialogParent(parentWidget)
{
    if (!hooks.editSettings) {
        hooks.editSettings = [this](const QString& name, const PortSettings& s) {
            return PortSettingsDialog::edit(dialogParent, name, s);
        };
    }
    // Copied out here because `hooks` is moved into the connection below, while connectDevice()
    // and the reconnector need this function too.
    const auto setStatusText = hooks.setStatusText;
    statusText = setStatusText;
    conn = std::make_unique<PortConnection>(st, store, &SerialController::makeDevice, std::move(hooks));

    QString why;
    // A loopback that fails to start doesn't stop the setup: `extras` is given no path for it, and
    // the rest goes on.
    if (loop.start(&why)) {
        extras.setLoopbackPath(loop.devicePath());
        // Its pseudo-terminal has another number in every run.
        conn->setPortAlias(loop.devicePath(), QString::fromLatin1(ExtraPorts::cLoopbackEntryText),
                           QStringLiteral("loopback"));
    } else {
        qWarning("Loopback port not available: %s", qPrintable(why));
    }

    portsMenu = new QMenu(lbPorts);
    portsMenu->setObjectName(QStringLiteral("portsMenu"));
    AddDevice1 = portsMenu->addAction(tr("Add device..."));
    AddDevice1->setObjectName(QStringLiteral("AddDevice1"));
    connect(AddDevice1, &QAction::triggered, this, &SerialController::askForDevice);
    Reconnector::Hooks again;
    // The lambda looks up `reconnectEnabled` at each call, so a function given later through
    // setReconnectEnabled() takes effect; a copy made here would keep the default.
    again.enabled = [this] { return reconnectEnabled(); };
    again.setStatusText = setStatusText;
    again.details = [this](const QString& path) { return detailsOf(path); };
    reconnector = new Reconnector(st, *conn, std::move(again), this);

    monitor = new DeviceMonitor(this);
    connect(monitor, &DeviceMonitor::devicesChanged, this, &SerialController::updatePortList);
    connect(monitor, &DeviceMonitor::deviceAppeared, reconnector, &Reconnector::deviceAppeared);

    lbPorts->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lbPorts, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { portsMenu->popup(lbPorts->viewport()->mapToGlobal(pos)); });
}

SerialController::~SerialController()
{
    // The destructor body runs before the members are destroyed, so without this reset loop.stop()
    // would run while the connection still exists.
    conn.reset(); // closes the port before the loopback goes away
    loop.stop();
}

std::unique_ptr<SerialDevice> SerialController::makeDevice(const QString& path)
{
    if (isNetworkPath(path))
        return std::make_unique<NetworkDevice>();
    return std::make_unique<QtSerialDevice>();
}

void SerialController::closeForExit()
{
    const QString name = conn->shownName(st.sPort);
    if (const qint64 unsent = conn->closePort(); unsent > 0)
        std::fprintf(stderr, "tarvel: %lld bytes for %s were never sent\n", static_cast<long long>(unsent),
                     qPrintable(name));
}

QListWidgetItem* SerialController::portItem(const PortEntry& entry)
{
    auto* item = new QListWidgetItem(entry.text);
    item->setData(Qt::UserRole, entry.path);
    return item;
}

QList<PortEntry> SerialController::portEntries()
{
    const QList<DiscoveredPort> found = discoverPorts();
    listed.clear();
    // Keyed by full path, "ttyUSB0" under "/dev/ttyUSB0", since detailsOf() searches by the path
    // an item carries.
    for (const DiscoveredPort& p : found)
        listed.insert(QStringLiteral("/dev/") + p.portName, p);
    return buildPortEntries(found) + extras.entries();
}

DeviceDetails SerialController::detailsOf(const QString& path) const
{
    DeviceDetails d = readDeviceDetails(path);
    // A path that the system didn't list keeps only what readDeviceDetails() found.
    if (const auto it = listed.constFind(path); it != listed.constEnd())
        d = withPortInfo(d, *it);
    return d;
}

void SerialController::describeItem(QListWidgetItem* item)
{
    const QString path = item->data(Qt::UserRole).toString();
    if (!path.startsWith(u'/')) {
        // A network address: nothing of it is in the file system.
        item->setToolTip(path);
        item->setData(Qt::ForegroundRole, QVariant());
        return;
    }
    const DeviceDetails d = detailsOf(path);
    QString tip = detailsToolTip(d);
    if (!loop.devicePath().isEmpty() && path == loop.devicePath())
        tip = QStringLiteral("A pseudo-terminal whose far end echoes every byte back.\n") + tip;
    item->setToolTip(tip);
    // An empty QVariant removes a grey set earlier, so an entry that has become openable gets its
    // normal colour back when updatePortList() describes it again.
    if (d.mayOpen())
        item->setData(Qt::ForegroundRole, QVariant());
    else
        item->setForeground(lbPorts->palette().brush(QPalette::Disabled, QPalette::Text));
}

void SerialController::fillPortList()
{
    const QList<PortEntry> entries = portEntries();
    lbPorts->clear();
    for (const PortEntry& e : entries) {
        QListWidgetItem* item = portItem(e);
        lbPorts->addItem(item);
        describeItem(item);
    }
}

void SerialController::updatePortList()
{
    QList<PortEntry> shown;
    for (int i = 0; i < lbPorts->count(); ++i)
        shown.append({lbPorts->item(i)->text(), lbPorts->item(i)->data(Qt::UserRole).toString()});
    // The edits are applied in order, each row number counting in the list as the earlier edits
    // left it.
    for (const PortListEdit& e : portListEdits(shown, portEntries())) {
        switch (e.kind) {
        case PortListEdit::Kind::Remove:
            // takeItem() gives up the list's ownership, so the item has to be deleted here.
            delete lbPorts->takeItem(e.row);
            break;
        case PortListEdit::Kind::Insert:
            lbPorts->insertItem(e.row, portItem(e.entry));
            break;
        case PortListEdit::Kind::SetText:
            lbPorts->item(e.row)->setText(e.entry.text);
            break;
        }
    }
    // Access and details may have changed for entries that stayed, too.
    for (int i = 0; i < lbPorts->count(); ++i)
        describeItem(lbPorts->item(i));
}

QString SerialController::selectedPath() const
{
    const QListWidgetItem* item = lbPorts->currentItem();
    // A list widget can have a current item that isn't selected; that counts as no selection.
    if (!item || !item->isSelected())
        return {};
    return item->data(Qt::UserRole).toString();
}

void SerialController::addDevice(const QString& path)
{
    if (path.isEmpty())
        return;
    // When no new entry was made, the row that already has this path, if there is one, becomes the
    // current one.
    if (!extras.addDevice(path)) {
        for (int i = 0; i < lbPorts->count(); ++i)
            if (lbPorts->item(i)->data(Qt::UserRole).toString() == path)
                lbPorts->setCurrentRow(i);
        return;
    }
    int row = lbPorts->count();
    // With three rows and the loopback last, `row` goes from 3 to 2: the new entry takes row 2 and
    // the loopback moves to 3. Without a loopback entry at the end, the new one is appended.
    if (row > 0 && !loop.devicePath().isEmpty()
        && lbPorts->item(row - 1)->data(Qt::UserRole).toString() == loop.devicePath())
        --row;
    lbPorts->insertItem(row, portItem(ExtraPorts::entryFor(path)));
    describeItem(lbPorts->item(row));
    lbPorts->setCurrentRow(row);
}

void SerialController::connectDevice(const QString& device, const PortSettingsChoice& choice)
{
    const QString path = device == QLatin1String(ExtraPorts::cLoopbackName) ? loop.devicePath() : device;
    if (path.isEmpty()) {
        // `sPort` still gets the name that was asked for, though nothing is opened.
        st.sPort = device;
        if (statusText)
            statusText(QStringLiteral(" not connected ") + device + QStringLiteral(": the loopback port is not available"));
        return;
    }
    int row = -1;
    // The test of `row` ends the search at the first match; a -1 left over means that the list has
    // no such path.
    for (int i = 0; i < lbPorts->count() && row < 0; ++i)
        if (lbPorts->item(i)->data(Qt::UserRole).toString() == path)
            row = i;
    if (row >= 0)
        lbPorts->setCurrentRow(row);
    else
        addDevice(path);
    conn->selectPortWith(path, choice);
}

void SerialController::askForDevice()
{
    if (const auto path = AddDeviceDialog::ask(dialogParent))
        addDevice(*path);
}

} // namespace tarvel
