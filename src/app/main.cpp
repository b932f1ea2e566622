// Tarvel: a serial-port monitor.
#include "about/about_box.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "app/tarvel_window.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarvel"));
    QApplication::setDesktopFileName(QStringLiteral("tarvel"));

    // Before the single-instance lock is taken, so that an instance that
    // holds the lock also ends cleanly on a signal (and releases the lock).
    tarvel::QuitSignals quitSignals;
    if (!quitSignals.isActive())
        std::fprintf(stderr, "tarvel: SIGTERM, SIGINT and SIGHUP will end the program at once: %s\n",
                     qPrintable(quitSignals.error()));

    tarvel::SingleInstanceGuard guard;
    switch (guard.outcome()) {
    case tarvel::SingleInstanceGuard::Outcome::AnotherRunning:
        return 0;
    case tarvel::SingleInstanceGuard::Outcome::Unusable:
        std::fprintf(stderr, "tarvel: starting without the single-instance guard: %s\n",
                     qPrintable(guard.reason()));
        break;
    case tarvel::SingleInstanceGuard::Outcome::First:
        break;
    }

    static tarvel::MonitorState state;
    tarvel::TFTarvel FTarvel(state);
    tarvel::TfAbout fAbout(&FTarvel);
    FTarvel.setAboutBox(&fAbout);
    quitSignals.quitWith(&FTarvel);
    FTarvel.show();
    QApplication::exec();
    return 0;
}
