#include "traffic/traffic_lines.h"
#include "traffic/wrap_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvel;

namespace {

// Every character one unit wide, tab stops every 8 units.
TextMetrics unitMetrics()
{
    TextMetrics m;
    m.advance.fill(1.0);
    m.tabStop = 8;
    return m;
}

// One segment per line.
class ListSource final : public LineSource {
public:
    std::vector<std::string> lines;
    std::uint64_t lineCount() const override { return lines.size(); }
    std::uint64_t segmentCount() const override { return lines.size(); }
    std::uint64_t lineOfSegment(std::uint64_t seg) const override { return seg; }
    std::uint64_t firstSegmentOf(std::uint64_t line) const override { return line; }
    void appendSegment(std::uint64_t seg, std::string& out) const override { out += lines[seg]; }
    LineColour colourOf(std::uint64_t line) const override { return line % 2 ? LineColour::OddIn : LineColour::EvenIn; }
    void forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const override
    {
        for (std::uint64_t i = first; i < first + count && i < lines.size(); ++i)
            sink(colourOf(i), lines[i]);
    }
};

} // namespace

TEST(WrapRows, Table)
{
    const struct {
        const char* text;
        double width;
        std::vector<std::uint32_t> starts;
    } cases[] = {
        {"", 10, {0}},
        {"fits", 10, {0}},
        {"abc def ghi", 6, {0, 4, 8}},      // breaks after the blank
        {"abc def ghi", 7, {0, 8}},         // "abc def" fits exactly, its blank hangs
        {"abcdefghij", 4, {0, 4, 8}},       // no blank: breaks anywhere
        {"abcd   ", 4, {0}},                // trailing blanks hang past the edge
        {"ab cdefghij", 4, {0, 3, 7}},      // a word longer than the row after a blank
        {"abc", 0.5, {0, 1, 2}},            // at least one character per row
        {"[0000]\t\tA\t[065]", 40, {0}},    // tab stops at 8, 16, 24: ends at 29
        {"[0000]\t\tA\t[065]", 20, {0, 10}}, // the tab after A hangs; the code goes on
        {"In: A[013]B", 6, {0, 4, 10}},
    };
    const TextMetrics m = unitMetrics();
    for (const auto& c : cases) {
        std::vector<std::uint32_t> starts;
        wrapRows(c.text, m, c.width, starts);
        EXPECT_EQ(starts, c.starts) << c.text << " at " << c.width;
    }
}

TEST(WrapRows, BinaryLinesBreakBetweenWholeCodesAndKeepTheirPrefix)
{
    const struct {
        const char* text;
        double width;
        std::size_t keep;
        std::vector<std::uint32_t> starts;
    } cases[] = {
        {"[016][016][016]", 7, 0, {0, 5, 10}},      // never "[016][0" / "16]"
        {"[016][016][016]", 10, 0, {0, 10}},        // two codes fit exactly
        {"[016]", 3, 0, {0}},                       // a code wider than the row stays whole
        {"ab[001]cd", 5, 0, {0, 2, 7}},             // characters and codes are units alike
        {"[8364][8364]", 8, 0, {0, 6}},             // codes above 255 have more digits
        {"[01][02]", 3, 0, {0, 3, 6}},              // fewer than three digits: no code
        {"[0123", 3, 0, {0, 3}},                    // no closing bracket: no code
        {"x[[065]]", 4, 0, {0, 2, 7}},              // the code inside stray brackets
        {"In: [016][016][016]", 12, 4, {0, 9}},     // the prefix and the first code together
        {"In: [016][016][016]", 6, 4, {0, 9, 14}},  // even when they do not fit
        {"Out: xxxxxxxx", 6, 5, {0, 6, 12}},        // the prefix and the first character
        {"In: ab cd", 5, 4, {0, 5}},                // the prefix's own blank is no break
        {"In: ab cdefgh", 8, 4, {0, 7}},            // later blanks are
        {"In: ", 2, 4, {0}},                        // nothing but the prefix
    };
    const TextMetrics m = unitMetrics();
    for (const auto& c : cases) {
        std::vector<std::uint32_t> starts;
        wrapRows(c.text, m, c.width, starts, c.keep);
        EXPECT_EQ(starts, c.starts) << c.text << " at " << c.width << " keeping " << c.keep;
    }
}

