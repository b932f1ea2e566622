// Connection and receiving.
#include "tarvel_window.h"

#include "sendline/send_commands.h"
#include "common/program_options.h"
#include "serial/serial_controller.h"

#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

namespace tarvel {

void TFTarvel::setUpSerial()
{
    ConnectionHooks hooks;
    hooks.addALine = [this](const ByteText& s, bool bIn, const TransferTime& taken) { AddALine(s, bIn, taken); };
    hooks.clearViews = [this] { clearTrafficViews(); };
    hooks.setStatusText = [this](const QString& text) { setStatusText(text); };
    hooks.setPortButtonsEnabled = [this](bool enabled) {
        btnSendCur->setEnabled(enabled);
        btnDisc->setEnabled(enabled);
        // Repeating and file sending end with the port.
        if (sendCommands)
            sendCommands->portOpenChanged(enabled);
    };
    hooks.showMessage = [this](const QString& text) { showMessage(text); };
    serialCtl = new SerialController(st, lbPorts, this, std::move(hooks), this);
    serialCtl->setObjectName(QStringLiteral("serialCtl"));
    serialCtl->setReconnectEnabled([this] { return options->options().reconnectAutomatically; });
    connect(options, &OptionsStore::changed, this, [this] {
        if (!options->options().reconnectAutomatically)
            serialCtl->stopReconnecting();
    });

    connect(lbPorts, &QListWidget::itemDoubleClicked, this, [this] { lbPortsDblClick(); });
    // Enter on the selected entry connects it as a double-click does (the
    // keypad's Enter too); holding the key down connects once.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), lbPorts, this, [this] { lbPortsDblClick(); },
                                    Qt::WidgetShortcut);
        enter->setAutoRepeat(false);
    }
    connect(btnDisc, &QPushButton::clicked, this, [this] { btnDiscClick(); });
}

void TFTarvel::SelectAPort()
{
    serialCtl->connection().selectPort(serialCtl->selectedPath());
}

void TFTarvel::btnDiscClick()
{
    serialCtl->connection().disconnectPort();
}

// Receiving needs no loop here: the connection reads on every data-ready
// notification of the device.
void TFTarvel::lbPortsDblClick()
{
    SelectAPort();
}

void TFTarvel::connectDevice(const QString& device, const PortSettingsChoice& choice)
{
    serialCtl->connectDevice(device, choice);
}

void TFTarvel::ReceiveData()
{
    serialCtl->connection().receiveData();
}

} // namespace tarvel
