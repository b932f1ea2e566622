#include "status_line.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QTextLayout>

#include <algorithm>

namespace tarvel {

namespace {

// A part that continues `panel`'s text, framed as it is. It never asks its
// bar (and so the column) for more room: it takes what is left.
QLabel* continuation(const QLabel* panel, QStatusBar* in, const char* name)
{
    auto* l = new QLabel(in);
    l->setObjectName(QString::fromLatin1(name));
    l->setFrameShape(panel->frameShape());
    l->setFrameShadow(panel->frameShadow());
    l->setIndent(panel->indent());
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(0);
    l->hide();
    return l;
}

} // namespace

StatusLine::StatusLine(QStatusBar* statusBar, QLabel* firstPanel, QStatusBar* indicatorRow, QObject* parent)
    : QObject(parent), bar(statusBar), row(indicatorRow), panel(firstPanel)
{
    // A framed label indents its text by half an "x" unless told otherwise;
    // say so explicitly, so that the room for the text is known exactly.
    if (panel->indent() < 0)
        panel->setIndent(panel->frameWidth() > 0 ? panel->fontMetrics().horizontalAdvance(u'x') / 2 : 0);

    more = continuation(panel, bar, "StatusPanel1");
    bar->addWidget(more, 1);
    third = continuation(panel, row, "StatusPanel2");
    // Left of the indicators, which are permanent widgets at the row's end.
    row->addWidget(third, 1);

    for (QWidget* w : {static_cast<QWidget*>(panel), static_cast<QWidget*>(more), static_cast<QWidget*>(third),
                       static_cast<QWidget*>(bar), static_cast<QWidget*>(row)})
        w->installEventFilter(this);
}

int StatusLine::textWidth(const QLabel* label)
{
    return label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
}

int StatusLine::fittingLength(const QString& text, const QFont& font, int width)
{
    if (text.isEmpty() || QFontMetrics(font).horizontalAdvance(text) <= width)
        return int(text.size());
    if (width <= 0)
        return 0;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(width);
    layout.endLayout();
    return line.isValid() ? line.textLength() : 0;
}

void StatusLine::setText(const QString& text)
{
    full = text;
    for (QLabel* part : {panel, more, third.data()})
        part->setToolTip(full);
    // Assistive tools read the message whole from the panel.
    panel->setAccessibleName(full);
    fit();
}

void StatusLine::addIndicator(QWidget* indicator)
{
    row->addPermanentWidget(indicator);
    indicators.append(indicator);
    indicator->installEventFilter(this);
    connect(indicator, &QObject::destroyed, this, [this, indicator] {
        indicators.removeAll(indicator);
        showRow();
    });
    showRow();
}

void StatusLine::showRow()
{
    bool any = false;
    for (const QWidget* w : indicators)
        any = any || !w->isHidden();
    if (third)
        row->setVisible(any || textInRow);
}

void StatusLine::fit()
{
    if (!third)
        return;
    // The bar can be narrower than the panel (the left column is narrower at
    // its design width); what of the panel lies beyond the bar is not seen.
    const int hidden = std::max(0, panel->x() + panel->width() - bar->width());
    const int panelRoom = textWidth(panel) - hidden;
    const int n0 = fittingLength(full, panel->font(), panelRoom);
    const QString rest = full.mid(n0);
    // The second part has room only where the bar is wider than the panel;
    // it is there whenever the panel can't take the whole text, and what it
    // takes follows from the width the bar gives it.
    more->setVisible(!rest.isEmpty());
    const int n1 = rest.isEmpty() ? 0 : fittingLength(rest, more->font(), textWidth(more));
    const QString inRow = rest.mid(n1);
    more->setText(rest.left(n1));
    third->setVisible(!inRow.isEmpty());
    if (textInRow != !inRow.isEmpty()) {
        textInRow = !inRow.isEmpty();
        showRow();
    }
    const QFontMetrics tm = third->fontMetrics();
    const int thirdRoom = textWidth(third);
    if (inRow.isEmpty() || !row->isVisible() || thirdRoom >= tm.horizontalAdvance(QStringLiteral("x\u2026"))) {
        panel->setText(full.left(n0));
        third->setText(tm.elidedText(inRow, Qt::ElideRight, std::max(thirdRoom, 0)));
    } else {
        // No room in the row (the views pushed aside): the panel itself
        // shows that there is more.
        panel->setText(panel->fontMetrics().elidedText(full, Qt::ElideRight, panelRoom));
        more->clear();
        third->clear();
    }
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) && watched->isWidgetType()
        && indicators.contains(static_cast<QWidget*>(watched))) {
        showRow();
        return QObject::eventFilter(watched, event);
    }
    if (type == QEvent::FontChange || type == QEvent::Resize || type == QEvent::Move
        || ((type == QEvent::Show || type == QEvent::Hide) && watched == row))
        fit();
    return QObject::eventFilter(watched, event);
}

} // namespace tarvel
