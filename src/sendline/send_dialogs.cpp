/*
 * Builds the dialogs in code and hands back what was entered as plain values. The constructors
 * fill the widgets from the values passed in, and choice() and macro() read the widgets again when
 * called, so no second copy of the input has to be kept in step. The macro dialog also runs its
 * caller's check whenever the line changes and ties the OK button to the answer.
 */
#include "send_dialogs.h"

#include "sendline/send_engine.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tarvel {

namespace {

// Returns the pointer it was given, so a widget can be created and named in one expression;
// findChild() can look it up by that name.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QDialogButtonBox* okCancel(QDialog* d)
{
    auto* b = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d), "buttons");
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

} // namespace

RepeatDialog::RepeatDialog(const Choice& initial, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RepeatDialog"));
    setWindowTitle(QStringLiteral("Send repeatedly"));
    edPeriod = named(new QSpinBox(this), "edPeriod");
    // The range has to come before the value: a spin box clamps to its current range, and the
    // default of 0 to 99 would turn 1000 into 99. startRepeat() refuses periods outside these same
    // limits.
    edPeriod->setRange(SendEngine::cMinPeriodMs, SendEngine::cMaxPeriodMs);
    edPeriod->setSuffix(QStringLiteral(" ms"));
    edPeriod->setAccelerated(true);
    edPeriod->setValue(initial.periodMs);
    rbCaretLine = named(new QRadioButton(QStringLiteral("The caret's line"), this), "rbCaretLine");
    // Radio buttons with the same parent exclude each other, so checking one clears the other and
    // choice() needs to read just this one.
    rbEveryLine = named(new QRadioButton(QStringLiteral("Every line in turn, one per period"), this), "rbEveryLine");
    (initial.everyLine ? rbEveryLine : rbCaretLine)->setChecked(true);
    buttons = okCancel(this);

    auto* period = new QHBoxLayout;
    period->addWidget(new QLabel(QStringLiteral("Every"), this));
    period->addWidget(edPeriod, 1);
    period->addWidget(new QLabel(QStringLiteral("until stopped"), this));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(period);
    layout->addWidget(rbCaretLine);
    layout->addWidget(rbEveryLine);
    layout->addWidget(buttons);
    setMinimumWidth(340); // room for the whole title
    edPeriod->setFocus();
    edPeriod->selectAll();
}

RepeatDialog::Choice RepeatDialog::choice() const
{
    return {edPeriod->value(), rbEveryLine->isChecked()};
}

MacroDialog::MacroDialog(int index, const Macro& m, Check c, QWidget* parent) : QDialog(parent), check(std::move(c))
{
    setObjectName(QStringLiteral("MacroDialog"));
    setWindowTitle(QStringLiteral("Macro ") + macroKeyName(index));
    edName = named(new QLineEdit(m.name, this), "edName");
    edName->setPlaceholderText(macroKeyName(index));
    edLine = named(new QLineEdit(m.line, this), "edLine");
    edLine->setPlaceholderText(QStringLiteral("as in the memo, e.g. AT[$0D]"));
    lblError = named(new QLabel(this), "lblError");
    lblError->setWordWrap(true);
    QPalette red = lblError->palette();
    red.setColor(QPalette::WindowText, Qt::darkRed);
    lblError->setPalette(red);
    buttons = okCancel(this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), edName);
    form->addRow(QStringLiteral("Line:"), edLine);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblError);
    layout->addWidget(buttons);
    setMinimumWidth(320);
    connect(edLine, &QLineEdit::textChanged, this, &MacroDialog::recheck);
    // textChanged reports later edits only; the line passed in needs this first check.
    recheck();
}

void MacroDialog::recheck()
{
    // Without a check function the problem stays empty, so OK stays enabled.
    const QString problem = check ? check(edLine->text()) : QString();
    lblError->setText(problem);
    lblError->setVisible(!problem.isEmpty());
    buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

// Both texts come back as typed, spaces at either end included.
Macro MacroDialog::macro() const
{
    return {edName->text(), edLine->text()};
}

} // namespace tarvel
