// TFTarvel::TransFormLine: the window's side of the transformation, with the
// message box that an invalid escape brings up.
#include "app/tarvel_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarvel;

namespace {

// What the message boxes shown during one call looked like; each is closed
// with its OK button.
struct SeenBoxes {
    // Entry i here and entry i of buttons describe the same box.
    QStringList texts;
    QStringList buttons;
};

// The message box runs its own event loop inside call(), so the timer fires while call() is still
// blocked there. Each tick reads the active box and closes it, which lets call() return.
template<typename F>
SeenBoxes watchBoxes(F&& call)
{
    SeenBoxes seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.texts << box->text();
        QStringList names;
        for (QAbstractButton* b : box->buttons())
            names << b->text();
        seen.buttons << names.join(QLatin1Char(','));
        // A box without an OK button must be closed too, or call() would stay blocked.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    poll.start();
    call();
    poll.stop();
    return seen;
}

// The state is declared first because w is built from it; it is also destroyed after w.
struct Window {
    MonitorState state;
    TFTarvel w{state, nullptr};
};

} // namespace

TEST(TransFormLine, ValidLineGivesItsBytesWithoutMessage)
{
    Window t;
    const std::u16string line = u"AT[$0D0A]";
    ByteText out;
    const SeenBoxes seen = watchBoxes([&] { out = t.w.TransFormLine(line); });
    EXPECT_TRUE(out == u"AT\r\n");
    EXPECT_TRUE(seen.texts.isEmpty());
}

TEST(TransFormLine, InvalidEscapeShowsOneMessageAndYieldsNothing)
{
    struct Row {
        const char16_t* line;
        const char* message;
    };
    // In the last row "[$41]" is valid, but "[#+5]" fails, so the 41 byte is dropped and "[$XX]"
    // brings up no second message.
    const Row rows[] = {
        {u"AT[$GZ]", "Invalid hexadecimal data"},
        {u"[B0000 101]", "Invalid binary data"},
        {u"[$41][#+5][$XX]", "Invalid decimal data"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        Window t;
        const std::u16string line = r.line;
        const std::int64_t counters = t.state.iTotLines + t.state.iRowOutLines;
        // Filled beforehand so that an empty result can only come from the call.
        ByteText out = u"not set";
        const SeenBoxes seen = watchBoxes([&] { out = t.w.TransFormLine(line); });
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(seen.texts, QStringList{QString::fromLatin1(r.message)});
        EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(line == r.line);
        EXPECT_EQ(t.state.iTotLines + t.state.iRowOutLines, counters);
    }
}

TEST(TransFormLine, UsesTheSeparatorsOfTheState)
{
    Window t;
    // Set after the window is built, so the call must read the separators from the state at that
    // moment; "[$42]" is then plain text.
    t.state.sLSep = u"<";
    t.state.sRSep = u">";
    EXPECT_TRUE(t.w.TransFormLine(u"<$41>[$42]") == u"A[$42]");
}
