/*
 * Examines a path with stat() and access() and words the answers for the user. For a failed
 * opening, openFailureReason() asks accessProblem(), which adds permissionAdvice() with names
 * looked up by nameOf() when permission is denied. The device itself isn't opened here, so whether
 * it is busy has to come from the caller.
 */
#include "device_access.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvel {

namespace {

QString systemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A user's or group's name, or its number when it has none.
template <typename Record, typename Lookup>
QString nameOf(unsigned id, Lookup lookup, char* Record::*field)
{
    Record rec {};
    Record* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system names no size; 16384 bytes is then the start.
    std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
    int rc = 0;
    // ERANGE means that the record's strings didn't fit, so the lookup is repeated with twice the
    // room. The strings lie in buf, which is why the name is copied into a QString before
    // returning.
    while ((rc = lookup(id, &rec, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (rc == 0 && found && found->*field)
        return QString::fromLocal8Bit(found->*field);
    return QString::number(id);
}

} // namespace

bool isCharacterDevice(const QString& path, QString* whyNot)
{
    struct stat sb {};
    if (path.isEmpty()) {
        if (whyNot)
            *whyNot = QStringLiteral("No device path given.");
        return false;
    }
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0) {
        if (whyNot)
            *whyNot = path + QStringLiteral(": ") + systemText(errno) + u'.';
        return false;
    }
    if (!S_ISCHR(sb.st_mode)) {
        if (whyNot)
            *whyNot = path + QStringLiteral(" is not a character device, so it can't be a serial port.");
        return false;
    }
    return true;
}

QString deviceGroupName(const QString& path)
{
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return {};
    return nameOf<struct group>(sb.st_gid, ::getgrgid_r, &group::gr_name);
}

QString permissionAdvice(unsigned mode, const QString& owner, const QString& group)
{
    // Group membership helps only with both bits: mode 0660 leads to the group advice, 0640 and
    // 0600 to the owner's.
    if ((mode & S_IRGRP) && (mode & S_IWGRP))
        return QStringLiteral("the device belongs to the group ") + group
            + QStringLiteral(" and your user needs to be in it");
    return QStringLiteral("only its owner, ") + owner + QStringLiteral(", may open it");
}

QString accessProblem(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::access(name.constData(), R_OK | W_OK) == 0)
        return {};
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    QString text = systemText(err);
    struct stat sb {};
    // stat() can fail too, for instance when a directory on the way denies search; the system's
    // text then stands alone.
    if (err == EACCES && ::stat(name.constData(), &sb) == 0) {
        text += QStringLiteral("; ")
            + permissionAdvice(unsigned(sb.st_mode), nameOf<struct passwd>(sb.st_uid, ::getpwuid_r, &passwd::pw_name),
                               nameOf<struct group>(sb.st_gid, ::getgrgid_r, &group::gr_name));
    }
    return text;
}

QString openFailureReason(const QString& path, bool busyOrLocked, const QString& systemReason)
{
    // A file-system problem wins even when busyOrLocked is set.
    const QString problem = accessProblem(path);
    if (!problem.isEmpty())
        return problem;
    if (busyOrLocked)
        return QStringLiteral("in use: busy or locked by another program");
    return systemReason;
}

} // namespace tarvel
