/*
 * Paints a line source as wrapped rows and lets the user scroll, move a caret, select and copy,
 * but not edit. The first row shown, the caret and the selection are positions in the layout's
 * segments, so they are reset or clamped when the content or the width changes. Mouse, wheel and
 * caret keys change these positions and then go through userMoved(), which clamps the top, tells
 * `follow` whether the end is in sight and brings the scroll bar into line. Appended lines wait
 * for a timer that leads to frame(), which moves to the end while following. Clipboard offers are
 * tracked so that they can be settled before their source changes.
 */
#include "traffic_view.h"

#include "common/program_font.h"
#include "selection_mime.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tarvel {

namespace {

// The program's font at 8 pt, without kerning, so that a row is as wide as
// its characters' advances.
QFont viewFont()
{
    QFont f = programFont(8);
    f.setKerning(false);
    return f;
}

// A scroll bar holds int values; very long contents scroll in steps of
// several segments.
constexpr std::uint64_t cMaxScrollSteps = std::uint64_t(1) << 30;

} // namespace

// Rows wrap at the viewport's width, so no horizontal bar is needed; the vertical one stays on,
// since showing or hiding it would change that width and wrap the rows anew. With
// WA_OpaquePaintEvent Qt does not erase the viewport first, so painting has to cover all of it.
TrafficView::TrafficView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFont(viewFont());
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setBackgroundRole(QPalette::Base);
    frameTimer.setSingleShot(true);
    connect(&frameTimer, &QTimer::timeout, this, &TrafficView::frame);
    style.colours.fill(palette().color(QPalette::Text));
    updateMetrics();
}

TrafficView::~TrafficView()
{
    // The clipboard owns the data offered to it and can outlive the view.
    settleClipboard(0);
}

// Offers are settled while the old source is still set. The old top, caret and selection mean
// nothing in the new lines, so contentCleared() resets them. The owner is held weakly: the view
// itself does not keep the lines alive.
void TrafficView::setSource(const LineSource* source, std::weak_ptr<const void> owner)
{
    settleClipboard(0);
    layout.setSource(source);
    sourceOwner = std::move(owner);
    contentCleared();
}

void TrafficView::setColourSource(ColourSource source)
{
    colourSource = std::move(source);
    viewport()->update();
}

// Further calls before the frame is drawn are merged into it. The running timer is not started
// again, since steady traffic would then put the frame off for as long as it kept coming.
void TrafficView::linesAppended()
{
    if (pending)
        return;
    pending = true;
    frameTimer.start(frameInterval());
}

// To be called once the source has been emptied or exchanged: all positions go back to the start,
// and following starts afresh.
void TrafficView::contentCleared()
{
    // Copies of the lines just emptied cannot be made any more.
    for (const QPointer<SelectionMimeData>& d : offers)
        if (d && d->source() == layout.source())
            d->drop();
    layout.invalidate();
    top = {};
    caret = {};
    sel.clear();
    follow.reset();
    syncScrollBar();
    viewport()->update();
}

// For lines that are still there but read differently. Rows and offsets of the old text no longer
// fit, so the top and the caret keep only their segment, and the selection goes. While following,
// both move to the new end instead.
void TrafficView::linesRestyled()
{
    layout.invalidate();
    top = layout.clamp(RowPos{top.segment, 0});
    if (follow.following())
        top = endTop();
    sel.clear();
    caret = follow.following() ? layout.end() : TextPos{caret.segment, 0};
    syncScrollBar();
    viewport()->update();
}

// Milliseconds between frames, from the screen's refresh rate: 60 Hz gives 17 and 144 Hz gives 7.
// 360 Hz would give 3 and is held at 4. A missing screen or a rate of 1 or less counts as 60 Hz.
int TrafficView::frameInterval() const
{
    const QScreen* s = screen();
    const double rate = s && s->refreshRate() > 1 ? s->refreshRate() : 60.0;
    return std::clamp(int(std::lround(1000.0 / rate)), 4, 50);
}

