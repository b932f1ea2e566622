#pragma once
// The per-port default configuration: an INI file in the user's configuration
// folder with one group per device path, read when a port is chosen and
// written when a port has no default yet and when the settings dialog is
// confirmed.
#include "common/monitor_state.h"

#include <QString>
#include <optional>

namespace tarvel {

class PortConfigStore {
public:
    // The store in `fileName`; by default "tarvel/ports.ini" in the user's
    // configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    explicit PortConfigStore(QString fileName = defaultFileName());

    static QString defaultFileName();
    const QString& fileName() const { return file; }

    // The stored default of `devicePath`, or nothing when there is none or it
    // can't be understood (a value out of range counts as none; speeds run
    // from 1 to 2^31-1).
    std::optional<PortSettings> read(const QString& devicePath) const;

    // Stores `settings` as the default of `devicePath` and writes the file.
    // Returns 0 on success, otherwise the error code: the QSettings status
    // (1 = the file can't be written or read, 2 = its contents are malformed).
    int write(const QString& devicePath, const PortSettings& settings);

    // The group name of `devicePath` in the file: the path percent-encoded, so
    // that its slashes don't nest groups. `devicePath` may also be a fixed key
    // of a port whose path changes (see PortConnection::setPortAlias).
    static QString groupName(const QString& devicePath);

private:
    QString file;
};

} // namespace tarvel
