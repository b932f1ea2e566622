// Traffic logs: the plain-text log byte for byte, and the RTF log read back
// by an independent reader (unrtf).
#include "traffic/traffic_lines.h"
#include "traffic/traffic_log.h"
#include "traffic/traffic_record.h"

#include "unprivileged.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvel;

namespace {

struct Traffic {
    MonitorState st;
    TrafficRecord rec;
    ColumnLines col{rec};
    RowLines row{rec};
    Traffic()
    {
        st.bSuppressCRLF = true;
        st.TCEvenIn = clFuchsia;
        st.TCOddIn = clRed;
        st.TCEvenOut = clGreen;
        st.TCOddOut = clNavy;
    }
    void in(const std::u16string& s) { rec.append(s, true, st, 0); }
    void out(const std::u16string& s) { rec.append(s, false, st, 0); }
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

struct ReadLine {
    std::string text;
    std::string colour; // "#rrggbb"
    friend bool operator==(const ReadLine&, const ReadLine&) = default;
};

std::ostream& operator<<(std::ostream& os, const ReadLine& l)
{
    return os << '"' << l.text << "\" " << l.colour;
}

// What of a line's text survives a reader that shows tabs as blanks and,
// as HTML does, runs of blanks as one: runs of blanks and tabs become one
// blank, and the ends are trimmed.
std::string normalized(std::string_view s)
{
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// The lines of an RTF file as unrtf's HTML output gives them, normalized, with
// the colour in force at each line's end.
std::vector<ReadLine> readRtfWithUnrtf(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("unrtf"), {QStringLiteral("--html"), path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype body = html.indexOf(QLatin1String("<body>"));
    EXPECT_GE(body, 0);
    std::vector<ReadLine> lines;
    std::vector<std::string> fonts; // colour of each open <font>, "" when it sets none
    std::string text;
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z]+)([^>]*)>"));
    static const QRegularExpression colourAttr(QStringLiteral("color=\"(#[0-9a-f]{6})\""));
    auto currentColour = [&] {
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it)
            if (!it->empty())
                return *it;
        return std::string();
    };
    auto addText = [&](QString t) {
        t.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
        t.replace(QLatin1String("&lt;"), QLatin1String("<"));
        t.replace(QLatin1String("&gt;"), QLatin1String(">"));
        t.replace(QLatin1String("&quot;"), QLatin1String("\""));
        t.replace(QLatin1String("&amp;"), QLatin1String("&"));
        text += t.toStdString();
    };
    qsizetype pos = body + 6;
    for (auto it = tag.globalMatch(html, pos); it.hasNext();) {
        const auto m = it.next();
        addText(html.mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
        const QString name = m.captured(2);
        if (name == QLatin1String("font")) {
            if (m.captured(1).isEmpty()) {
                const auto c = colourAttr.match(m.captured(3));
                fonts.push_back(c.hasMatch() ? c.captured(1).toStdString() : std::string());
            } else if (!fonts.empty()) {
                fonts.pop_back();
            }
        } else if (name == QLatin1String("br")) {
            lines.push_back({normalized(text), currentColour()});
            text.clear();
        } else if (name == QLatin1String("body") && !m.captured(1).isEmpty()) {
            break;
        }
    }
    EXPECT_EQ(normalized(text), "") << "text after the last line";
    return lines;
}

std::string htmlColour(Colour c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return buf;
}

std::vector<ReadLine> expectedLines(const LineSource& src, const MonitorState& st)
{
    std::vector<ReadLine> out;
    src.forEachLine(0, src.lineCount(), [&](LineColour c, std::string_view t) {
        out.push_back({normalized(t), htmlColour(colourValue(st, c))});
    });
    return out;
}

} // namespace

TEST(PlainTextLog, ByteForByte)
{
    Traffic t;
    t.in(u"A\r\n");
    t.out(u"B\u20AC");
    t.in(u"\r\n"); // no line in either view
    QTemporaryDir dir;
    const QString colPath = dir.filePath(QStringLiteral("col.txt"));
    const QString rowPath = dir.filePath(QStringLiteral("row.txt"));
    EXPECT_EQ(saveLog(colPath, LogFormat::PlainText, t.col, logColours(t.st)), QString());
    EXPECT_EQ(saveLog(rowPath, LogFormat::PlainText, t.row, logColours(t.st)), QString());
    EXPECT_EQ(readFile(colPath), QByteArray("[0000]\t\tA\t[065]\r\n"
                                            "[0003]\t[066]\tB\r\n"
                                            "[0004]\t[172]\r\n"));
    EXPECT_EQ(readFile(rowPath), QByteArray("In: A\r\nOut: B[8364]\r\n"));
}

TEST(PlainTextLog, EmptyViewGivesAnEmptyFile)
{
    Traffic t;
    t.in(u"\r\n"); // counted, but no line
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.txt"));
    EXPECT_EQ(saveLog(path, LogFormat::PlainText, t.col, logColours(t.st)), QString());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(readFile(path), QByteArray());
}

TEST(PlainTextLog, ReplacesAnExistingFile)
{
    Traffic t;
    t.in(u"x");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.TXT"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'o'));
    }
    EXPECT_EQ(saveLog(path, LogFormat::PlainText, t.row, logColours(t.st)), QString());
    EXPECT_EQ(readFile(path), QByteArray("In: x\r\n"));
}

