#pragma once
// Sending lines of the input memo: the Send button sends the caret's line and
// moves the caret on; Enter sends the memo's last line. A line is one of the
// memo's own lines (a text block), however the memo wraps it on screen.
#include "common/byte_text.h"

#include <QObject>
#include <functional>

class QAbstractButton;
class QPlainTextEdit;
class QTextDocument;

namespace tarvel {

class SendActions : public QObject {
    Q_OBJECT
public:
    using Transform = std::function<ByteText(const std::u16string& line)>;
    using Write = std::function<void(const ByteText& bytes)>;
    using KeyHandler = std::function<void(char16_t& key)>;
    using HoldBack = std::function<bool()>;

    // Works on `memo`; Enter sends only while `sendButton` is enabled. Each
    // line goes through `transform`, the result to `write`. `onKey` gets
    // every Enter typed in the memo, alone or with Shift, before the memo puts
    // in its line break (the window's meInputKeyPress); by default it is
    // keyPress(). Enter with Ctrl, Alt or Meta is the memo's alone.
    SendActions(QPlainTextEdit* memo, QAbstractButton* sendButton, Transform transform, Write write,
                QObject* parent = nullptr);

    void setKeyHandler(KeyHandler handler) { onKey = std::move(handler); }
    // Asked before a line is taken: true holds this send back (the port
    // can't take more now, and the callee says so). Then the caret stays and
    // Enter puts in no line break, so that the same line goes on the next try.
    void setHoldBack(HoldBack check) { holdBack = std::move(check); }

    // The memo's lines: its text blocks, except an empty last block (the one
    // after a line break that ends the text). An empty memo has none.
    static int lineCount(const QTextDocument& doc);

    // Send: with the caret's line (the end of the selection, if any) one of
    // the counted lines and the send not held back, moves the caret to the
    // start of the next line (it stays put on the last block), then sends the
    // line. Gives the memo the focus afterwards when it is visible. Does
    // nothing in an empty memo.
    void sendCurrentLine();

    // A typed character: carriage return, while the Send button is enabled,
    // sends the memo's last line (an empty line when there is none). `key`
    // is left as it is, except that a send held back sets it to 0; set to 0
    // (here or by a handler), the memo takes no line break.
    void keyPress(char16_t& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* memo;
    QAbstractButton* sendButton;
    Transform transform;
    Write write;
    KeyHandler onKey;
    HoldBack holdBack;
};

} // namespace tarvel
