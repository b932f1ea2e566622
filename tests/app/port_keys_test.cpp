// The port list from the keyboard: Enter on an entry connects it as a
// double-click does. Against the loopback port, a real pseudo-terminal.
#include "app/tarvel_window.h"
#include "serial/serial_controller.h"

#include "../serial/dialog_driver.h"
#include "window_controls.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::test;

namespace {

struct Window {
    QTemporaryDir config;
    QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    MonitorState state;
    std::unique_ptr<TFTarvel> w;
    QListWidget* ports = nullptr;
    QString loopback;

    Window()
    {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        w = std::make_unique<TFTarvel>(state);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        ports = test::child<QListWidget>(*w, "lbPorts");
        loopback = test::child<SerialController>(*w, "serialCtl")->loopback().devicePath();
    }
    ~Window()
    {
        w.reset();
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    // Makes the loopback entry the current one, selected or not. (Never the
    // machine's own ports: a fault here must not open one of them.)
    void makeLoopbackCurrent(bool selected)
    {
        for (int i = 0; i < ports->count(); ++i)
            if (ports->item(i)->data(Qt::UserRole).toString() == loopback)
                ports->setCurrentRow(i);
        ASSERT_EQ(ports->currentItem()->data(Qt::UserRole).toString(), loopback);
        if (!selected)
            ports->clearSelection();
        ports->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ports->hasFocus(); }));
    }
    bool connected() const { return test::child<QPushButton>(*w, "btnDisc")->isEnabled(); }
};

} // namespace

TEST(PortListKeys, EnterConnectsTheSelectedEntry)
{
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"the keypad's Enter", Qt::Key_Enter, Qt::KeypadModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Window t;
        ASSERT_FALSE(t.loopback.isEmpty());
        t.makeLoopbackCurrent(true);
        ModalResponder<QDialog> ok([](QDialog* d) { d->accept(); });
        QTest::keyClick(t.ports, c.key, c.modifiers); // returns once the settings dialog is answered
        EXPECT_EQ(ok.count(), 1) << "no settings dialog";
        EXPECT_TRUE(t.connected());
        EXPECT_EQ(t.state.sPort, t.loopback);
    }
}

TEST(PortListKeys, EnterWithoutASelectionDoesNothing)
{
    Window t;
    t.makeLoopbackCurrent(false);
    ModalResponder<QDialog> ok([](QDialog* d) { d->accept(); });
    QTest::keyClick(t.ports, Qt::Key_Return);
    EXPECT_EQ(ok.count(), 0);
    EXPECT_FALSE(t.connected());
    EXPECT_EQ(t.state.myFile, 0);
}

TEST(PortListKeys, HoldingEnterConnectsOnce)
{
    Window t;
    t.makeLoopbackCurrent(true);
    int dialogs = 0;
    ModalResponder<QDialog> ok([&](QDialog* d) {
        ++dialogs;
        d->accept();
    });
    QTest::keyPress(t.ports, Qt::Key_Return);
    ASSERT_TRUE(t.connected());
    // The key repeats while held; the focus is back on the list by then.
    t.w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(t.w.get()));
    t.ports->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ports->hasFocus(); }));
    for (int i = 0; i < 3; ++i)
        QTest::simulateEvent(t.ports, true, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QTest::keyRelease(t.ports, Qt::Key_Return);
    EXPECT_EQ(dialogs, 1);
}