void TrafficView::frame()
{
    pending = false;
    if (follow.following()) {
        top = endTop();
        // The caret stays at an end of the selection.
        if (sel.empty())
            caret = layout.end();
    }
    syncScrollBar();
    viewport()->update();
}

std::uint64_t TrafficView::lineCount() const
{
    return layout.source() ? layout.source()->lineCount() : 0;
}

// Counts whole rows only: 205 pixels at 20 a row give 10. At least 1, even for a viewport without
// height, so that paging and endTop() have a row to work with.
int TrafficView::visibleRows() const
{
    return std::max(1, viewport()->height() / std::max(1, style.rowHeight));
}

RowPos TrafficView::endTop() const
{
    return layout.endTop(visibleRows());
}

// An empty view counts as showing its end.
bool TrafficView::showsEnd() const
{
    return layout.empty() || top >= endTop();
}

std::uint64_t TrafficView::topLine() const
{
    return layout.empty() ? 0 : layout.source()->lineOfSegment(layout.clamp(top).segment);
}

// The caret's segment is held to the last one; the subtraction needs the check for an empty layout
// before it.
std::uint64_t TrafficView::caretLine() const
{
    return layout.empty() ? 0 : layout.source()->lineOfSegment(std::min(caret.segment, layout.segmentCount() - 1));
}

// A line past the end becomes the last one. Near the end the top stops at endTop(), so the line
// then shows further down while the caret still goes to its start.
void TrafficView::scrollToLine(std::uint64_t line)
{
    if (layout.empty())
        return;
    line = std::min(line, lineCount() - 1);
    const std::uint64_t seg = layout.source()->firstSegmentOf(line);
    caret = {seg, 0};
    top = std::min(RowPos{seg, 0}, endTop());
    userMoved();
}

void TrafficView::showMatch(TextPos from, TextPos to)
{
    if (layout.empty())
        return;
    sel.start(from);
    sel.extendTo(to);
    // The match's end in sight, then its start: a match longer than the view
    // shows from its start.
    caret = to;
    ensureCaretVisible();
    caret = from;
    ensureCaretVisible();
    top = std::min(layout.clamp(top), endTop());
    // Unlike userMoved(), this does not report whether the end is in sight, so a match on the last
    // page is not taken for a move to the end.
    follow.hold();
    syncScrollBar();
    viewport()->update();
}

// Needed after each change of font, palette or width. It wraps the rows anew, so the top is
// clamped here, while the scroll bar is left to the caller.
void TrafficView::updateMetrics()
{
    const QFontMetricsF fm(font());
    TextMetrics m;
    for (int c = 32; c < 127; ++c)
        m.advance[std::size_t(c)] = fm.horizontalAdvance(QChar(c));
    // Half an inch: 48 pixels at 96 dpi.
    m.tabStop = logicalDpiX() * 0.5;
    // Rounded up to whole pixels, since visibleRows() and hit() divide by it as an integer.
    style.rowHeight = std::max(1, int(std::ceil(fm.lineSpacing())));
    style.ascent = fm.ascent();
    // A little room on the right, so that rounding in drawing never clips a
    // character that the layout let fit.
    layout.setMetrics(m, viewport()->width() - 2 * style.margin - 1);
    style.base = palette().color(QPalette::Base);
    style.highlight = palette().color(QPalette::Highlight);
    style.highlightedText = palette().color(QPalette::HighlightedText);
    top = layout.clamp(top);
}

