/*
 * Coordinates everything the window can send beyond a single typed line: repeated lines, all
 * lines, files and macros. Menu actions, macro buttons and function keys lead to methods that turn
 * text into bytes and hand them to one shared send engine, which runs one job at a time as far as
 * the checks here are concerned. The engine's started and finished signals drive the button's
 * caption, the actions and the file indicator. Messages, status texts and the text transformation
 * come in as hooks from the owner. The macros live in memory and are written to their file after
 * each change.
 */
#include "send_commands.h"

#include "common/file_dialog_memory.h"
#include "sendline/file_send_indicator.h"
#include "sendline/macro_bar.h"
#include "sendline/send_actions.h"

#include <QAction>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>

namespace tarvel {

namespace {

QAction* action(QObject* parent, const char* name, const QString& text)
{
    auto* a = new QAction(text, parent);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QString seconds(qint64 ms)
{
    // 1234 ms reads "1.2 s".
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

SendCommands::SendCommands(QPlainTextEdit* m, QPushButton* button, QWidget* w, SendHooks h, QString file,
                           QObject* parent)
    : QObject(parent), memo(m), sendButton(button), window(w), hooks(std::move(h)), macroFile(std::move(file))
{
    // The hooks are read from the member, since the constructor's parameter has been moved from by
    // now.
    SendTarget target;
    target.write = hooks.write;
    target.queued = hooks.queued;
    target.discard = hooks.discard;
    sender = new SendEngine(std::move(target), this);
    sender->setObjectName(QStringLiteral("sendEngine"));
    // Connected before any job can start, because the button's caption and the actions change only
    // through these two handlers and updateActions.
    connect(sender, &SendEngine::started, this, &SendCommands::onStarted);
    connect(sender, &SendEngine::finished, this, &SendCommands::onFinished);

    sendRepeatedlyAction = action(this, "sendRepeatedlyAction", QStringLiteral("Send repeatedly..."));
    sendAllLinesAction = action(this, "sendAllLinesAction", QStringLiteral("Send all lines"));
    sendFileAction = action(this, "sendFileAction", QStringLiteral("Send file..."));
    connect(sendRepeatedlyAction, &QAction::triggered, this, [this] { sendRepeatedly(); });
    connect(sendAllLinesAction, &QAction::triggered, this, [this] { sendAllLines(); });
    connect(sendFileAction, &QAction::triggered, this, [this] { sendFile(); });
    sendMenu = new QMenu(window);
    sendMenu->setObjectName(QStringLiteral("sendMenu"));
    sendMenu->addAction(sendRepeatedlyAction);
    sendMenu->addAction(sendAllLinesAction);
    sendMenu->addAction(sendFileAction);
    sendButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sendButton, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { sendMenu->popup(sendButton->mapToGlobal(at)); });

    lineEndingLabel = new QLabel(sendButton->parentWidget());
    lineEndingLabel->setObjectName(QStringLiteral("lineEndingLabel"));
    // The label shares the button's parent, so both use the same coordinates. Qt's right() is x +
    // width - 1: a button at x 10 with width 75 puts the label at 84 + 8 = 92. The place is taken
    // once, so the button needs its geometry before this constructor runs.
    lineEndingLabel->setGeometry(sendButton->geometry().right() + 8, sendButton->y(), 140, sendButton->height());
    lineEndingLabel->hide();

    // The bar and the indicator belong to the window, which places them.
    macroBar = new MacroBar(window);
    macroBar->hide();
    connect(macroBar, &MacroBar::clicked, this, &SendCommands::sendMacro);
    connect(macroBar, &MacroBar::editRequested, this, &SendCommands::editMacro);
    connect(macroBar->exportAction, &QAction::triggered, this, [this] { exportMacros(); });
    connect(macroBar->importAction, &QAction::triggered, this, [this] { importMacros(); });
    for (int i = 0; i < cMacroCount; ++i) {
        // Qt numbers the function keys consecutively, so index 2 gives F3. The shortcuts belong to
        // the window and work wherever the focus is inside it.
        auto* key = new QShortcut(QKeySequence(Qt::Key(Qt::Key_F1 + i)), window, nullptr, nullptr, Qt::WindowShortcut);
        key->setObjectName(QStringLiteral("macroKey") + macroKeyName(i));
        // Off until setOptions shows the macro bar.
        key->setEnabled(false);
        connect(key, &QShortcut::activated, this, [this, i] { sendMacro(i); });
        macroKeys[std::size_t(i)] = key;
    }
    // No error text is asked for: a file that is missing or can't be read leaves twelve empty
    // macros without a message.
    if (const std::optional<MacroSet> stored = readMacros(macroFile))
        macroSet = *stored;
    macroBar->setMacros(macroSet);

    fileIndicator = new FileSendIndicator(window);
    connect(fileIndicator, &FileSendIndicator::cancelClicked, sender, &SendEngine::cancel);
    // Progress goes straight to the indicator, which stays hidden until onStarted shows it for a
    // file.
    connect(sender, &SendEngine::progress, fileIndicator, &FileSendIndicator::setProgress);

    sendFileDialog = new FileDialogMemory(FileDialogMemory::Kind::Open, QStringLiteral("sendFileDialog"), this);
    sendFileDialog->setNameFilter(QStringLiteral("All files (*)"));
    const QString macroFilter = QStringLiteral("Macro files (*.ini)");
    macroExportDialog = new FileDialogMemory(FileDialogMemory::Kind::Save, QStringLiteral("macroExportDialog"), this);
    macroExportDialog->setNameFilter(macroFilter);
    macroExportDialog->setDefaultSuffix(QStringLiteral("ini"));
    macroImportDialog = new FileDialogMemory(FileDialogMemory::Kind::Open, QStringLiteral("macroImportDialog"), this);
    macroImportDialog->setNameFilter(macroFilter);

    // The port counts as closed until portOpenChanged says otherwise, so the three actions start
    // out disabled.
    updateActions();
}

SendCommands::~SendCommands() = default;

void SendCommands::setOptions(const SendOptions& o)
{
    // Stored first, because showLineEnding and every later line read the ending from here.
    opts = o;
    sender->setPacing(o.pacing);
    showLineEnding();
    macroBar->setVisible(o.macroBarShown);
    // The keys follow the bar: while it is hidden, F1 to F12 trigger no macro.
    for (QShortcut* key : macroKeys)
        key->setEnabled(o.macroBarShown);
}

void SendCommands::showLineEnding()
{
    if (opts.lineEnding == LineEnding::None) {
        lineEndingLabel->hide();
        return;
    }
    const QString name = QString::fromLatin1(lineEndingName(opts.lineEnding));
    lineEndingLabel->setText(QStringLiteral("Line end: ") + name);
    lineEndingLabel->setToolTip(QStringLiteral("Every line sent gets ") + name
                                + QStringLiteral(" at its end (Preferences)"));
    lineEndingLabel->show();
}

ByteText SendCommands::lineBytes(const std::u16string& line)
{
    // A line with an invalid escape sends nothing, not even the ending, and
    // shows the transformation's message; a valid one that gives no bytes
    // (an empty line, an escape of nothing) still gets its ending.
    TransformResult r = hooks.transform(line);
    // The empty result stands for "nothing to send". The ending must not be added to it, or an
    // invalid line would still put a CR or LF on the wire.
    if (!r.ok()) {
        hooks.showMessage(QString::fromLatin1(transformErrorText(r.error)));
        return {};
    }
    return withLineEnding(std::move(r.bytes), opts.lineEnding);
}

bool SendCommands::sendLine(const ByteText& bytes)
{
    // The bytes go out as given; the line ending must already be on them, as lineBytes leaves
    // them.
    return sender->sendLine(bytes);
}

bool SendCommands::holdBack()
{
    // Only a file job holds lines back here; during a repeat or a send of all lines the decision
    // is left to the owner's hook. Without such a hook the line may go.
    if (sender->job() == SendEngine::Job::File) {
        hooks.setStatusText(QStringLiteral("Not sent: a file is going out; Cancel it first"));
        return true;
    }
    return hooks.holdBack && hooks.holdBack();
}

bool SendCommands::stopClick()
{
    // False tells the caller that the click was not used up, so that it can send a line as usual.
    if (!sender->busy())
        return false;
    // A file is cancelled, the same call its Cancel button makes; the line jobs are stopped.
    if (sender->job() == SendEngine::Job::File)
        sender->cancel();
    else
        sender->stop();
    return true;
}

std::vector<std::u16string> SendCommands::memoLines() const
{
    const QTextDocument& doc = *memo->document();
    const int n = SendActions::lineCount(doc);
    std::vector<std::u16string> lines;
    lines.reserve(std::size_t(n));
    // Bounded by the line count and not by the blocks, so the empty block after a final line break
    // is left out. "a\nb\n" gives "a" and "b".
    for (QTextBlock b = doc.begin(); b.isValid() && b.blockNumber() < n; b = b.next())
        lines.push_back(fromQString(b.text()));
    return lines;
}

bool SendCommands::prepare(const std::vector<std::u16string>& texts, int firstBlock, std::vector<ByteText>& bytes)
{
    bytes.clear();
    bytes.reserve(texts.size());
    // All lines are transformed before the first one is sent, so an invalid line late in the memo
    // can't leave half of them on the wire.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        TransformResult r = hooks.transform(texts[i]);
        if (r.ok()) {
            bytes.push_back(withLineEnding(std::move(r.bytes), opts.lineEnding));
            continue;
        }
        // Nothing starts; the line is shown with the transformation's message.
        bytes.clear();
        // Maps the index back to the memo: with firstBlock 0 the third text sits in block 2. This
        // holds because the texts come from consecutive blocks starting at firstBlock.
        QTextCursor caret(memo->document()->findBlockByNumber(firstBlock + int(i)));
        memo->setTextCursor(caret);
        hooks.showMessage(QString::fromLatin1(transformErrorText(r.error)));
        return false;
    }
    return true;
}

void SendCommands::sendRepeatedly()
{
    if (!portOpen || sender->busy())
        return;
    RepeatDialog dialog(lastRepeat, window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Kept only when the dialog is accepted, and offered again as the starting choice next time.
    lastRepeat = dialog.choice();
    startRepeat(lastRepeat);
}

bool SendCommands::startRepeat(const RepeatDialog::Choice& choice)
{
    // Asked again, since a job may have started while the dialog was open.
    if (sender->busy())
        return false;
    std::vector<std::u16string> texts;
    int first = 0;
    if (choice.everyLine) {
        texts = memoLines();
    } else {
        // The caret's line; below the last line (just after Enter sent it),
        // the last line.
        const QTextDocument& doc = *memo->document();
        const int lines = SendActions::lineCount(doc);
        const int at = std::min(doc.findBlock(memo->textCursor().selectionEnd()).blockNumber(), lines - 1);
        if (at >= 0) {
            texts.push_back(fromQString(doc.findBlockByNumber(at).text()));
            // prepare needs the block number to put the caret on this line if it turns out
            // invalid.
            first = at;
        }
    }
    if (texts.empty()) {
        hooks.setStatusText(QStringLiteral("Nothing to repeat: the memo has no lines"));
        return false;
    }
    std::vector<ByteText> bytes;
    if (!prepare(texts, first, bytes))
        return false;
    return sender->startRepeat(std::move(bytes), choice.periodMs);
}

bool SendCommands::sendAllLines()
{
    if (!portOpen || sender->busy())
        return false;
    const std::vector<std::u16string> texts = memoLines();
    if (texts.empty()) {
        hooks.setStatusText(QStringLiteral("Nothing sent: the memo has no lines"));
        return false;
    }
    std::vector<ByteText> bytes;
    if (!prepare(texts, 0, bytes))
        return false;
    return sender->startSendAll(std::move(bytes));
}

void SendCommands::sendFile()
{
    if (!portOpen || sender->busy())
        return;
    const QString path = sendFileDialog->exec(window);
    if (!path.isEmpty())
        startFile(path);
}

bool SendCommands::startFile(const QString& path)
{
    // The dialog in sendFile may have been open for a while, so port and engine are checked again
    // here.
    if (!portOpen || sender->busy())
        return false;
    // Set before the engine starts, because onStarted reads the name and may run inside that call.
    sendingName = QFileInfo(path).fileName();
    QString why;
    if (!sender->startFile(path, &why)) {
        hooks.showMessage(QDir::toNativeSeparators(path) + QStringLiteral(" can't be sent: ") + why);
        return false;
    }
    return true;
}

void SendCommands::onStarted(SendEngine::Job job)
{
    sendButton->setText(QStringLiteral("Stop"));
    // Takes the send actions away while the job runs.
    updateActions();
    if (job == SendEngine::Job::File)
        fileIndicator->start(sendingName, sender->fileSize());
}

void SendCommands::onFinished(const SendEngine::Result& r)
{
    sendButton->setText(QStringLiteral("Send"));
    updateActions();
    // The other jobs end without a status text; the button and the actions are all that changes
    // back.
    if (r.job != SendEngine::Job::File)
        return;
    fileIndicator->finish();
    const QString ofTotal = QString::number(r.bytesOut) + QStringLiteral(" of ") + QString::number(r.total)
        + QStringLiteral(" bytes went out");
    switch (r.end) {
    case SendEngine::End::Done:
        hooks.setStatusText(QStringLiteral("Sent ") + sendingName + QStringLiteral(": ") + QString::number(r.total)
                            + QStringLiteral(" bytes in ") + seconds(r.elapsedMs));
        break;
    // For a file both ends read as cancelled. With 300 of 1000 bytes out and 50 dropped the text
    // closes with "300 of 1000 bytes went out; 50 queued bytes dropped".
    case SendEngine::End::Stopped:
    case SendEngine::End::Cancelled: {
        QString text = QStringLiteral("Sending ") + sendingName + QStringLiteral(" cancelled: ") + ofTotal;
        if (r.dropped > 0)
            text += QStringLiteral("; ") + QString::number(r.dropped) + QStringLiteral(" queued bytes dropped");
        hooks.setStatusText(text);
        break;
    }
    case SendEngine::End::PortClosed:
        // Not from inside the connection's own handling of the close.
        showLater(QStringLiteral("Sending ") + sendingName + QStringLiteral(" stopped when the port closed: ")
                  + ofTotal + QLatin1Char('.'));
        break;
    case SendEngine::End::ReadFailed:
        showLater(sendingName + QStringLiteral(" could not be read on (") + r.error + QStringLiteral("): ") + ofTotal
                  + QLatin1Char('.'));
        break;
    case SendEngine::End::WriteRefused:
        break; // the connection has said why
    }
}

void SendCommands::showLater(const QString& text)
{
    // A delay of 0 runs the message from the event loop, after the current signal handlers have
    // returned. The text is captured by value because the caller's string is gone by then, and
    // with this object as context nothing is called once it has been destroyed.
    QTimer::singleShot(0, this, [this, text] { hooks.showMessage(text); });
}

void SendCommands::portOpenChanged(bool open)
{
    // Updated before the engine hears of the close, so that onFinished, if it runs inside that
    // call, already finds the port closed and leaves the actions disabled.
    portOpen = open;
    if (!open && sender->busy())
        sender->portClosed();
    updateActions();
}

void SendCommands::updateActions()
{
    const bool free = portOpen && !sender->busy();
    for (QAction* a : {sendRepeatedlyAction, sendAllLinesAction, sendFileAction})
        a->setEnabled(free);
}

// ---- macros ----

QString SendCommands::checkText(const QString& line) const
{
    // Transforms the line just for its error and drops the bytes. Nothing is shown here; the macro
    // dialog and the import use the text in their own way, and the import takes an empty text as
    // valid.
    return QString::fromLatin1(transformErrorText(hooks.transform(fromQString(line)).error));
}

void SendCommands::sendMacro(int index)
{
    if (index < 0 || index >= cMacroCount)
        return;
    const Macro& m = macroSet[std::size_t(index)];
    // Empty means neither name nor line. A macro with a name but no line is sent, and consists of
    // the line ending alone.
    if (m.isEmpty()) {
        editMacro(index);
        return;
    }
    // Comes before lineBytes, so that a held-back macro doesn't also raise a message about its
    // escapes.
    if (holdBack())
        return;
    sendLine(lineBytes(fromQString(m.line)));
}

void SendCommands::editMacro(int index)
{
    if (index < 0 || index >= cMacroCount)
        return;
    MacroDialog dialog(index, macroSet[std::size_t(index)], [this](const QString& line) { return checkText(line); },
                       window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The set in memory changes before the save, so the edited macro works even if the file can't
    // be written.
    macroSet[std::size_t(index)] = dialog.macro();
    macroBar->setMacros(macroSet);
    saveMacros();
}

void SendCommands::saveMacros()
{
    if (writeMacros(macroFile, macroSet) != 0)
        hooks.showMessage(QStringLiteral("The macros can't be saved to ") + QDir::toNativeSeparators(macroFile)
                          + QStringLiteral("; they hold until Tarvel ends."));
}

void SendCommands::exportMacros()
{
    const QString path = macroExportDialog->exec(window);
    // An empty path means no file was chosen, and nothing is written.
    if (!path.isEmpty())
        exportMacrosTo(path);
}

void SendCommands::importMacros()
{
    const QString path = macroImportDialog->exec(window);
    if (!path.isEmpty())
        importMacrosFrom(path);
}

bool SendCommands::exportMacrosTo(const QString& fileName)
{
    if (writeMacros(fileName, macroSet) != 0) {
        hooks.showMessage(QStringLiteral("The macros can't be exported to ") + QDir::toNativeSeparators(fileName));
        return false;
    }
    return true;
}

bool SendCommands::importMacrosFrom(const QString& fileName)
{
    const QString shown = QDir::toNativeSeparators(fileName);
    QString why;
    const std::optional<MacroSet> read = readMacros(fileName, &why);
    if (!read) {
        hooks.showMessage(shown + QStringLiteral(" can't be imported: ") + why);
        return false;
    }
    // Every line is checked before the current macros are touched, so an import replaces all
    // twelve or none. The message names the first key whose line is invalid.
    for (int i = 0; i < cMacroCount; ++i) {
        const QString problem = checkText((*read)[std::size_t(i)].line);
        if (!problem.isEmpty()) {
            hooks.showMessage(shown + QStringLiteral(" can't be imported: the line of ") + macroKeyName(i)
                              + QStringLiteral(" is not valid (") + problem + QStringLiteral(")"));
            return false;
        }
    }
    // Keys that the imported file doesn't mention come in as empty macros and so clear the present
    // ones.
    macroSet = *read;
    macroBar->setMacros(macroSet);
    // The result stays true even if this save fails, since the imported macros are in use by then;
    // saveMacros tells the user itself.
    saveMacros();
    return true;
}

} // namespace tarvel
