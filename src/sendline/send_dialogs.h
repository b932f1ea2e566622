#pragma once
// The small dialogs of sending: how to repeat, and one macro's name and line.
#include "sendline/macro_set.h"

#include <QDialog>
#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace tarvel {

// "Send repeatedly": the period, and whether the caret's line or every line of
// the memo in turn goes out.
class RepeatDialog : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        int periodMs = 1000;
        bool everyLine = false;
    };

    RepeatDialog(const Choice& initial, QWidget* parent = nullptr);
    Choice choice() const;

    QSpinBox* edPeriod = nullptr;
    QRadioButton* rbCaretLine = nullptr;
    QRadioButton* rbEveryLine = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

// One macro: its name and its send line. The line is checked as it is typed;
// while it holds an invalid escape the dialog says which and OK is off.
class MacroDialog : public QDialog {
    Q_OBJECT
public:
    // What is wrong with a send line, or an empty text when nothing is.
    using Check = std::function<QString(const QString& line)>;

    MacroDialog(int index, const Macro& macro, Check check, QWidget* parent = nullptr);
    Macro macro() const;

    QLineEdit* edName = nullptr;
    QLineEdit* edLine = nullptr;
    QLabel* lblError = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    void recheck();
    Check check;
};

} // namespace tarvel
