/*
 * Turns a parsed command line into the program's start. A request ends as text on a standard
 * stream with an exit code, as an argument list sent to an instance that runs already, or as a
 * connectDevice() call on the window. The receiving instance reads that list with
 * parseCommandLine(), so what requestArguments() writes has to be readable by that parser.
 */
#include "start_up.h"

#include "app/instance_channel.h"
#include "app/tarvel_window.h"
#include "serial/extra_ports.h"
#include "serial/system_ports.h"

#include <QCoreApplication>

#include <cstdio>

namespace tarvel {

namespace {

void print(FILE* to, const QString& text)
{
    // The byte count goes along, so the text needs no terminator; the flush puts it out before the
    // caller returns its exit code.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
}

void bringToFront(TFTarvel& window)
{
    // Only the minimized bit is cleared, so a window that was maximized before comes back
    // maximized.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

QStringList programArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int answerWithoutWindow(const StartRequest& request, int argc, char** argv)
{
    switch (request.action) {
    case StartRequest::Action::Help:
    case StartRequest::Action::Version:
        print(stdout, request.message);
        return 0;
    case StartRequest::Action::Fail:
        print(stderr, request.message);
        return request.exitCode;
    case StartRequest::Action::List: {
        QCoreApplication app(argc, argv);
        QString out;
        for (const QString& line : portListing(discoverPorts()))
            out += line + u'\n';
        // The loopback port exists only while a window runs; its name on
        // the command line is this.
        out += QLatin1String(cLoopbackArgument) + u'\t' + QLatin1String(ExtraPorts::cLoopbackEntryText)
            + QStringLiteral("\t-\t-\n");
        print(stdout, out);
        return 0;
    }
    case StartRequest::Action::Run:
        break;
    }
    return 0;
}

int handToRunningInstance(const QString& folder, const StartRequest& request)
{
    if (request.device.isEmpty())
        return 0;
    const QString why = sendToRunningInstance(folder, requestArguments(request));
    if (why.isEmpty())
        return 0;
    print(stderr, QStringLiteral("tarvel: Tarvel runs already, and ") + why + u'\n');
    return 1;
}

void serveLaterStarts(InstanceServer& server, TFTarvel& window)
{
    // The window is the connection's context object: the link ends with it, and the captured
    // reference isn't used after that.
    QObject::connect(&server, &InstanceServer::requested, &window, [&window](const QStringList& arguments) {
        const StartRequest request = parseCommandLine(arguments);
        // Arguments that parse to anything but Run with a device are dropped, and the window stays
        // where it is.
        if (request.action != StartRequest::Action::Run || request.device.isEmpty())
            return;
        bringToFront(window);
        window.connectDevice(request.device, request.settings);
    });
}

void connectAtStart(TFTarvel& window, const StartRequest& request)
{
    if (!request.device.isEmpty())
        window.connectDevice(request.device, request.settings);
}

} // namespace tarvel
