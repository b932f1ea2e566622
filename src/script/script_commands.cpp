#include "script/script_commands.h"

#include "common/file_dialog_memory.h"
#include "script/tx_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace tarvel {

namespace {

// A step of a load puts whole lines into the memo, at least this many
// characters of them, for up to cStepMs.
constexpr qsizetype cPiece = 64 * 1024;
constexpr qint64 cStepMs = 16;
// The progress bar: reading takes its first 30 %, filling the memo the rest.
constexpr int cProgressMax = 1000;
constexpr int cReadShare = 300;

} // namespace

// A load in steps: a reader thread reads and decodes the file; then the memo
// gets a new document, filled a few lines per turn of the event loop. The old
// document is kept aside until the end, so that Cancel can give it back.
struct ScriptCommands::StepLoad {
    struct Shared {
        TxReadProgress progress;
        std::atomic<bool> done{false};
        TxLoad load;          // written by the reader before done
        qsizetype longest = 0;
    };

    QString fileName;
    qint64 size = 0;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    QPointer<QProgressDialog> dialog;
    QPointer<QProgressBar> bar;
    QTimer poll;  // while the reader works
    QTimer steps; // while the memo is filled
    QString text;
    qsizetype at = 0;
    TxEncoding encoding = TxEncoding::Latin1;
    qsizetype nulLine = 0;
    bool wrapBefore = false;
    QPointer<QTextDocument> oldDoc;
    QPointer<QTextDocument> newDoc;
    QTextCursor cursor;
};

ScriptCommands::ScriptCommands(MonitorState& state, QPlainTextEdit* memo_, MessageSink showMessage_,
                               QObject* parent)
    : QObject(parent), st(state), memo(memo_), showMessage(std::move(showMessage_))
{
    readers.setMaxThreadCount(1);
    wrapAnywhere = memo->wordWrapMode() == QTextOption::WrapAnywhere;
    watchDocument(memo->document());
}

ScriptCommands::~ScriptCommands()
{
    if (job) {
        job->shared->progress.cancel.store(true);
        delete job->dialog;
    }
    readers.waitForDone();
}

void ScriptCommands::setUpOpenDialog(FileDialogMemory& dialog)
{
    dialog.setDefaultSuffix(QStringLiteral("TXT"));
    dialog.setNameFilter(QStringLiteral("Textfiles (*.txt)"));
}

void ScriptCommands::prepareSaveDialog(FileDialogMemory& dialog, const QString& fileName)
{
    dialog.setDefaultSuffix(QStringLiteral("TXT"));
    dialog.setNameFilter(QStringLiteral("Text files (*.TXT)"));
    dialog.setFileName(fileName);
}

void ScriptCommands::loadTxFileClick(FileDialogMemory& dialog)
{
    const QString fileName = dialog.exec(memo->window());
    if (fileName.isEmpty())
        return;
    if (job)
        endStepLoad(StepEnd::Cancelled);
    fScriptBefore = st.fScript;
    st.fScript = fileName;
    loadAFile(fileName);
}

bool ScriptCommands::loadAFile(const QString& fileName)
{
    if (job) {
        // A new load takes the place of one under way.
        fScriptBefore.reset();
        endStepLoad(StepEnd::Cancelled);
    }
    const qint64 size = txFileSize(fileName);
    if (size > cStepLoadBytes) {
        startStepLoad(fileName, size);
        return true;
    }
    TxLoad load = readTxFile(fileName);
    fScriptBefore.reset();
    if (!load.ok) {
        showMessage(load.error);
        emit loadFinished(false);
        return false;
    }
    fitWrapping(longestLineLength(load.decoded.text));
    settingText = true;
    setMemoText(memo, load.decoded.text);
    settingText = false;
    finishLoad(fileName, load.decoded);
    return true;
}

void ScriptCommands::finishLoad(const QString& fileName, const TxDecoded& decoded)
{
    encoding = decoded.encoding;
    if (memo->isVisible())
        memo->setFocus();
    if (decoded.nulLine > 0)
        showMessage(txNulMessage(fileName, decoded.nulLine));
    emit loadFinished(true);
}

