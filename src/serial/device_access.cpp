#include "device_access.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvel {

namespace {

QString systemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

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
    struct group gr {};
    struct group* found = nullptr;
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
    int rc = 0;
    while ((rc = ::getgrgid_r(sb.st_gid, &gr, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (rc == 0 && found && found->gr_name)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(sb.st_gid);
}

QString accessProblem(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::access(name.constData(), R_OK | W_OK) == 0)
        return {};
    const int err = errno;
    QString text = systemText(err);
    if (err == EACCES) {
        const QString group = deviceGroupName(path);
        if (!group.isEmpty())
            text += QStringLiteral("; the device belongs to the group ") + group
                + QStringLiteral(" and your user needs to be in it");
    }
    return text;
}

QString openFailureReason(const QString& path, bool busyOrLocked, const QString& systemReason)
{
    const QString problem = accessProblem(path);
    if (!problem.isEmpty())
        return problem;
    if (busyOrLocked)
        return QStringLiteral("in use: busy or locked by another program");
    return systemReason;
}

} // namespace tarvel
