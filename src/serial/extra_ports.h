#pragma once
// The port-list entries that discovery doesn't provide: devices the user added
// by path, then the loopback port, always last.
#include "serial/port_discovery.h"

namespace tarvel {

class ExtraPorts {
public:
    // The loopback entry connects `path`; an empty path leaves it out.
    void setLoopbackPath(const QString& path) { loopbackPath = path; }

    // Adds an entry whose text is `path` itself. False when that path has
    // been added already.
    bool addDevice(const QString& path)
    {
        for (const PortEntry& e : added)
            if (e.path == path)
                return false;
        added.append({path, path});
        return true;
    }

    // The added devices in the order of adding, then the loopback entry.
    QList<PortEntry> entries() const
    {
        QList<PortEntry> all = added;
        if (!loopbackPath.isEmpty())
            all.append({QString::fromLatin1(cLoopbackEntryText), loopbackPath});
        return all;
    }

    static constexpr const char* cLoopbackEntryText = "Loopback (virtual)";
    // What names the loopback port where a device is given by name (the
    // command line).
    static constexpr const char* cLoopbackName = "loopback";

private:
    QList<PortEntry> added;
    QString loopbackPath;
};

} // namespace tarvel
