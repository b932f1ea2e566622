// The memo's file commands on a real QPlainTextEdit and real file dialogs.
#include "script/script_commands.h"

#include "common/file_dialog_memory.h"
#include "dialog_driver.h"
#include "fifo_watchdog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <sys/stat.h>

using namespace tarvel;
using tarvel::test::acceptWithName;
using tarvel::test::offeredName;
using tarvel::test::whenModal;

namespace {

QByteArray bytes(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

class ScriptCommandsTest : public ::testing::Test {
protected:
    ScriptCommandsTest()
    {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        memo = new QPlainTextEdit(&window);
        layout->addWidget(other);
        layout->addWidget(memo);
        cmds = new ScriptCommands(st, memo, [this](const QString& m) { messages << m; }, &window);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString put(const QString& name, const QByteArray& content) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(content), content.size());
        return path(name);
    }
    static QByteArray get(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList memoLines() const
    {
        QStringList lines;
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }
    // Loads `file` and waits for a load in steps to end; whether the memo got it.
    bool loadAndWait(const QString& file)
    {
        QSignalSpy finished(cmds, &ScriptCommands::loadFinished);
        cmds->loadAFile(file);
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        return finished.size() == 1 && finished[0][0].toBool();
    }
    // Loads `content` and saves it again; the bytes saved.
    QByteArray loadAndSave(const QByteArray& content)
    {
        const QString src = put(QStringLiteral("in.txt"), content);
        EXPECT_TRUE(cmds->loadAFile(src));
        const QString dst = path(QStringLiteral("out.TXT"));
        EXPECT_TRUE(cmds->saveFile(dst));
        return get(dst);
    }

    QTemporaryDir dir;
    MonitorState st;
    QWidget window;
    QLineEdit* other = nullptr;
    QPlainTextEdit* memo = nullptr;
    ScriptCommands* cmds = nullptr;
    QStringList messages;
};

} // namespace

// What the memo holds goes back to the file byte for byte: no-break spaces,
// control characters, a second mark, characters beyond the BMP, and the final
// line break as it was.
TEST_F(ScriptCommandsTest, MemoGivesEveryFileBackUnchanged)
{
    struct Case {
        const char* what;
        std::string_view file;
        int lines;
    };
    const Case cases[] = {
        {"empty", "", 1},
        {"Latin-1, final break", "AT\xA0+\x01\t\xFF\r\n[0D0A] \xE9\r\n", 3},
        {"Latin-1, no final break", "one\r\n\r\nthree", 3},
        {"only breaks", "\r\n\r\n", 3},
        {"UTF-8", "\xEF\xBB\xBF" "\xEF\xBB\xBF\xC2\xA0\xE2\x80\xA8x\r\n\xF0\x9F\x98\x80", 2},
        {"UTF-16LE", std::string_view("\xFF\xFE" "A\0\xA0\0\r\0\n\0", 10), 2},
        {"UTF-16BE", std::string_view("\xFE\xFF" "\0A\0\r\0\n\0B", 10), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadAndSave(bytes(c.file)).toHex().toStdString(), bytes(c.file).toHex().toStdString());
        EXPECT_EQ(memo->blockCount(), c.lines);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_F(ScriptCommandsTest, EachBreakStyleIsOneLineAndSavesAsCrLf)
{
    EXPECT_EQ(loadAndSave("a\r\nb\rc\nd\n\re\r"), QByteArray("a\r\nb\r\nc\r\nd\r\n\r\ne\r\n"));
    EXPECT_EQ(memoLines(), (QStringList{"a", "b", "c", "d", "", "e", ""}));
}

TEST_F(ScriptCommandsTest, BeforeAnyLoadSavesLatin1WithoutMark)
{
    memo->setPlainText(QStringLiteral("caf\u00E9\nAT"));
    const QString file = path(QStringLiteral("new.TXT"));
    ASSERT_TRUE(cmds->saveFile(file));
    EXPECT_EQ(get(file), QByteArray("caf\xE9\r\nAT"));
    EXPECT_EQ(cmds->fileEncoding(), TxEncoding::Latin1);
}

// A load that fails says why and leaves the memo and its encoding alone, so a
// later save writes what was there, in the encoding it had.
// A load that fails says why and leaves the memo and its encoding alone, so a
// later save writes what was there, in the encoding it had. That holds for a
// file loaded in steps too, and a named pipe is refused without being opened.
TEST_F(ScriptCommandsTest, FailedLoadKeepsMemoAndEncoding)
{
    const QByteArray good("\xFE\xFF\0k\0e\0e\0p\0\r\0\n", 14);
    ASSERT_TRUE(cmds->loadAFile(put(QStringLiteral("good.txt"), good)));
    const QString bad = put(QStringLiteral("bad.txt"), QByteArray("\xEF\xBB\xBF" "ab\xFF"));
    const QString bigBad = put(QStringLiteral("big bad.txt"),
                               QByteArray("\xEF\xBB\xBF") + QByteArray(int(ScriptCommands::cStepLoadBytes), 'a') + "\xFF");
    const QString missing = path(QStringLiteral("missing.txt"));
    const QString fifo = path(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    test::FifoWatchdog watchdog(QFile::encodeName(fifo));
    window.show();
    for (const QString& file : {bad, bigBad, missing, fifo}) {
        SCOPED_TRACE(file.toStdString());
        messages.clear();
        EXPECT_FALSE(loadAndWait(file));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QDir::toNativeSeparators(file))) << messages[0].toStdString();
        EXPECT_EQ(memoLines(), (QStringList{"keep", ""}));
        EXPECT_EQ(cmds->fileEncoding(), TxEncoding::Utf16BE);
    }
    EXPECT_FALSE(watchdog.fired()) << "the named pipe was opened";
    const QString out = path(QStringLiteral("out.TXT"));
    ASSERT_TRUE(cmds->saveFile(out));
    EXPECT_EQ(get(out), good);
}

TEST_F(ScriptCommandsTest, NulStopsTheLoadAndIsReported)
{
    const QString file = put(QStringLiteral("nul.txt"), QByteArray("first\r\nsec\0ond\r\nthird", 21));
    ASSERT_TRUE(cmds->loadAFile(file));
    EXPECT_EQ(memoLines(), (QStringList{"first", "sec"}));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("line 2"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QDir::toNativeSeparators(file)));
}

TEST_F(ScriptCommandsTest, ClearKeepsEncodingAndFScript)
{
    ASSERT_TRUE(cmds->loadAFile(put(QStringLiteral("u.txt"), QByteArray("\xFF\xFE" "x\0", 4))));
    st.fScript = path(QStringLiteral("u.txt"));
    cmds->clear();
    EXPECT_EQ(memo->document()->characterCount(), 1); // an empty document
    EXPECT_EQ(st.fScript, path(QStringLiteral("u.txt")));
    const QString out = path(QStringLiteral("cleared.TXT"));
    ASSERT_TRUE(cmds->saveFile(out));
    EXPECT_EQ(get(out), QByteArray("\xFF\xFE"));
}

// The caret starts at the first line (the first one Send takes), undo still
// works for what is typed next, and a visible memo gets the focus.
TEST_F(ScriptCommandsTest, LoadPutsCaretAtStartAndFocusesVisibleMemo)
{
    const QString file = put(QStringLiteral("f.txt"), "l1\r\nl2\r\nl3");
    window.show();
    other->setFocus();
    memo->setPlainText(QStringLiteral("old text"));
    memo->moveCursor(QTextCursor::End);
    ASSERT_TRUE(cmds->loadAFile(file));
    EXPECT_EQ(memo->textCursor().position(), 0);
    EXPECT_EQ(window.focusWidget(), memo);
    EXPECT_TRUE(memo->document()->isUndoRedoEnabled());
    EXPECT_FALSE(memo->document()->isUndoAvailable());

    memo->hide();
    other->setFocus();
    ASSERT_TRUE(cmds->loadAFile(file));
    EXPECT_EQ(window.focusWidget(), other);
}

// The names the open dialog lists once it has read `folder`.
QStringList listedNames(QFileDialog* d, const QString& folder)
{
    auto* list = d->findChild<QListView*>(QStringLiteral("listView"));
    if (!list)
        return {QStringLiteral("<no list>")};
    QStringList shown;
    const bool read = QTest::qWaitFor(
        [&] {
            shown.clear();
            const QModelIndex root = list->rootIndex();
            if (root.data(QFileSystemModel::FilePathRole).toString() != folder)
                return false;
            for (int r = 0; r < list->model()->rowCount(root); ++r)
                if (!list->isRowHidden(r))
                    shown << list->model()->index(r, 0, root).data().toString();
            return shown.size() >= 3;
        },
        5000);
    shown.sort();
    if (!read)
        shown << QStringLiteral("<folder not read>");
    return shown;
}

TEST_F(ScriptCommandsTest, OpenDialogShowsTxtFilesInAnyLetterCase)
{
    for (const char* n : {"a.txt", "B.TXT", "c.Txt", "d.dat", "txt"})
        put(QString::fromLatin1(n), "x");
    FileDialogMemory open(FileDialogMemory::Kind::Open, QStringLiteral("OpenDialog1"));
    ScriptCommands::setUpOpenDialog(open);
    open.setFileName(path(QStringLiteral("a.txt"))); // shows its folder
    QStringList shown;
    QString suffix;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        suffix = d->defaultSuffix();
        shown = listedNames(d, dir.path());
        d->reject();
    });
    cmds->loadTxFileClick(open);
    EXPECT_EQ(suffix, QStringLiteral("TXT"));
    EXPECT_EQ(shown, (QStringList{"B.TXT", "a.txt", "c.Txt"}));
}

