// The single-instance guard, in-process and with the built program started twice;
// locks left empty, garbled or unreadable.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using tarvel::SingleInstanceGuard;

namespace {

// Copies this process's environment and replaces two entries: Qt then needs no display, and the
// runtime folder is `runtimeDir`. Programs started with the same `runtimeDir` compete for one
// TARVEL.lock there; a fresh folder keeps a test apart from any instance already running on the
// machine.
QProcessEnvironment programEnvironment(const QString& runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    return env;
}

// Asks `condition` on the calling thread about every 20 ms. It is asked once more after the time
// is up, so a condition that comes true during the last sleep still counts, and even `ms` = 0 asks
// it once. Time spent inside `condition` is not cut short.
bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return condition();
}

} // namespace

TEST(SingleInstanceGuard, SecondGuardInTheSameFolderSeesTheFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // Both guards belong to one process, so the lock the second one finds names its own
        // process id. It must count as held all the same.
        SingleInstanceGuard first(dir.path());
        EXPECT_EQ(first.outcome(), SingleInstanceGuard::Outcome::First);
        EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("TARVEL.lock"))));
        SingleInstanceGuard second(dir.path());
        EXPECT_EQ(second.outcome(), SingleInstanceGuard::Outcome::AnotherRunning);
    }
    // Released with the first guard.
    SingleInstanceGuard again(dir.path());
    EXPECT_EQ(again.outcome(), SingleInstanceGuard::Outcome::First);
}

TEST(SingleInstanceGuard, UnusableFolderIsReportedNotFatal)
{
    // Nothing can create a file below /proc/self, not even root.
    SingleInstanceGuard guard(QStringLiteral("/proc/self"));
    EXPECT_EQ(guard.outcome(), SingleInstanceGuard::Outcome::Unusable);
    EXPECT_FALSE(guard.reason().isEmpty());
}

TEST(SingleInstanceProgram, SecondStartExitsAtOnceAndLeavesTheFirstRunning)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // The XDG base directory specification wants a runtime folder that only its owner can access
    // (mode 0700).
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString lock = runtime.filePath(QStringLiteral("TARVEL.lock"));

    QProcess first;
    first.setProcessEnvironment(programEnvironment(runtime.path()));
    first.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(lock); }, 10000)) << "the first instance took no lock";

    QProcess second;
    second.setProcessEnvironment(programEnvironment(runtime.path()));
    // Started before the launch, so the limit below covers starting and ending together.
    QElapsedTimer t;
    t.start();
    second.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(5000)) << "the second instance kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(first.state(), QProcess::Running) << "the first instance was disturbed";

    // A lock left by a killed instance does not block the next start.
    first.kill();
    // Waiting also reaps the killed process. Until then its id would still exist, and the lock
    // would seem to name a live owner.
    ASSERT_TRUE(first.waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(lock)) << "killing should leave the lock file behind";
    QProcess third;
    third.setProcessEnvironment(programEnvironment(runtime.path()));
    third.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(third.waitForStarted(5000));
    // Running into the timeout is the passing case here: an instance that is turned away ends by
    // itself, one that got the lock is still running after 1.5 s.
    EXPECT_FALSE(third.waitForFinished(1500)) << "the next start was blocked by a stale lock";
    EXPECT_EQ(third.state(), QProcess::Running);
    third.terminate();
    // The third instance must be gone before the fourth starts, or the fourth would rightly find a
    // live owner and end.
    ASSERT_TRUE(third.waitForFinished(5000));

    // After the instance has ended, a start runs normally.
    QProcess fourth;
    fourth.setProcessEnvironment(programEnvironment(runtime.path()));
    fourth.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(fourth.waitForStarted(5000));
    EXPECT_FALSE(fourth.waitForFinished(1500));
    fourth.terminate();
    ASSERT_TRUE(fourth.waitForFinished(5000));
}

// ---- locks that name no live instance, and locks that can't be read ----

