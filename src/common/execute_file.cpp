#include "execute_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tarvel {

bool ExecuteFile(const QString& fileName)
{
    const QFileInfo info(QDir::current(), fileName);
    // Without the file there is nothing to hand on, and nothing to say.
    if (!info.exists())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

} // namespace tarvel
