/*
 * Lays out one button per macro and turns clicks and the edit choice into signals, leaving the
 * sending, editing and storing to whoever connects. One popup menu serves all the buttons, so the
 * button that opens it first records its index for the edit action to read. The captions depend on
 * the stored macros and on the button widths, and are rebuilt when either changes.
 */
#include "macro_bar.h"

#include <QAction>
#include <QGridLayout>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>

namespace tarvel {

namespace {
constexpr int cColumns = 4;
constexpr int cButtonHeight = 21;
} // namespace

MacroBar::MacroBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("macroBar"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 0, 4, 2);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);

    menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("macroMenu"));
    editAction = menu->addAction(QString());
    editAction->setObjectName(QStringLiteral("editMacro"));
    menu->addSeparator();
    exportAction = menu->addAction(QStringLiteral("Export macros..."));
    exportAction->setObjectName(QStringLiteral("exportMacros"));
    importAction = menu->addAction(QStringLiteral("Import macros..."));
    importAction->setObjectName(QStringLiteral("importMacros"));
    connect(editAction, &QAction::triggered, this, [this] { emit editRequested(menuIndex); });

    for (int i = 0; i < cMacroCount; ++i) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("macro") + macroKeyName(i));
        b->setFixedHeight(cButtonHeight);
        b->setMinimumWidth(1);
        // The width a caption asks for is ignored. Otherwise a long macro name would widen its
        // column, and the cut made in showTexts would feed back into the layout.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b, &QPushButton::clicked, this, [this, i] { emit clicked(i); });
        connect(b, &QWidget::customContextMenuRequested, this, [this, i, b](const QPoint& at) {
            // popup() returns at once and the edit action fires later, so the index has to be kept
            // in a member.
            menuIndex = i;
            editAction->setText(QStringLiteral("Edit ") + macroKeyName(i) + QStringLiteral("..."));
            menu->popup(b->mapToGlobal(at));
        });
        buttons[std::size_t(i)] = b;
        // Index 5 (F6) goes to row 1, column 1.
        grid->addWidget(b, i / cColumns, i % cColumns);
    }
    // Three rows of 21, two gaps of 2 and the bottom margin of 2 make 69 pixels. The row count is
    // written out here, so a change of cMacroCount or cColumns must be carried over.
    setFixedHeight(3 * cButtonHeight + 2 * 2 + 2);
    showTexts();
}

void MacroBar::setMacros(const MacroSet& macros)
{
    shown = macros;
    showTexts();
}

void MacroBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    showTexts();
}

void MacroBar::showTexts()
{
    for (int i = 0; i < cMacroCount; ++i) {
        QPushButton* b = buttons[std::size_t(i)];
        const Macro& m = shown[std::size_t(i)];
        const QString full = m.name.isEmpty() ? macroKeyName(i) : macroKeyName(i) + QLatin1Char(' ') + m.name;
        // The text is cut to the button with an ellipsis; the tooltip has it all.
        const int room = std::max(b->width() - 8, 8);
        b->setText(b->fontMetrics().elidedText(full, Qt::ElideRight, room));
        b->setToolTip(m.isEmpty() ? macroKeyName(i) + QStringLiteral(": empty; click to set it")
                                  : full + QStringLiteral("\n") + m.line);
    }
}

} // namespace tarvel
