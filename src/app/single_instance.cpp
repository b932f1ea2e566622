#include "single_instance.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace tarvel {

namespace {

// An instance writes its lock right after creating it; a lock younger than
// this may still be on its way and is not judged by its (missing) contents.
constexpr qint64 cLockWriteGraceMs = 500;

} // namespace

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

    QElapsedTimer watched;
    watched.start();
    while (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError) {
            fail(dir);
            return;
        }
        // QLockFile takes over a lock whose process is gone by itself; what
        // is left is a lock of a live instance, or one without a readable
        // process id, which it never takes over.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (!QFileInfo::exists(path))
                continue; // released meanwhile
            why = QStringLiteral("can't read %1: %2").arg(path, file.errorString());
            lock.reset();
            result = Outcome::Unusable;
            return;
        }
        file.close();
        qint64 pid = 0;
        if (lock->getLockInfo(&pid, nullptr, nullptr)) {
            result = Outcome::AnotherRunning;
            return;
        }
        // Empty or garbled: it names no process.
        const QDateTime changed = QFileInfo(path).lastModified();
        const qint64 age = changed.isValid() ? qAbs(changed.msecsTo(QDateTime::currentDateTime())) : 0;
        if (age >= cLockWriteGraceMs || watched.elapsed() >= cLockWriteGraceMs) {
            takeOverUnnamedLock();
            return;
        }
        QThread::msleep(20);
    }
    result = Outcome::First;
}

void SingleInstanceGuard::takeOverUnnamedLock()
{
    // The same guard that QLockFile takes to remove a stale lock, so that
    // two starting instances don't both remove and retake it.
    QLockFile removing(path + QStringLiteral(".rmlock"));
    removing.tryLock(1000);
    if (!lock->getLockInfo(nullptr, nullptr, nullptr))
        lock->removeStaleLockFile();
    if (lock->tryLock(0)) {
        result = Outcome::First;
        return;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        result = Outcome::AnotherRunning; // another instance was quicker
        return;
    }
    fail(QFileInfo(path).path());
}

void SingleInstanceGuard::fail(const QString& dir)
{
    switch (lock->error()) {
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
