/*
 * Builds a modal form for a serial port's line settings and turns its widgets back into a
 * PortSettings value. edit() runs the form on the stack: the constructor fills the combo boxes and
 * calls setSettings(), and settings() reads the choice back once OK is pressed. Four boxes carry
 * their value as item data, while the speed is plain text that is parsed at each reading. A speed
 * that doesn't parse reads as 0, and updateOk() turns that into a disabled OK button.
 */
#include "port_settings_dialog.h"

#include "serial/baud_rates.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>


namespace tarvel {

namespace {


QComboBox* makeCombo(QWidget* parent, const char* name)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

// A value that no item carries leaves the selection as it was: 9 data bits in a newly filled box
// would still show 5, its first item.
void selectData(QComboBox* c, int value)
{
    const int i = c->findData(value);
    if (i >= 0)
        c->setCurrentIndex(i);
}

} // namespace

PortSettingsDialog::PortSettingsDialog(const QString& devicePath, const PortSettings& initial, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PortSettingsDialog"));
    setWindowTitle(devicePath + QStringLiteral(" Properties"));
    setModal(true);

    cbBaudRate = makeCombo(this, "cbBaudRate");
    cbBaudRate->setEditable(true);
    // Without this, pressing Enter on a typed speed would add it to the list.
    cbBaudRate->setInsertPolicy(QComboBox::NoInsert);
    // The kernel's standard rates are offered; any other in range can be typed.
    for (std::uint32_t speed : standardBaudRates())
        cbBaudRate->addItem(QString::number(speed));
    // The validator lets unfinished numbers stand while typing, so a lone "4" can be in the field;
    // updateOk() has to check the text as well.
    cbBaudRate->setValidator(new QIntValidator(int(cMinBaudRate), int(cMaxBaudRate), cbBaudRate));
    cbBaudRate->setToolTip(tr("%1 to %2 bits per second").arg(cMinBaudRate).arg(cMaxBaudRate));

    cbDataBits = makeCombo(this, "cbDataBits");
    for (int bits = 5; bits <= 8; ++bits)
        cbDataBits->addItem(QString::number(bits), bits);

    cbParity = makeCombo(this, "cbParity");
    // The item data, not the label or its position, is what selectData() and settings() go by, so
    // labels can be translated and items reordered.
    cbParity->addItem(tr("None"), int(Parity::None));
    cbParity->addItem(tr("Odd"), int(Parity::Odd));
    cbParity->addItem(tr("Even"), int(Parity::Even));
    cbParity->addItem(tr("Mark"), int(Parity::Mark));
    cbParity->addItem(tr("Space"), int(Parity::Space));

    cbStopBits = makeCombo(this, "cbStopBits");
    cbStopBits->addItem(QStringLiteral("1"), int(StopBits::One));
    cbStopBits->addItem(QStringLiteral("1.5"), int(StopBits::OneAndHalf));
    cbStopBits->addItem(QStringLiteral("2"), int(StopBits::Two));

    cbFlowControl = makeCombo(this, "cbFlowControl");
    cbFlowControl->addItem(tr("None"), int(FlowControl::None));
    cbFlowControl->addItem(tr("Hardware (RTS/CTS)"), int(FlowControl::RtsCts));
    cbFlowControl->addItem(tr("Software (XON/XOFF)"), int(FlowControl::XonXoff));

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only now because updateOk() uses the button box, and filling the speed list above
    // already changes the current text.
    connect(cbBaudRate, &QComboBox::currentTextChanged, this, &PortSettingsDialog::updateOk);

    auto* form = new QFormLayout;
    form->addRow(tr("Bits per second:"), cbBaudRate);
    form->addRow(tr("Data bits:"), cbDataBits);
    form->addRow(tr("Parity:"), cbParity);
    form->addRow(tr("Stop bits:"), cbStopBits);
    form->addRow(tr("Flow control:"), cbFlowControl);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    setSettings(initial);
}

void PortSettingsDialog::setSettings(const PortSettings& s)
{
    // Set as text rather than by index, so a speed missing from the list is shown too.
    cbBaudRate->setEditText(QString::number(s.baudRate));
    selectData(cbDataBits, s.dataBits);
    selectData(cbParity, int(s.parity));
    selectData(cbStopBits, int(s.stopBits));
    selectData(cbFlowControl, int(s.flowControl));
    // Called directly because setting the same text again emits no change signal.
    updateOk();
}

PortSettings PortSettingsDialog::settings() const
{
    PortSettings s;
    s.baudRate = parseBaudRate(cbBaudRate->currentText()).value_or(0);
    s.dataBits = std::uint8_t(cbDataBits->currentData().toInt());
    s.parity = Parity(cbParity->currentData().toInt());
    s.stopBits = StopBits(cbStopBits->currentData().toInt());
    s.flowControl = FlowControl(cbFlowControl->currentData().toInt());
    return s;
}

void PortSettingsDialog::updateOk()
{
    buttons->button(QDialogButtonBox::Ok)->setEnabled(settings().baudRate > 0);
}

std::optional<PortSettings> PortSettingsDialog::edit(QWidget* parent, const QString& devicePath,
                                                     const PortSettings& initial)
{
    PortSettingsDialog dialog(devicePath, initial, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}

} // namespace tarvel
