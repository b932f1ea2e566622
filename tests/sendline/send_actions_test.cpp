// Which line of the input memo Send and Enter send, and where the caret goes.
#include "sendline/send_actions.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace tarvel;

namespace {

// A memo and a Send button; what is sent is recorded. The transformation
// marks each line so that the test sees it went through.
class SendTest : public ::testing::Test {
protected:
    SendTest()
        : actions(&memo, &button, [this](const std::u16string& line) {
              transformed.push_back(line);
              // Taken inside the transform call, so a test can tell whether the caret moved before
              // or after the line was transformed.
              caretBlockAtTransform.push_back(memo.textCursor().blockNumber());
              return ByteText(line);
          },
          [this](const ByteText& bytes) { sent.push_back(QString::fromStdU16String(bytes)); })
    {
        memo.resize(300, 200);
        // Enter sends only while this button is enabled, so the key tests depend on it.
        button.setEnabled(true);
    }

    // `caretBlock` counts from 0 and has to exist in `text`; the caret lands at the start of that
    // block, with nothing selected.
    void setText(const QString& text, int caretBlock)
    {
        memo.setPlainText(text);
        QTextCursor c(memo.document()->findBlockByNumber(caretBlock));
        memo.setTextCursor(c);
    }
    int caretBlock() const { return memo.textCursor().blockNumber(); }

    QPlainTextEdit memo;
    QPushButton button;
    std::vector<std::u16string> transformed;
    std::vector<int> caretBlockAtTransform;
    QStringList sent;
    // Declared last, so it is built after the widgets and vectors it is given or its callbacks
    // write to, and destroyed before them.
    SendActions actions;
};

} // namespace

TEST_F(SendTest, CountsTheMemosOwnLinesWithoutTheEmptyLastOne)
{
    // A document has one block more than it has breaks, and an empty last block isn't counted:
    // "A\n\n" has three blocks and gives 2, while "" has one empty block and gives 0.
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"A", 1}, {"A\n", 1}, {"A\n\n", 2}, {"\n", 1}, {"A\nB\nC", 3}, {"A\nB\nC\n", 3},
    };
    for (const auto& [text, lines] : cases) {
        SCOPED_TRACE(text);
        memo.setPlainText(QString::fromLatin1(text));
        EXPECT_EQ(SendActions::lineCount(*memo.document()), lines);
    }
}

TEST_F(SendTest, SendWalksDownTheLinesAndRepeatsTheLast)
{
    setText(QStringLiteral("A\nB\nC"), 0);
    // One send more than there are lines: on C there is no block below, so the caret stays at 2
    // and the fourth send takes C again.
    for (int i = 0; i < 4; ++i)
        actions.sendCurrentLine();
    EXPECT_EQ(sent, (QStringList{"A", "B", "C", "C"}));
    // The caret had moved on before each line was transformed.
    EXPECT_EQ(caretBlockAtTransform, (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(caretBlock(), 2);
}

TEST_F(SendTest, SendOnTheEmptyLineAfterTheLastBreakSendsNothing)
{
    setText(QStringLiteral("A\nB\n"), 1);
    actions.sendCurrentLine();
    EXPECT_EQ(sent, QStringList{"B"});
    EXPECT_EQ(caretBlock(), 2);
    actions.sendCurrentLine();
    EXPECT_EQ(sent, QStringList{"B"});
    EXPECT_EQ(caretBlock(), 2);
}

TEST_F(SendTest, SendInAnEmptyMemoDoesNothing)
{
    // The untouched memo still has one empty block, but the line count is 0, so not even the
    // transform may be called.
    actions.sendCurrentLine();
    EXPECT_TRUE(transformed.empty());
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(SendTest, SendGivesTheFocusBackToTheMemo)
{
    QWidget top;
    memo.setParent(&top);
    button.setParent(&top);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    top.activateWindow();
    button.setFocus();
    setText(QStringLiteral("A\n"), 1); // nothing to send; the focus still moves
    actions.sendCurrentLine();
    EXPECT_TRUE(sent.isEmpty());
    // Activating a window and moving the focus can take some turns of the event loop, hence the
    // wait instead of a plain check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return memo.hasFocus(); }, 1000));
    // `top` deletes its remaining children when it goes out of scope; the memo and button are
    // members of the fixture and would be destroyed twice.
    memo.setParent(nullptr);
    button.setParent(nullptr);
}

TEST_F(SendTest, SendTakesTheLineAtTheEndOfTheSelection)
{
    setText(QStringLiteral("one\ntwo\nthree"), 0);
    QTextCursor c = memo.textCursor();
    c.setPosition(1);
    // "one" and its break take positions 0 to 3, so 5 lies just after the "t" of "two": the anchor
    // is in block 0, the caret in block 1.
    c.setPosition(5, QTextCursor::KeepAnchor); // "ne\nt"
    memo.setTextCursor(c);
    actions.sendCurrentLine();
    EXPECT_EQ(sent, QStringList{"two"});
    EXPECT_EQ(caretBlock(), 2);
}

TEST_F(SendTest, ALineThatWrapsOnScreenIsSentWhole)
{
    memo.setFixedWidth(120);
    memo.show();
    const QString longLine = QString(60, u'W') + u' ' + QString(60, u'x');
    setText(longLine + QStringLiteral("\nnext"), 0);
    QCoreApplication::processEvents();
    ASSERT_GT(memo.document()->firstBlock().layout()->lineCount(), 1) << "the line should wrap";
    actions.sendCurrentLine();
    // Enter takes the last line of the memo: first "next", then, with the text set again, the long
    // line, which must not be cut to its last row on screen.
    char16_t enter = u'\r';
    actions.keyPress(enter);
    setText(longLine, 0);
    actions.keyPress(enter);
    EXPECT_EQ(sent, (QStringList{longLine, "next", longLine}));
}

TEST_F(SendTest, EnterSendsTheLastLineAndThenTheBreakGoesIn)
{
    memo.show();
    memo.setFocus();
    QTest::keyClicks(&memo, QStringLiteral("AT"));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(sent, QStringList{"AT"});
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("AT\n"));
    // The new empty last line doesn't count: the same line again.
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(sent, (QStringList{"AT", "AT"}));
    // Now an empty line is the last one.
    QTest::keyClick(&memo, Qt::Key_Enter);
    EXPECT_EQ(sent, (QStringList{"AT", "AT", ""}));
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("AT\n\n\n"));
}

TEST_F(SendTest, EnterInAnEarlierLineSendsTheLastLineAndBreaksAtTheCaret)
{
    memo.show();
    memo.setFocus();
    setText(QStringLiteral("first\nlast"), 0);
    QTextCursor c = memo.textCursor();
    c.setPosition(2);
    memo.setTextCursor(c);
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(sent, QStringList{"last"});
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("fi\nrst\nlast"));
    // A soft line break would read as "\n" in toPlainText() as well; only the block count tells it
    // from a real new line.
    EXPECT_EQ(memo.document()->blockCount(), 3) << "Shift+Enter starts a new line too";
}