void ScriptCommands::startStepLoad(const QString& fileName, qint64 size)
{
    job = std::make_unique<StepLoad>();
    job->fileName = fileName;
    job->size = size;

    QWidget* window = memo->window();
    auto* dialog = new QProgressDialog(window);
    dialog->setObjectName(QStringLiteral("txLoadProgress"));
    dialog->setWindowTitle(window->windowTitle());
    dialog->setLabelText(QStringLiteral("Loading \"%1\"...").arg(QDir::toNativeSeparators(fileName)));
    // A bar of our own: QProgressDialog::setValue would run the event loop
    // from inside each step.
    auto* bar = new QProgressBar(dialog);
    bar->setRange(0, cProgressMax);
    bar->setValue(0);
    dialog->setBar(bar);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setWindowModality(Qt::WindowModal);
    // Cancel, Escape, or closing the dialog.
    connect(dialog, &QProgressDialog::canceled, this, [this] { endStepLoad(StepEnd::Cancelled); });
    connect(dialog, &QDialog::rejected, this, [this] { endStepLoad(StepEnd::Cancelled); });
    dialog->show();
    job->dialog = dialog;
    job->bar = bar;

    std::shared_ptr<StepLoad::Shared> shared = job->shared;
    readers.start([shared, fileName] {
        TxLoad load = readTxFile(fileName, &shared->progress);
        shared->longest = load.ok ? longestLineLength(load.decoded.text) : 0;
        shared->load = std::move(load);
        shared->done.store(true);
    });
    job->poll.setInterval(50);
    connect(&job->poll, &QTimer::timeout, this, &ScriptCommands::pollStepLoad);
    job->poll.start();
    job->steps.setInterval(0);
    connect(&job->steps, &QTimer::timeout, this, &ScriptCommands::fillStep);
}

void ScriptCommands::pollStepLoad()
{
    StepLoad::Shared& shared = *job->shared;
    if (!shared.done.load()) {
        job->bar->setValue(int(cReadShare * std::min(shared.progress.bytesRead.load(), job->size) / job->size));
        return;
    }
    job->poll.stop();
    TxLoad& load = shared.load;
    if (!load.ok) {
        const QString error = load.error;
        endStepLoad(StepEnd::Failed);
        showMessage(error);
        return;
    }
    job->text = std::move(load.decoded.text);
    job->encoding = load.decoded.encoding;
    job->nulLine = load.decoded.nulLine;
    job->wrapBefore = wrapAnywhere;
    fitWrapping(shared.longest);

    // The memo shows a new, empty document, which fills up line by line; its
    // layout so only ever takes in the lines just added.
    QTextDocument* old = memo->document();
    auto* fresh = new QTextDocument(memo);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDefaultTextOption(old->defaultTextOption());
    fresh->setDocumentMargin(old->documentMargin());
    fresh->setUndoRedoEnabled(false);
    // The memo deletes a document it made itself when it is given another.
    old->setParent(this);
    disconnect(old, nullptr, this, nullptr);
    memo->setDocument(fresh);
    job->oldDoc = old;
    job->newDoc = fresh;
    job->cursor = QTextCursor(fresh);
    job->steps.start();
}

void ScriptCommands::fillStep()
{
    QElapsedTimer t;
    t.start();
    const QString& text = job->text;
    while (job->at < text.size() && t.elapsed() < cStepMs) {
        qsizetype end = std::min(text.size(), job->at + cPiece);
        if (end < text.size()) {
            const qsizetype nl = text.indexOf(u'\n', end - 1);
            end = nl < 0 ? text.size() : nl + 1;
        }
        job->cursor.insertText(text.sliced(job->at, end - job->at));
        job->at = end;
    }
    if (job->at >= text.size()) {
        endStepLoad(StepEnd::Loaded);
        return;
    }
    job->bar->setValue(cReadShare + int((cProgressMax - cReadShare) * job->at / text.size()));
}

