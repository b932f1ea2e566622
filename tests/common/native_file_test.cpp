// Files by the names the user gives: names that are not UTF-8, files that are
// not regular, and replacing a file through its own bytes.
#include "common/native_file.h"

#include "fifo_watchdog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarvel;

namespace {

class NativeFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + '/';

    // Makes a file of exactly these name bytes below the folder.
    void putBytes(const QByteArray& relative, const QByteArray& content) const
    {
        const QByteArray p = root + relative;
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << p.toStdString();
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    }
    QByteArray getBytes(const QByteArray& relative) const
    {
        QFile f;
        const int fd = ::open((root + relative).constData(), O_RDONLY);
        if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return "<missing>";
        return f.readAll();
    }
    QStringList entries(const QByteArray& relative = {}) const
    {
        QStringList names;
        if (DIR* d = ::opendir((root + relative).constData())) {
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names << QString::fromLatin1(e->d_name);
            ::closedir(d);
        }
        names.sort();
        return names;
    }
    // The name as Qt shows one that is not UTF-8.
    QString lossy(const QByteArray& relative) const { return dir.path() + u'/' + QString::fromUtf8(relative); }
    QString latin1(const QByteArray& relative) const { return dir.path() + u'/' + QString::fromLatin1(relative); }
};

} // namespace

