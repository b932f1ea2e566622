// The program's window and its signal handling in a process of their own,
// connected to the loopback port, for the process-level signal tests (the
// program itself can't yet be told which port to connect).
//   quit_signal_driver connected   connect the loopback port (OK in its
//                                  settings dialog), then print
//                                  "connected <device path>"
//   quit_signal_driver dialog      open the loopback port and leave its
//                                  settings dialog up, then print
//                                  "dialog <device path>"
// Then it runs the event loop until a signal ends it and returns what the
// loop returned.
#include "app/quit_signals.h"
#include "app/tarvel_window.h"
#include "serial/serial_controller.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode != QLatin1String("connected") && mode != QLatin1String("dialog")) {
        std::fprintf(stderr, "usage: quit_signal_driver connected|dialog\n");
        return 2;
    }

    tarvel::QuitSignals quitSignals;
    if (!quitSignals.isActive()) {
        std::fprintf(stderr, "no signal handling: %s\n", qPrintable(quitSignals.error()));
        return 3;
    }
    tarvel::MonitorState state;
    tarvel::TFTarvel window(state);
    quitSignals.quitWith(&window);
    window.show();

    auto* ctl = window.findChild<tarvel::SerialController*>(QStringLiteral("serialCtl"));
    auto* ports = window.findChild<QListWidget*>(QStringLiteral("lbPorts"));
    auto* disconnect = window.findChild<QPushButton*>(QStringLiteral("btnDisc"));
    if (!ctl || !ports || !disconnect || ctl->loopback().devicePath().isEmpty()) {
        std::fprintf(stderr, "no loopback port in the window\n");
        return 4;
    }
    const QString path = ctl->loopback().devicePath();

    // Answers (or, in "dialog" mode, only reports) the settings dialog.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        answer.stop();
        if (mode == QLatin1String("dialog")) {
            std::printf("dialog %s\n", qPrintable(path));
            std::fflush(stdout);
        } else {
            dialog->accept();
        }
    });
    QTimer::singleShot(0, &window, [&] {
        for (int i = 0; i < ports->count(); ++i)
            if (ports->item(i)->data(Qt::UserRole).toString() == path)
                ports->setCurrentRow(i);
        answer.start();
        window.lbPortsDblClick(); // returns once the settings dialog is closed
        if (mode == QLatin1String("connected")) {
            if (!disconnect->isEnabled()) {
                std::fprintf(stderr, "not connected: %s\n", qPrintable(window.statusText()));
                QCoreApplication::exit(5);
                return;
            }
            std::printf("connected %s\n", qPrintable(path));
            std::fflush(stdout);
        }
    });
    return QApplication::exec();
}
