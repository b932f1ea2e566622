// The single-instance guard, in-process and with the built program started twice.
#include "app/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using tarvel::SingleInstanceGuard;

namespace {

QProcessEnvironment programEnvironment(const QString& runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    return env;
}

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
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString lock = runtime.filePath(QStringLiteral("TARVEL.lock"));

    QProcess first;
    first.setProcessEnvironment(programEnvironment(runtime.path()));
    first.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(lock); }, 10000)) << "the first instance took no lock";

    QProcess second;
    second.setProcessEnvironment(programEnvironment(runtime.path()));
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
    ASSERT_TRUE(first.waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(lock)) << "killing should leave the lock file behind";
    QProcess third;
    third.setProcessEnvironment(programEnvironment(runtime.path()));
    third.start(QStringLiteral(TARVEL_BINARY), {});
    ASSERT_TRUE(third.waitForStarted(5000));
    EXPECT_FALSE(third.waitForFinished(1500)) << "the next start was blocked by a stale lock";
    EXPECT_EQ(third.state(), QProcess::Running);
    third.terminate();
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
