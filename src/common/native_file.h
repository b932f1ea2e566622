#pragma once
// Files under the names the user gives.
//
// Qt holds a file name as text and turns it into bytes as UTF-8. A name that
// the file system holds in other bytes (a file made on a system that wrote
// its names in ISO-8859-1) can't be reached that way: its name as text, with
// U+FFFD for each byte that isn't UTF-8, or typed as it reads in ISO-8859-1,
// turns into other bytes. These helpers find such a file by its bytes, and
// open and replace files through those bytes.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarvel {

// The bytes that name `fileName` on disk. When the name turned into UTF-8
// exists, that. Otherwise each part of the path that does not exist under its
// UTF-8 bytes, and has a character beyond ASCII, is looked for among the names
// in its folder that are not UTF-8: the one that reads as that part, with
// U+FFFD for each byte that isn't UTF-8 or as ISO-8859-1, is taken if it is
// the only one. A part found neither way stays as given (a file to be made).
QByteArray nativeFileName(const QString& fileName);

// Why a file of this st_mode is not a regular file, in words for the user:
// "it is a named pipe (FIFO), not a regular file". Empty for a regular file.
QString notRegularFileReason(unsigned mode);

// Opens `fileName` for reading. Anything but a regular file (a directory, a
// named pipe, a device, a socket) is refused before it is opened: opening a
// named pipe waits for a writer, and opening a device acts on it. On failure
// `reason` says why and `file` is not open.
bool openRegularFile(const QString& fileName, QFile& file, QString& reason);

// Writes a file and puts it in place of the one of that name only once all of
// it is written, as QSaveFile does, under any name that nativeFileName()
// finds: the bytes go into a new file beside the old one ("name.XXXXXX"),
// which takes the old one's place and permissions at commit(). A link is
// followed: the file it names is replaced. Where the folder takes no new file
// (the user may not write to it) but the file itself may be written, the file
// is written in place, as QSaveFile's direct-write fallback does; then a
// write that fails leaves the file cut short. (QSaveFile itself can't be
// used: it takes the name as text.)
class NativeSaveFile {
public:
    explicit NativeSaveFile(QString fileName);
    ~NativeSaveFile(); // cancels a save that was not committed
    NativeSaveFile(const NativeSaveFile&) = delete;
    NativeSaveFile& operator=(const NativeSaveFile&) = delete;

    // False, with errorString() saying why, when the file can't be written.
    bool open();
    // Where the bytes go once open(): unbuffered, so a write that fails says
    // so at once.
    QFile& device() { return out; }
    // Puts the written file in place. False, with errorString() saying why,
    // when that failed; the old file is then as it was (unless written in
    // place).
    bool commit();
    // Drops what was written; the old file stays (unless written in place).
    void cancel();

    QString errorString() const { return error; }
    // Whether the file is written in place (the folder took no new file).
    bool writesInPlace() const { return inPlace; }

private:
    bool fail(int err);
    void closeAll();

    QString name;
    QByteArray base;     // the file's name in its folder
    QByteArray tempBase; // the new file's name in the same folder
    int dirFd = -1;
    int fd = -1;
    QFile out;
    bool inPlace = false;
    QString error;
};

} // namespace tarvel