// A folder holding log.txt from an earlier save, and saving under a limit on
// the size that files may grow to (writes past it fail with EFBIG).
class SaveLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QByteArray earlier{"earlier log\r\n"};

    void SetUp() override
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(earlier), earlier.size());
    }
    QString saveLimited(rlim_t limit, LogFormat format, const Traffic& t, const LineSource& src) const
    {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        if (getrlimit(RLIMIT_FSIZE, &old) != 0)
            return QStringLiteral("getrlimit failed");
        rlimit small = old;
        small.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
            return QStringLiteral("setrlimit failed");
        const QString error = saveLog(path, format, src, logColours(t.st));
        setrlimit(RLIMIT_FSIZE, &old);
        return error;
    }
    void expectUntouched() const
    {
        EXPECT_EQ(readFile(path), earlier);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
    }
};

TEST_F(SaveLogTest, FailureLeavesTheExistingFileAsItWas)
{
    Traffic t;
    for (int i = 0; i < 20000; ++i)
        t.in(u"0123456789abcdefghijklmnopqrstuvwxyz\r\n");
    // Files may grow to 64 KiB only: the log, some MiB, can't be written.
    const QString plainError = saveLimited(64 * 1024, LogFormat::PlainText, t, t.col);
    const QString rtfError = saveLimited(64 * 1024, LogFormat::Rtf, t, t.col);
    EXPECT_TRUE(plainError.contains(path)) << plainError.toStdString();
    EXPECT_TRUE(rtfError.contains(path)) << rtfError.toStdString();
    expectUntouched();

    const QString missing = dir.filePath(QStringLiteral("no/such/dir/log.txt"));
    EXPECT_FALSE(saveLog(missing, LogFormat::PlainText, t.col, logColours(t.st)).isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
}

// A log of a few hundred bytes goes out in one small write, which the file
// would hold in its buffer until the save is committed: that write failing
// must fail the save as well, and leave the file that was there.
TEST_F(SaveLogTest, FailedSmallWriteLeavesTheExistingFileAsItWas)
{
    Traffic t;
    for (int i = 0; i < 4; ++i)
        t.in(u"0123456789abcdefghijklmnopqrstuvwxyz\r\n");
    for (LogFormat format : {LogFormat::PlainText, LogFormat::Rtf}) {
        SCOPED_TRACE(int(format));
        const QString error = saveLimited(64, format, t, t.row);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        expectUntouched();
    }
}

// A log the user may write, in a folder the user may not write to, has no
// room for a new file beside it: it is written in place. A new log there
// can't be made at all.
TEST(SaveLog, WritableFileInALockedFolderIsWrittenInPlace)
{
    QTemporaryDir dir;
    const test::Unprivileged user = test::unprivilegedUser();
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    const QString log = dir.filePath(QStringLiteral("locked/log.txt"));
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an older and longer log\r\n");
    }
    ASSERT_EQ(::chown(QFile::encodeName(log).constData(), user.uid, user.gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    Traffic t;
    t.in(u"A");
    t.out(u"B");

    std::string why;
    const std::optional<std::string> result = test::runUnprivileged(
        [&] {
            const QString plain = saveLog(log, LogFormat::PlainText, t.row, logColours(t.st));
            const QString refused = saveLog(dir.filePath(QStringLiteral("locked/new.rtf")), LogFormat::Rtf, t.row,
                                            logColours(t.st));
            return (plain + u'|' + refused).toStdString();
        },
        why);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    if (!result)
        GTEST_SKIP() << why;
    const QString r = QString::fromStdString(*result);
    EXPECT_EQ(r.left(r.indexOf(u'|')).toStdString(), "");
    EXPECT_TRUE(r.mid(r.indexOf(u'|') + 1).contains(QLatin1String("Permission denied"))) << *result;
    EXPECT_EQ(readFile(log), QByteArray("In: A\r\nOut: B\r\n"));
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("log.txt")});
}