// Enter and Shift+Enter, on the main keys or the keypad, send and start a new
// line; with Ctrl, Alt or Meta nothing is sent and the memo does with the key
// what a memo without the send actions does.
TEST_F(SendTest, OnlyEnterAndShiftEnterSend)
{
    // Qt sets this flag for keys on the number pad, so it must not count as a modifier that stops
    // the send.
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    const struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool sends;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_Return, Qt::ShiftModifier, true},
        {Qt::Key_Enter, pad, true},
        {Qt::Key_Enter, pad | Qt::ShiftModifier, true},
        {Qt::Key_Return, Qt::ControlModifier, false},
        {Qt::Key_Return, Qt::AltModifier, false},
        {Qt::Key_Return, Qt::MetaModifier, false},
        {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_Return, Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::Key_Enter, pad | Qt::ControlModifier, false},
        {Qt::Key_Enter, pad | Qt::AltModifier, false},
    };
    QPlainTextEdit bare; // the memo on its own
    memo.show();
    bare.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("key %1, modifiers %2").arg(c.key, 0, 16).arg(c.mods.toInt(), 0, 16).toStdString());
        sent.clear();
        setText(QStringLiteral("first\nAT"), 1);
        // setText() leaves the caret before "AT"; at the end of the text the new break comes after
        // it in both memos.
        memo.moveCursor(QTextCursor::End);
        bare.setPlainText(QStringLiteral("first\nAT"));
        bare.moveCursor(QTextCursor::End);
        QTest::keyClick(&memo, c.key, c.mods);
        QTest::keyClick(&bare, c.key, c.mods);
        if (c.sends) {
            EXPECT_EQ(sent, QStringList{"AT"});
            // The raw text keeps U+2029 (new block) and U+2028 (soft break) apart, where
            // toPlainText() turns both into "\n".
            EXPECT_EQ(memo.document()->toRawText(), QStringLiteral("first\u2029AT\u2029"));
        } else {
            EXPECT_TRUE(sent.isEmpty()) << sent.join(u',').toStdString();
            EXPECT_EQ(memo.document()->toRawText(), bare.document()->toRawText());
        }
    }
}

TEST_F(SendTest, EnterInAnEmptyMemoSendsAnEmptyLine)
{
    memo.show();
    memo.setFocus();
    // Unlike the Send button, which does nothing in an empty memo, Enter sends an empty line here.
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(sent, QStringList{""});
}

TEST_F(SendTest, EnterWhileSendIsDisabledOnlyBreaksTheLine)
{
    button.setEnabled(false);
    memo.show();
    memo.setFocus();
    QTest::keyClicks(&memo, QStringLiteral("AT"));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_TRUE(transformed.empty());
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("AT\n"));
}

TEST_F(SendTest, AKeyHandlerCanKeepTheBreakOut)
{
    // The handler gets the key by reference, and setting it to 0 swallows the break. The typed
    // letters must still arrive, though this handler zeroes whatever it is given.
    actions.setKeyHandler([](char16_t& key) { key = 0; });
    memo.show();
    memo.setFocus();
    QTest::keyClicks(&memo, QStringLiteral("AT"));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("AT"));
}
