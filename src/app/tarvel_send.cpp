// Sending a line.
#include "tarvel_window.h"

#include "sendline/send_actions.h"
#include "serial/serial_controller.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace tarvel {

void TFTarvel::setUpSendLine()
{
    sendActions = new SendActions(
        meInput, btnSendCur, [this](const std::u16string& line) { return TransFormLine(line); },
        [this](const ByteText& bytes) { WriteData(bytes); }, this);
    sendActions->setObjectName(QStringLiteral("sendActions"));
    sendActions->setKeyHandler([this](char16_t& key) { meInputKeyPress(key); });
    // While the port's write queue is full, sends wait.
    sendActions->setHoldBack([this] { return serialCtl->connection().holdBackSend(); });
    connect(btnSendCur, &QPushButton::clicked, this, [this] { btnSendCurClick(); });
}

void TFTarvel::btnSendCurClick()
{
    sendActions->sendCurrentLine();
}

void TFTarvel::meInputKeyPress(char16_t& key)
{
    sendActions->keyPress(key);
}

// The line is queued for the port whole; once the port has taken it, it shows
// as outgoing traffic.
void TFTarvel::WriteData(const ByteText& aString)
{
    serialCtl->connection().writeData(aString);
}

} // namespace tarvel