// Each showing is a dialog of its own, gone with its folder model once the
// command has run; what it leaves is the folder it showed and the name chosen.
TEST_F(ScriptCommandsTest, LoadThroughOpenDialogRemembersFolderAndName)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString sub = path(QStringLiteral("sub"));
    const QString file = put(QStringLiteral("sub/script.txt"), "ATZ\r\n");
    FileDialogMemory open(FileDialogMemory::Kind::Open, QStringLiteral("OpenDialog1"));
    ScriptCommands::setUpOpenDialog(open);
    auto noDialogLeft = [] {
        for (QWidget* w : QApplication::allWidgets())
            if (qobject_cast<QFileDialog*>(w))
                return false;
        return true;
    };

    // Cancelled after moving to another folder: nothing loads, the folder stays.
    memo->setPlainText(QStringLiteral("before"));
    QPointer<QFileDialog> first;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        first = d;
        EXPECT_EQ(d->objectName(), QStringLiteral("OpenDialog1"));
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
        EXPECT_NE(d->findChild<QFileSystemModel*>(), nullptr);
        d->setDirectory(sub);
        d->reject();
    });
    cmds->loadTxFileClick(open);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(noDialogLeft());
    EXPECT_TRUE(st.fScript.isEmpty());
    EXPECT_EQ(memoLines(), QStringList{"before"});
    EXPECT_EQ(open.folder(), sub);

    QString shownFolder;
    QPointer<QFileDialog> second;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        second = d;
        shownFolder = d->directory().absolutePath();
        acceptWithName(d, QStringLiteral("script.txt"));
    });
    cmds->loadTxFileClick(open);
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(noDialogLeft());
    EXPECT_EQ(shownFolder, sub);
    EXPECT_EQ(st.fScript, file);
    EXPECT_EQ(memoLines(), (QStringList{"ATZ", ""}));

    // The next showing offers the name chosen.
    QString offered;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        offered = offeredName(d);
        d->reject();
    });
    cmds->loadTxFileClick(open);
    EXPECT_EQ(offered, QStringLiteral("script.txt"));
    EXPECT_EQ(open.fileName(), file);
}

