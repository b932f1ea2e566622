// The program's options: defaults, the file they are kept in, and what is
// made of a file that holds something else.
#include "common/program_options.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tarvel;

namespace {

// Plants and reads back INI files in a temporary folder, new for each fixture test, to pin down
// readOptions, writeOptions and OptionsStore. Options written by writeOptions must come back equal
// from readOptions, while writeRaw puts in raw text that readOptions must either accept or answer
// with the default. A look through QSettings checks the exact key and spelling on disk, which a
// round trip alone would not notice. Within one test the file keeps its keys between steps, so a
// test that wants a clean start removes it first.
class OptionsTest : public ::testing::Test {
protected:
    // The tarvel folder is not made here: reading has to cope without it, and the first write has
    // to create it.
    QString file() const { return dir.filePath(QStringLiteral("tarvel/options.ini")); }
    // Replaces this one key and leaves the others in the file, so values planted by earlier calls
    // in the same test still count.
    void writeRaw(const QString& key, const QString& value)
    {
        QSettings s(file(), QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(OptionsTest, WithoutAFileEveryOptionHasItsDefault)
{
    EXPECT_EQ(readOptions(file()), ProgramOptions{});
    EXPECT_TRUE(ProgramOptions{}.reconnectAutomatically);
    EXPECT_FALSE(QFile::exists(file())) << "reading must not create the file";
}

TEST_F(OptionsTest, WrittenOptionsReadBackAndLandInTheFile)
{
    ProgramOptions o;
    // The opposite of the default, so a read that merely fell back to the defaults would not pass.
    o.reconnectAutomatically = false;
    ASSERT_EQ(writeOptions(file(), o), 0);
    EXPECT_EQ(readOptions(file()), o);
    QSettings s(file(), QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("connection/reconnectAutomatically")).toString(), QStringLiteral("false"));
}

TEST_F(OptionsTest, AValueThatCannotBeUnderstoodKeepsTheDefault)
{
    // A plain QVariant conversion would take the empty text as false; here it has to leave
    // reconnecting on.
    for (const char* bad : {"maybe", "", "1", "TRUE "}) {
        writeRaw(QStringLiteral("connection/reconnectAutomatically"), QString::fromLatin1(bad));
        EXPECT_TRUE(readOptions(file()).reconnectAutomatically) << '"' << bad << '"';
    }
    // A number out of its range, or no whole number, keeps the default.
    const struct {
        const char* raw;
        // The range is 16 to 65536 with both ends included, and a miss is not moved to the nearest
        // end: 15 gives 256, not 16, and 65537 gives 256, not 65536.
        int read;
    } memory[] = {{"1024", 1024}, {"16", 16}, {"65536", 65536}, {"15", 256}, {"65537", 256}, {"-1", 256},
                  {"256.5", 256}, {"lots", 256}, {"", 256}};
    for (const auto& m : memory) {
        writeRaw(QStringLiteral("traffic/memoryMiB"), QString::fromLatin1(m.raw));
        EXPECT_EQ(readOptions(file()).trafficMemoryMiB, m.read) << '"' << m.raw << '"';
    }
    writeRaw(QStringLiteral("connection/reconnectAutomatically"), QStringLiteral("false"));
    writeRaw(QStringLiteral("unknown/option"), QStringLiteral("42"));
    EXPECT_FALSE(readOptions(file()).reconnectAutomatically) << "an unknown key disturbs nothing";
}

// The control-line options: DTR and RTS on open by name, the break length
// in milliseconds within 10 ms to 5 s; anything else keeps the default.
TEST_F(OptionsTest, TheLineOptionsReadByNameAndWithinTheirRange)
{
    const ProgramOptions defaults;
    EXPECT_EQ(defaults.linesOnOpen, 0) << "assert";
    EXPECT_EQ(defaults.breakMs, 250);
    struct Case {
        const char* key;
        const char* value;
        // A pointer to member lets one table cover several int options; the loop applies it to
        // what readOptions returns.
        int ProgramOptions::*member;
        int expected;
    };
    // The file holds names, not indexes or screen texts: leave-low gives 1, while leave low with a
    // blank and the digit 1 both fall back to 0.
    const Case cases[] = {
        {"lines/onOpen", "leave-low", &ProgramOptions::linesOnOpen, 1},
        {"lines/onOpen", "assert", &ProgramOptions::linesOnOpen, 0},
        {"lines/onOpen", "leave low", &ProgramOptions::linesOnOpen, 0},
        {"lines/onOpen", "1", &ProgramOptions::linesOnOpen, 0},
        {"lines/breakMs", "10", &ProgramOptions::breakMs, 10},
        {"lines/breakMs", "5000", &ProgramOptions::breakMs, 5000},
        {"lines/breakMs", "9", &ProgramOptions::breakMs, 250},
        {"lines/breakMs", "5001", &ProgramOptions::breakMs, 250},
        {"lines/breakMs", "long", &ProgramOptions::breakMs, 250},
    };
    for (const Case& c : cases) {
        QFile::remove(file());
        writeRaw(QLatin1String(c.key), QLatin1String(c.value));
        EXPECT_EQ(readOptions(file()).*c.member, c.expected) << c.key << " = " << c.value;
    }

    ProgramOptions o;
    o.linesOnOpen = 1;
    o.breakMs = 1200;
    ASSERT_EQ(writeOptions(file(), o), 0);
    EXPECT_EQ(readOptions(file()), o);
    QSettings s(file(), QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("lines/onOpen")).toString(), QStringLiteral("leave-low"));
    EXPECT_EQ(s.value(QStringLiteral("lines/breakMs")).toInt(), 1200);
}

TEST_F(OptionsTest, SendingOptionsAreOffByDefaultAndKeepTheirRangesAndChoices)
{
    const ProgramOptions d;
    EXPECT_EQ(d.lineEnding, 0) << "lines go as typed";
    EXPECT_EQ(d.byteDelayMs, 0);
    EXPECT_EQ(d.lineDelayMs, 0);
    EXPECT_FALSE(d.macroBarShown);

    ProgramOptions o;
    // Index 3 is stored as crlf, and the two delays sit on the upper ends of their ranges, so the
    // round trip also shows that 1000 and 10000 are allowed.
    o.lineEnding = 3;
    o.byteDelayMs = 1000;
    o.lineDelayMs = 10000;
    o.macroBarShown = true;
    ASSERT_EQ(writeOptions(file(), o), 0);
    EXPECT_EQ(readOptions(file()), o);
    EXPECT_EQ(QSettings(file(), QSettings::IniFormat).value(QStringLiteral("send/lineEnding")).toString(),
              QStringLiteral("crlf"));

    // Each value the file holds, and what is read of it.
    const struct {
        const char* key;
        const char* value;
        int ProgramOptions::*member;
        // Letter case counts in names, so CRLF gives 0 though crlf is known; 1001 gives 0 rather
        // than 1000, and a unit after the number, as in 5 ms, spoils it.
        int expected;
    } cases[] = {
        {"send/lineEnding", "lf", &ProgramOptions::lineEnding, 2},
        {"send/lineEnding", "cr", &ProgramOptions::lineEnding, 1},
        {"send/lineEnding", "CRLF", &ProgramOptions::lineEnding, 0},
        {"send/lineEnding", "2", &ProgramOptions::lineEnding, 0},
        {"send/byteDelayMs", "1000", &ProgramOptions::byteDelayMs, 1000},
        {"send/byteDelayMs", "1001", &ProgramOptions::byteDelayMs, 0},
        {"send/byteDelayMs", "-1", &ProgramOptions::byteDelayMs, 0},
        {"send/lineDelayMs", "10000", &ProgramOptions::lineDelayMs, 10000},
        {"send/lineDelayMs", "10001", &ProgramOptions::lineDelayMs, 0},
        {"send/lineDelayMs", "5 ms", &ProgramOptions::lineDelayMs, 0},
    };
    for (const auto& c : cases) {
        QFile::remove(file());
        writeRaw(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        EXPECT_EQ(readOptions(file()).*c.member, c.expected) << c.key << " = " << c.value;
    }
}

TEST_F(OptionsTest, EveryFieldHasAKeyOfItsOwnALabelAndASection)
{
    std::set<std::string> keys;
    for (const OptionField& f : optionFields()) {
        ASSERT_NE(f.key, nullptr);
        EXPECT_TRUE(keys.insert(f.key).second) << "key used twice: " << f.key;
        // QSettings takes the part before the slash as the section: lines/breakMs is breakMs in
        // the section lines.
        EXPECT_NE(std::string(f.key).find('/'), std::string::npos) << f.key << " has no section in the file";
        EXPECT_TRUE(f.label && *f.label) << f.key;
        EXPECT_TRUE(f.section && *f.section) << f.key;
    }
    EXPECT_EQ(std::string(optionFields().front().label), "Reconnect automatically");
}

TEST_F(OptionsTest, TheStoreTellsOfChangesAndWritesThem)
{
    OptionsStore store(file());
    int changes = 0;
    QObject::connect(&store, &OptionsStore::changed, [&] { ++changes; });
    ProgramOptions o = store.options();
    EXPECT_EQ(store.setOptions(o), 0);
    EXPECT_EQ(changes, 0) << "the same options are no change";
    o.reconnectAutomatically = false;
    EXPECT_EQ(store.setOptions(o), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(store.options().reconnectAutomatically);
    // A second store on the same file, while the first still lives: setOptions must have written
    // by the time it returned.
    EXPECT_EQ(OptionsStore(file()).options(), o) << "a new run reads what was set";
}

TEST_F(OptionsTest, AFileThatCannotBeWrittenGivesItsCodeAndTheRunKeepsTheOptions)
{
    // A plain file in the folder's place makes the write fail whatever rights the test runs with.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)); // a file where the folder should be
    }
    OptionsStore store(blocked + QStringLiteral("/options.ini"));
    ProgramOptions o;
    o.reconnectAutomatically = false;
    EXPECT_NE(store.setOptions(o), 0);
    // False is not the default, so it can only come from the failed setOptions: the store takes
    // the options even when it returns an error.
    EXPECT_FALSE(store.options().reconnectAutomatically);
}

TEST(OptionsFile, LivesInTheUserConfigurationFolderBesideThePortStore)
{
    QTemporaryDir config;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // EXPECT and not ASSERT, so that a failure still reaches the restoring lines below.
    EXPECT_EQ(OptionsStore::defaultFileName(), config.path() + QStringLiteral("/tarvel/options.ini"));
    // An unset and an empty variable look alike in old, and both end up unset.
    if (old.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}

TEST_F(OptionsTest, TimestampsAreOffByDefaultAndKeptByName)
{
    EXPECT_EQ(ProgramOptions{}.timestamps, int(ProgramOptions::NoTimestamps));
    const struct {
        const char* inFile;
        int choice;
    } cases[] = {{"timeOfDay", ProgramOptions::TimeOfDay},
                 {"sinceBefore", ProgramOptions::SinceTransferBefore},
                 {"off", ProgramOptions::NoTimestamps},
                 {"2", ProgramOptions::NoTimestamps}, // by name only
                 {"relative", ProgramOptions::NoTimestamps}};
    // Each pass overwrites the key in the same file, so off must undo the sinceBefore written just
    // before it.
    for (const auto& c : cases) {
        writeRaw(QStringLiteral("traffic/timestamps"), QString::fromLatin1(c.inFile));
        EXPECT_EQ(readOptions(file()).timestamps, c.choice) << c.inFile;
    }
    ProgramOptions o;
    o.timestamps = ProgramOptions::SinceTransferBefore;
    ASSERT_EQ(writeOptions(file(), o), 0);
    QSettings s(file(), QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("traffic/timestamps")).toString(), QStringLiteral("sinceBefore"));
}