namespace {

// What an instance of this process writes into its lock.
QByteArray liveLockContents()
{
    // Lets QLockFile write a genuine lock in a folder of its own and reads it back while `mine`
    // still holds it, since releasing the lock removes the file. The bytes name this process, so a
    // copy put elsewhere names a live owner for as long as the test runs. An empty result means
    // that the lock could not be taken.
    QTemporaryDir dir;
    QLockFile mine(dir.filePath(QStringLiteral("live.lock")));
    if (!mine.tryLock(0))
        return {};
    QFile f(dir.filePath(QStringLiteral("live.lock")));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Puts `bytes` at `path`, replacing what was there. With `old` the file's modification time is set
// 60 s back, so that it doesn't look like a lock being written just now. A failed assertion leaves
// only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes, bool old)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (old) {
        // The time is set after the contents are written and closed, since writing would renew it.
        // ReadWrite matters: WriteOnly alone would truncate the file and lose the contents.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
}

// The process id written in the lock, or 0 if the lock is missing or can't be understood. The
// probe only reads; it never takes the lock, so it has nothing to release when it goes.
qint64 lockOwner(const QString& path)
{
    qint64 pid = 0;
    QLockFile probe(path);
    return probe.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

// The program has built its window: its loopback port, a pseudo-terminal,
// is open.
bool hasItsWindow(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // /proc/<pid>/fd holds one link per open descriptor. A terminal device is not a regular file,
    // so without QDir::System the entry looked for would be filtered out. For a process that has
    // ended the list is empty and the answer is false.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == QLatin1String("/dev/ptmx"))
            return true;
    return false;
}

// One kind of unusable lock: `what` labels it in failure messages, `contents` are the exact bytes
// of the file.
struct LockCase {
    const char* what;
    QByteArray contents;
};

// Lock contents from which no valid process id can be read. Both the in-process test and the one
// with the built program go through them.
std::vector<LockCase> unnamedLocks()
{
    return {
        {"empty", QByteArray()},
        {"a word", QByteArrayLiteral("garbage\n")},
        {"binary", QByteArray("\xff\xfe\x00\x01junk", 8)},
        {"a negative process id", QByteArrayLiteral("-5\ntarvel\nhost\n")},
    };
}

} // namespace

TEST(SingleInstanceGuard, TakesOverALockThatNamesNoProcess)
{
    for (const LockCase& c : unnamedLocks()) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("TARVEL.lock"));
        // Backdated here. The test with the built program writes the same contents with a current
        // time, so both ages are covered.
        writeFile(lock, c.contents, true);
        SingleInstanceGuard guard(dir.path());
        EXPECT_EQ(guard.outcome(), SingleInstanceGuard::Outcome::First) << guard.reason().toStdString();
        // The outcome alone would not show that the file was rewritten; a later instance relies on
        // the id in it.
        EXPECT_EQ(lockOwner(lock), QCoreApplication::applicationPid()) << "the lock does not name us";
        SingleInstanceGuard second(dir.path());
        EXPECT_EQ(second.outcome(), SingleInstanceGuard::Outcome::AnotherRunning);
    }
}

TEST(SingleInstanceGuard, AnEmptyLockThatIsBeingWrittenIsNotTakenOver)
{
    // A starting instance creates its lock and writes it a moment later; one
    // that comes in between must wait for the contents, not take it over.
    const QByteArray live = liveLockContents();
    ASSERT_FALSE(live.isEmpty());
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("TARVEL.lock"));
    // Not backdated: a recent empty lock is what a starting instance leaves for a moment.
    writeFile(lock, QByteArray(), false);

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is set before the thread and the guard start, so no opening of the lock is missed;
    // events queue up until they are read.
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(lock).constData(), IN_OPEN), 0);
    std::thread writer([&] {
        // The owner writes it once the guard has looked at the empty lock
        // again and again: more often than taking it over at once would take
        // (a few reads, then it is removed and no longer watched).
        int opens = 0;
        // The buffer is read as inotify_event structures below, so it needs their alignment.
        alignas(struct inotify_event) char buf[4096];
        struct pollfd p {watch, POLLIN, 0};
        while (opens < 6 && ::poll(&p, 1, 5000) == 1) {
            const ssize_t n = ::read(watch, buf, sizeof buf);
            bool gone = n <= 0;
            // One read can return several events, each a header followed by `len` bytes of name.
            // With 16-byte headers and no names, 48 bytes are three events, at 0, 16 and 32.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
                opens += (e->mask & IN_OPEN) ? 1 : 0;
                // IN_IGNORED comes when the watched file has been removed. The thread then stops
                // without writing, since opening the path again would put the live contents into
                // whatever lock has replaced it.
                gone = gone || (e->mask & IN_IGNORED);
                at += ssize_t(sizeof(struct inotify_event) + e->len);
            }
            if (gone)
                return;
        }
        // Also reached when poll saw no event for 5 s; the lock then stays empty.
        if (opens < 6)
            return;
        QFile f(lock);
        if (f.open(QIODevice::WriteOnly))
            f.write(live);
    });
    // Runs on this thread while the writer counts its looks at the file; the constructor has to
    // keep looking until the contents arrive.
    SingleInstanceGuard guard(dir.path());
    // Joined before the watch is closed, as the thread still reads from it, and before the lock is
    // checked.
    writer.join();
    ::close(watch);
    EXPECT_EQ(guard.outcome(), SingleInstanceGuard::Outcome::AnotherRunning);
    EXPECT_EQ(lockOwner(lock), QCoreApplication::applicationPid());
}

