/*
 * Drives a TrafficFinder from the event loop. A change in the controls goes to restart(), which
 * loads the query and asks for the first match from the view's top; the `work` timer then calls
 * step() until the match is found and the count is complete. showMatch() turns a found place into
 * positions in the visible view's text, and updateStatus() puts the outcome into words. A place is
 * a line and a column in text mode but a block and an offset in bytes mode, so viewTop() and
 * showMatch() ask the finder which one holds. close() keeps the query, so that open() can go on
 * with the count.
 */
#include "find_bar.h"

#include "traffic_pane.h"
#include "traffic_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace tarvel {

namespace {

// Work per step: bytes of the record, or characters of rendered lines. A
// match's number costs one counting step at most.
constexpr std::uint64_t cByteStep = 4u << 20;
constexpr std::uint64_t cTextStep = 256u << 10;

} // namespace

FindBar::FindBar(TrafficPane& trafficPane, Transform transform, QWidget* parent)
    : QFrame(parent), pane(trafficPane), toBytes(std::move(transform))
{
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(3);
    field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("findText"));
    field->setPlaceholderText(QStringLiteral("Find"));
    field->setClearButtonEnabled(true);
    mode = new QComboBox(this);
    mode->setObjectName(QStringLiteral("findMode"));
    mode->addItem(QStringLiteral("Text"));
    mode->addItem(QStringLiteral("Bytes"));
    mode->setToolTip(QStringLiteral("Text: in the lines as the view shows them. Bytes: in the bytes received and "
                                    "sent, written as a send line, such as OK[$0D0A]."));
    matchCase = new QCheckBox(QStringLiteral("Match case"), this);
    matchCase->setObjectName(QStringLiteral("findCase"));
    previousButton = new QToolButton(this);
    previousButton->setObjectName(QStringLiteral("findPrevious"));
    previousButton->setArrowType(Qt::UpArrow);
    previousButton->setToolTip(QStringLiteral("Previous match (Shift+Enter, Shift+F3)"));
    nextButton = new QToolButton(this);
    nextButton->setObjectName(QStringLiteral("findNext"));
    nextButton->setArrowType(Qt::DownArrow);
    nextButton->setToolTip(QStringLiteral("Next match (Enter, F3)"));
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("findStatus"));
    closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("findClose"));
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton->setAutoRaise(true);
    closeButton->setToolTip(QStringLiteral("Close (Esc)"));
    // Reached by Tab but not by a click: a click on a button leaves the focus in the field, where
    // Enter then still means the next match.
    for (QWidget* w : {static_cast<QWidget*>(mode), static_cast<QWidget*>(matchCase),
                       static_cast<QWidget*>(previousButton), static_cast<QWidget*>(nextButton),
                       static_cast<QWidget*>(closeButton)})
        w->setFocusPolicy(Qt::TabFocus);
    row->addWidget(field, 1);
    row->addWidget(mode);
    row->addWidget(matchCase);
    row->addWidget(previousButton);
    row->addWidget(nextButton);
    row->addWidget(status, 1);
    row->addWidget(closeButton);

    // The field's filter sees a key before the line edit does; the bar's own filter gets the keys
    // that a focused button or box ignored and passed up to its parent.
    field->installEventFilter(this);
    installEventFilter(this);
    connect(field, &QLineEdit::textChanged, this, [this] { restart(); });
    connect(mode, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Only a text search takes the case flag, so the box is greyed out for bytes.
        matchCase->setEnabled(index == 0);
        restart();
    });
    connect(matchCase, &QCheckBox::toggled, this, [this] { restart(); });
    connect(previousButton, &QToolButton::clicked, this, [this] { findPrevious(); });
    connect(nextButton, &QToolButton::clicked, this, [this] { findNext(); });
    connect(closeButton, &QToolButton::clicked, this, [this] { close(); });
    // With no interval the timer fires each time the event loop comes round, so input is handled
    // between two slices.
    work.setInterval(0);
    connect(&work, &QTimer::timeout, this, [this] { step(); });
    // An explicit hide() keeps the bar hidden when its parent is shown later.
    hide();
}

void FindBar::open()
{
    QWidget* f = QApplication::focusWidget();
    // Focus inside the bar is not noted: opening an open bar again would otherwise forget the
    // widget to go back to. If that widget is destroyed meanwhile, the QPointer turns null and
    // close() uses the view.
    if (f && !isAncestorOf(f))
        focusBefore = f;
    show();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    // The field can hold text without a query, since contentChanged() drops the query of a closed
    // bar.
    if (!find.hasQuery() && !field->text().isEmpty())
        restart();
    else if (find.hasQuery() && !find.counted())
        work.start(); // the count stopped while the bar was closed
}

