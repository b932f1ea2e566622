// Every test process runs with folders of its own (cmake/isolated-test): what
// one test stores in its configuration, runtime or cache folder is never the
// user's and never another test's.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TestProcess, HasConfigurationRuntimeAndCacheFoldersOfItsOwn)
{
    const QString buildTree = QDir(QStringLiteral(TARVEL_BUILD_TREE)).canonicalPath();
    struct Folder {
        const char* variable;
        QStandardPaths::StandardLocation location;
    } const folders[] = {
        {"XDG_CONFIG_HOME", QStandardPaths::GenericConfigLocation},
        {"XDG_RUNTIME_DIR", QStandardPaths::RuntimeLocation},
        {"XDG_CACHE_HOME", QStandardPaths::GenericCacheLocation},
    };
    QStringList seen;
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.variable);
        const QString path = qEnvironmentVariable(f.variable);
        ASSERT_FALSE(path.isEmpty());
        const QFileInfo info(path);
        ASSERT_TRUE(info.isDir());
        const QString canonical = info.canonicalFilePath();
        EXPECT_TRUE(canonical.startsWith(buildTree + u'/')) << canonical.toStdString();
        EXPECT_FALSE(seen.contains(canonical));
        seen << canonical;
        // Qt takes the folder as it is, without a fallback of its own.
        EXPECT_EQ(QDir(QStandardPaths::writableLocation(f.location)).canonicalPath(), canonical);
        // Nothing from an earlier process.
        EXPECT_TRUE(QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
    // The runtime folder is private to the user, as Qt and the lock file in it need.
    struct stat st {};
    ASSERT_EQ(::stat(qPrintable(qEnvironmentVariable("XDG_RUNTIME_DIR")), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

} // namespace
