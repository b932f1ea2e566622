#pragma once
// The sending commands beyond a single line, and their widgets: the line
// ending shown beside the Send button, "Send repeatedly...", "Send all lines"
// and "Send file..." (the Send button's popup menu holds all three), the
// file's progress with its Cancel, and the macros F1 to F12 with their bar,
// keys and dialog. The timing is the SendEngine's; what goes out goes through
// the window's transformation and its WriteData (SendHooks).
//
// While a job runs the Send button reads "Stop" and ends it (for a file it
// drops what is still queued, as Cancel does). While a file goes out no other
// line is sent; during the other jobs single lines still go, between the
// job's lines.
#include "common/byte_text.h"
#include "sendline/macro_set.h"
#include "sendline/send_dialogs.h"
#include "sendline/send_engine.h"
#include "sendline/send_options.h"
#include "sendline/transform.h"

#include <QObject>
#include <array>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QWidget;

namespace tarvel {

class FileDialogMemory;
class FileSendIndicator;
class MacroBar;

struct SendHooks {
    // The window's transformation of a send line, its error shown nowhere.
    std::function<TransformResult(const std::u16string& line)> transform;
    // The window's WriteData: one outgoing transfer; false when the port took
    // none of it (the callee has said why).
    std::function<bool(const ByteText& bytes)> write;
    // True when the port can't take a line now (the callee says so).
    std::function<bool()> holdBack;
    // Bytes written that still wait to go out, -1 without a device; and
    // dropping them (see SendTarget).
    std::function<qint64()> queued;
    std::function<qint64()> discard;
    std::function<void(const QString& text)> setStatusText;
    std::function<void(const QString& text)> showMessage;
};

class SendCommands : public QObject {
    Q_OBJECT
public:
    // `memo` holds the lines; `sendButton` is the Send button, beside which
    // the line ending shows; dialogs and the macro keys belong to `window`.
    // The macros are read from `macroFile`.
    SendCommands(QPlainTextEdit* memo, QPushButton* sendButton, QWidget* window, SendHooks hooks,
                 QString macroFile = defaultMacroFile(), QObject* parent = nullptr);
    ~SendCommands() override;

    SendEngine& engine() { return *sender; }

    void setOptions(const SendOptions& options);
    const SendOptions& options() const { return opts; }

    // A line as it goes out: transformed (the message of an invalid escape
    // shown), then the line ending, which an invalid line does not get.
    ByteText lineBytes(const std::u16string& line);
    // Sends a single line (Send, Enter, a macro) through the engine.
    bool sendLine(const ByteText& bytes);
    // Whether a single line has to wait: while a file goes out, or while the
    // port can't take more. The status bar says why.
    bool holdBack();
    // The Send button while a job runs: ends the job and returns true.
    // Otherwise false: the button sends as usual.
    bool stopClick();

    // "Send repeatedly...": asks how, then starts.
    void sendRepeatedly();
    bool startRepeat(const RepeatDialog::Choice& choice);
    // "Send all lines".
    bool sendAllLines();
    // "Send file...": asks for the file, then starts.
    void sendFile();
    bool startFile(const QString& path);

    // F1 (0) to F12 (11): sends the macro, or for an empty one opens its dialog.
    void sendMacro(int index);
    void editMacro(int index);
    const MacroSet& macros() const { return macroSet; }
    void exportMacros();
    void importMacros();
    bool exportMacrosTo(const QString& fileName);
    bool importMacrosFrom(const QString& fileName);
    const QString& macroFileName() const { return macroFile; }

    // The port opened or closed (Send enabled or not). A job ends when it closes.
    void portOpenChanged(bool open);

    // The Send button's popup menu and its items.
    QMenu* sendMenu = nullptr;
    QAction* sendRepeatedlyAction = nullptr;
    QAction* sendAllLinesAction = nullptr;
    QAction* sendFileAction = nullptr;
    // Beside the Send button, shown while lines get an ending.
    QLabel* lineEndingLabel = nullptr;
    // For the window to place: under the Send strip, and in the status bar.
    MacroBar* macroBar = nullptr;
    FileSendIndicator* fileIndicator = nullptr;
    std::array<QShortcut*, cMacroCount> macroKeys{};
    FileDialogMemory* sendFileDialog = nullptr;
    FileDialogMemory* macroExportDialog = nullptr;
    FileDialogMemory* macroImportDialog = nullptr;

private:
    // The memo's lines, as Send counts them.
    std::vector<std::u16string> memoLines() const;
    // Each line's bytes; false when one holds an invalid escape: the caret is
    // then put on that line (the first of them is at block `firstBlock`) and
    // its message shown.
    bool prepare(const std::vector<std::u16string>& texts, int firstBlock, std::vector<ByteText>& bytes);
    QString checkText(const QString& line) const;
    void saveMacros();
    void updateActions();
    void showLineEnding();
    void onStarted(SendEngine::Job job);
    void onFinished(const SendEngine::Result& result);
    void showLater(const QString& text);

    QPlainTextEdit* memo;
    QPushButton* sendButton;
    QWidget* window;
    SendHooks hooks;
    SendEngine* sender = nullptr;
    SendOptions opts;
    bool portOpen = false;
    RepeatDialog::Choice lastRepeat;
    MacroSet macroSet;
    QString macroFile;
    QString sendingName; // the file being sent, as the user named it
};

} // namespace tarvel