// The save dialog is shared with the log export: each save sets its suffix,
// filter and name again, and offers the last loaded name, not the last saved.
TEST_F(ScriptCommandsTest, SaveThroughDialogOffersTheLoadedName)
{
    FileDialogMemory save(FileDialogMemory::Kind::Save, QStringLiteral("SaveDialog1"));
    // As the log export leaves it.
    save.setNameFilter(QStringLiteral("RTF files (*.RTF)"));
    save.setDefaultSuffix(QStringLiteral("RTF"));
    save.setFileName(path(QStringLiteral("log.rtf")));
    memo->setPlainText(QStringLiteral("AT"));

    QString offered = QStringLiteral("<not shown>");
    auto offerThenSaveAs = [&](const QString& name) {
        whenModal<QFileDialog>([&offered, name](QFileDialog* d) {
            offered = offeredName(d);
            EXPECT_EQ(d->defaultSuffix(), QStringLiteral("TXT"));
            EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("Text files (*.TXT)")});
            EXPECT_TRUE(d->testOption(QFileDialog::DontConfirmOverwrite));
            acceptWithName(d, name);
        });
        cmds->saveTxFileClick(save);
    };

    // Nothing loaded yet: no name offered; a typed name gets the suffix.
    offerThenSaveAs(path(QStringLiteral("first")));
    EXPECT_EQ(offered, QString());
    EXPECT_EQ(get(path(QStringLiteral("first.TXT"))), QByteArray("AT"));

    ASSERT_TRUE(cmds->loadAFile(put(QStringLiteral("loaded.txt"), "L1\r\n")));
    st.fScript = path(QStringLiteral("loaded.txt"));
    offerThenSaveAs(path(QStringLiteral("other.TXT")));
    EXPECT_EQ(offered, QStringLiteral("loaded.txt"));
    EXPECT_EQ(get(path(QStringLiteral("other.TXT"))), QByteArray("L1\r\n"));
    EXPECT_EQ(st.fScript, path(QStringLiteral("loaded.txt")));

    offerThenSaveAs(path(QStringLiteral("third.TXT")));
    EXPECT_EQ(offered, QStringLiteral("loaded.txt"));
    // What the next user of the dialog finds: the name chosen last.
    EXPECT_EQ(save.fileName(), path(QStringLiteral("third.TXT")));

    // Cancelling writes nothing.
    whenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    memo->setPlainText(QStringLiteral("changed"));
    cmds->saveTxFileClick(save);
    EXPECT_EQ(get(path(QStringLiteral("third.TXT"))), QByteArray("L1\r\n"));
    EXPECT_EQ(get(path(QStringLiteral("loaded.txt"))), QByteArray("L1\r\n"));
}

