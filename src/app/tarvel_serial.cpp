// Connection and receiving.
#include "tarvel_window.h"

#include "sendline/send_commands.h"
#include "common/program_options.h"
#include "serial/line_indicators.h"
#include "serial/serial_controller.h"

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

namespace tarvel {

namespace {

LineOptions lineOptionsOf(const ProgramOptions& o)
{
    LineOptions lines;
    lines.onOpen = o.linesOnOpen == 1 ? OpenLines::LeaveLow : OpenLines::Assert;
    lines.breakMs = o.breakMs;
    return lines;
}

} // namespace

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
    PortConnection& conn = serialCtl->connection();
    conn.setLineOptions(lineOptionsOf(options->options()));
    connect(options, &OptionsStore::changed, this, [this] {
        if (!options->options().reconnectAutomatically)
            serialCtl->stopReconnecting();
        serialCtl->connection().setLineOptions(lineOptionsOf(options->options()));
    });

    // The connected device's control lines: indicators at the right of the
    // status bar, and their commands in the status bar's popup menu.
    lineCommands = new LineCommands(conn.controlLines(), this);
    lineCommands->setObjectName(QStringLiteral("lineCommands"));
    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
    lineCommands->addTo(PopupMenu3);
    lineIndicators = new LineIndicators(conn.controlLines());
    lineIndicators->setObjectName(QStringLiteral("lineIndicators"));
    lineIndicators->setMenu(PopupMenu3);
    addStatusIndicator(lineIndicators);
    for (QStatusBar* bar : {StatusBar1, StatusBar2}) {
        bar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(bar, &QWidget::customContextMenuRequested, this,
                [this, bar](const QPoint& pos) { PopupMenu3->popup(bar->mapToGlobal(pos)); });
    }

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
