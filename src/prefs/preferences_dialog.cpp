/*
 * Builds a form from the option table and turns what its controls show back into a ProgramOptions.
 * For each row the constructor makes a control preset from the initial options and a closure that
 * copies the control's value into one member. options() runs those closures over a copy of the
 * initial options; edit() asks for them only after OK.
 */
#include "preferences_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

// While ProgramOptions holds no member of some kind (no number, no text),
// GCC 12 finds that kind's branch below out of the struct's bounds; no row of
// the table can reach such a branch.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace tarvel {

PreferencesDialog::PreferencesDialog(const ProgramOptions& initial, QWidget* parent) : QDialog(parent), start(initial)
{
    setObjectName(QStringLiteral("PreferencesDialog"));
    setWindowTitle(tr("Preferences"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    // Only finds the form of a section already begun. The boxes stand in the order in which the
    // table first names their sections, not in the map's alphabetical order.
    std::map<QString, QFormLayout*> sections;
    for (const OptionField& f : optionFields()) {
        const QString section = QLatin1String(f.section);
        // A reference into the map: a new section yields a null entry, and the assignment below
        // stores its form there for later rows.
        QFormLayout*& form = sections[section];
        if (!form) {
            auto* box = new QGroupBox(section, this);
            form = new QFormLayout(box);
            layout->addWidget(box);
        }
        const QString label = QLatin1String(f.label);
        QWidget* control = std::visit(
            [&](const auto& kind) -> QWidget* {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, BoolOption>) {
                    auto* c = new QCheckBox(label, this);
                    c->setChecked(initial.*kind.member);
                    // The closure holds a plain pointer to the control. That holds because the
                    // dialog owns both the control and the list of closures.
                    readers.push_back([c, m = kind.member](ProgramOptions& o) { o.*m = c->isChecked(); });
                    form->addRow(c);
                    return c;
                } else if constexpr (std::is_same_v<K, IntOption>) {
                    auto* c = new QSpinBox(this);
                    // The range must come before the value: a new spin box ends at 99, so a value
                    // of 256 set first would be cut to 99.
                    c->setRange(kind.minimum, kind.maximum);
                    c->setSuffix(QLatin1String(kind.suffix));
                    c->setValue(initial.*kind.member);
                    readers.push_back([c, m = kind.member](ProgramOptions& o) { o.*m = c->value(); });
                    form->addRow(label + u':', c);
                    return c;
                } else if constexpr (std::is_same_v<K, ChoiceOption>) {
                    auto* c = new QComboBox(this);
                    for (const ChoiceOption::Choice& choice : kind.choices)
                        c->addItem(tr(choice.label));
                    // The stored number is the position in the list, so reordering a row's choices
                    // changes what saved numbers mean here. An index outside the list selects
                    // nothing and would be read back as -1.
                    c->setCurrentIndex(initial.*kind.member);
                    readers.push_back([c, m = kind.member](ProgramOptions& o) { o.*m = c->currentIndex(); });
                    form->addRow(label + u':', c);
                    return c;
                } else {
                    auto* c = new QLineEdit(initial.*kind.member, this);
                    readers.push_back([c, m = kind.member](ProgramOptions& o) { o.*m = c->text(); });
                    form->addRow(label + u':', c);
                    return c;
                }
            },
            f.kind);
        control->setObjectName(QLatin1String(f.key));
        control->setAccessibleName(label);
        if (f.toolTip && *f.toolTip)
            control->setToolTip(QLatin1String(f.toolTip));
    }

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // Wide enough for the window manager to show its title ("Preferences —
    // Tarvel", in its own, often bold, font, beside an icon and three
    // buttons) whole, also while it offers a single short option.
    const QString caption = windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    // A caption 200 pixels wide gives 200 * 3 / 2 + 120 = 420, unless the controls need more.
    setMinimumWidth(std::max(minimumSizeHint().width(), fontMetrics().horizontalAdvance(caption) * 3 / 2 + 120));
}

ProgramOptions PreferencesDialog::options() const
{
    // Starting from the initial options keeps the value of a member that has no row in the table.
    ProgramOptions o = start;
    for (const auto& read : readers)
        read(o);
    return o;
}

std::optional<ProgramOptions> PreferencesDialog::edit(QWidget* parent, const ProgramOptions& initial)
{
    PreferencesDialog dialog(initial, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.options();
}

} // namespace tarvel
