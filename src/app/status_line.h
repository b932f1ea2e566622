#pragma once
// The status bar's text. The first part is the fixed-width panel; what of a
// long text doesn't fit there flows on into a second part that takes the
// bar's free width, and what doesn't fit there either into a third part at
// the start of the row under the views, level with the bar. So a message is
// seen whole whenever the window has room for it at all; only what the
// window's size leaves unseen is cut, with an ellipsis.
// Every part carries the whole text as its tooltip.
//
// Indicators sit to the right of the panel, at the right end of that row:
// the bar itself lies in the left column, which at its design width is
// narrower than the panel, so nothing beside the panel could be seen there.
// The row is shown only while an indicator in it is, or the text reaches
// into it, so that with neither the window keeps its layout.
#include <QList>
#include <QObject>
#include <QLabel>
#include <QPointer>
#include <QString>

class QFont;
class QLabel;
class QStatusBar;
class QWidget;

namespace tarvel {

class StatusLine : public QObject {
    Q_OBJECT
public:
    // `panel` is a label already in `bar`; the second part is added after it.
    // `indicatorRow` holds the indicators (hidden while none is shown).
    StatusLine(QStatusBar* bar, QLabel* panel, QStatusBar* indicatorRow, QObject* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return full; }

    // Puts `indicator` at the right end of the indicator row, after any added
    // before. The indicator shows and hides itself; the row follows.
    void addIndicator(QWidget* indicator);

    // The second part ("StatusPanel1").
    QLabel* rest() const { return more; }

    // How many leading characters of `text` fit on one line `width` pixels
    // wide in `font`: the whole text when it fits, otherwise up to the last
    // break opportunity that fits (trailing blanks included), or as many
    // characters as fit when there is none.
    static int fittingLength(const QString& text, const QFont& font, int width);

    // The width a label leaves for its text (frame, margin and indent off).
    static int textWidth(const QLabel* label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Divides the text between the parts in the room they have now.
    void fit();
    // Shows the row while any of its indicators is shown or the text
    // reaches into it.
    void showRow();

    QStatusBar* bar;
    QStatusBar* row;
    QList<QWidget*> indicators;
    QLabel* panel;
    QLabel* more;
    // In the row, which may go before the rest when the window closes.
    QPointer<QLabel> third;
    QString full;
    bool textInRow = false;
};

} // namespace tarvel
