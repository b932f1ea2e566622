// SIGTERM, SIGINT and SIGHUP end the program through its event loop: exit
// code 0, the port closed, no lock file left. The idle program is the built
// binary; a connected one is the window in a driver process of its own
// (quit_signal_driver), since the program can't yet be told a port to open.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// The signal mask of `pid` in /proc/<pid>/status on the line `field`
// ("SigCgt", "SigIgn").
quint64 signalMask(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toULongLong(nullptr, 16);
    return 0;
}

quint64 bit(int signalNumber) { return quint64(1) << (signalNumber - 1); }

// Qt's serial lock file for `device` (/dev/pts/3: LCK..pts_3) that process
// `pid` took, in any of the usual lock folders that exists. (A pseudo-terminal's
// number is free for the next one as soon as it closes, and another program
// on the machine may lock that name at once: only the lock's owner tells.)
QStringList serialLockFiles(const QString& device, qint64 pid)
{
    QString name = device;
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    name.replace(u'/', u'_');
    QStringList found;
    for (const char* dir : {"/run/lock", "/var/lock", "/tmp"}) {
        const QString f = QDir(QString::fromLatin1(dir)).filePath(QStringLiteral("LCK..") + name);
        qint64 owner = 0;
        if (QFileInfo::exists(f) && QLockFile(f).getLockInfo(&owner, nullptr, nullptr) && owner == pid)
            found << QFileInfo(f).canonicalFilePath();
    }
    found.removeDuplicates();
    return found;
}

struct Launch {
    QTemporaryDir runtime;
    QTemporaryDir config;
    QProcess process;

    explicit Launch(const QString& program, const QStringList& args = {},
                    std::function<void()> inChild = {})
    {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        process.setProcessEnvironment(env);
        // Whatever this test was started under, the program starts with the
        // signals at their defaults unless the case says otherwise.
        process.setChildProcessModifier([inChild] {
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                ::signal(s, SIG_DFL);
            if (inChild)
                inChild();
        });
        process.start(program, args);
    }
    ~Launch()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString lockPath() const { return runtime.filePath(QStringLiteral("TARVEL.lock")); }
    // The program holds its single-instance lock; its handlers are in place
    // before it takes the lock.
    bool holdsItsLock() const
    {
        QLockFile probe(lockPath());
        qint64 pid = 0;
        return probe.getLockInfo(&pid, nullptr, nullptr) && pid == process.processId();
    }
    // Reads standard output until a line starting with `word` comes; the rest
    // of that line.
    QString awaitLine(const QString& word, int ms = 15000)
    {
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (t.elapsed() < ms && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n'))
                if (line.startsWith(word.toUtf8() + ' '))
                    return QString::fromLocal8Bit(line.mid(word.size() + 1)).trimmed();
        }
        ADD_FAILURE() << "no \"" << word.toStdString() << "\" line; stderr: "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    void expectCleanExit()
    {
        ASSERT_TRUE(process.waitForFinished(10000)) << "still running after the signal";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(lockPath())) << "the single-instance lock was left behind";
    }
};

const int cQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

TEST(QuitSignals, TheIdleProgramEndsCleanlyOnEachSignal)
{
    for (int sig : cQuitSignals) {
        SCOPED_TRACE(::strsignal(sig));
        Launch run(QStringLiteral(TARVEL_BINARY));
        ASSERT_TRUE(run.process.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return run.holdsItsLock(); })) << "the program never took its lock";
        const quint64 caught = signalMask(run.process.processId(), "SigCgt");
        EXPECT_EQ(caught & (bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP)), bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP));
        ::kill(pid_t(run.process.processId()), sig);
        run.expectCleanExit();
    }
}

TEST(QuitSignals, ASignalIgnoredAtStartStaysIgnored)
{
    // As under nohup: the end of the terminal must not end the program.
    Launch run(QStringLiteral(TARVEL_BINARY), {}, [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(run.process.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return run.holdsItsLock(); }));
    const qint64 pid = run.process.processId();
    EXPECT_TRUE(signalMask(pid, "SigIgn") & bit(SIGHUP));
    EXPECT_FALSE(signalMask(pid, "SigCgt") & bit(SIGHUP));
    EXPECT_TRUE(signalMask(pid, "SigCgt") & bit(SIGTERM));
    ::kill(pid_t(pid), SIGTERM);
    run.expectCleanExit();
}

TEST(QuitSignals, AConnectedWindowClosesThePortAndLeavesNoLockFile)
{
    for (int sig : cQuitSignals) {
        SCOPED_TRACE(::strsignal(sig));
        Launch run(QStringLiteral(QUIT_SIGNAL_DRIVER), {QStringLiteral("connected")});
        ASSERT_TRUE(run.process.waitForStarted(5000));
        const QString device = run.awaitLine(QStringLiteral("connected"));
        ASSERT_FALSE(device.isEmpty());
        const qint64 pid = run.process.processId();
        EXPECT_FALSE(serialLockFiles(device, pid).isEmpty()) << "no lock file for " << device.toStdString()
                                                            << " while connected";
        ::kill(pid_t(pid), sig);
        ASSERT_TRUE(run.process.waitForFinished(10000));
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process.exitCode(), 0);
        EXPECT_EQ(serialLockFiles(device, pid), QStringList());
    }
}

TEST(QuitSignals, ASignalWhileTheSettingsDialogIsUpEndsTheProgramToo)
{
    // The port is open while its settings dialog waits for an answer.
    Launch run(QStringLiteral(QUIT_SIGNAL_DRIVER), {QStringLiteral("dialog")});
    ASSERT_TRUE(run.process.waitForStarted(5000));
    const QString device = run.awaitLine(QStringLiteral("dialog"));
    ASSERT_FALSE(device.isEmpty());
    const qint64 pid = run.process.processId();
    EXPECT_FALSE(serialLockFiles(device, pid).isEmpty());
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(run.process.waitForFinished(10000)) << "the dialog kept the program alive";
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process.exitCode(), 0);
    EXPECT_EQ(serialLockFiles(device, pid), QStringList());
}
