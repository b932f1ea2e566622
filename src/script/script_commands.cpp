#include "script/script_commands.h"

#include "script/tx_file.h"

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace tarvel {

ScriptCommands::ScriptCommands(MonitorState& state, QPlainTextEdit* memo_, MessageSink showMessage_,
                               QObject* parent)
    : QObject(parent), st(state), memo(memo_), showMessage(std::move(showMessage_))
{
}

void ScriptCommands::setUpOpenDialog(QFileDialog* dialog)
{
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDefaultSuffix(QStringLiteral("TXT"));
    dialog->setNameFilter(QStringLiteral("Textfiles (*.txt)"));
    // Patterns match in any letter case, so "*.txt" also shows A.TXT and b.Txt.
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
}

void ScriptCommands::prepareSaveDialog(QFileDialog* dialog, const QString& fileName)
{
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("TXT"));
    dialog->setNameFilter(QStringLiteral("Text files (*.TXT)"));
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    // The name last: a save dialog gives a typed name the filter's suffix when
    // the filter changes.
    if (!fileName.isEmpty()) {
        dialog->selectFile(fileName);
    } else if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        // selectFile() ignores an empty name and would offer the last one.
        edit->clear();
    }
}

void ScriptCommands::loadTxFileClick(QFileDialog* dialog)
{
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QString fileName = dialog->selectedFiles().value(0);
    if (fileName.isEmpty())
        return;
    st.fScript = fileName;
    loadAFile(fileName);
}

bool ScriptCommands::loadAFile(const QString& fileName)
{
    TxLoad load = readTxFile(fileName);
    if (!load.ok) {
        showMessage(load.error);
        return false;
    }
    encoding = load.decoded.encoding;
    setMemoText(memo, load.decoded.text);
    if (memo->isVisible())
        memo->setFocus();
    if (load.decoded.nulLine > 0)
        showMessage(txNulMessage(fileName, load.decoded.nulLine));
    return true;
}

void ScriptCommands::saveTxFileClick(QFileDialog* dialog)
{
    prepareSaveDialog(dialog, st.fScript);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QString fileName = dialog->selectedFiles().value(0);
    if (!fileName.isEmpty())
        saveFile(fileName);
}

bool ScriptCommands::saveFile(const QString& fileName)
{
    const QString error = writeTxFile(fileName, memoText(memo), encoding);
    if (!error.isEmpty()) {
        showMessage(error);
        return false;
    }
    return true;
}

void ScriptCommands::clear()
{
    memo->clear();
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
