// The send-script commands as a person reaches them: the File menu's two
// commands and the memo's "Clear", on the real main window and its dialogs.
#include "app/tarvel_window.h"

#include "common/file_dialog_memory.h"
#include "dialog_driver.h"
#include "window_controls.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tarvel;
using tarvel::test::acceptWithName;
using tarvel::test::offeredName;
using tarvel::test::whenModal;

namespace {

QString put(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return f.fileName();
}

QByteArray get(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(ScriptWindow, MenuCommandsLoadClearAndSaveTheMemo)
{
    QTemporaryDir dir;
    const QString script = put(dir, QStringLiteral("script.txt"), "\xEF\xBB\xBF" "AT\r\n\xE2\x82\xAC\r\n");
    MonitorState st;
    TFTarvel w(st);
    test::WindowControls ui{w};
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    whenModal<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->objectName(), QStringLiteral("OpenDialog1"));
        acceptWithName(d, script);
    });
    ui.LoadTXfile1->trigger();
    EXPECT_EQ(st.fScript, script);
    EXPECT_EQ(ui.meInput->toPlainText(), QStringLiteral("AT\n\u20AC\n"));
    EXPECT_EQ(w.focusWidget(), ui.meInput);

    ui.clear2->trigger();
    EXPECT_TRUE(ui.meInput->toPlainText().isEmpty());
    EXPECT_EQ(st.fScript, script);

    // The save dialog offers the loaded name; the cleared memo is written in
    // the loaded file's encoding: its mark alone.
    const QString saved = dir.filePath(QStringLiteral("saved.TXT"));
    QString offered;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(d->objectName(), QStringLiteral("SaveDialog1"));
        offered = offeredName(d);
        acceptWithName(d, saved);
    });
    ui.SaveTXfile1->trigger();
    EXPECT_EQ(offered, QStringLiteral("script.txt"));
    EXPECT_EQ(get(saved), QByteArray("\xEF\xBB\xBF"));
}

TEST(ScriptWindow, FailedLoadShowsAMessageAndKeepsTheMemo)
{
    QTemporaryDir dir;
    const QString bad = put(dir, QStringLiteral("bad.txt"), "\xEF\xBB\xBF" "caf\xE9");
    MonitorState st;
    TFTarvel w(st);
    test::WindowControls ui{w};
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui.meInput->setPlainText(QStringLiteral("typed line"));

    QString message;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        whenModal<QMessageBox>([&](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        acceptWithName(d, bad);
    });
    ui.LoadTXfile1->trigger();
    EXPECT_TRUE(message.contains(QStringLiteral("bad.txt"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("UTF-8"))) << message.toStdString();
    EXPECT_EQ(ui.meInput->toPlainText(), QStringLiteral("typed line"));
}

// Keys as the window system delivers them: to the popup that is up, if any,
// else to the focus widget of `window`.
void typeInto(QWindow* window, const QString& text)
{
    for (QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

QWindow* keyTarget(QWidget* fallback)
{
    QWidget* popup = QApplication::activePopupWidget();
    return (popup ? popup : fallback)->windowHandle();
}

// Typing the whole name of a file, with the name completer's popup up, and
// Enter loads it; the popup goes with the dialog, so the next keys reach the
// main window.
TEST(ScriptWindow, CompleterPopupGoesWithTheDialog)
{
    QTemporaryDir dir;
    put(dir, QStringLiteral("script.txt"), "ATZ\r\n");
    put(dir, QStringLiteral("scripts.txt"), "x");
    MonitorState st;
    TFTarvel w(st);
    const test::WindowControls ui{w};
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ui.OpenDialog1->setFileName(dir.filePath(QStringLiteral("scripts.txt"))); // shows that folder

    bool popupShown = false;
    whenModal<QFileDialog>([&](QFileDialog* d) {
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* list = d->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(list, nullptr);
        // The completer offers names once the dialog has read the folder.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QModelIndex root = list->rootIndex();
            return root.data(QFileSystemModel::FilePathRole).toString() == dir.path()
                && list->model()->rowCount(root) == 2;
        }));
        edit->clear();
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
        typeInto(keyTarget(d), QStringLiteral("script"));
        popupShown = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; });
        typeInto(keyTarget(d), QStringLiteral(".txt"));
        QTest::keyClick(keyTarget(d), Qt::Key_Return);
    });
    ui.LoadTXfile1->trigger();
    ASSERT_TRUE(popupShown) << "the completer's popup never came up";
    EXPECT_EQ(ui.meInput->toPlainText().toStdString(), "ATZ\n");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    typeInto(w.windowHandle(), QStringLiteral("zz"));
    EXPECT_EQ(ui.meInput->toPlainText().toStdString(), "zzATZ\n");
}
