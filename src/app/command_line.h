#pragma once
// The command line: tarvel [options] [device]. Parsing needs no application
// object, so that --help, --version, --list and a bad argument are answered
// without a window and without a display.
#include "common/port_settings_choice.h"
#include "serial/extra_ports.h"

#include <QString>
#include <QStringList>

namespace tarvel {

// The device argument that names the loopback port.
inline constexpr const char* cLoopbackArgument = ExtraPorts::cLoopbackName;

struct StartRequest {
    enum class Action {
        Run,     // start the window (connected to `device` when one is given)
        List,    // print the ports and exit
        Help,    // print `message` and exit
        Version, // print `message` and exit
        Fail,    // print `message` on standard error and exit with `exitCode`
    };
    Action action = Action::Run;
    // The device to connect at start: an absolute path ("ttyUSB0" becomes
    // "/dev/ttyUSB0", "./ttyV0" a path in the working folder),
    // cLoopbackArgument, or a network address ("tcp://host:port",
    // "rfc2217://host:port") in its canonical form (net_address.h). Empty:
    // none.
    QString device;
    PortSettingsChoice settings;
    QString message;
    int exitCode = 0;
};

// Parses `arguments` (the program's name first, Qt's own options already
// taken out). A device path that begins with "./" or "../" (or is "." or
// "..") is taken from `workingFolder`; any other without a leading "/" is a
// name under /dev.
StartRequest parseCommandLine(const QStringList& arguments, const QString& workingFolder = QString());

// The arguments that parse, in any working folder, to the device and
// settings of `request` (a Run request): what a second start hands to the
// instance that runs.
QStringList requestArguments(const StartRequest& request);

// `arguments` without the options that Qt's application object reads itself
// (-platform NAME, -style NAME, -reverse, ...), which it also accepts with two
// dashes.
QStringList withoutQtOptions(const QStringList& arguments);

// The help text of --help.
QString commandLineHelp();

} // namespace tarvel
