/*
 * Takes lines out of the memo and passes each through the transformation to the write callback.
 * The button's path sends the line at the caret, while typed Enter arrives through an event filter
 * on the memo, goes to the key handler and by default sends the last line. Both ask the hold-back
 * check before they take a line.
 */
#include "send_actions.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace tarvel {

SendActions::SendActions(QPlainTextEdit* m, QAbstractButton* button, Transform t, Write w, QObject* parent)
    : QObject(parent), memo(m), sendButton(button), transform(std::move(t)), write(std::move(w))
{
    onKey = [this](char16_t& key) { keyPress(key); };
    memo->installEventFilter(this);
}

int SendActions::lineCount(const QTextDocument& doc)
{
    const int blocks = doc.blockCount();
    // A block's length includes its separator, so an empty block has length 1. The text "a\nb\n"
    // has three blocks and gives 2 lines; an empty memo has one block and gives 0.
    return doc.lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

void SendActions::sendCurrentLine()
{
    QTextDocument& doc = *memo->document();
    const int lines = lineCount(doc);
    if (lines == 0)
        return;
    QTextCursor caret = memo->textCursor();
    const QTextBlock block = doc.findBlock(caret.selectionEnd());
    const int iY = block.blockNumber();
    // The hold-back check comes second, so a caret below the last counted line does not raise its
    // message.
    if (iY < lines && !(holdBack && holdBack())) {
        const std::u16string s = fromQString(block.text());
        if (block.next().isValid()) {
            // Setting the position also clears a selection. The line's text was copied beforehand,
            // so the move doesn't change what is sent.
            caret.setPosition(block.next().position());
            memo->setTextCursor(caret);
        }
        write(transform(s));
    }
    if (memo->isVisible())
        memo->setFocus();
}

void SendActions::keyPress(char16_t& key)
{
    if (key != u'\r' || !sendButton->isEnabled())
        return;
    if (holdBack && holdBack()) {
        key = 0;
        return;
    }
    const QTextDocument& doc = *memo->document();
    const int lines = lineCount(doc);
    const std::u16string s = lines > 0 ? fromQString(doc.findBlockByNumber(lines - 1).text()) : std::u16string();
    write(transform(s));
}

bool SendActions::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memo && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Only Enter and Shift+Enter (on the main keys or the keypad) send;
        // with Ctrl, Alt or Meta the memo does with the key what it does.
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
        const bool enter = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
        if (enter && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
            char16_t key = u'\r';
            onKey(key);
            // Consuming the event keeps the memo from seeing the key, so the text stays as it is
            // for the next try.
            if (key == 0)
                return true;
            // Shift+Enter would put a line break inside the block; every
            // break in the memo starts a new line.
            ke->setModifiers(ke->modifiers() & ~Qt::ShiftModifier);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarvel
