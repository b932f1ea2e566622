#pragma once
// The Preferences dialog: one control per program option, grouped by
// section, with OK and Cancel. It edits a copy; nothing changes until OK.
#include "common/program_options.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

class QDialogButtonBox;

namespace tarvel {

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // Shows `initial`. Each option's control has the option's key as its
    // object name and its label as its accessible name.
    explicit PreferencesDialog(const ProgramOptions& initial, QWidget* parent = nullptr);

    // The options as the controls show them.
    ProgramOptions options() const;

    // Shows the dialog modally: the options as confirmed, or nothing on Cancel.
    static std::optional<ProgramOptions> edit(QWidget* parent, const ProgramOptions& initial);

    QDialogButtonBox* buttons = nullptr; // objectName "buttons"

private:
    ProgramOptions start;
    // One per option: writes what its control shows into the options.
    std::vector<std::function<void(ProgramOptions&)>> readers;
};

} // namespace tarvel
