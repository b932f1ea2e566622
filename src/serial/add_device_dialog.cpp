#include "add_device_dialog.h"

#include "serial/device_access.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tarvel {

AddDeviceDialog::AddDeviceDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddDeviceDialog"));
    setWindowTitle(tr("Add device"));
    setModal(true);

    auto* prompt = new QLabel(tr("Device path (for example /dev/ttyUSB0 or /dev/serial/by-id/...):"), this);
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
    connect(edPath, &QLineEdit::textChanged, this, [this] {
        lblError->hide();
        fitHeight();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(edPath);
    layout->addWidget(lblError);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

QString AddDeviceDialog::path() const { return edPath->text().trimmed(); }

void AddDeviceDialog::accept()
{
    QString why;
    if (!isCharacterDevice(path(), &why)) {
        lblError->setText(why);
        lblError->show();
        fitHeight();
        edPath->setFocus();
        return;
    }
    QDialog::accept();
}

void AddDeviceDialog::fitHeight()
{
    // A wrapped refusal needs more lines the narrower the dialog is, which a
    // window's minimum size can't express by itself: follow the width.
    QLayout* l = layout();
    l->invalidate();
    l->activate();
    const int needed = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalMinimumSize().height();
    if (needed != minimumHeight())
        setMinimumHeight(needed);
}

void AddDeviceDialog::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    if (e->oldSize().width() != e->size().width())
        fitHeight();
}

std::optional<QString> AddDeviceDialog::ask(QWidget* parent)
{
    AddDeviceDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.path();
}

} // namespace tarvel