void TrafficView::syncScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const std::uint64_t segments = layout.segmentCount();
    // Segments per scroll bar step, rounded up: 1 for up to 2^30 segments, 2 from one more on, so
    // that the range fits an int.
    scrollScale = std::max<std::uint64_t>(1, (segments + cMaxScrollSteps - 1) / cMaxScrollSteps);
    const RowPos end = endTop();
    // An end that starts inside a segment gets a step of its own. With a scale of 1 and the end at
    // segment 500, row 2, value 500 is the start of that segment and 501 the end.
    const int max = int(end.segment / scrollScale) + (end.row > 0 ? 1 : 0);
    // Setting the range or value can call scrollContentsBy(), which would replace the top by the
    // bar's coarser position and lose its row.
    settingScrollBar = true;
    bar->setRange(0, max);
    bar->setPageStep(std::max(1, visibleRows()));
    bar->setSingleStep(1);
    bar->setValue(top >= end ? max : int(top.segment / scrollScale));
    settingScrollBar = false;
}

// Takes the top from the bar when the user moves it. The maximum stands for the exact end, because
// multiplying back can fall short: with a scale of 3 and the end at segment 1000, the maximum is
// 333, which would give segment 999.
void TrafficView::scrollContentsBy(int, int)
{
    if (settingScrollBar)
        return;
    const QScrollBar* bar = verticalScrollBar();
    const RowPos end = endTop();
    if (bar->value() >= bar->maximum())
        top = end;
    else
        top = std::min(RowPos{std::uint64_t(bar->value()) * scrollScale, 0}, end);
    follow.userMoved(showsEnd());
    viewport()->update();
}

// The last step of handlers that move the view or the caret. The top is clamped first, as
// showsEnd() and the scroll bar both go by it.
void TrafficView::userMoved()
{
    top = std::min(layout.clamp(top), endTop());
    follow.userMoved(showsEnd());
    syncScrollBar();
    viewport()->update();
}

void TrafficView::paintEvent(QPaintEvent*)
{
    ++paints;
    // Asked for at each paint, so a change of colours needs only an update of the viewport.
    if (colourSource)
        style.colours = colourSource();
    QPainter p(viewport());
    p.setFont(font());
    std::optional<TextPos> c;
    if (hasFocus())
        c = caret;
    paintRows(p, layout, top, viewport()->rect(), style, sel, c, &stamps);
}

// The width decides the wrapping and the height decides endTop(), so the end is worked out again
// after the metrics.
void TrafficView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateMetrics();
    if (follow.following()) {
        top = endTop();
        if (sel.empty())
            caret = layout.end();
    }
    syncScrollBar();
}

void TrafficView::showEvent(QShowEvent* e)
{
    QAbstractScrollArea::showEvent(e);
    // Catches up at once instead of waiting for the timer.
    frame();
}

void TrafficView::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
        updateMetrics();
        syncScrollBar();
        viewport()->update();
    }
}

// Scrolls no further than needed. With 10 visible rows and the top at row 0, the last whole row is
// 9; a caret on row 12 moves the top to 3. The top is not held to endTop() here; callers do that
// afterwards.
void TrafficView::ensureCaretVisible()
{
    const RowPos c = layout.rowOf(caret);
    if (c < top) {
        top = c;
        return;
    }
    RowPos bottom = top;
    layout.move(bottom, visibleRows() - 1);
    if (c > bottom) {
        top = c;
        layout.move(top, -(visibleRows() - 1));
    }
}

// Keeps the caret's horizontal place in pixels, not its character count, since advances differ.
// The place is taken from the present caret each time, so passing a short row loses the earlier
// column.
void TrafficView::moveCaretRows(std::int64_t rows)
{
    if (layout.empty())
        return;
    const RowPos from = layout.rowOf(caret);
    const auto seg = layout.segment(from.segment);
    const double x = layout.metrics().xOf(seg->rowText(from.row), caret.offset - seg->rowStart(from.row));
    RowPos to = from;
    layout.move(to, rows);
    const auto target = layout.segment(to.segment);
    caret = {to.segment,
             target->rowStart(to.row) + std::uint32_t(layout.metrics().offsetAt(target->rowText(to.row), x))};
    // An offset at the end of a wrapped row opens the next row; stay on this one.
    if (to.row + 1 < target->rows() && caret.offset == target->rowEnd(to.row) && caret.offset > target->rowStart(to.row))
        --caret.offset;
}

