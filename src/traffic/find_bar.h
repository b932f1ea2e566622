#pragma once
// The find bar at the top of the traffic area: a search of the traffic
// record as text in the visible view's lines or as bytes in send-line escape
// syntax, run in slices on the event loop so that typing never waits.
//
// - open() shows it with the focus in its field; Esc closes it and gives the
//   focus back to where it was.
// - Typing searches from the top of the visible view on; Enter and F3 go to
//   the next match, Shift+Enter and Shift+F3 to the previous, going on at the
//   other end with a note when they pass one. The match is selected in the
//   view and scrolled into sight; the view stops following its newest line
//   until the user brings it back to the end.
// - "match k of n" shows once every match up to the end is counted; the count
//   goes on as traffic comes.
// - A bytes pattern that can't be read shows why in the bar.
#include "traffic_search.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tarvel {

class TrafficPane;
class TrafficView;

class FindBar : public QFrame {
    Q_OBJECT
public:
    // Turns a typed bytes pattern into its bytes, as sending does; on a
    // pattern that can't be read, nothing, with `error` saying why.
    using Transform = std::function<std::optional<std::string>(const QString& typed, QString& error)>;

    FindBar(TrafficPane& pane, Transform transform, QWidget* parent = nullptr);

    // Shows the bar, its field focused and its text selected.
    void open();
    // Hides it, stops searching and gives the focus back.
    void close();
    void findNext();
    void findPrevious();

    // What the pane tells it: more traffic came; the record or the lines it
    // searches changed (a clear, the other view shown, timestamps switched).
    void trafficAdded();
    void contentChanged();

    // Whether a search or a count is still running.
    bool busy() const { return work.isActive(); }
    QString statusText() const;
    const TrafficFinder& finder() const { return find; }

    // Work per slice of the event loop, in milliseconds.
    static constexpr int cSliceMs = 8;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads the query from the controls and searches from the view's top.
    void restart();
    void step();
    void showMatch();
    void updateStatus();
    TrafficFinder::Found viewTop() const;
    TrafficView* view() const;

    TrafficPane& pane;
    Transform toBytes;
    TrafficFinder find;
    QTimer work;
    QPointer<QWidget> focusBefore;
    QString problem;      // why the query can't be searched
    bool searched = false; // a search has ended since the query was set
    bool matchShown = false;

    QLineEdit* field = nullptr;
    QComboBox* mode = nullptr;
    QCheckBox* matchCase = nullptr;
    QToolButton* previousButton = nullptr;
    QToolButton* nextButton = nullptr;
    QLabel* status = nullptr;
    QToolButton* closeButton = nullptr;
};

} // namespace tarvel
