#pragma once
// Asks for the path of a device that discovery doesn't list, or the network
// address of a port on another machine. Only a path that is a character
// device, or a well-formed address, is taken; anything else is refused in the
// dialog with the reason.
#include <QDialog>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace tarvel {

class AddDeviceDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddDeviceDialog(QWidget* parent = nullptr);

    // The path as typed, trimmed; a network address in its canonical form.
    QString path() const;

    // OK: closes the dialog when the path is a character device or a
    // well-formed network address; otherwise says why in the dialog and
    // stays open.
    void accept() override;

    // Shows the dialog modally: the accepted path, or nothing on Cancel.
    static std::optional<QString> ask(QWidget* parent);

    // objectName = member name
    QLineEdit* edPath = nullptr;
    QLabel* lblError = nullptr;
    QDialogButtonBox* buttons = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // Keeps the dialog at least as high as its contents need at its width.
    void fitHeight();
};

} // namespace tarvel
