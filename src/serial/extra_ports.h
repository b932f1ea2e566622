#pragma once
// The port-list entries that discovery doesn't provide: devices the user added
// by path or network address, then the loopback port, always last.
#include "serial/net_address.h"
#include "serial/port_discovery.h"

namespace tarvel {

class ExtraPorts {
public:
    // The loopback entry connects `path`; an empty path leaves it out.
    void setLoopbackPath(const QString& path) { loopbackPath = path; }

    // Adds the entry of `path` (entryFor()). False when that path has been
    // added already.
    bool addDevice(const QString& path)
    {
        for (const PortEntry& e : added)
            if (e.path == path)
                return false;
        added.append(entryFor(path));
        return true;
    }

    // A device path shows as itself; a network address as "host:port
    // (network)".
    static PortEntry entryFor(const QString& path)
    {
        if (isNetworkPath(path))
            if (const auto a = parseNetAddress(path))
                return {a->displayText(), path};
        return {path, path};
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
