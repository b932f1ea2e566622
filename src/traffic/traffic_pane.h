#pragma once
// The traffic pane: the traffic record, the two views rendering it, and the
// view commands (switching views, Clear, the two receive options, saving the
// visible view). It works on the window's controls but knows nothing of the
// window itself.
#include "traffic_lines.h"
#include "traffic_log.h"
#include "traffic_record.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QToolButton;

namespace tarvel {

class FileDialogMemory;
class TrafficView;

class TrafficPane : public QObject {
    Q_OBJECT
public:
    struct Controls {
        TrafficView* rowView = nullptr;      // reRowData
        TrafficView* colView = nullptr;      // reColData
        QToolButton* rowButton = nullptr;    // spbRow: shows the row view
        QToolButton* colButton = nullptr;    // spbCol: shows the column view
        QAction* readUntilCR = nullptr;      // ReaduntilCR1
        QAction* suppressCRLF = nullptr;     // SuppressCRLF1
        FileDialogMemory* saveDialog = nullptr; // SaveDialog1, shared with other savers
    };
    using MessageSink = std::function<void(const QString&)>;

    // `showMessage` shows an error text to the user.
    TrafficPane(MonitorState& st, const Controls& controls, MessageSink showMessage, QObject* parent = nullptr);

    // AddALine: one transfer, taken at `taken`, into the record and so into
    // both views.
    void addALine(ByteTextView s, bool bIn, const TransferTime& taken);
    // Empties the record and both views and resets the five counters.
    void clearViews();
    // The view buttons' click: `sender` is the button clicked.
    void switchView(QObject* sender);
    // Toggle a receive option, keeping the check mark with the flag.
    void toggleReadUntilCR();
    void toggleSuppressCRLF();
    // Save, RTF / Save, Plain text: asks for a file name, then saves the visible view.
    void saveVisible(LogFormat format);
    // Saves the visible view to `path`; an empty string, or the error text.
    QString saveVisibleTo(const QString& path, LogFormat format) const;

    // Whether and how both views and their logs show the transfers' times.
    void setTimestamps(Timestamps t);
    Timestamps timestamps() const { return stamps; }

    bool columnViewShown() const;
    TrafficView* visibleView() const;

    // Called after each transfer taken in, and after the lines changed as a
    // whole (a clear, the other view shown, timestamps switched): the find
    // bar's hooks.
    std::function<void()> onTrafficAdded;
    std::function<void()> onContentChanged;
    // The record and the views' lines, until the next clear.
    const TrafficRecord& record() const { return lines->rec; }
    const LineSource& rowLines() const { return lines->rows; }
    const LineSource& columnLines() const { return lines->cols; }
    // Bytes held by the record; the views hold no lines of their own.
    std::uint64_t memoryBytes() const { return lines->rec.memoryBytes(); }

    // Copied text up to this size is made when the views are cleared; a
    // larger copy keeps the cleared record until the clipboard lets go of it.
    static constexpr std::size_t cSettleOnClear = 16u << 20;

private:
    struct Lines {
        TrafficRecord rec;
        RowLines rows{rec};
        ColumnLines cols{rec};
    };
    void attachViews();

    MonitorState& st;
    Controls c;
    Timestamps stamps = Timestamps::Off;
    MessageSink message;
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

} // namespace tarvel
