// Timestamps in the views' lines: the time of day and the seconds since the
// transfer before, in both views, through the record's two clocks (a clock
// step moves the time of day, never the seconds between transfers), by
// whole-line walks and by random access as a view paints.
#include "traffic/time_format.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_record.h"
#include "traffic/wrap_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace tarvel;

namespace {

constexpr std::int64_t cSec = 1'000'000;
// 23:59:59.998 on 31 December 2023, UTC.
constexpr std::int64_t cLateEvening = 1'704'067'200 * cSec - 2'000;

struct Stamped {
    std::u16string s;
    bool bIn;
    TransferTime at;
};

struct Traffic {
    MonitorState st;
    TrafficRecord rec;
    ColumnLines col{rec};
    RowLines row{rec};

    explicit Traffic(const std::vector<Stamped>& feeds)
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        st.bSuppressCRLF = true;
        for (const Stamped& f : feeds)
            rec.append(f.s, f.bIn, st, f.at);
    }
    static std::vector<std::string> lines(const LineSource& src)
    {
        std::vector<std::string> out;
        src.forEachLine(0, src.lineCount(), [&](LineColour, std::string_view t) { out.emplace_back(t); });
        return out;
    }
    static std::vector<std::string> linesOneByOne(const LineSource& src)
    {
        std::vector<std::string> out;
        for (std::uint64_t i = 0; i < src.lineCount(); ++i) {
            std::string text;
            for (std::uint64_t s = src.firstSegmentOf(i); s < src.segmentCount() && src.lineOfSegment(s) == i; ++s)
                src.appendSegment(s, text);
            out.push_back(text);
        }
        return out;
    }
};

// Transfers across midnight, then a clock set back by an hour and then
// forward by two: the steady clock runs on evenly throughout.
const std::vector<Stamped> cAcrossMidnightAndSteps = {
    {u"AB", true, {cLateEvening, 5 * cSec}},
    {u"c", false, {cLateEvening + 1'234, 5 * cSec + 1'234}},
    {u"\r\n", true, {cLateEvening + 2'500, 5 * cSec + 2'500}}, // no row line, no column line
    {u"D\r", true, {cLateEvening + 3'000, 5 * cSec + 3'000}},
    {u"e", true, {cLateEvening + 4'000 - 3600 * cSec, 5 * cSec + 4'000}},
    {u"f", false, {cLateEvening + 5'000 + 3600 * cSec, 5 * cSec + 5'000}},
};

} // namespace

TEST(TimestampLines, OffLeavesTheLinesAsTheyWere)
{
    Traffic t(cAcrossMidnightAndSteps);
    EXPECT_EQ(Traffic::lines(t.row), (std::vector<std::string>{"In: AB", "Out: c", "In: D", "In: e", "Out: f"}));
    EXPECT_EQ(t.col.prefixLength(0), 0u);
}

TEST(TimestampLines, BothViewsInBothForms)
{
    const struct {
        Timestamps mode;
        std::vector<std::string> row;
        std::vector<std::string> col;
    } cases[] = {
        {Timestamps::Absolute,
         {"23:59:59.998 In: AB", "23:59:59.999 Out: c", "00:00:00.001 In: D", "23:00:00.002 In: e",
          "01:00:00.003 Out: f"},
         {"23:59:59.998 [0000]\t\tA\t[065]", "23:59:59.998 [0001]\t\tB\t[066]", "23:59:59.999 [0002]\t[099]\tc",
          "00:00:00.001 [0005]\t\tD\t[068]", "23:00:00.002 [0007]\t\te\t[101]", "01:00:00.003 [0008]\t[102]\tf"}},
        // Since the transfer before: the first is +0; one without lines still
        // counts as the one before; the clock steps change nothing; the other
        // bytes of a transfer came with its first.
        {Timestamps::Relative,
         {"+0.000000 In: AB", "+0.001234 Out: c", "+0.000500 In: D", "+0.001000 In: e", "+0.001000 Out: f"},
         {"+0.000000 [0000]\t\tA\t[065]", "+0.000000 [0001]\t\tB\t[066]", "+0.001234 [0002]\t[099]\tc",
          "+0.000500 [0005]\t\tD\t[068]", "+0.001000 [0007]\t\te\t[101]", "+0.001000 [0008]\t[102]\tf"}},
    };
    for (const auto& c : cases) {
        Traffic t(cAcrossMidnightAndSteps);
        t.row.setTimestamps(c.mode);
        t.col.setTimestamps(c.mode);
        EXPECT_EQ(Traffic::lines(t.row), c.row) << int(c.mode);
        EXPECT_EQ(Traffic::linesOneByOne(t.row), c.row) << int(c.mode);
        EXPECT_EQ(Traffic::lines(t.col), c.col) << int(c.mode);
        EXPECT_EQ(Traffic::linesOneByOne(t.col), c.col) << int(c.mode);
        // A walk that starts inside the traffic knows the transfer before.
        std::vector<std::string> tail;
        t.col.forEachLine(3, 3, [&](LineColour, std::string_view s) { tail.emplace_back(s); });
        EXPECT_EQ(tail, std::vector<std::string>(c.col.begin() + 3, c.col.end())) << int(c.mode);
        tail.clear();
        t.row.forEachLine(2, 3, [&](LineColour, std::string_view s) { tail.emplace_back(s); });
        EXPECT_EQ(tail, std::vector<std::string>(c.row.begin() + 2, c.row.end())) << int(c.mode);
    }
}