void TrafficView::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    // Kept because the switch below changes the caret, and a new Shift selection starts from the
    // old one.
    const TextPos before = caret;
    // One row less than a page, so that a row of the old page stays in sight.
    const int page = std::max(1, visibleRows() - 1);
    bool moved = true;
    if (!layout.empty()) {
        switch (e->key()) {
        case Qt::Key_Up:
            moveCaretRows(-1);
            break;
        case Qt::Key_Down:
            moveCaretRows(1);
            break;
        case Qt::Key_PageUp:
            moveCaretRows(-page);
            // The top moves along with the caret, which so keeps its place on the screen;
            // userMoved() clamps it at the ends.
            layout.move(top, -page);
            break;
        case Qt::Key_PageDown:
            moveCaretRows(page);
            layout.move(top, page);
            break;
        case Qt::Key_Left:
            if (caret.offset > 0)
                --caret.offset;
            else if (caret.segment > 0)
                caret = {caret.segment - 1, std::uint32_t(layout.segment(caret.segment - 1)->text.size())};
            break;
        case Qt::Key_Right:
            if (caret.offset < layout.segment(caret.segment)->text.size())
                ++caret.offset;
            else if (caret.segment + 1 < layout.segmentCount())
                caret = {caret.segment + 1, 0};
            break;
        case Qt::Key_Home:
            if (ctrl) {
                caret = {};
            } else {
                const RowPos r = layout.rowOf(caret);
                caret.offset = layout.segment(r.segment)->rowStart(r.row);
            }
            break;
        case Qt::Key_End:
            if (ctrl) {
                caret = layout.end();
            } else {
                const RowPos r = layout.rowOf(caret);
                const auto seg = layout.segment(r.segment);
                caret.offset = seg->rowEnd(r.row);
                // On a wrapped row the end offset belongs to the next row, so End stops one
                // character before it; on a segment's last row it goes right to the end.
                if (r.row + 1 < seg->rows() && caret.offset > seg->rowStart(r.row))
                    --caret.offset;
            }
            break;
        default:
            moved = false;
        }
    } else {
        moved = false;
    }
    if (moved) {
        if (extend) {
            // Shift extends the selection from where the caret was.
            if (sel.empty() || sel.activePos() != before)
                sel.start(before);
            sel.extendTo(caret);
            offerPrimarySelection();
        } else {
            // Leaves an empty selection at the caret, from which a later one can extend.
            sel.start(caret);
        }
        ensureCaretVisible();
        userMoved();
        return;
    }
    // Typed characters are handed to the key-press handler and dropped: the
    // view never takes text.
    const QString text = e->text();
    // Keys without printable text, such as Escape, go on to the base class.
    if (!text.isEmpty() && text.at(0).isPrint()) {
        for (QChar ch : text) {
            char16_t key = ch.unicode();
            if (keyPressHandler)
                keyPressHandler(key);
        }
        e->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// The text position under a viewport point. Rows are counted from the top: y 45 at 20 pixels a row
// is 2 rows down. A point above the viewport counts as on the first row.
TextPos TrafficView::hit(const QPoint& pos) const
{
    if (layout.empty())
        return {};
    RowPos r = layout.clamp(top);
    if (pos.y() > 0)
        layout.move(r, pos.y() / style.rowHeight);
    const auto seg = layout.segment(r.segment);
    const std::size_t o = layout.metrics().offsetAt(seg->rowText(r.row), pos.x() - style.margin);
    return {r.segment, seg->rowStart(r.row) + std::uint32_t(o)};
}

void TrafficView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || layout.empty()) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const TextPos at = hit(e->position().toPoint());
    if (e->modifiers() & Qt::ShiftModifier) {
        // Starts from the old caret, which is why the caret is set only after this.
        if (sel.empty())
            sel.start(caret);
        sel.extendTo(at);
    } else {
        sel.start(at);
    }
    caret = at;
    selecting = true;
    userMoved();
}