void FindBar::close()
{
    work.stop();
    hide();
    if (focusBefore)
        focusBefore->setFocus(Qt::OtherFocusReason);
    else if (TrafficView* v = view())
        v->setFocus(Qt::OtherFocusReason);
}

TrafficView* FindBar::view() const
{
    return pane.visibleView();
}

void FindBar::restart()
{
    // What the last query left goes first, so that every early return below shows the state of the
    // new one.
    find.reset();
    problem.clear();
    searched = false;
    matchShown = false;
    const QString typed = field->text();
    if (typed.isEmpty()) {
        work.stop();
        updateStatus();
        return;
    }
    // Index 1 is "Bytes", by the order in which the constructor adds the modes.
    if (mode->currentIndex() == 1) {
        QString error;
        const std::optional<std::string> bytes = toBytes ? toBytes(typed, error) : std::nullopt;
        if (!bytes) {
            problem = error;
        } else if (bytes->empty()) {
            problem = QStringLiteral("No bytes to look for");
        } else {
            find.searchBytes(pane.record(), *bytes);
        }
    } else {
        // The lines hold ASCII only: other characters can't be in them.
        const QByteArray latin = typed.toLatin1();
        // Text is looked for in the lines of the view shown now, so the same text can match in one
        // view and not in the other.
        const LineSource& lines = pane.columnViewShown() ? pane.columnLines() : pane.rowLines();
        find.searchText(lines, std::string(latin.constData(), std::size_t(latin.size())), matchCase->isChecked());
    }
    // A pattern that gave no bytes ends here, with `problem` set for the status. The timer stops,
    // as step() would have nothing to work on.
    if (!find.hasQuery()) {
        work.stop();
        updateStatus();
        return;
    }
    // This only sets the goal; the search itself runs in step(), so typing does not wait for it.
    find.findNext(viewTop());
    work.start();
    updateStatus();
}

// Gives the start of a search in the finder's own terms. A default place stands in when there is
// no view, no line, or no line of the record at the top.
TrafficFinder::Found FindBar::viewTop() const
{
    const TrafficView* v = view();
    const TrafficRecord& rec = pane.record();
    if (!v || v->lineCount() == 0)
        return {};
    const std::uint64_t line = v->topLine();
    if (!find.bytesMode())
        return {line, 0};
    // The record's line at the top: the marker of dropped traffic stands
    // before the record's first.
    const bool columns = pane.columnViewShown();
    const std::uint64_t marker = columns ? static_cast<const ColumnLines&>(pane.columnLines()).markerLines()
                                         : static_cast<const RowLines&>(pane.rowLines()).markerLines();
    const std::uint64_t recordLine = line > marker ? line - marker : 0;
    // This check must come before the look-ups below, which need a line that the record has.
    if (recordLine >= (columns ? rec.columnLineCount() : rec.rowLineCount()))
        return {};
    BytePos p;
    // A column line leads to its exact byte, a row line to the first byte of its transfer.
    if (columns) {
        const TrafficRecord::ColumnPos c = rec.locateColumnLine(recordLine);
        p = bytePosOf(rec, c.transfer, c.offset);
    } else {
        p = bytePosOf(rec, rec.rowLine(recordLine).transfer, 0);
    }
    return {p.block, p.offset};
}

void FindBar::findNext()
{
    // open() comes before the test for a query because it may load one from the text still in the
    // field.
    if (isHidden())
        open();
    if (!find.hasQuery())
        return;
    find.findNext(viewTop());
    // The timer has stopped if the count was complete, so a new search has to start it again.
    work.start();
    updateStatus();
}

void FindBar::findPrevious()
{
    if (isHidden())
        open();
    if (!find.hasQuery())
        return;
    find.findPrevious(viewTop());
    work.start();
    updateStatus();
}

void FindBar::trafficAdded()
{
    // The count goes on over what came; nothing else changes.
    if (find.hasQuery() && !work.isActive() && isVisible())
        work.start();
}

