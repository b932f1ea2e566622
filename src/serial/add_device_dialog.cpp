#include "add_device_dialog.h"

#include "serial/device_access.h"
#include "serial/net_address.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tarvel {

AddDeviceDialog::AddDeviceDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddDeviceDialog"));
    setWindowTitle(tr("Add device"));
    setModal(true);

    auto* prompt = new QLabel(tr("Device path (for example /dev/ttyUSB0 or /dev/serial/by-id/...),\n"
                                 "or network address (tcp://host:port for raw TCP, rfc2217://host:port):"),
                              this);
    edPath = new QLineEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    edPath->setPlaceholderText(QStringLiteral("/dev/"));
    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    lblError->setStyleSheet(QStringLiteral("color: #b00000"));
    lblError->hide();
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &AddDeviceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(edPath, &QLineEdit::textChanged, lblError, &QLabel::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(edPath);
    layout->addWidget(lblError);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

QString AddDeviceDialog::path() const
{
    const QString text = edPath->text().trimmed();
    if (isNetworkPath(text))
        if (const auto a = parseNetAddress(text))
            return a->toString();
    return text;
}

void AddDeviceDialog::accept()
{
    const QString text = edPath->text().trimmed();
    QString why;
    const bool ok = isNetworkPath(text) ? parseNetAddress(text, &why).has_value() : isCharacterDevice(text, &why);
    if (!ok) {
        lblError->setText(why);
        lblError->show();
        edPath->setFocus();
        return;
    }
    QDialog::accept();
}

std::optional<QString> AddDeviceDialog::ask(QWidget* parent)
{
    AddDeviceDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.path();
}

} // namespace tarvel
