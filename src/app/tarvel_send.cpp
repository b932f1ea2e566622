// Sending a line, and the sending commands beyond it.
#include "tarvel_window.h"

#include "common/program_options.h"
#include "sendline/file_send_indicator.h"
#include "sendline/macro_bar.h"
#include "sendline/send_actions.h"
#include "sendline/send_commands.h"
#include "serial/serial_controller.h"

#include <QFrame>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tarvel {

void TFTarvel::setUpSendLine()
{
    SendHooks hooks;
    hooks.transform = [this](const std::u16string& line) { return transformSendLine(line); };
    hooks.write = [this](const ByteText& bytes) { return WriteData(bytes); };
    // While the port's write queue is full, sends wait.
    hooks.holdBack = [this] { return serialCtl->connection().holdBackSend(); };
    hooks.queued = [this]() -> qint64 {
        const SerialDevice* d = serialCtl->connection().device();
        return d && d->isOpen() ? d->bytesToWrite() : -1;
    };
    hooks.discard = [this]() -> qint64 {
        SerialDevice* d = serialCtl->connection().device();
        return d ? d->discardOutput() : 0;
    };
    hooks.setStatusText = [this](const QString& text) { setStatusText(text); };
    hooks.showMessage = [this](const QString& text) { showMessage(text); };
    sendCommands = new SendCommands(meInput, btnSendCur, this, std::move(hooks), defaultMacroFile(), this);
    sendCommands->setObjectName(QStringLiteral("sendCommands"));
    // The options of sending come from Preferences, now and at every change.
    auto applyOptions = [this] {
        const ProgramOptions& o = options->options();
        SendOptions so;
        so.lineEnding = LineEnding(std::clamp(o.lineEnding, 0, 3));
        so.pacing.byteDelayMs = o.byteDelayMs;
        so.pacing.lineDelayMs = o.lineDelayMs;
        so.macroBarShown = o.macroBarShown;
        sendCommands->setOptions(so);
        // While the macros have the function keys, F3 is theirs, not the
        // find bar's "find next" (Enter in the find field still finds it).
        findNextKey->setEnabled(!so.macroBarShown);
    };

    sendActions = new SendActions(
        meInput, btnSendCur, [this](const std::u16string& line) { return sendCommands->lineBytes(line); },
        [this](const ByteText& bytes) { sendCommands->sendLine(bytes); }, this);
    sendActions->setObjectName(QStringLiteral("sendActions"));
    sendActions->setKeyHandler([this](char16_t& key) { meInputKeyPress(key); });
    sendActions->setHoldBack([this] { return sendCommands->holdBack(); });
    connect(btnSendCur, &QPushButton::clicked, this, [this] { btnSendCurClick(); });

    // The new commands: the Send button's popup menu has them all; the
    // memo's follows its own item with the two that send its lines; the File
    // menu has "Send file..." before its separator and Exit.
    PopupMenu2->addSeparator()->setObjectName(QStringLiteral("sendSeparator"));
    PopupMenu2->addAction(sendCommands->sendRepeatedlyAction);
    PopupMenu2->addAction(sendCommands->sendAllLinesAction);
    File1->insertAction(N1, sendCommands->sendFileAction);
    // The macro bar under the Send strip, hidden until asked for; the file's
    // progress at the right of the status bar.
    auto* column = static_cast<QVBoxLayout*>(Panel1->layout());
    column->insertWidget(column->indexOf(pnlBtns) + 1, sendCommands->macroBar);
    addStatusIndicator(sendCommands->fileIndicator);
    applyOptions();
    connect(options, &OptionsStore::changed, this, applyOptions);

    // The device tells the engine when written bytes have gone on, while a job runs.
    SendEngine& engine = sendCommands->engine();
    auto link = std::make_shared<QMetaObject::Connection>();
    connect(&engine, &SendEngine::started, this, [this, link, &engine] {
        if (SerialDevice* d = serialCtl->connection().device())
            *link = connect(d, &SerialDevice::written, &engine, &SendEngine::bytesWentOut);
    });
    connect(&engine, &SendEngine::finished, this, [link] { QObject::disconnect(*link); });
}

// While something is repeated or sent, the button reads "Stop" and ends it.
void TFTarvel::btnSendCurClick()
{
    if (sendCommands->stopClick()) {
        if (meInput->isVisible())
            meInput->setFocus();
        return;
    }
    sendActions->sendCurrentLine();
}

void TFTarvel::meInputKeyPress(char16_t& key)
{
    sendActions->keyPress(key);
}

// The line is queued for the port whole; once the port has taken it, it shows
// as outgoing traffic.
bool TFTarvel::WriteData(const ByteText& aString)
{
    return serialCtl->connection().writeData(aString);
}

} // namespace tarvel
