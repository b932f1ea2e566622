#pragma once
// The program's start as the command line asks for it: what is answered
// without a window (--help, --version, --list, a bad argument), what a second
// start hands to the instance that runs, and the device that the window
// connects at start.
#include "app/command_line.h"

namespace tarvel {

class InstanceServer;
class TFTarvel;

// The arguments as given, each decoded from the locale's encoding.
QStringList programArguments(int argc, char** argv);

// Answers a request that needs no window on standard output or standard error
// and returns the exit code.
int answerWithoutWindow(const StartRequest& request, int argc, char** argv);

// Another instance runs: a request with a device is handed to it (which
// connects it and comes to the front) as requestArguments(), so that a path
// in this start's working folder reaches it whole; one without a device
// leaves it untouched. Returns the exit code: 0, or 1 when the instance
// didn't answer.
int handToRunningInstance(const QString& folder, const StartRequest& request);

// Every later start's device is connected in `window`, which comes to the front.
void serveLaterStarts(InstanceServer& server, TFTarvel& window);

// Connects the device of `request`, if any, without the settings dialog.
void connectAtStart(TFTarvel& window, const StartRequest& request);

} // namespace tarvel
