/*
 * Finds the on-disk bytes of a name held as text, opens regular files for reading through them,
 * and replaces files by way of a temporary neighbour. Reading and saving both start from
 * nativeFileName(), then use system calls and wrap a QFile around the finished descriptor. A save
 * runs open(), writes to device(), then commit(); cancel() drops it before that, and the
 * destructor calls cancel() too. After open(), a non-empty tempBase marks a temporary file that
 * cancel() has to remove.
 */
#include "native_file.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvel {

namespace {

QString errorText(int err) { return qt_error_string(err); }

bool exists(const QByteArray& path)
{
    // lstat() doesn't follow a link, so a link whose target is gone still counts as existing.
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

QByteArray joined(const QByteArray& dir, const QByteArray& part)
{
    // An empty folder means the working folder: putting "/" before the part would make the path
    // absolute.
    if (dir.isEmpty())
        return part;
    return dir.endsWith('/') ? dir + part : dir + '/' + part;
}

bool beyondAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80)
            return true;
    return false;
}

// The one entry of `dir` whose name is not UTF-8 and reads as `part`; empty
// when there is none or more than one.
QByteArray entryReadingAs(const QByteArray& dir, const QString& part)
{
    DIR* d = ::opendir(dir.isEmpty() ? "." : dir.constData());
    if (!d)
        return {};
    QByteArray found;
    int matches = 0;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray entry(e->d_name);
        const QString asUtf8 = QString::fromUtf8(entry);
        // A byte that isn't UTF-8 decodes to U+FFFD, which encodes as EF BF BD, so such a name
        // doesn't survive the round trip: "caf" plus byte E9 comes back two bytes longer.
        if (asUtf8.toUtf8() == entry)
            continue; // UTF-8: had it been this part, it would have been found
        if (asUtf8 == part || QString::fromLatin1(entry) == part) {
            found = entry;
            ++matches;
        }
    }
    ::closedir(d);
    // "caf" plus E9 and "caf" plus E8 both read as "caf" plus U+FFFD; with two candidates none is
    // taken, and the caller keeps the name as given.
    return matches == 1 ? found : QByteArray();
}

} // namespace

QByteArray nativeFileName(const QString& fileName)
{
    const QByteArray direct = QFile::encodeName(fileName);
    // A name that isn't UTF-8 has a byte above 7F and so never reads as pure ASCII; searching the
    // folders for an ASCII name would find nothing.
    if (direct.isEmpty() || exists(direct) || !beyondAscii(fileName))
        return direct;
    QByteArray path = fileName.startsWith(u'/') ? QByteArray("/") : QByteArray();
    const QStringList parts = fileName.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Each part is looked up under the path resolved so far, so a folder found by its odd
        // bytes is used for the parts below it.
        QByteArray next = joined(path, QFile::encodeName(parts[i]));
        if (!exists(next) && beyondAscii(parts[i])) {
            const QByteArray entry = entryReadingAs(path, parts[i]);
            if (!entry.isEmpty())
                next = joined(path, entry);
        }
        path = next;
    }
    // The split dropped a final slash. It is put back because NativeSaveFile::open() tells a
    // folder name by it.
    if (fileName.endsWith(u'/') && !path.endsWith('/'))
        path += '/';
    return path;
}

QString notRegularFileReason(unsigned mode)
{
    const char* what = nullptr;
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        what = "a directory";
    else if (S_ISFIFO(mode))
        what = "a named pipe (FIFO)";
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        what = "a device";
    else if (S_ISSOCK(mode))
        what = "a socket";
    else
        what = "a special file";
    return QStringLiteral("it is %1, not a regular file").arg(QLatin1String(what));
}