// Wrapping a line without blanks at word boundaries takes time that grows as
// the square of its length, so a line longer than cLongLine, loaded or
// pasted, makes the memo wrap anywhere; a load or Clear without one gives
// word wrapping back.
TEST_F(ScriptCommandsTest, LongLineMakesTheMemoWrapAnywhere)
{
    const qsizetype limit = ScriptCommands::cLongLine;
    struct Case {
        qsizetype length;
        QTextOption::WrapMode wrap;
    };
    const Case cases[] = {
        {limit + 1, QTextOption::WrapAnywhere},
        {limit, QTextOption::WrapAtWordBoundaryOrAnywhere},
        {4 * limit, QTextOption::WrapAnywhere},
        {10, QTextOption::WrapAtWordBoundaryOrAnywhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray line(int(c.length), 'A');
        ASSERT_TRUE(cmds->loadAFile(put(QStringLiteral("line.txt"), "short\r\n" + line + "\r\nshort")));
        EXPECT_EQ(memo->wordWrapMode(), c.wrap);
        EXPECT_EQ(memoLines(), (QStringList{"short", QString::fromLatin1(line), "short"}));
    }

    memo->moveCursor(QTextCursor::End);
    memo->insertPlainText(QString(limit + 1, u'x'));
    EXPECT_EQ(memo->wordWrapMode(), QTextOption::WrapAnywhere);
    cmds->clear();
    EXPECT_EQ(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

// A file above cStepLoadBytes is read in another thread and put into the memo
// a few lines per turn of the event loop, with a progress dialog over the
// window; at the end the memo holds exactly what a load at once gives.
TEST_F(ScriptCommandsTest, LargeFileLoadsInStepsWithProgress)
{
    QByteArray content("\xEF\xBB\xBF");
    for (int i = 0; content.size() < 6 * ScriptCommands::cStepLoadBytes; ++i)
        content += "AT+CMD=" + QByteArray::number(i) + " \xE2\x82\xAC [0D0A]\r\n";
    content += QByteArray(int(ScriptCommands::cLongLine) * 3, 'L') + "\r\nlast";
    const QString file = put(QStringLiteral("big.txt"), content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    memo->setPlainText(QStringLiteral("old"));
    QTextDocument* before = memo->document();

    QSignalSpy finished(cmds, &ScriptCommands::loadFinished);
    ASSERT_TRUE(cmds->loadAFile(file));
    ASSERT_TRUE(cmds->loading());
    auto* progress = window.findChild<QProgressDialog*>(QStringLiteral("txLoadProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
    auto* bar = progress->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    QList<int> values;
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int v) { values << v; });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks += memo->document() != before ? 1 : 0; });
    ticker.start(5);
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool());

    // The event loop ran while the memo filled, and the bar showed it.
    EXPECT_GE(ticks, 2);
    EXPECT_GE(values.size(), 3) << "progress values seen";
    EXPECT_FALSE(cmds->loading());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<QProgressDialog*>() == nullptr; }));

    const TxDecoded expected = decodeTxFile(content);
    EXPECT_TRUE(ScriptCommands::memoText(memo) == expected.text);
    EXPECT_EQ(memo->document()->blockCount(), expected.text.count(u'\n') + 1);
    EXPECT_EQ(cmds->fileEncoding(), TxEncoding::Utf8);
    EXPECT_EQ(memo->wordWrapMode(), QTextOption::WrapAnywhere);
    EXPECT_EQ(memo->textCursor().position(), 0);
    EXPECT_TRUE(memo->document()->isUndoRedoEnabled());
    EXPECT_FALSE(memo->document()->isUndoAvailable());
    EXPECT_EQ(memo->document()->defaultFont(), memo->font());
    EXPECT_EQ(window.focusWidget(), memo);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// Cancel (its button or Escape) ends a load in steps as a cancelled dialog