TEST(WrapLayout, RowLinesOfBinaryTrafficWrapBetweenCodes)
{
    MonitorState st;
    TrafficRecord rec;
    const RowLines rows(rec);
    std::u16string binary;
    for (int i = 0; i < 300; ++i)
        binary += char16_t(i % 3 == 0 ? 16 : 200 + i % 50); // [016], [2xx]: no blank anywhere
    rec.append(binary, true, st, 0);
    rec.append(std::u16string(30, u'\x01'), false, st, 0);
    WrapLayout l;
    l.setSource(&rows);
    l.setMetrics(unitMetrics(), 23);
    for (std::uint64_t seg = 0; seg < l.segmentCount(); ++seg) {
        const auto s = l.segment(seg);
        const bool first = rows.firstSegmentOf(s->line) == seg;
        ASSERT_GT(s->rows(), first ? 1u : 0u);
        for (std::uint32_t r = 0; r < s->rows(); ++r) {
            const std::string_view text = s->rowText(r);
            SCOPED_TRACE(std::string(text));
            if (first && r == 0)
                EXPECT_TRUE(text.starts_with(s->line == 0 ? "In: [" : "Out: [")) << "the prefix stands alone";
            else
                EXPECT_TRUE(text.starts_with("[")) << "a row starts inside a code";
            EXPECT_TRUE(text.ends_with("]")) << "a row ends inside a code";
        }
    }
}

TEST(TextMetrics, TabsAndHitTesting)
{
    TextMetrics m = unitMetrics();
    m.advance['W'] = 3;
    const std::string row = "ab\tW\tc";
    EXPECT_DOUBLE_EQ(m.xOf(row, 0), 0);
    EXPECT_DOUBLE_EQ(m.xOf(row, 2), 2);
    EXPECT_DOUBLE_EQ(m.xOf(row, 3), 8);  // after the tab
    EXPECT_DOUBLE_EQ(m.xOf(row, 4), 11); // after W
    EXPECT_DOUBLE_EQ(m.xOf(row, 5), 16); // next stop
    EXPECT_DOUBLE_EQ(m.xOf(row, 6), 17);
    EXPECT_DOUBLE_EQ(m.after('\t', 8), 16); // on a stop: the next one
    EXPECT_EQ(m.offsetAt(row, -5), 0u);
    EXPECT_EQ(m.offsetAt(row, 1.4), 1u);
    EXPECT_EQ(m.offsetAt(row, 1.6), 2u);
    EXPECT_EQ(m.offsetAt(row, 9.0), 3u); // inside the W, nearer its left
    EXPECT_EQ(m.offsetAt(row, 10.0), 4u);
    EXPECT_EQ(m.offsetAt(row, 100), row.size());
}

