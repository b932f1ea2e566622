// TX files on disk: loading, failures that name the file, and atomic saving.
#include "script/tx_file.h"

#include "fifo_watchdog.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvel;

namespace {

class TxFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    static void put(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray get(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

// Makes writes beyond `bytes` fail (EFBIG) for this process while it lives;
// unlike file permissions this also holds for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        ok = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok = false;

private:
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
};

} // namespace

TEST_F(TxFileTest, SaveThenLoadGivesTheTextBack)
{
    const QString text = QStringLiteral("AT\n\u20ACx\n\n");
    for (TxEncoding e : {TxEncoding::Latin1, TxEncoding::Utf8, TxEncoding::Utf16LE, TxEncoding::Utf16BE}) {
        const QString file = path(QStringLiteral("t%1.TXT").arg(int(e)));
        ASSERT_EQ(writeTxFile(file, text, e), QString());
        EXPECT_EQ(get(file), encodeTxFile(text, e));
        const TxLoad load = readTxFile(file);
        ASSERT_TRUE(load.ok) << load.error.toStdString();
        EXPECT_EQ(load.decoded.encoding, e);
        EXPECT_EQ(load.decoded.text, e == TxEncoding::Latin1 ? QStringLiteral("AT\n?x\n\n") : text);
    }
    // Saving over an existing file replaces it whole, also with a shorter text.
    const QString file = path(QStringLiteral("t0.TXT"));
    ASSERT_EQ(writeTxFile(file, u"z", TxEncoding::Latin1), QString());
    EXPECT_EQ(get(file), QByteArray("z"));
}

TEST_F(TxFileTest, LoadFailuresNameTheFileAndTheReason)
{
    put(path(QStringLiteral("bad.txt")), QByteArray("\xEF\xBB\xBF" "ok\r\nnot \xFF utf-8"));
    put(path(QStringLiteral("odd.txt")), QByteArray("\xFF\xFE" "A", 3));
    QDir(dir.path()).mkdir(QStringLiteral("folder.txt"));
    const QByteArray fifo = QFile::encodeName(path(QStringLiteral("pipe.txt")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    test::FifoWatchdog watchdog(fifo);
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"missing.txt", "No such file"},
        {"folder.txt", "it is a directory, not a regular file"},
        {"pipe.txt", "it is a named pipe (FIFO), not a regular file"},
        {"bad.txt", "not valid UTF-8"},
        {"odd.txt", "odd number of bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const TxLoad load = readTxFile(path(QString::fromLatin1(c.file)));
        EXPECT_FALSE(load.ok);
        EXPECT_TRUE(load.error.contains(QDir::toNativeSeparators(path(QString::fromLatin1(c.file)))))
            << load.error.toStdString();
        EXPECT_TRUE(load.error.contains(QLatin1String(c.reason))) << load.error.toStdString();
    }
    EXPECT_FALSE(watchdog.fired()) << "the named pipe was opened";
}

// A file whose name is not UTF-8 loads and saves under the name the user
// gives it, typed as it reads in ISO-8859-1 or as Qt shows it; the save
// replaces that file and makes no other.
TEST_F(TxFileTest, NameThatIsNotUtf8LoadsAndSaves)
{
    const QByteArray native = QFile::encodeName(dir.path()) + "/caf\xE9.txt";
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "AT\r\n", 4), 4);
    ::close(fd);
    const QString typed = dir.path() + QStringLiteral("/caf\u00E9.txt");
    const QString shownByQt = QFile::decodeName(native);