TEST(RtfLog, UnrtfReadsEveryLineInOrderWithItsColour)
{
    Traffic t;
    t.in(u"a\\b{c}d\r\n"); // backslash and braces
    t.out(u"\t{x}\\");     // a tab: a code in the row view, tab-separated columns anyway
    t.in(u"  ");           // no row line
    t.in(u"[013]\x01");
    t.out(u"");
    QTemporaryDir dir;
    for (const LineSource* src : {static_cast<const LineSource*>(&t.col), static_cast<const LineSource*>(&t.row)}) {
        const QString path = dir.filePath(QStringLiteral("log.txt")); // RTF whatever the name says
        ASSERT_EQ(saveLog(path, LogFormat::Rtf, *src, logColours(t.st)), QString());
        const QByteArray rtf = readFile(path);
        EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
        EXPECT_TRUE(rtf.contains("Tahoma"));
        EXPECT_EQ(readRtfWithUnrtf(path), expectedLines(*src, t.st));
    }
}

TEST(RtfLog, ColumnViewTabsAndAllColours)
{
    Traffic t;
    t.in(u"ab\\");
    t.out(u"{}\r");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("col.rtf"));
    ASSERT_EQ(saveLog(path, LogFormat::Rtf, t.col, logColours(t.st)), QString());
    const auto lines = readRtfWithUnrtf(path);
    const std::vector<ReadLine> expected = {
        {"[0000] a [097]", "#ff00ff"},
        {"[0001] b [098]", "#ff0000"},
        {"[0002] \\ [092]", "#ff00ff"},
        {"[0003] [123] {", "#008000"},
        {"[0004] [125] }", "#000080"},
        {"[0005] [013]", "#008000"},
    };
    EXPECT_EQ(lines, expected);
}

TEST(RtfLog, EmptyViewIsAValidDocument)
{
    Traffic t;
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(writeRtfLog(t.row, logColours(t.st), buf));
    const std::string doc = buf.data().toStdString();
    EXPECT_EQ(doc, rtfHeader(logColours(t.st)) + std::string(cRtfFooter));
    // Braces balance.
    int depth = 0;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        if (doc[i] == '\\') {
            ++i;
            continue;
        }
        depth += doc[i] == '{' ? 1 : doc[i] == '}' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST(RtfLog, EscapesText)
{
    std::string out;
    appendRtfText("a\\b{c}\td\x01\xe9", out);
    EXPECT_EQ(out, "a\\\\b\\{c\\}\\tab d\\'01\\'e9");
}