TEST(SingleInstanceGuard, ALockThatCantBeReadIsReported)
{
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("TARVEL.lock"));
    // A folder in the lock's place can't be read as a file whoever runs the test; taking away
    // permissions would not stop root.
    ASSERT_TRUE(QDir().mkdir(lock));
    SingleInstanceGuard guard(dir.path());
    EXPECT_EQ(guard.outcome(), SingleInstanceGuard::Outcome::Unusable);
    EXPECT_TRUE(guard.reason().contains(lock)) << guard.reason().toStdString();
    EXPECT_TRUE(QFileInfo(lock).isDir()) << "what can't be read is not removed";
}

TEST(SingleInstanceProgram, StartsOverALockThatNamesNoLiveInstance)
{
    // A lock of an instance that has ended is also one that names no live one.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(ended.waitForStarted(5000));
    // Read while QProcess still knows the process; after it has finished, processId() gives 0.
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(5000));
    std::vector<LockCase> cases = unnamedLocks();
    cases.push_back({"a process that has ended", QByteArray::number(endedPid) + "\ntarvel\n"});

    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString lock = runtime.filePath(QStringLiteral("TARVEL.lock"));
        // The way the fault was found: `: > $XDG_RUNTIME_DIR/TARVEL.lock; tarvel`.
        writeFile(lock, c.contents, false);

        QProcess first;
        first.setProcessEnvironment(programEnvironment(runtime.path()));
        first.start(QStringLiteral(TARVEL_BINARY), {});
        ASSERT_TRUE(first.waitForStarted(5000));
        // The file exists from the start here, so its existence proves nothing; only the program's
        // own id in it shows the takeover.
        EXPECT_TRUE(waitFor([&] { return lockOwner(lock) == first.processId(); }, 10000))
            << "the lock was not taken over; the program " << (first.state() == QProcess::Running ? "runs" : "ended");
        EXPECT_TRUE(waitFor([&] { return hasItsWindow(first.processId()); }, 10000));

        // The lock it took guards as any other.
        QProcess second;
        second.setProcessEnvironment(programEnvironment(runtime.path()));
        second.start(QStringLiteral(TARVEL_BINARY), {});
        ASSERT_TRUE(second.waitForFinished(5000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(first.state(), QProcess::Running);

        first.terminate();
        ASSERT_TRUE(first.waitForFinished(5000));
        // Ending by SIGTERM itself would count as a crash exit and leave the lock behind. A normal
        // exit and no lock file show that the program shut down in order.
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(QFileInfo::exists(lock));
    }
}

TEST(SingleInstanceProgram, StartsAndSaysSoWhenTheLockCantBeRead)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString lock = runtime.filePath(QStringLiteral("TARVEL.lock"));
    ASSERT_TRUE(QDir().mkdir(lock));

    QProcess p;
    p.setProcessEnvironment(programEnvironment(runtime.path()));
    // Makes waitForReadyRead below wait for standard error instead of standard output.
    p.setReadChannel(QProcess::StandardError);
    p.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray err;
    EXPECT_TRUE(waitFor(
        [&] {
            // No event loop runs in this test, so QProcess collects output only during such waits.
            // The pieces are added up in `err` because the message may arrive in parts.
            p.waitForReadyRead(20);
            err += p.readAllStandardError();
            return err.contains(QFile::encodeName(lock));
        },
        10000))
        << "not reported; stderr: " << err.toStdString();
    // The message alone is not enough: the program has to go on and build its window without a
    // lock.
    EXPECT_TRUE(waitFor([&] { return hasItsWindow(p.processId()); }, 10000)) << "the program did not start";
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}
