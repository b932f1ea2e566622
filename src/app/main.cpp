// Tarvel: a serial-port monitor.
#include "about/about_box.h"
#include "app/instance_channel.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "app/start_up.h"
#include "app/tarvel_window.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char** argv)
{
    // The command line first: help, the version, the port list and a bad
    // argument need no window (and no display).
    const QStringList arguments = tarvel::withoutQtOptions(tarvel::programArguments(argc, argv));
    const tarvel::StartRequest request = tarvel::parseCommandLine(arguments);
    if (request.action != tarvel::StartRequest::Action::Run)
        return tarvel::answerWithoutWindow(request, argc, argv);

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
        return tarvel::handToRunningInstance(tarvel::SingleInstanceGuard::defaultFolder(), request);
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

    // Later starts hand their device to this instance.
    std::unique_ptr<tarvel::InstanceServer> laterStarts;
    if (guard.outcome() == tarvel::SingleInstanceGuard::Outcome::First) {
        laterStarts = std::make_unique<tarvel::InstanceServer>(tarvel::SingleInstanceGuard::defaultFolder());
        if (laterStarts->isListening())
            tarvel::serveLaterStarts(*laterStarts, FTarvel);
        else
            std::fprintf(stderr, "tarvel: later starts can't hand their device to this one: %s\n",
                         qPrintable(laterStarts->errorText()));
    }

    FTarvel.show();
    tarvel::connectAtStart(FTarvel, request);
    QApplication::exec();
    return 0;
}