TEST(WrapLayout, RowsAcrossSegments)
{
    ListSource src;
    src.lines = {"one", "two two two", "three"};
    WrapLayout l;
    l.setSource(&src);
    l.setMetrics(unitMetrics(), 4); // "two two two" takes three rows
    std::vector<RowPos> rows;
    RowPos p;
    do
        rows.push_back(p);
    while (l.next(p));
    EXPECT_EQ(rows, (std::vector<RowPos>{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}));
    EXPECT_EQ(l.last(), (RowPos{2, 1}));
    for (std::size_t i = rows.size() - 1; i > 0; --i) {
        RowPos q = rows[i];
        ASSERT_TRUE(l.prev(q));
        EXPECT_EQ(q, rows[i - 1]);
    }
    RowPos first{};
    EXPECT_FALSE(l.prev(first));
    EXPECT_EQ(first, (RowPos{}));

    EXPECT_EQ(l.endTop(3), (RowPos{1, 2}));
    EXPECT_EQ(l.endTop(1), (RowPos{2, 1}));
    EXPECT_EQ(l.endTop(100), (RowPos{0, 0}));
    RowPos m{0, 0};
    l.move(m, 4);
    EXPECT_EQ(m, (RowPos{2, 0}));
    l.move(m, 50);
    EXPECT_EQ(m, (RowPos{2, 1}));
    l.move(m, -50);
    EXPECT_EQ(m, (RowPos{0, 0}));

    // A wider view: fewer rows, and positions that no longer exist are clamped.
    l.setMetrics(unitMetrics(), 100);
    EXPECT_EQ(l.clamp({1, 2}), (RowPos{1, 0}));
    EXPECT_EQ(l.clamp({7, 0}), (RowPos{2, 0}));
    EXPECT_EQ(l.rowOf({1, 5}), (RowPos{1, 0}));
    EXPECT_EQ(l.end(), (TextPos{2, 5}));

    const auto seg = l.segment(1);
    EXPECT_EQ(seg->line, 1u);
    EXPECT_EQ(seg->colour, LineColour::OddIn);
    EXPECT_EQ(seg->rowText(0), "two two two");
}

TEST(WrapLayout, EmptySource)
{
    ListSource src;
    WrapLayout l;
    l.setSource(&src);
    l.setMetrics(unitMetrics(), 10);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(l.last(), (RowPos{}));
    EXPECT_EQ(l.endTop(5), (RowPos{}));
    EXPECT_EQ(l.clamp({3, 3}), (RowPos{}));
    RowPos p;
    EXPECT_FALSE(l.next(p));
}

TEST(WrapLayout, RowOfOffsetOpensTheNextRowAtABreak)
{
    WrapLayout::Segment s;
    s.text = "abc def";
    s.starts = {0, 4};
    EXPECT_EQ(s.rowOf(0), 0u);
    EXPECT_EQ(s.rowOf(3), 0u);
    EXPECT_EQ(s.rowOf(4), 1u);
    EXPECT_EQ(s.rowOf(7), 1u);
    EXPECT_EQ(s.rowText(1), "def");
}

TEST(WrapLayout, SegmentsKnowTheTimeTheirFirstRowStartsWith)
{
    MonitorState st;
    TrafficRecord rec;
    rec.append(u"AB", true, st, std::int64_t(1'000'000));
    rec.append(std::u16string(3000, u'x'), false, st, std::int64_t(2'234'000));
    RowLines rows(rec);
    ColumnLines cols(rec);
    // The row view: "AB", then a line of three segments, only the first of which has a time.
    const struct {
        LineSource* src;
        Timestamps mode;
        std::vector<std::uint32_t> stamps; // of the first segments
    } cases[] = {
        {&rows, Timestamps::Off, {0, 0, 0, 0}},
        {&rows, Timestamps::Absolute, {13, 13, 0, 0}},
        {&rows, Timestamps::Relative, {10, 10, 0, 0}},
        {&cols, Timestamps::Off, {0, 0, 0, 0}},
        {&cols, Timestamps::Absolute, {13, 13, 13, 13}},
        {&cols, Timestamps::Relative, {10, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        c.src->setTimestamps(c.mode);
        WrapLayout layout;
        layout.setSource(c.src);
        // Narrow enough that the time's row breaks before the line ends.
        layout.setMetrics(unitMetrics(), 30);
        std::vector<std::uint32_t> got;
        for (std::uint64_t s = 0; s < c.stamps.size(); ++s)
            got.push_back(layout.segment(s)->stamp);
        EXPECT_EQ(got, c.stamps) << (c.src == &rows ? "rows " : "columns ") << int(c.mode);
        // The time ends with its blank, the prefix going on after it.
        if (c.mode != Timestamps::Off) {
            EXPECT_EQ(layout.segment(1)->text[c.stamps[1] - 1], ' ');
        }
    }
}
