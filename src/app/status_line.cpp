#include "status_line.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QTextLayout>

#include <algorithm>

namespace tarvel {

StatusLine::StatusLine(QStatusBar* statusBar, QLabel* firstPanel, QStatusBar* indicatorRow, QObject* parent)
    : QObject(parent), bar(statusBar), row(indicatorRow), panel(firstPanel)
{
    // A framed label indents its text by half an "x" unless told otherwise;
    // say so explicitly, so that the room for the text is known exactly.
    if (panel->indent() < 0)
        panel->setIndent(panel->frameWidth() > 0 ? panel->fontMetrics().horizontalAdvance(u'x') / 2 : 0);

    more = new QLabel(bar);
    more->setObjectName(QStringLiteral("StatusPanel1"));
    more->setFrameShape(panel->frameShape());
    more->setFrameShadow(panel->frameShadow());
    more->setIndent(panel->indent());
    // Never asks the bar (and so the column) for more room: it takes what is left.
    more->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    more->setMinimumWidth(0);
    more->hide();
    bar->addWidget(more, 1);

    panel->installEventFilter(this);
    more->installEventFilter(this);
    bar->installEventFilter(this);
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
    panel->setToolTip(full);
    more->setToolTip(full);
    // Assistive tools read the message whole from the panel.
    panel->setAccessibleName(full);
    split();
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
    row->setVisible(any);
}

void StatusLine::split()
{
    const int n = fittingLength(full, panel->font(), textWidth(panel));
    panelText = full.left(n);
    restText = full.mid(n);
    more->setVisible(!restText.isEmpty());
    fit();
}

void StatusLine::fit()
{
    // The bar can be narrower than the panel (the left column is narrower at
    // its design width); what of the panel lies beyond the bar is not seen.
    const int hidden = std::max(0, panel->x() + panel->width() - bar->width());
    const int panelRoom = textWidth(panel) - hidden;
    const QFontMetrics pm = panel->fontMetrics();
    const QString restShown = more->fontMetrics().elidedText(restText, Qt::ElideRight, textWidth(more));
    const bool restFits = restShown == restText || restShown.size() > 1;
    if (restFits && pm.horizontalAdvance(panelText) <= panelRoom) {
        panel->setText(panelText);
        more->setText(restShown);
    } else {
        // No room beside the panel: the panel itself shows that there is more.
        panel->setText(pm.elidedText(full, Qt::ElideRight, panelRoom));
        more->clear();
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
    if (type == QEvent::FontChange && watched == panel)
        split();
    else if ((type == QEvent::FontChange || type == QEvent::Resize || type == QEvent::Move) && watched != panel)
        fit();
    return QObject::eventFilter(watched, event);
}

} // namespace tarvel