    const TxLoad load = readTxFile(typed);
    ASSERT_TRUE(load.ok) << load.error.toStdString();
    EXPECT_EQ(load.decoded.text, QStringLiteral("AT\n"));
    ASSERT_EQ(writeTxFile(shownByQt, u"ATZ\n", TxEncoding::Latin1), QString());
    const TxLoad again = readTxFile(typed);
    ASSERT_TRUE(again.ok) << again.error.toStdString();
    EXPECT_EQ(again.decoded.text, QStringLiteral("ATZ\n"));
    QList<QByteArray> names;
    if (DIR* d = ::opendir(QFile::encodeName(dir.path()).constData())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    EXPECT_EQ(names, QList<QByteArray>{"caf\xE9.txt"});
}

// A file the user may write, in a folder the user may not write to, has no
// room for a new file beside it: it is written in place. A new file there
// can't be made at all.
TEST_F(TxFileTest, WritableFileInALockedFolderIsSavedInPlace)
{
    const test::Unprivileged user = test::unprivilegedUser();
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QString file = path(QStringLiteral("locked/script.TXT"));
    put(file, "old\r\n");
    const QByteArray lockedDir = QFile::encodeName(path(QStringLiteral("locked")));
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), user.uid, user.gid), 0);
    ASSERT_EQ(::chmod(lockedDir.constData(), 0555), 0);

    std::string why;
    const std::optional<std::string> result = test::runUnprivileged(
        [&] {
            const QString saved = writeTxFile(file, u"new\n", TxEncoding::Latin1);
            const QString refused = writeTxFile(path(QStringLiteral("locked/other.TXT")), u"x", TxEncoding::Latin1);
            return (saved + u'|' + refused).toStdString();
        },
        why);
    ::chmod(lockedDir.constData(), 0755);
    if (!result)
        GTEST_SKIP() << why;
    const qsizetype bar = QString::fromStdString(*result).indexOf(u'|');
    EXPECT_EQ(QString::fromStdString(*result).left(bar).toStdString(), "");
    EXPECT_TRUE(QString::fromStdString(*result).mid(bar + 1).contains(QLatin1String("Permission denied"))) << *result;
    EXPECT_EQ(get(file), QByteArray("new\r\n"));
    EXPECT_EQ(QDir(QFile::decodeName(lockedDir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("script.TXT")});
}

TEST_F(TxFileTest, NulMessageGivesTheLine)
{
    const QString file = path(QStringLiteral("nul.txt"));
    put(file, QByteArray("one\r\ntwo\r\nth\0ree\r\nfour", 21));
    const TxLoad load = readTxFile(file);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.decoded.text, QStringLiteral("one\ntwo\nth"));
    ASSERT_EQ(load.decoded.nulLine, 3);
    const QString msg = txNulMessage(file, load.decoded.nulLine);
    EXPECT_TRUE(msg.contains(QDir::toNativeSeparators(file)));
    EXPECT_TRUE(msg.contains(QLatin1String("line 3")));
    EXPECT_TRUE(msg.contains(QLatin1String("not loaded")));
}

TEST_F(TxFileTest, SaveIntoMissingFolderFailsAndCreatesNothing)
{
    const QString file = path(QStringLiteral("no/such/folder/x.TXT"));
    const QString error = writeTxFile(file, u"abc", TxEncoding::Utf8);
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(file))) << error.toStdString();
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u',').toStdString();
}

TEST_F(TxFileTest, SaveOverAFolderFailsAndLeavesIt)
{
    const QString file = path(QStringLiteral("folder.TXT"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.TXT")));
    const QString error = writeTxFile(file, u"abc", TxEncoding::Latin1);
    EXPECT_TRUE(error.contains(QDir::toNativeSeparators(file))) << error.toStdString();
    EXPECT_TRUE(QFileInfo(file).isDir());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("folder.TXT")});
}

// A write that stops part way (full disk, size limit) fails the save and leaves
// the file that was there untouched; no temporary file stays behind. Covers a
// small text (held in the file's buffer until commit) and a large one.
TEST_F(TxFileTest, FailedWriteLeavesExistingFileAsItWas)
{
    const QString file = path(QStringLiteral("keep.TXT"));
    const QByteArray old("old content\r\n");
    put(file, old);
    for (qsizetype size : {qsizetype(200), qsizetype(1) << 20}) {
        SCOPED_TRACE(size);
        const QString text(size, u'x');
        QString error;
        {
            FileSizeLimit limit(64);
            ASSERT_TRUE(limit.ok);
            error = writeTxFile(file, text, TxEncoding::Latin1);
        }
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(file))) << error.toStdString();
        EXPECT_EQ(get(file), old);
        EXPECT_EQ(entries(), QStringList{QStringLiteral("keep.TXT")});
    }
    // Without the limit the same save goes through.
    EXPECT_EQ(writeTxFile(file, u"new", TxEncoding::Latin1), QString());
    EXPECT_EQ(get(file), QByteArray("new"));
}
