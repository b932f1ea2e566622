#pragma once
// A file dialog built anew for each showing, which keeps between showings only
// what a file dialog remembers: the folder it showed last, the file name chosen
// (or set) last, and the settings its users gave it (default suffix and name
// filter). A dialog kept alive between showings would keep its folder model,
// and that model would go on watching the folder it showed and wake the
// program whenever a file changes there; its name completer's popup could also
// stay up over the window after the dialog closed.
#include <QObject>
#include <QString>

class QWidget;

namespace tarvel {

class FileDialogMemory : public QObject {
    Q_OBJECT
public:
    enum class Kind { Open, Save };

    // Named `objectName`, as is each dialog it builds, so that the dialog can
    // be found by that name while it is shown. An open dialog takes existing
    // files only; a save dialog any name, and replaces an existing file
    // without asking.
    FileDialogMemory(Kind kind, const QString& objectName, QObject* parent = nullptr);

    Kind kind() const { return k; }

    // Added to a typed name that has no suffix ("TXT", without the dot).
    void setDefaultSuffix(const QString& suffix) { suffix_ = suffix; }
    QString defaultSuffix() const { return suffix_; }
    // One filter, as "Text files (*.TXT)"; patterns match in any letter case.
    void setNameFilter(const QString& filter) { filter_ = filter; }
    QString nameFilter() const { return filter_; }
    // The name offered at the next showing, as given; an empty one offers
    // none. A full name also gives the folder shown.
    void setFileName(const QString& fileName);
    // The full name chosen at the last accepted showing, or the one set since.
    QString fileName() const { return file_; }
    // The folder the last showing ended in; empty before the first.
    QString folder() const { return folder_; }

    // Builds a dialog from what is remembered, shows it modal over `parent`,
    // remembers its folder and the chosen name, and destroys it. Returns the
    // full name of the chosen file, or an empty string when cancelled. With
    // nothing remembered it shows the working folder.
    QString exec(QWidget* parent);

private:
    Kind k;
    QString suffix_;
    QString filter_;
    QString file_;
    QString folder_;
    bool fileSetForShowing = false;
};

} // namespace tarvel
