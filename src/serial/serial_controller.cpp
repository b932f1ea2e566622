#include "serial_controller.h"

#include "serial/add_device_dialog.h"
#include "serial/port_settings_dialog.h"
#include "serial/qt_serial_device.h"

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
    conn = std::make_unique<PortConnection>(
        st, store, [] { return std::make_unique<QtSerialDevice>(); }, std::move(hooks));

    QString why;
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
    lbPorts->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lbPorts, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { portsMenu->popup(lbPorts->viewport()->mapToGlobal(pos)); });
}

SerialController::~SerialController()
{
    conn.reset(); // closes the port before the loopback goes away
    loop.stop();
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

QString SerialController::selectedPath() const
{
    const QListWidgetItem* item = lbPorts->currentItem();
    if (!item || !item->isSelected())
        return {};
    return item->data(Qt::UserRole).toString();
}

void SerialController::addDevice(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!extras.addDevice(path)) {
        for (int i = 0; i < lbPorts->count(); ++i)
            if (lbPorts->item(i)->data(Qt::UserRole).toString() == path)
                lbPorts->setCurrentRow(i);
        return;
    }
    int row = lbPorts->count();
    if (row > 0 && !loop.devicePath().isEmpty()
        && lbPorts->item(row - 1)->data(Qt::UserRole).toString() == loop.devicePath())
        --row;
    lbPorts->insertItem(row, portItem({path, path}));
    lbPorts->setCurrentRow(row);
}

void SerialController::askForDevice()
{
    if (const auto path = AddDeviceDialog::ask(dialogParent))
        addDevice(*path);
}

} // namespace tarvel
