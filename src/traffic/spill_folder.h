#pragma once
// The folder the traffic record spills to: "tarvel" in the user's cache
// folder, private to the user. Each record's spill file is locked while the
// record lives, so a file that can be locked was left by a run that ended
// without removing it.
#include <QString>

namespace tarvel {

// "tarvel" in $XDG_CACHE_HOME (else ~/.cache).
QString spillFolder();

// Makes `folder` (and what leads to it) where it is missing, makes it
// private to the user (mode 0700) and removes the spill files no running
// record holds. Returns an empty string, or why the folder can't be used.
QString prepareSpillFolder(const QString& folder);

} // namespace tarvel
