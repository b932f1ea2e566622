/*
 * Names the spill folder and readies it: prepareSpillFolder() tries the lock of each spill file
 * without waiting and removes those it gets. Only the folder itself can make it fail; a file it
 * can't open or lock stays.
 */
#include "spill_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarvel {

QString spillFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/tarvel");
}

QString prepareSpillFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("%1 can't be made").arg(folder);
    const QByteArray path = QFile::encodeName(folder);
    // mkpath() also succeeds for a folder that was there before, whose mode may be wider.
    if (::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("%1: %2").arg(folder,
                                            QString::fromStdString(std::error_code(errno, std::generic_category()).message()));
    const QStringList names = QDir(folder).entryList({QStringLiteral("traffic-*.spill")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray file = QFile::encodeName(folder + QLatin1Char('/') + name);
        // O_NOFOLLOW makes opening a symbolic link fail, so a link is skipped.
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Held by a record that lives (in this run or another): left alone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(file.constData());
        ::close(fd);
    }
    return {};
}

} // namespace tarvel
