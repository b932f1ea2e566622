#pragma once
// The port-settings dialog: speed, data bits, parity, stop bits and flow
// control of one device, with OK and Cancel.
#include "common/monitor_state.h"

#include <QDialog>
#include <optional>

class QComboBox;
class QDialogButtonBox;

namespace tarvel {

class PortSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Titled with `devicePath`, showing `initial`.
    PortSettingsDialog(const QString& devicePath, const PortSettings& initial, QWidget* parent = nullptr);

    void setSettings(const PortSettings& s);
    // The values shown; the speed is 0 while its text is no speed from 50 to
    // 12,000,000 bits per second (OK is off then).
    PortSettings settings() const;

    // Shows the dialog modally: the confirmed values, or nothing on Cancel.
    static std::optional<PortSettings> edit(QWidget* parent, const QString& devicePath, const PortSettings& initial);

    // objectName = member name
    QComboBox* cbBaudRate = nullptr; // editable: any whole number from 50 to 12,000,000
    QComboBox* cbDataBits = nullptr;
    QComboBox* cbParity = nullptr;
    QComboBox* cbStopBits = nullptr;
    QComboBox* cbFlowControl = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    void updateOk();
};

} // namespace tarvel