bool openRegularFile(const QString& fileName, QFile& file, QString& reason)
{
    const QByteArray path = nativeFileName(fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        reason = errorText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = notRegularFileReason(st.st_mode);
        return false;
    }
    // Without waiting, in case a named pipe took the file's place since: then
    // the check below refuses it.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = errorText(errno);
        return false;
    }
    // Judges the file that was really opened, which may differ from the one stat() saw under that
    // name.
    if (::fstat(fd, &st) != 0) {
        reason = errorText(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = notRegularFileReason(st.st_mode);
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle the caller's QFile owns the descriptor from here and closes it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        reason = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

NativeSaveFile::NativeSaveFile(QString fileName) : name(std::move(fileName)) {}

NativeSaveFile::~NativeSaveFile()
{
    cancel();
}

bool NativeSaveFile::fail(int err)
{
    // The text is made from the number passed in, before the system calls in cancel() can change
    // errno.
    error = errorText(err);
    cancel();
    return false;
}

void NativeSaveFile::closeAll()
{
    // `out` was opened with DontCloseHandle, so closing it leaves the descriptor open for the
    // close below.
    out.close();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (dirFd >= 0)
        ::close(dirFd);
    dirFd = -1;
}

bool NativeSaveFile::open()
{
    QByteArray path = nativeFileName(name);
    struct stat st {};
    // Resolving the link first puts the temporary file beside the real file, and the rename then
    // replaces that file and not the link.
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.constData(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    const qsizetype slash = path.lastIndexOf('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    base = path.mid(slash + 1);
    if (base.isEmpty())
        return fail(EISDIR);
    // Every later step names files relative to this descriptor, so they stay in the same folder
    // even if it is renamed during the save. O_PATH needs no read permission on the folder.
    dirFd = ::open(dir.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return fail(errno);
    const bool existed = ::fstatat(dirFd, base.constData(), &st, 0) == 0;
    if (existed && S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (existed && !S_ISREG(st.st_mode)) {
        error = notRegularFileReason(st.st_mode);
        cancel();
        return false;
    }

    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int err = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempBase = base + '.';
        for (int i = 0; i < 6; ++i)
            tempBase += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        // O_EXCL refuses a name already in use, and only then is another suffix drawn. A new file
        // gets 0666 less the umask; an old file's nine permission bits are copied on below.
        fd = ::openat(dirFd, tempBase.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        err = fd < 0 ? errno : 0;
        if (err != EEXIST)
            break;
    }
    if (fd < 0) {
        // Cleared before any fail(): after EEXIST the name belongs to somebody else's file, which
        // cancel() would otherwise delete.
        tempBase.clear();
        if (err != EACCES || !existed)
            return fail(err);
        // The folder takes no new file; the file itself may still be written.
        fd = ::openat(dirFd, base.constData(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(errno);
        // O_TRUNC has already emptied the old file here, so cancel() can't bring its contents
        // back. The flag makes commit() skip the sync and the rename.
        inPlace = true;
    } else if (existed) {
        ::fchmod(fd, st.st_mode & 0777);
    }
    if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        error = out.errorString();
        cancel();
        return false;
    }
    return true;
}

bool NativeSaveFile::commit()
{
    if (fd < 0)
        return false;
    out.close();
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (!inPlace && ::fsync(fd) != 0)
        return fail(errno);
    // Some file systems report a failed write only at close, so the result counts. The descriptor
    // is forgotten before the check, so that cancel() doesn't close it twice.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno);
    // Both names are in one folder, so the rename swaps the file in one step: others see the old
    // contents or the new, not a mixture.
    if (!inPlace && ::renameat(dirFd, tempBase.constData(), dirFd, base.constData()) != 0)
        return fail(errno);
    tempBase.clear();
    closeAll();
    return true;
}

void NativeSaveFile::cancel()
{
    if (fd >= 0) {
        out.close();
        ::close(fd);
        fd = -1;
    }
    // Needs the folder's descriptor, so it comes before closeAll().
    if (!tempBase.isEmpty() && dirFd >= 0)
        ::unlinkat(dirFd, tempBase.constData(), 0);
    tempBase.clear();
    closeAll();
}

} // namespace tarvel
