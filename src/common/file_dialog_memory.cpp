#include "file_dialog_memory.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

namespace tarvel {

FileDialogMemory::FileDialogMemory(Kind kind, const QString& objectName, QObject* parent) : QObject(parent), k(kind)
{
    setObjectName(objectName);
}

void FileDialogMemory::setFileName(const QString& fileName)
{
    file_ = fileName;
    fileSetForShowing = true;
}

QString FileDialogMemory::exec(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(objectName());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (k == Kind::Save) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // Patterns match in any letter case, so "*.txt" also shows A.TXT and b.Txt.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setDefaultSuffix(suffix_);
    dialog.setDirectory(folder_.isEmpty() ? QDir::currentPath() : folder_);

    auto offerName = [&] {
        if (!file_.isEmpty())
            dialog.selectFile(file_);
        else if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->clear();
    };
    // A save dialog gives the name in its field the suffix of a filter set
    // after it. A name kept from an earlier showing meets this showing's
    // filter so, as on a dialog kept between showings; a name set for this
    // showing is offered as it was given.
    if (fileSetForShowing) {
        if (!filter_.isEmpty())
            dialog.setNameFilter(filter_);
        offerName();
    } else {
        offerName();
        if (!filter_.isEmpty())
            dialog.setNameFilter(filter_);
    }
    fileSetForShowing = false;

    const int result = dialog.exec();
    folder_ = dialog.directory().absolutePath();
    if (result != QDialog::Accepted)
        return {};
    const QString chosen = dialog.selectedFiles().value(0);
    if (!chosen.isEmpty())
        file_ = chosen;
    return chosen;
}

} // namespace tarvel
