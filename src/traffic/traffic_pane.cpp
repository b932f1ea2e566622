#include "traffic_pane.h"

#include "traffic_view.h"

#include "common/file_dialog_memory.h"

#include <QAction>
#include <QFile>
#include <QToolButton>

#include <unistd.h>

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

void TrafficPane::setSpilling(const QString& folder, std::uint64_t bound, MessageSink status)
{
    spillFolder = folder;
    spillBound = bound;
    spillStatus = std::move(status);
    configureSpilling();
}

void TrafficPane::configureSpilling()
{
    if (spillFolder.isEmpty())
        return;
    // Each record spills to a file of its own: a cleared one may live on
    // for a while for what was copied from it.
    const QString name = QStringLiteral("%1/traffic-%2-%3.spill")
                             .arg(spillFolder, QString::number(::getpid()), QString::number(spillFiles));
    lines->rec.setSpilling(QFile::encodeName(name).toStdString(), spillBound);
    // Copies of lines about to be dropped are made while they are there,
    // where they are small; larger ones can't be made once the lines went.
    lines->rec.setBeforeDrop([this] {
        c.rowView->settleClipboard(cSettleOnClear);
        c.colView->settleClipboard(cSettleOnClear);
    });
}

void TrafficPane::addALine(ByteTextView s, bool bIn, const TransferTime& taken)
{
    lines->rec.append(s, bIn, st, taken);
    if (!spillFailureTold && !lines->rec.spillError().empty()) {
        spillFailureTold = true;
        if (spillStatus)
            spillStatus(QStringLiteral(" Traffic no longer spilled to %1: %2; the oldest traffic is dropped when memory is full ")
                            .arg(spillFolder, QString::fromStdString(lines->rec.spillError())));
    }
    if (lines->rec.droppedTransfers() != droppedSeen) {
        // The views' lines moved up: they start again at the end, and
        // what was found in them is found anew.
        droppedSeen = lines->rec.droppedTransfers();
        c.rowView->contentCleared();
        c.colView->contentCleared();
        if (onContentChanged)
            onContentChanged();
    }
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
    ++spillFiles;
    spillFailureTold = false;
    droppedSeen = 0;
    configureSpilling();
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
    // Copied text not pasted yet is made now, as it was copied.
    c.rowView->settleClipboard(cSettleOnClear);
    c.colView->settleClipboard(cSettleOnClear);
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
