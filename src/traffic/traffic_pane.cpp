#include "traffic_pane.h"

#include "traffic_view.h"

#include "common/file_dialog_memory.h"

#include <QAction>
#include <QToolButton>

namespace tarvel {

namespace {

QColor toQColor(Colour c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

} // namespace

TrafficPane::TrafficPane(MonitorState& state, const Controls& controls, MessageSink showMessage, QObject* parent)
    : QObject(parent), st(state), c(controls), message(std::move(showMessage))
{
    // The traffic colours are read when painting: the state gets them after
    // the pane is made.
    auto colours = [this] {
        const LogColours tc = logColours(st);
        std::array<QColor, 4> q;
        for (std::size_t i = 0; i < q.size(); ++i)
            q[i] = toQColor(tc[i]);
        return q;
    };
    attachViews();
    c.rowView->setColourSource(colours);
    c.colView->setColourSource(colours);
}

void TrafficPane::attachViews()
{
    lines->rows.setTimestamps(stamps);
    lines->cols.setTimestamps(stamps);
    c.rowView->setSource(&lines->rows, lines);
    c.colView->setSource(&lines->cols, lines);
}

void TrafficPane::addALine(ByteTextView s, bool bIn, const TransferTime& taken)
{
    lines->rec.append(s, bIn, st, taken);
    c.rowView->linesAppended();
    c.colView->linesAppended();
    if (onTrafficAdded)
        onTrafficAdded();
}

void TrafficPane::clearViews()
{
    // Text copied from the views and not pasted yet stays on the clipboard:
    // small copies are made now, large ones keep the old record alive.
    c.rowView->settleClipboard(cSettleOnClear);
    c.colView->settleClipboard(cSettleOnClear);
    lines = std::make_shared<Lines>();
    st.resetCounters();
    attachViews();
    if (onContentChanged)
        onContentChanged();
}

void TrafficPane::setTimestamps(Timestamps t)
{
    if (t == stamps)
        return;
    stamps = t;
    lines->rows.setTimestamps(t);
    lines->cols.setTimestamps(t);
    c.rowView->linesRestyled();
    c.colView->linesRestyled();
    if (onContentChanged)
        onContentChanged();
}

void TrafficPane::switchView(QObject* sender)
{
    const bool toColumns = sender == c.colButton;
    c.rowButton->setVisible(toColumns);
    c.colButton->setVisible(!toColumns);
    c.rowView->setVisible(!toColumns);
    c.colView->setVisible(toColumns);
    if (onContentChanged)
        onContentChanged();
}

void TrafficPane::toggleReadUntilCR()
{
    st.bReadCR = !st.bReadCR;
    c.readUntilCR->setChecked(st.bReadCR);
}

void TrafficPane::toggleSuppressCRLF()
{
    st.bSuppressCRLF = !st.bSuppressCRLF;
    c.suppressCRLF->setChecked(st.bSuppressCRLF);
}

bool TrafficPane::columnViewShown() const
{
    return !c.colView->isHidden();
}

TrafficView* TrafficPane::visibleView() const
{
    return columnViewShown() ? c.colView : c.rowView;
}

QString TrafficPane::saveVisibleTo(const QString& path, LogFormat format) const
{
    const LineSource& src = columnViewShown() ? static_cast<const LineSource&>(lines->cols) : lines->rows;
    return saveLog(path, format, src, logColours(st));
}

void TrafficPane::saveVisible(LogFormat format)
{
    FileDialogMemory* d = c.saveDialog;
    if (format == LogFormat::Rtf) {
        d->setDefaultSuffix(QStringLiteral("RTF"));
        d->setNameFilter(QStringLiteral("RTF files (*.RTF)"));
    } else {
        d->setDefaultSuffix(QStringLiteral("TXT"));
        d->setNameFilter(QStringLiteral("Text files (*.TXT)"));
    }
    // It offers the name chosen last, extension included, next time.
    const QString file = d->exec(c.rowView->window());
    if (file.isEmpty())
        return;
    const QString error = saveVisibleTo(file, format);
    if (!error.isEmpty() && message)
        message(error);
}

} // namespace tarvel
