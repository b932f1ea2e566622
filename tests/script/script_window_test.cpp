// The send-script commands as a person reaches them: the File menu's two
// commands and the memo's "Clear", on the real main window and its dialogs.
#include "app/tarvel_window.h"

#include "dialog_driver.h"
#include "window_controls.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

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
        EXPECT_EQ(d, ui.OpenDialog1);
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
        EXPECT_EQ(d, ui.SaveDialog1);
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
