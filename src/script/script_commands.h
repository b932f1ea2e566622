#pragma once
// The input memo's file commands: load a TX file, save the memo as one, clear
// it. The memo's file encoding (that of the last file loaded) lives here.
#include "common/monitor_state.h"
#include "script/tx_codec.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QTextDocument;

namespace tarvel {

class FileDialogMemory;

class ScriptCommands : public QObject {
    Q_OBJECT
public:
    using MessageSink = std::function<void(const QString&)>;

    // `showMessage` gets every message for the user (load and save failures,
    // a load cut at a NUL).
    ScriptCommands(MonitorState& state, QPlainTextEdit* memo, MessageSink showMessage,
                   QObject* parent = nullptr);
    ~ScriptCommands() override;

    // The open dialog's settings, given once: TX files in any letter case.
    static void setUpOpenDialog(FileDialogMemory& dialog);
    // The save dialog's settings, given before each showing; the file name
    // offered is `fileName`, or none when it is empty.
    static void prepareSaveDialog(FileDialogMemory& dialog, const QString& fileName);

    // Shows the open dialog; when a file is chosen, remembers it in fScript
    // and loads it. Cancelling a load in steps also gives fScript back.
    void loadTxFileClick(FileDialogMemory& dialog);
    // Empties the memo, puts the TX file's text into it and gives the memo the
    // focus if it is visible. A file that can't be read or decoded, or is not
    // a regular file, leaves the memo and its file encoding as they were and
    // is reported. A file larger than cStepLoadBytes is read in another thread
    // and put into the memo in steps, with a progress dialog over the window;
    // its Cancel leaves the memo as it was. Returns false when the load failed
    // at once; loadFinished tells when the memo holds the file.
    bool loadAFile(const QString& fileName);
    // Whether a load in steps is under way.
    bool loading() const { return job != nullptr; }
    // Shows the save dialog offering fScript; when a name is chosen, saves the
    // memo.
    void saveTxFileClick(FileDialogMemory& dialog);
    // Writes the memo's text to `fileName` in the memo's file encoding.
    bool saveFile(const QString& fileName);
    // Empties the memo; fScript and the file encoding stay.
    void clear();

    TxEncoding fileEncoding() const { return encoding; }

    // The memo's text with '\n' between its lines, code for code as held
    // (no substitution of no-break spaces or other characters).
    static QString memoText(const QPlainTextEdit* memo);
    // Replaces the memo's text in one edit, without an undo record, and puts
    // the caret at the start.
    static void setMemoText(QPlainTextEdit* memo, const QString& text);

    // Files up to this size load at once; larger ones in steps.
    static constexpr qint64 cStepLoadBytes = qint64(1) << 20;
    // A line longer than this, loaded or typed, makes the memo wrap anywhere,
    // not only at blanks, until the next load or Clear without one: wrapping
    // a long line without blanks at word boundaries takes time that grows as
    // the square of its length.
    static constexpr qsizetype cLongLine = 10000;

signals:
    // A load ended: the memo holds the file (true), or the load failed or was
    // cancelled (false). Also emitted by a load that ends at once.
    void loadFinished(bool loaded);

private:
    struct StepLoad;
    enum class StepEnd { Loaded, Failed, Cancelled };

    // Gives the memo's text the wrapping that its longest line allows.
    void fitWrapping(qsizetype longestLine);
    void watchDocument(QTextDocument* doc);
    void memoChanged(int from, int charsAdded);
    void finishLoad(const QString& fileName, const TxDecoded& decoded);
    void startStepLoad(const QString& fileName, qint64 size);
    void pollStepLoad();
    void fillStep();
    void endStepLoad(StepEnd end);

    MonitorState& st;
    QPointer<QPlainTextEdit> memo;
    MessageSink showMessage;
    TxEncoding encoding = TxEncoding::Latin1;
    bool wrapAnywhere = false;
    bool settingText = false;
    // What fScript held before the open dialog's choice, while its load runs.
    std::optional<QString> fScriptBefore;
    std::unique_ptr<StepLoad> job;
    QThreadPool readers;
};

} // namespace tarvel
