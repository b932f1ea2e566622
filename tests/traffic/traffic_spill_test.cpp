// A record that spills its older part to a file under a small memory bound
// against one that keeps everything in memory, fed the same traffic: every
// line, jump and log must come out the same.
#include "traffic/spill_folder.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_log.h"
#include "traffic/traffic_record.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tarvel;

namespace {

constexpr std::uint64_t cBound = 2u << 20;

struct Traffic {
    MonitorState st;
    TrafficRecord rec;
    ColumnLines cols{rec};
    RowLines rows{rec};
};

// What a session brings: short and long reads, lines collected until CR,
// CR/LF hidden and shown, sent lines with characters above 255, transfers
// longer than a row segment and than the sparse index's step, and a port
// selection resetting the counters.
void feed(std::initializer_list<Traffic*> all, std::uint64_t totalBytes)
{
    std::mt19937 rng(7);
    std::uint64_t fed = 0;
    std::int64_t time = 1'700'000'000'000'000;
    for (int n = 0; fed < totalBytes; ++n) {
        const auto kind = rng() % 100;
        std::size_t len = kind < 60 ? 16 : kind < 95 ? 256 : kind < 99 ? 3000 : 20000;
        std::u16string s(len, u'x');
        for (char16_t& c : s) {
            const auto r = rng() % 50;
            c = r == 0 ? u'\r' : r == 1 ? u'\n' : r == 2 ? char16_t(rng() & 0xFF) : char16_t('a' + r % 26);
        }
        const bool in = rng() % 8 != 0;
        if (!in && rng() % 4 == 0)
            s[0] = u'\u0141';
        const bool readCR = rng() % 5 == 0;
        const bool suppress = rng() % 3 != 0;
        const bool reset = n % 5000 == 4999;
        time += std::int64_t(rng() % 5000);
        for (Traffic* t : all) {
            if (reset)
                t->st.resetCounters();
            t->st.bReadCR = readCR;
            t->st.bSuppressCRLF = suppress;
            t->rec.append(s, in, t->st, time);
        }
        fed += len;
    }
}

QByteArray plainLog(const LineSource& src)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writePlainLog(src, b));
    return b.data();
}

// Column lines in a few stretches (a line per byte: all of them would take
// long), from the spilled start, the middle and the end in memory.
std::vector<std::string> columnSample(const LineSource& cols)
{
    std::vector<std::string> out;
    const std::uint64_t n = cols.lineCount();
    for (std::uint64_t first : {std::uint64_t(0), n / 2, n - std::min<std::uint64_t>(n, 100'000)})
        cols.forEachLine(first, 100'000, [&](LineColour c, std::string_view text) {
            out.emplace_back(text);
            out.back() += char('0' + int(c));
        });
    return out;
}

QString spillPath(const QTemporaryDir& dir, const char* name = "traffic-1-0.spill")
{
    return dir.filePath(QLatin1String(name));
}

} // namespace

TEST(TrafficSpill, LinesJumpsAndLogsAreTheSameAsWithoutSpilling)
{
    QTemporaryDir dir;
    Traffic whole, spilled;
    spilled.rec.setSpilling(QFile::encodeName(spillPath(dir)).toStdString(), cBound);
    feed({&whole, &spilled}, 5 * cBound);
    spilled.rec.finishSpilling();

    ASSERT_EQ(spilled.rec.spillError(), "");
    EXPECT_GT(spilled.rec.spilledBlocks(), spilled.rec.blockCount() / 2) << "most of it should be in the file";
    EXPECT_TRUE(QFileInfo::exists(spillPath(dir)));
    EXPECT_EQ(QFileInfo(spillPath(dir)).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // The bound holds, give or take the block being filled and those read back.
    EXPECT_LT(spilled.rec.memoryBytes(), cBound + TrafficRecord::cLoadedBlocks * 2 * TrafficBlock::cMaxBytes);
    EXPECT_GT(whole.rec.memoryBytes(), 4 * cBound);

    ASSERT_EQ(spilled.rec.columnLineCount(), whole.rec.columnLineCount());
    ASSERT_EQ(spilled.rec.rowLineCount(), whole.rec.rowLineCount());
    ASSERT_EQ(spilled.rec.rowSegmentCount(), whole.rec.rowSegmentCount());
    // Every line, from start to end, as saving goes over them.
    EXPECT_TRUE(plainLog(spilled.rows) == plainLog(whole.rows)) << "the row views differ";
    EXPECT_TRUE(columnSample(spilled.cols) == columnSample(whole.cols)) << "the column views differ";

    // Jumps anywhere, each going to another block than the last.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t c = rng() % whole.cols.lineCount();
        std::string a, b;
        whole.cols.appendSegment(c, a);
        spilled.cols.appendSegment(c, b);
        ASSERT_EQ(b, a) << "column line " << c;
        ASSERT_EQ(spilled.cols.colourOf(c), whole.cols.colourOf(c)) << "column line " << c;

        const std::uint64_t seg = rng() % whole.rows.segmentCount();
        const std::uint64_t line = whole.rows.lineOfSegment(seg);
        ASSERT_EQ(spilled.rows.lineOfSegment(seg), line) << "segment " << seg;
        ASSERT_EQ(spilled.rows.firstSegmentOf(line), whole.rows.firstSegmentOf(line));
        a.clear();
        b.clear();
        whole.rows.appendSegment(seg, a);
        spilled.rows.appendSegment(seg, b);
        ASSERT_EQ(b, a) << "row segment " << seg;
        ASSERT_EQ(spilled.rows.prefixLength(seg), whole.rows.prefixLength(seg));
        ASSERT_EQ(spilled.rows.colourOf(line), whole.rows.colourOf(line));

        const std::uint64_t t = rng() % whole.rec.transferCount();
        const TrafficRecord::Transfer x = whole.rec.transfer(t), y = spilled.rec.transfer(t);
        ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(y.data), y.length),
                  std::string_view(reinterpret_cast<const char*>(x.data), x.length));
        ASSERT_EQ(std::tie(y.index, y.time, y.flags, y.colLinesBefore), std::tie(x.index, x.time, x.flags, x.colLinesBefore));
        ASSERT_EQ(spilled.rec.wideText(t), whole.rec.wideText(t));
    }
    // A few lines from one place, as a repaint takes them.
    for (std::uint64_t first : {std::uint64_t(0), whole.rows.lineCount() / 3, whole.rows.lineCount() - 40}) {
        std::vector<std::string> a, b;
        whole.rows.forEachLine(first, 40, [&](LineColour, std::string_view text) { a.emplace_back(text); });
        spilled.rows.forEachLine(first, 40, [&](LineColour, std::string_view text) { b.emplace_back(text); });
        EXPECT_EQ(b, a) << "from row line " << first;
    }

    spilled.rec.clear();
    EXPECT_FALSE(QFileInfo::exists(spillPath(dir))) << "clear left the spill file";
    feed({&spilled}, 3 * cBound);
    EXPECT_TRUE(QFileInfo::exists(spillPath(dir)));
}