void TrafficView::mouseMoveEvent(QMouseEvent* e)
{
    if (!selecting || layout.empty())
        return;
    const QPoint pos = e->position().toPoint();
    // Dragging past the top or bottom edge scrolls a row at a time.
    if (pos.y() < 0)
        layout.move(top, -1);
    else if (pos.y() >= viewport()->height())
        layout.move(top, 1);
    // The height is clamped after scrolling, so a drag past an edge selects up to the row just
    // brought into sight.
    caret = hit(QPoint(pos.x(), std::clamp(pos.y(), 0, viewport()->height() - 1)));
    sel.extendTo(caret);
    userMoved();
}

void TrafficView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && selecting) {
        selecting = false;
        // Offered once at the end of the drag, not at each move. A plain click selects nothing and
        // so leaves the earlier offer in place.
        offerPrimarySelection();
    }
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void TrafficView::wheelEvent(QWheelEvent* e)
{
    if (layout.empty())
        return;
    // 120 units are one notch. Fractions are carried over for devices that send less: at 3 lines a
    // notch, two events of 30 units add up to -1.5 rows, of which -1 is moved and -0.5 kept. The
    // cast cuts towards zero, so both directions behave alike.
    wheelRows += -e->angleDelta().y() / 120.0 * QApplication::wheelScrollLines();
    const auto rows = std::int64_t(wheelRows);
    wheelRows -= double(rows);
    layout.move(top, rows);
    userMoved();
    e->accept();
}

void TrafficView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void TrafficView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// Selects whole lines, both ends included, without moving the caret or the top. `last` is clamped,
// but `first` has to be an existing line.
void TrafficView::selectLines(std::uint64_t first, std::uint64_t last)
{
    if (layout.empty())
        return;
    const LineSource* src = layout.source();
    last = std::min(last, lineCount() - 1);
    const std::uint64_t lastSeg = last + 1 < lineCount() ? src->firstSegmentOf(last + 1) - 1 : layout.segmentCount() - 1;
    sel.start({src->firstSegmentOf(first), 0});
    sel.extendTo({lastSeg, std::uint32_t(layout.segment(lastSeg)->text.size())});
    viewport()->update();
}

void TrafficView::selectAll()
{
    if (layout.empty())
        return;
    sel.start({});
    sel.extendTo(layout.end());
    caret = sel.end();
    offerPrimarySelection();
    viewport()->update();
}

QString TrafficView::selectedText() const
{
    if (sel.empty() || layout.empty())
        return {};
    std::string text;
    appendText(*layout.source(), sel.begin(), sel.end(), text);
    // Latin-1 turns each byte into one character, so no byte value is lost or joined with others.
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// The caller hands the result to the clipboard, which then owns and deletes it; the QPointers turn
// null at that point and are cleared out here. The lock yields null if the owner is already gone.
SelectionMimeData* TrafficView::makeOffer()
{
    std::erase_if(offers, [](const QPointer<SelectionMimeData>& d) { return d.isNull(); });
    auto* d = new SelectionMimeData(layout.source(), sel.begin(), sel.end(), sourceOwner.lock());
    offers.emplace_back(d);
    return d;
}

void TrafficView::copy()
{
    if (!sel.empty() && !layout.empty())
        QGuiApplication::clipboard()->setMimeData(makeOffer(), QClipboard::Clipboard);
}

void TrafficView::offerPrimarySelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!sel.empty() && !layout.empty() && clipboard->supportsSelection())
        clipboard->setMimeData(makeOffer(), QClipboard::Selection);
}

// Offers still unsettled under `limit` stay in the list, for a later call or for contentCleared()
// to drop.
void TrafficView::settleClipboard(std::size_t limit)
{
    for (const QPointer<SelectionMimeData>& d : offers)
        if (d)
            d->settle(limit);
    std::erase_if(offers, [](const QPointer<SelectionMimeData>& d) { return d.isNull() || d->settled(); });
}

} // namespace tarvel
