#pragma once
// What the benchmarks that drive the whole window share: finding its parts,
// accepting its dialogs, and a window connected to a pseudo-terminal.
#include "bench_support.h"
#include "app/tarvel_window.h"
#include "common/monitor_state.h"
#include "serial/serial_controller.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvel::bench {

// The window's part named `name` (its objectName, the member's name); the
// benchmark cannot run without it.
template <class T>
T* part(const QObject& w, const char* name)
{
    T* found = w.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        std::fprintf(stderr, "%s: the window has no %s\n", qPrintable(QCoreApplication::applicationName()), name);
        std::exit(2);
    }
    return found;
}

// Accepts every settings dialog as it comes up, until the timer returned
// is stopped or `owner` goes.
inline QTimer* autoAcceptDialogs(QObject* owner)
{
    auto* t = new QTimer(owner);
    QObject::connect(t, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->accept();
    });
    t->start(5);
    return t;
}

// One run's program: a main window with a configuration folder of its own,
// connected to a fresh pseudo-terminal.
struct Session {
    explicit Session(const char* program) : arg0(program) {}

    std::string arg0;
    QTemporaryDir config;
    // Before the window exists: it reads the port store from there.
    bool configSet = (qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit()), true);
    int argc = 1;
    char* argv[2] = {arg0.data(), nullptr};
    QApplication app{argc, argv};
    MonitorState st;
    TFTarvel w{st};
    Pty p;
    QTimer* accepting = nullptr;

    // Shows the window and connects it to the pseudo-terminal the way a user
    // does: its entry and a double-click, the settings dialog confirmed.
    // Dialogs that come later are accepted too while `keepAccepting`. False
    // (and says why) when that fails.
    bool connect(bool keepAccepting = true)
    {
        w.show();
        accepting = autoAcceptDialogs(&w);
        QApplication::processEvents();
        part<SerialController>(w, "serialCtl")->addDevice(p.path);
        w.lbPortsDblClick();
        if (!keepAccepting) {
            delete accepting;
            accepting = nullptr;
        }
        if (part<QPushButton>(w, "btnDisc")->isEnabled())
            return true;
        std::printf("could not connect %s: %s\n", qPrintable(p.path), qPrintable(w.statusText()));
        return false;
    }
};

} // namespace tarvel::bench
