#pragma once
// A traffic view: shows the lines of a LineSource (the row or the column view
// of the traffic record), painting only the rows in sight.
//
// - New lines are taken in at most once per screen frame: linesAppended() only
//   notes that there are more, however often it is called.
// - The view follows its newest line, with the caret on the last line, until
//   the user moves it away from the end; back at the end it follows again.
// - Long lines wrap at the view's width; tab stops are every half inch.
// - It never takes text: typed characters go to keyPressHandler and are
//   dropped. Navigation keys and the wheel work as usual; text is selected
//   with the mouse, with Shift and the navigation keys, and with Ctrl+A, and
//   copied with Ctrl+C. A selection is also offered as the primary selection
//   where the platform has one. Copied text is made only when it is pasted.
#include "traffic_painter.h"
#include "view_models.h"
#include "wrap_layout.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QTimer>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarvel {

class SelectionMimeData;

class TrafficView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TrafficView(QWidget* parent = nullptr);
    ~TrafficView() override;

    // The lines to show; not owned. `owner`, where given, owns the source:
    // text copied from the view keeps it alive until the clipboard lets go of
    // it. Without an owner the source must outlive the view or be replaced,
    // and copied text that was not pasted yet is lost with it.
    void setSource(const LineSource* source, std::weak_ptr<const void> owner = {});
    const LineSource* source() const { return layout.source(); }
    // Gives the text colours of the four kinds of line, indexed by LineColour;
    // asked at each paint.
    using ColourSource = std::function<std::array<QColor, 4>()>;
    void setColourSource(ColourSource source);

    // More lines were added to the source; the view takes them in at its next frame.
    void linesAppended();
    // Whether lines added since the last frame wait for the next one.
    bool framePending() const { return pending; }
    // The source was emptied.
    void contentCleared();
    // The source renders its lines differently now (timestamps shown or not):
    // the view lays out again where it stands. The selection is dropped.
    // Copied text not pasted yet is to be settled before the source changes.
    void linesRestyled();

    // Called with each character typed into the view, before the view drops it.
    std::function<void(char16_t& key)> keyPressHandler;

    std::uint64_t lineCount() const;
    bool isFollowing() const { return follow.following(); }
    // Whether the last row is in sight.
    bool showsEnd() const;
    // The line at the top row, and the line of the caret.
    std::uint64_t topLine() const;
    std::uint64_t caretLine() const;
    // Puts `line` at the top (or as near as the end allows) with the caret on it.
    void scrollToLine(std::uint64_t line);
    // Selects [from, to) (or puts the caret at `from` when they are the
    // same), scrolls it into sight and stops following, as a search shows
    // its match.
    void showMatch(TextPos from, TextPos to);
    // Rows that fit in the view.
    int visibleRows() const;

    // The selection, and its text: the lines of it with a line feed between them.
    const TextSelection& selection() const { return sel; }
    void selectLines(std::uint64_t first, std::uint64_t last);
    void selectAll();
    QString selectedText() const;
    // Puts the selection on the clipboard (its text is made when pasted).
    void copy();
    // Copied text of at most `limit` bytes is made now, so that it no longer
    // needs the source; larger copies keep the source's owner alive.
    void settleClipboard(std::size_t limit);

    // Frames painted so far, and the frame interval in milliseconds.
    int framesPainted() const { return paints; }
    int frameInterval() const;
    // Times drawn from kept pixels so far.
    std::uint64_t stampsCopied() const { return stamps.copies(); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void frame();
    void updateMetrics();
    void syncScrollBar();
    RowPos endTop() const;
    // After a move by the user: clamp, note whether the view follows, repaint.
    void userMoved();
    void moveCaretRows(std::int64_t rows);
    void ensureCaretVisible();
    // The row and caret position under a point of the viewport.
    TextPos hit(const QPoint& pos) const;
    // Clipboard data of the selection, and the selection as the primary selection.
    SelectionMimeData* makeOffer();
    void offerPrimarySelection();

    WrapLayout layout;
    std::weak_ptr<const void> sourceOwner;
    std::vector<QPointer<SelectionMimeData>> offers; // what the clipboard holds of ours
    FollowPolicy follow;
    TextSelection sel;
    PaintStyle style;
    StampCache stamps;
    ColourSource colourSource;
    RowPos top;
    TextPos caret;
    QTimer frameTimer;
    bool pending = false;
    bool selecting = false;
    bool settingScrollBar = false;
    std::uint64_t scrollScale = 1; // segments per scroll bar step
    double wheelRows = 0;          // part of a row left over from the wheel
    int paints = 0;
};

} // namespace tarvel