void ScriptCommands::endStepLoad(StepEnd end)
{
    std::unique_ptr<StepLoad> done = std::move(job);
    if (!done)
        return;
    // A reader still at work stops at its next piece; its result is dropped.
    done->shared->progress.cancel.store(true);
    done->poll.stop();
    done->steps.stop();
    if (done->dialog) {
        disconnect(done->dialog, nullptr, this, nullptr);
        done->dialog->hide();
        done->dialog->deleteLater();
    }
    if (end == StepEnd::Loaded) {
        QTextDocument* doc = done->newDoc;
        doc->setUndoRedoEnabled(true);
        memo->setTextCursor(QTextCursor(doc));
        watchDocument(doc);
        delete done->oldDoc;
        fScriptBefore.reset();
        TxDecoded decoded;
        decoded.encoding = done->encoding;
        decoded.nulLine = done->nulLine;
        finishLoad(done->fileName, decoded);
        return;
    }
    if (done->newDoc && done->oldDoc) {
        // The memo gets its old document back, as it was.
        memo->setDocument(done->oldDoc);
        done->oldDoc->setParent(memo);
        delete done->newDoc;
        watchDocument(done->oldDoc);
        fitWrapping(done->wrapBefore ? cLongLine + 1 : 0);
    }
    // A cancelled load changes nothing, as a cancelled dialog; one that failed
    // keeps the chosen name, as a load that fails at once does.
    if (end == StepEnd::Cancelled && fScriptBefore)
        st.fScript = *fScriptBefore;
    fScriptBefore.reset();
    emit loadFinished(false);
}

void ScriptCommands::fitWrapping(qsizetype longestLine)
{
    const bool anywhere = longestLine > cLongLine;
    if (anywhere == wrapAnywhere)
        return;
    wrapAnywhere = anywhere;
    memo->setWordWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void ScriptCommands::watchDocument(QTextDocument* doc)
{
    // Direct: the memo lays a changed line out only after this has run.
    connect(doc, &QTextDocument::contentsChange, this,
            [this](int from, int, int charsAdded) { memoChanged(from, charsAdded); }, Qt::DirectConnection);
}

void ScriptCommands::memoChanged(int from, int charsAdded)
{
    if (settingText || wrapAnywhere || charsAdded <= 0 || !memo)
        return;
    const QTextDocument* doc = memo->document();
    const QTextBlock last = doc->findBlock(from + charsAdded);
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
        if (b.length() - 1 > cLongLine) {
            fitWrapping(b.length() - 1);
            return;
        }
        if (b == last)
            break;
    }
}

void ScriptCommands::saveTxFileClick(FileDialogMemory& dialog)
{
    prepareSaveDialog(dialog, st.fScript);
    const QString fileName = dialog.exec(memo->window());
    if (!fileName.isEmpty())
        saveFile(fileName);
}

bool ScriptCommands::saveFile(const QString& fileName)
{
    if (job) {
        showMessage(QStringLiteral("Could not save \"%1\": a TX file is still being loaded.")
                        .arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    const QString error = writeTxFile(fileName, memoText(memo), encoding);
    if (!error.isEmpty()) {
        showMessage(error);
        return false;
    }
    return true;
}

void ScriptCommands::clear()
{
    if (job)
        endStepLoad(StepEnd::Cancelled);
    memo->clear();
    fitWrapping(0);
}

QString ScriptCommands::memoText(const QPlainTextEdit* memo)
{
    // toPlainText() would turn no-break spaces into spaces; the raw text keeps
    // every character and separates blocks by U+2029.
    QString text = memo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void ScriptCommands::setMemoText(QPlainTextEdit* memo, const QString& text)
{
    // The document's own setPlainText empties it and inserts the text in one
    // edit block. QPlainTextEdit::setPlainText would also give every character
    // the editor's format afterwards, a second pass over a long text. Undo is
    // off meanwhile, so no copy of the old text is kept, and the undo history
    // starts anew with the file.
    QTextDocument* doc = memo->document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    doc->setPlainText(text);
    doc->setUndoRedoEnabled(undo);
    memo->setTextCursor(QTextCursor(doc));
}

} // namespace tarvel
