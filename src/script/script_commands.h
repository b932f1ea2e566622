#pragma once
// The input memo's file commands: load a TX file, save the memo as one, clear
// it. The memo's file encoding (that of the last file loaded) lives here.
#include "common/monitor_state.h"
#include "script/tx_codec.h"

#include <QObject>
#include <QString>
#include <functional>

class QFileDialog;
class QPlainTextEdit;

namespace tarvel {

class ScriptCommands : public QObject {
    Q_OBJECT
public:
    using MessageSink = std::function<void(const QString&)>;

    // `showMessage` gets every message for the user (load and save failures,
    // a load cut at a NUL).
    ScriptCommands(MonitorState& state, QPlainTextEdit* memo, MessageSink showMessage,
                   QObject* parent = nullptr);

    // The open dialog's own settings, given once: TX files in any letter case.
    static void setUpOpenDialog(QFileDialog* dialog);
    // The save dialog's settings, given before each showing; the file name
    // offered is `fileName`, or none when it is empty.
    static void prepareSaveDialog(QFileDialog* dialog, const QString& fileName);

    // Shows `dialog`; when a file is chosen, remembers it in fScript and loads it.
    void loadTxFileClick(QFileDialog* dialog);
    // Puts the TX file's text into the memo and gives the memo the focus if it
    // is visible. A file that can't be read or decoded leaves the memo and its
    // file encoding as they were. Returns whether the memo was loaded.
    bool loadAFile(const QString& fileName);
    // Shows `dialog` offering fScript; when a name is chosen, saves the memo.
    void saveTxFileClick(QFileDialog* dialog);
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

private:
    MonitorState& st;
    QPlainTextEdit* memo;
    MessageSink showMessage;
    TxEncoding encoding = TxEncoding::Latin1;
};

} // namespace tarvel
