#pragma once
#include <QString>

namespace tarvel {

// Hands `fileName` to the desktop's default program for its type. A bare name
// is looked for in the current working directory. Returns whether the desktop
// accepted the request; callers may ignore it.
bool ExecuteFile(const QString& fileName);

} // namespace tarvel