void FindBar::contentChanged()
{
    // A closed bar searches again when it is opened.
    if (isHidden()) {
        work.stop();
        // The places found so far belong to the old content. Without a query, open() sees the text
        // in the field and searches anew.
        find.reset();
        problem.clear();
        return;
    }
    // A pattern with a problem is read again too; an empty field has neither query nor problem and
    // is left alone.
    if (find.hasQuery() || !problem.isEmpty())
        restart();
}

// Runs one slice: a pending search goes before the count, so that the user sees the match first.
// The clock is read only between two budgets of work, so the budget limits how far a slice can run
// past cSliceMs.
void FindBar::step()
{
    QElapsedTimer slice;
    slice.start();
    const std::uint64_t budget = find.bytesMode() ? cByteStep : cTextStep;
    while (slice.elapsed() < cSliceMs) {
        if (find.finding()) {
            // True means that the search has ended, with or without a match; showMatch() deals
            // with both, and `searched` lets the status say "No match".
            if (find.stepFind(budget)) {
                searched = true;
                showMatch();
            }
            continue;
        }
        if (find.stepCount(budget))
            break;
    }
    // The count alone being complete is not enough: a search may still need the next slice.
    if (!find.finding() && find.counted())
        work.stop();
    updateStatus();
}

void FindBar::showMatch()
{
    TrafficView* v = view();
    const std::optional<TrafficFinder::Found> m = find.match();
    matchShown = false;
    if (!v || !m)
        return;
    const LineSource* src = v->source();
    if (!find.bytesMode()) {
        const LinePos from{m->major, m->minor};
        const LinePos to{m->major, m->minor + find.patternSize()};
        v->showMatch(textPosOf(*src, from), textPosOf(*src, to));
        matchShown = true;
        return;
    }
    const BytePos at{m->major, m->minor};
    // The casts rest on columnViewShown() telling which kind of lines the pane shows.
    const std::optional<LineRange> r =
        pane.columnViewShown() ? columnRangeOf(pane.record(), static_cast<const ColumnLines&>(pane.columnLines()), at,
                                               find.patternSize())
                               : rowRangeOf(pane.record(), static_cast<const RowLines&>(pane.rowLines()), at,
                                            find.patternSize());
    if (r) {
        v->showMatch(textPosOf(*src, r->from), textPosOf(*src, r->to));
        matchShown = true;
        return;
    }
    // Bytes the view hides (CR and LF received while suppressed): the caret
    // goes to the line after them.
    const TransferByte tb = transferByteOf(pane.record(), at);
    const TrafficRecord::Transfer tr = pane.record().transfer(tb.transfer);
    const std::uint64_t line =
        pane.columnViewShown()
            ? static_cast<const ColumnLines&>(pane.columnLines()).markerLines() + tr.colLinesBefore
            : static_cast<const RowLines&>(pane.rowLines()).markerLines() + pane.record().rowLinesBefore(tb.transfer);
    const TextPos p = textPosOf(*src, {line, 0});
    // An empty range marks nothing, and `matchShown` stays false, which makes updateStatus() add
    // its note on hidden bytes.
    v->showMatch(p, p);
}

QString FindBar::statusText() const
{
    return status->text();
}

void FindBar::updateStatus()
{
    QString text;
    // The problem is tested first: such a pattern leaves the finder without a query, and the next
    // branch would blank the reason.
    if (!problem.isEmpty()) {
        text = problem;
    } else if (!find.hasQuery()) {
        text.clear();
    } else if (find.finding()) {
        text = QStringLiteral("Searching...");
    } else if (!find.match()) {
        text = searched ? QStringLiteral("No match") : QString();
    } else {
        // The match's number is shown only with the total, once the count is complete.
        if (find.counted()) {
            const std::optional<std::uint64_t> k = find.matchNumber();
            text = QStringLiteral("match %1 of %2").arg(k ? QString::number(*k) : QStringLiteral("?")).arg(find.total());
        } else {
            text = QStringLiteral("counting...");
        }
        if (find.wrapped())
            text += QStringLiteral(" (went on from the other end)");
        if (!matchShown)
            text += QStringLiteral(" (its bytes are hidden in this view)");
    }
    status->setText(text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == field || watched == this)) {
        auto* k = static_cast<QKeyEvent*>(event);
        const bool shift = k->modifiers() & Qt::ShiftModifier;
        switch (k->key()) {
        case Qt::Key_Escape:
            close();
            // Returning true ends the key here, so neither the field nor a parent of the bar acts
            // on it as well.
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F3:
            shift ? findPrevious() : findNext();
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace tarvel
