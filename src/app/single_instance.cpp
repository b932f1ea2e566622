#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarvel {

QString SingleInstanceGuard::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
{
    const QString dir = folder.isEmpty() ? defaultFolder() : folder;
    if (dir.isEmpty()) {
        why = QStringLiteral("no runtime folder is known");
        return;
    }
    path = QDir(dir).filePath(QStringLiteral("TARVEL.lock"));
    lock = std::make_unique<QLockFile>(path);
    // Never treat the lock of a running instance as stale by its age; a lock
    // whose process is gone is still taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        result = Outcome::First;
        return;
    }
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        result = Outcome::AnotherRunning;
        return;
    case QLockFile::PermissionError:
        why = QStringLiteral("no permission to create %1").arg(path);
        break;
    default:
        why = QFileInfo(dir).isDir() ? QStringLiteral("cannot create %1").arg(path)
                                     : QStringLiteral("%1 is not a usable folder").arg(dir);
        break;
    }
    lock.reset();
    result = Outcome::Unusable;
}

} // namespace tarvel