// A name that is not UTF-8 is found by either of its readings; a reading that
// fits more than one name, or none, is not guessed at; a UTF-8 name that
// exists comes first.
TEST_F(NativeFileTest, NameThatIsNotUtf8IsFoundByItsReadings)
{
    putBytes("caf\xE9.txt", "latin-1 name");
    ASSERT_EQ(::mkdir((root + "d\xE9j\xE0").constData(), 0755), 0);
    putBytes("d\xE9j\xE0/x.txt", "in a latin-1 folder");
    putBytes("\xE0.txt", "a");
    putBytes("\xE1.txt", "b"); // both read "\uFFFD.txt" as UTF-8
    ASSERT_EQ(::mkdir((root + "both").constData(), 0755), 0);
    putBytes("both/caf\xE9.txt", "latin-1");
    putBytes("both/caf\xC3\xA9.txt", "utf-8");

    struct Case {
        const char* what;
        QString given;
        QByteArray expected; // below the folder
    };
    const Case cases[] = {
        {"typed in ISO-8859-1", latin1("caf\xE9.txt"), "caf\xE9.txt"},
        {"as Qt shows it", lossy("caf\xE9.txt"), "caf\xE9.txt"},
        {"folder as Qt shows it", lossy("d\xE9j\xE0/x.txt"), "d\xE9j\xE0/x.txt"},
        {"folder typed", latin1("d\xE9j\xE0/x.txt"), "d\xE9j\xE0/x.txt"},
        {"new file in that folder", latin1("d\xE9j\xE0/new \xE9.txt"), "d\xE9j\xE0/new \xC3\xA9.txt"},
        {"one of two by ISO-8859-1", latin1("\xE1.txt"), "\xE1.txt"},
        {"two that read the same", lossy("\xE0.txt"), "\xEF\xBF\xBD.txt"},
        {"UTF-8 name that exists", dir.path() + QStringLiteral("/both/caf\u00E9.txt"), "both/caf\xC3\xA9.txt"},
        {"no such file", dir.path() + QStringLiteral("/na\u00EFve.txt"), "na\xC3\xAFve.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nativeFileName(c.given).toHex().toStdString(), (root + c.expected).toHex().toStdString());
    }
    // Opened through those bytes.
    QFile f;
    QString reason;
    ASSERT_TRUE(openRegularFile(lossy("d\xE9j\xE0/x.txt"), f, reason)) << reason.toStdString();
    EXPECT_EQ(f.readAll(), QByteArray("in a latin-1 folder"));
}

// Opening a named pipe waits for a writer and opening a device acts on it, so
// anything but a regular file is refused before it is opened; a link to a
// regular file is followed.
TEST_F(NativeFileTest, OnlyRegularFilesAreOpened)
{
    const QString fifo = dir.filePath(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.txt"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    const QString socketPath = dir.filePath(QStringLiteral("sock.txt"));
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sp = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(sp.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sp.constData(), size_t(sp.size()));
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    putBytes("real.txt", "content");
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real.txt")), link));

    struct Case {
        QString file;
        const char* reason; // empty: opens
    };
    const Case cases[] = {
        {fifo, "it is a named pipe (FIFO), not a regular file"},
        {folder, "it is a directory, not a regular file"},
        {QStringLiteral("/dev/null"), "it is a device, not a regular file"},
        {socketPath, "it is a socket, not a regular file"},
        {dir.filePath(QStringLiteral("missing.txt")), "No such file or directory"},
        {link, ""},
    };
    test::FifoWatchdog watchdog(QFile::encodeName(fifo));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QFile f;
        QString reason;
        const bool opened = openRegularFile(c.file, f, reason);
        EXPECT_EQ(opened, *c.reason == 0);
        EXPECT_EQ(f.isOpen(), opened);
        EXPECT_EQ(reason.toStdString(), c.reason);
        if (opened) {
            EXPECT_EQ(f.readAll(), QByteArray("content"));
        }
    }
    EXPECT_FALSE(watchdog.fired()) << "the named pipe was opened";
    ::close(s);
}

// The save replaces the file that the name finds, keeps its permissions,
// writes through a link into the file it names, and leaves nothing beside it.
TEST_F(NativeFileTest, SaveReplacesTheFileItFinds)
{
    putBytes("caf\xE9.txt", "old");
    ASSERT_EQ(::chmod((root + "caf\xE9.txt").constData(), 0640), 0);
    putBytes("target.txt", "old target");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("target.txt")), dir.filePath(QStringLiteral("link.txt"))));

    struct Case {
        const char* what;
        QString given;
        QByteArray written; // below the folder
    };
    const Case cases[] = {
        {"not UTF-8", lossy("caf\xE9.txt"), "caf\xE9.txt"},
        {"through a link", dir.filePath(QStringLiteral("link.txt")), "target.txt"},
        {"new", dir.filePath(QStringLiteral("new.txt")), "new.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NativeSaveFile f(c.given);
        ASSERT_TRUE(f.open()) << f.errorString().toStdString();
        EXPECT_FALSE(f.writesInPlace());
        ASSERT_EQ(f.device().write("new content"), 11);
        ASSERT_TRUE(f.commit()) << f.errorString().toStdString();
        EXPECT_EQ(getBytes(c.written), QByteArray("new content"));
    }
    struct stat st {};
    ASSERT_EQ(::stat((root + "caf\xE9.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat((root + "link.txt").constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("caf\u00E9.txt"), QStringLiteral("link.txt"),
                                      QStringLiteral("new.txt"), QStringLiteral("target.txt")}));

    // Cancelled, or dropped before commit: the old file stays, nothing beside.
    {
        NativeSaveFile f(dir.filePath(QStringLiteral("new.txt")));
        ASSERT_TRUE(f.open());
        f.device().write("never");
    }
    EXPECT_EQ(getBytes("new.txt"), QByteArray("new content"));
    EXPECT_EQ(entries().size(), 4);
}

TEST_F(NativeFileTest, SaveRefusesWhatIsNotARegularFile)
{
    const QByteArray fifo = root + "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    struct Case {
        QString file;
        const char* reason;
    };
    const Case cases[] = {
        {QFile::decodeName(fifo), "it is a named pipe (FIFO), not a regular file"},
        {dir.filePath(QStringLiteral("folder.txt")), "Is a directory"},
        {dir.filePath(QStringLiteral("no/such/folder/x.txt")), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        NativeSaveFile f(c.file);
        EXPECT_FALSE(f.open());
        EXPECT_EQ(f.errorString().toStdString(), c.reason);
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("folder.txt"), QStringLiteral("pipe.txt")}));
}