// does: the memo, its document, its wrapping, its encoding and fScript are as
// before, whether the file was still being read or already going into the
// memo.
TEST_F(ScriptCommandsTest, CancelledLoadLeavesEverythingAsItWas)
{
    QByteArray content;
    while (content.size() < 8 * ScriptCommands::cStepLoadBytes)
        content += "AT+CMD=1 set value\r\n";
    const QString file = put(QStringLiteral("big.txt"), content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(cmds->loadAFile(put(QStringLiteral("small.txt"), QByteArray("\xFF\xFE" "o\0l\0d\0", 8))));
    st.fScript = path(QStringLiteral("small.txt"));
    QTextDocument* before = memo->document();
    FileDialogMemory open(FileDialogMemory::Kind::Open, QStringLiteral("OpenDialog1"));
    ScriptCommands::setUpOpenDialog(open);

    enum class When { AtOnce, WhileFilling };
    enum class How { Button, Escape };
    struct Case {
        const char* what;
        When when;
        How how;
    };
    const Case cases[] = {
        {"button, while reading", When::AtOnce, How::Button},
        {"button, while filling", When::WhileFilling, How::Button},
        {"Escape, while filling", When::WhileFilling, How::Escape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy finished(cmds, &ScriptCommands::loadFinished);
        whenModal<QFileDialog>([&](QFileDialog* d) { acceptWithName(d, file); });
        cmds->loadTxFileClick(open);
        ASSERT_TRUE(cmds->loading());
        EXPECT_EQ(st.fScript, file);
        auto* progress = window.findChild<QProgressDialog*>(QStringLiteral("txLoadProgress"));
        ASSERT_NE(progress, nullptr);
        if (c.when == When::WhileFilling)
            ASSERT_TRUE(QTest::qWaitFor([&] { return memo->document() != before; }, 60000));
        else
            EXPECT_EQ(memo->document(), before);
        if (c.how == How::Button) {
            auto* cancel = progress->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
        } else {
            QTest::keyClick(progress, Qt::Key_Escape);
        }
        ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
        EXPECT_FALSE(finished[0][0].toBool());
        EXPECT_FALSE(cmds->loading());
        EXPECT_EQ(memo->document(), before);
        EXPECT_EQ(memoLines(), QStringList{"old"});
        EXPECT_EQ(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        EXPECT_EQ(cmds->fileEncoding(), TxEncoding::Utf16LE);
        EXPECT_EQ(st.fScript, path(QStringLiteral("small.txt")));
        EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
    }
    // The memo still works as before: typing and undo.
    memo->moveCursor(QTextCursor::End);
    memo->insertPlainText(QStringLiteral("er"));
    EXPECT_EQ(memoLines(), QStringList{"older"});
    memo->undo();
    EXPECT_EQ(memoLines(), QStringList{"old"});
}