TEST(TrafficSpill, TheFileGoesWithTheRecord)
{
    QTemporaryDir dir;
    {
        Traffic t;
        t.rec.setSpilling(QFile::encodeName(spillPath(dir)).toStdString(), cBound);
        feed({&t}, 3 * cBound);
        ASSERT_TRUE(QFileInfo::exists(spillPath(dir)));
    }
    EXPECT_FALSE(QFileInfo::exists(spillPath(dir)));
}

// A file size limit stands in for a full cache disk.
TEST(TrafficSpill, AFullDiskStopsSpillingAndTheOldestTrafficIsDroppedBehindAMarker)
{
    QTemporaryDir dir;
    Traffic whole, spilled;
    spilled.rec.setSpilling(QFile::encodeName(spillPath(dir)).toStdString(), cBound);
    int dropsTold = 0;
    spilled.rec.setBeforeDrop([&] { ++dropsTold; });
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 2 * cBound;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Beyond the limit a write fails rather than end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    feed({&whole, &spilled}, 8 * cBound);
    spilled.rec.finishSpilling();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(spilled.rec.spillError(), "File too large");
    EXPECT_FALSE(QFileInfo::exists(spillPath(dir))) << "the spill file stays after all in it was dropped";
    EXPECT_LT(spilled.rec.memoryBytes(), cBound + 2 * TrafficBlock::cMaxBytes);
    ASSERT_GT(spilled.rec.droppedTransfers(), 0u);
    EXPECT_GT(dropsTold, 0);
    // What went is the oldest, counted whole.
    std::uint64_t oldest = 0;
    for (std::uint64_t t = 0; t < spilled.rec.droppedTransfers(); ++t)
        oldest += whole.rec.transfer(t).length;
    EXPECT_EQ(spilled.rec.droppedBytes(), oldest);
    ASSERT_EQ(spilled.rec.transferCount() + spilled.rec.droppedTransfers(), whole.rec.transferCount());

    // Each view: the marker, then the newest lines of the whole record.
    for (const auto& [a, b] : {std::pair<const LineSource*, const LineSource*>{&spilled.rows, &whole.rows},
                               std::pair<const LineSource*, const LineSource*>{&spilled.cols, &whole.cols}}) {
        EXPECT_EQ(a->lineText(0), droppedMarker(spilled.rec));
        EXPECT_EQ(a->colourOf(0), cMarkerColour);
        const std::uint64_t n = std::min<std::uint64_t>(a->lineCount() - 1, 200'000);
        std::vector<std::string> got, want;
        a->forEachLine(a->lineCount() - n, n, [&](LineColour c, std::string_view t) { got.push_back(std::string(t) + char('0' + int(c))); });
        b->forEachLine(b->lineCount() - n, n, [&](LineColour c, std::string_view t) { want.push_back(std::string(t) + char('0' + int(c))); });
        EXPECT_TRUE(got == want) << "the newest lines differ";
        // The marker is one segment, and the lines after it are where they were.
        std::string first;
        a->appendSegment(0, first);
        EXPECT_EQ(first, droppedMarker(spilled.rec));
        EXPECT_EQ(a->lineOfSegment(a->segmentCount() - 1), a->lineCount() - 1);
        EXPECT_EQ(a->firstSegmentOf(1), 1u);
    }
    EXPECT_TRUE(plainLog(spilled.rows).startsWith(QByteArray::fromStdString(droppedMarker(spilled.rec) + "\r\n")));
}

TEST(SpillFolder, IsMadePrivateAndLosesOnlyTheFilesNoRecordHolds)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("cache/tarvel"));
    ASSERT_EQ(prepareSpillFolder(folder), QString());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);

    auto make = [&](const char* name) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return f.fileName();
    };
    const QString crashed = make("traffic-99999-0.spill");
    const QString other = make("notes.txt");
    // A record of a live run holds its file.
    Traffic live;
    const QString held = folder + QStringLiteral("/traffic-1-0.spill");
    live.rec.setSpilling(QFile::encodeName(held).toStdString(), cBound);
    feed({&live}, 2 * cBound);
    ASSERT_TRUE(QFileInfo::exists(held));

    ASSERT_EQ(prepareSpillFolder(folder), QString());
    EXPECT_FALSE(QFileInfo::exists(crashed));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(other));
}