TEST(TimestampLines, TheTimeStaysOnOneScreenRowWithWhatFollowsIt)
{
    Traffic t(cAcrossMidnightAndSteps);
    t.row.setTimestamps(Timestamps::Absolute);
    t.col.setTimestamps(Timestamps::Relative);
    EXPECT_EQ(t.row.prefixLength(0), std::string("23:59:59.998 In: ").size());
    EXPECT_EQ(t.row.prefixLength(1), std::string("23:59:59.999 Out: ").size());
    EXPECT_EQ(t.col.prefixLength(2), std::string("+0.001234 ").size());
}

TEST(TimestampLines, ALongRowLineHasItsTimeOnlyInFront)
{
    Traffic t({{std::u16string(3000, u'x'), true, {cLateEvening, 0}}});
    t.row.setTimestamps(Timestamps::Absolute);
    ASSERT_EQ(t.row.segmentCount(), 3u);
    std::string second;
    t.row.appendSegment(1, second);
    EXPECT_EQ(second, std::string(TrafficRecord::cRowSegment, 'x'));
    EXPECT_EQ(t.row.prefixLength(1), 0u);
    EXPECT_EQ(Traffic::lines(t.row), (std::vector<std::string>{"23:59:59.998 In: " + std::string(3000, 'x')}));
}

TEST(TimestampRecord, TheSystemTimeIsKeptAcrossStepsAndTheSteadyTimeNeverRunsBack)
{
    MonitorState st;
    TrafficRecord rec;
    const TransferTime times[] = {
        {100 * cSec, 7 * cSec},
        {100 * cSec + 50, 7 * cSec + 50},      // within the tolerance: one block
        {40 * cSec, 7 * cSec + 60},            // stepped back a minute
        {40 * cSec + 10, 7 * cSec + 20},       // the steady clock given backwards: kept at the last
        {500 * cSec, 7 * cSec + 5 * 3600 * cSec}, // longer after than one block spans
    };
    for (const TransferTime& at : times)
        rec.append(u"x", true, st, at);
    // The fourth is held at the third's steady time, and so shows the third's
    // time of day (its own is within the tolerance of it).
    const std::int64_t wall[] = {100 * cSec, 100 * cSec + 50, 40 * cSec, 40 * cSec, 500 * cSec};
    const std::int64_t since[] = {0, 50, 10, 0, 5 * 3600 * cSec - 60};
    for (std::uint64_t k = 0; k < rec.transferCount(); ++k) {
        EXPECT_EQ(rec.transfer(k).time, wall[k]) << k;
        EXPECT_EQ(rec.sinceBefore(k), since[k]) << k;
    }
    EXPECT_EQ(rec.blockCount(), 3u) << "a step and a long pause each start a block";
}

TEST(TimeFormat, TheFormatterForManyTimesGivesWhatTheOneTimeFormGives)
{
    // Times close together, across seconds, midnight and the end of summer
    // time, in both directions: the formatter keeps a second's text and must
    // never give a kept second for another.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const std::int64_t dstEnd = 1'698'541'200 * cSec; // clocks go back at 01:00 UTC
    const std::int64_t times[] = {dstEnd - 1,       dstEnd,          dstEnd - 1,          dstEnd + 3600 * cSec,
                                  dstEnd + 999'999, dstEnd + cSec,   1'704'063'600 * cSec - 1, 1'704'063'600 * cSec,
                                  -1,               0,               dstEnd};
    AbsoluteTimeFormatter f;
    for (const std::int64_t us : times) {
        std::string one, many;
        appendAbsoluteTime(us, one);
        f.append(us, many);
        EXPECT_EQ(many, one) << us;
    }
    setenv("TZ", "UTC0", 1);
    tzset();
}

TEST(TimestampLines, InANarrowViewTheTimeWrapsWithWhatFollowsIt)
{
    // Every character one unit wide, rows of 8: the time and "In: " stay on
    // the first row with the first character, in both views.
    Traffic t({{u"ABC DEF", true, {cLateEvening, 0}}});
    TextMetrics m;
    m.advance.fill(1.0);
    m.tabStop = 4;
    for (const Timestamps mode : {Timestamps::Absolute, Timestamps::Relative}) {
        t.row.setTimestamps(mode);
        t.col.setTimestamps(mode);
        for (const LineSource* src : {static_cast<const LineSource*>(&t.row), static_cast<const LineSource*>(&t.col)}) {
            WrapLayout layout;
            layout.setSource(src);
            layout.setMetrics(m, 8);
            const auto seg = layout.segment(0);
            const std::string first(seg->rowText(0));
            const std::size_t keep = src->prefixLength(0);
            ASSERT_GT(keep, 0u);
            EXPECT_GT(first.size(), keep) << first; // the kept start and at least one unit after it
            EXPECT_GT(seg->rows(), 1u) << "the rest wraps as before";
        }
    }
}
