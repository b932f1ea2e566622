// Searching the traffic record: bytes across transfers and blocks, text in
// the lines as the views show them, the find bar's wrap-around and count,
// and where a byte match shows in each view.
#include "sendline/transform.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_record.h"
#include "traffic/traffic_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tarvel;

namespace {

struct Piece {
    std::u16string s;
    bool bIn = true;
    bool newBlock = false; // comes long after the one before: a block of its own
};

struct Traffic {
    MonitorState st;
    TrafficRecord rec;
    RowLines row{rec};
    ColumnLines col{rec};
    std::string all; // every byte in order, for checking

    explicit Traffic(const std::vector<Piece>& pieces)
    {
        st.bSuppressCRLF = true;
        std::int64_t time = 0;
        for (const Piece& p : pieces) {
            time += p.newBlock ? std::int64_t(TrafficBlock::cMaxTimeSpan) + 1 : 1;
            rec.append(p.s, p.bIn, st, time);
            for (char16_t c : p.s)
                all.push_back(char(c & 0xFF));
        }
    }
    // The offset in `all` of a position.
    std::uint64_t flat(BytePos p) const
    {
        std::uint64_t at = 0;
        for (std::uint64_t b = 0; b < p.block; ++b)
            at += rec.block(b).header().byteCount;
        return at + p.offset;
    }
};

// The bytes that a send line stands for.
std::string sendBytes(const char* line)
{
    std::u16string typed;
    for (const char* p = line; *p; ++p)
        typed.push_back(char16_t(std::uint8_t(*p)));
    const TransformResult r = transformLine(typed, u'[', u']');
    EXPECT_TRUE(r.ok()) << line;
    std::string out;
    for (char16_t c : r.bytes)
        out.push_back(char(c & 0xFF));
    return out;
}

// Every match of `pattern` in `hay`, overlapping ones too.
std::vector<std::uint64_t> plainMatches(const std::string& hay, const std::string& pattern)
{
    std::vector<std::uint64_t> out;
    for (std::size_t at = hay.find(pattern); at != std::string::npos; at = hay.find(pattern, at + 1))
        out.push_back(at);
    return out;
}

// Every match found going forward with a small budget per step, as flat offsets.
std::vector<std::uint64_t> forwardMatches(const Traffic& t, const ByteSearch& s, std::uint64_t budget)
{
    std::vector<std::uint64_t> out;
    BytePos from;
    const BytePos to = byteEnd(t.rec);
    while (from < to)
        if (const auto m = s.next(t.rec, from, to, budget))
            out.push_back(t.flat(*m));
    return out;
}

std::vector<std::uint64_t> backwardMatches(const Traffic& t, const ByteSearch& s, std::uint64_t budget)
{
    std::vector<std::uint64_t> out;
    BytePos to = byteEnd(t.rec);
    while (BytePos{} < to)
        if (const auto m = s.previous(t.rec, BytePos{}, to, budget))
            out.insert(out.begin(), t.flat(*m));
    return out;
}

} // namespace

TEST(ByteSearch, MatchesInRawBytesOfBothDirectionsAcrossTransfersAndBlocks)
{
    const struct {
        const char* name;
        std::vector<Piece> traffic;
        const char* typed; // in send-line escape syntax
        std::vector<std::uint64_t> at;
    } cases[] = {
        {"within a transfer", {{u"xxOK\r\nyy"}}, "OK[$0D0A]", {2}},
        {"CR LF split across two reads", {{u"OK\r"}, {u"\nAT"}}, "[$0D0A]", {2}},
        {"split across blocks", {{u"OK\r"}, {u"\nAT", true, true}}, "[$0D0A]", {2}},
        {"over three blocks of one byte", {{u"a"}, {u"b", true, true}, {u"c", true, true}, {u"d", true, true}},
         "bcd", {1}},
        {"sent then received", {{u"AT", false}, {u"OK"}}, "TO", {1}},
        {"hidden CR LF still count", {{u"a\r\n"}}, "a[$0D]", {0}},
        {"binary with a zero byte", {{u"\x7e"}, {std::u16string(u"\0\x7e", 2)}}, "[$7E][#0]", {0}},
        {"first and last byte", {{u"XabX"}}, "X", {0, 3}},
        {"the whole record", {{u"ab"}, {u"cd"}}, "abcd", {0}},
        {"overlapping", {{u"aaaa"}}, "aa", {0, 1, 2}},
        {"longer than the record", {{u"ab"}}, "abc", {}},
        {"no match", {{u"hello"}, {u"world"}}, "oh", {}},
        {"case matters in bytes", {{u"ok"}}, "OK", {}},
        {"a character above 255 as its low byte", {{u"\u20ac", false}}, "[$AC]", {0}},
    };
    for (const auto& c : cases) {
        const Traffic t(c.traffic);
        const ByteSearch s(sendBytes(c.typed));
        ASSERT_EQ(plainMatches(t.all, s.pattern()), c.at) << c.name << ": the table itself";
        for (const std::uint64_t budget : {std::uint64_t(1), std::uint64_t(3), std::uint64_t(1) << 30}) {
            EXPECT_EQ(forwardMatches(t, s, budget), c.at) << c.name << ", budget " << budget;
            EXPECT_EQ(backwardMatches(t, s, budget), c.at) << c.name << ", budget " << budget;
            BytePos from;
            std::uint64_t n = 0;
            while (from < byteEnd(t.rec))
                n += s.count(t.rec, from, byteEnd(t.rec), budget);
            EXPECT_EQ(n, c.at.size()) << c.name << ", budget " << budget;
        }
    }
}

TEST(ByteSearch, PositionsOfTransfersAndTheirBytes)
{
    const Traffic t({{u"ab"}, {u""}, {u"cd"}, {u"e", true, true}});
    const struct {
        std::uint64_t transfer, offset, flat;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {2, 0, 2}, {2, 1, 3}, {3, 0, 4}};
    for (const auto& c : cases) {
        const BytePos p = bytePosOf(t.rec, c.transfer, c.offset);
        EXPECT_EQ(t.flat(p), c.flat);
        const TransferByte back = transferByteOf(t.rec, p);
        EXPECT_EQ(back.transfer, c.transfer) << "the empty transfer holds no byte";
        EXPECT_EQ(back.offset, c.offset);
    }
}

TEST(TextSearch, MatchesTheLinesAsShown)
{
    const std::vector<Piece> traffic = {{u"Temp=21C\r\n"}, {u"AT+GMR\r", false}, {u"ok OK\r\n"}, {u"\x01"}};
    const struct {
        const char* pattern;
        bool matchCase;
        bool columns;
        std::vector<LinePos> at;
    } cases[] = {
        {"In: ", true, false, {{0, 0}, {2, 0}, {3, 0}}},
        {"ok", false, false, {{2, 4}, {2, 7}}},
        {"ok", true, false, {{2, 4}}},
        {"[013]", true, false, {{1, 11}}},  // a code as the row view shows it
        {"C[", true, false, {}},           // the hidden CR LF show nothing
        {"[001]", true, false, {{3, 4}}},  // the last characters of the last line
        {"Temp", true, false, {{0, 4}}},   // matched in a line, not across lines
        {"\tT\t", true, true, {{0, 7}}},   // column lines, tabs and all
        {"[0015]", true, true, {{13, 0}}}, // the index of a byte; the hidden CR LF before it have no line
        {"nothing", false, true, {}},
    };
    for (const auto& c : cases) {
        const Traffic t(traffic);
        const LineSource& src = c.columns ? static_cast<const LineSource&>(t.col) : t.row;
        const TextSearch s(c.pattern, c.matchCase);
        for (const std::uint64_t budget : {std::uint64_t(1), std::uint64_t(1) << 30}) {
            std::vector<LinePos> forward, backward;
            LinePos from;
            while (from < lineEnd(src))
                if (const auto m = s.next(src, from, lineEnd(src), budget))
                    forward.push_back(*m);
            LinePos to = lineEnd(src);
            while (LinePos{} < to)
                if (const auto m = s.previous(src, LinePos{}, to, budget))
                    backward.insert(backward.begin(), *m);
            EXPECT_EQ(forward, c.at) << c.pattern << ", budget " << budget;
            EXPECT_EQ(backward, c.at) << c.pattern << ", budget " << budget;
            from = {};
            std::uint64_t n = 0;
            while (from < lineEnd(src))
                n += s.count(src, from, lineEnd(src), budget);
            EXPECT_EQ(n, c.at.size()) << c.pattern;
        }
    }
}

TEST(TextSearch, TimestampsShownAreSearchedToo)
{
    Traffic t({{u"x"}});
    t.row.setTimestamps(Timestamps::Relative);
    const TextSearch s("+0.000000 In: x", true);
    LinePos from;
    EXPECT_EQ(s.next(t.row, from, lineEnd(t.row), 1 << 20), (LinePos{0, 0}));
}

TEST(TrafficFinder, NextAndPreviousWrapAtTheEndsAndCountTheMatches)
{
    const Traffic t({{u"OK\r"}, {u"\nfoo"}, {u"OK", false}, {u"\r\n", true, true}});
    // Matches of "OK[$0D0A]" at flat 0 and 7 (the last across directions and blocks).
    TrafficFinder f;
    f.searchBytes(t.rec, sendBytes("OK[$0D0A]"));
    // Forward from the start: the first, the second, then round to the first.
    const struct {
        bool forward;
        std::uint64_t flat;
        bool wrapped;
    } steps[] = {{true, 0, false}, {true, 7, false}, {true, 0, true},
                 {false, 7, true}, {false, 0, false}, {false, 7, true}};
    for (const auto& s : steps) {
        s.forward ? f.findNext(f.begin()) : f.findPrevious(f.end());
        int rounds = 0;
        while (!f.stepFind(2))
            ASSERT_LT(++rounds, 1000);
        ASSERT_TRUE(f.match().has_value());
        EXPECT_EQ(t.flat({f.match()->major, f.match()->minor}), s.flat);
        EXPECT_EQ(f.wrapped(), s.wrapped);
    }
    EXPECT_FALSE(f.matchNumber().has_value()) << "not counted yet";
    while (!f.stepCount(3)) {
    }
    EXPECT_TRUE(f.counted());
    EXPECT_EQ(f.total(), 2u);
    EXPECT_EQ(f.matchNumber(), 2u);
    f.findNext(f.begin());
    while (!f.stepFind(1 << 20)) {
    }
    EXPECT_EQ(f.matchNumber(), 1u);

    // A lone match is found again after going round; no match ends empty.
    TrafficFinder lone;
    lone.searchBytes(t.rec, "foo");
    lone.findNext(lone.begin());
    while (!lone.stepFind(1)) {
    }
    const auto first = lone.match();
    lone.findNext(lone.begin());
    while (!lone.stepFind(1)) {
    }
    EXPECT_EQ(lone.match(), first);
    EXPECT_TRUE(lone.wrapped());
    TrafficFinder none;
    none.searchBytes(t.rec, "bar");
    none.findPrevious(none.end());
    while (!none.stepFind(1)) {
    }
    EXPECT_FALSE(none.match().has_value());
}

TEST(TrafficFinder, TheCountGoesOnAsTrafficComes)
{
    Traffic t({{u"ab"}});
    TrafficFinder f;
    f.searchBytes(t.rec, "ba");
    while (!f.stepCount(1 << 20)) {
    }
    EXPECT_EQ(f.total(), 0u);
    // A match that the new bytes complete across the old end.
    t.rec.append(u"ab", true, t.st, 5);
    EXPECT_FALSE(f.counted());
    while (!f.stepCount(1 << 20)) {
    }
    EXPECT_EQ(f.total(), 1u);

    // Traffic that comes a little at a time, the count keeping up after
    // each arrival: it keeps a position per step's worth of work, not per
    // arrival, and match numbers stay right.
    for (int i = 0; i < 2000; ++i) {
        t.rec.append(i % 100 == 0 ? u"ba" : u"xx", true, t.st, 6 + i);
        while (!f.stepCount(1000)) {
        }
    }
    EXPECT_EQ(f.total(), 21u);
    EXPECT_LE(f.checkpointCount(), 4001u / 1000 + 1);
    f.findPrevious(f.end());
    while (!f.stepFind(1 << 20)) {
    }
    EXPECT_EQ(f.matchNumber(), 21u);
}

TEST(MatchInViews, AByteMatchShowsWhereItsBytesAreShown)
{
    // "OK" CR | LF "AT": CR LF hidden in the incoming lines.
    Traffic t({{u"xOK\r"}, {u"\nAT"}, {u"go\r", false}});
    t.row.setTimestamps(Timestamps::Relative);
    const auto at = [&](std::uint64_t transfer, std::uint64_t offset) { return bytePosOf(t.rec, transfer, offset); };
    // "OK[$0D0A]A": row view from O in line 0 to A in line 1 (after its prefix).
    const auto row = rowRangeOf(t.rec, t.row, at(0, 1), 5);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->from, (LinePos{0, std::string("+0.000000 In: x").size()}));
    EXPECT_EQ(row->to, (LinePos{1, std::string("+0.000001 In: A").size()}));
    // Column view: O's line to A's line, whole.
    const auto col = columnRangeOf(t.rec, t.col, at(0, 1), 5);
    ASSERT_TRUE(col.has_value());
    EXPECT_EQ(col->from, (LinePos{1, 0}));
    EXPECT_EQ(col->to, (LinePos{3, t.col.lineText(3).size()}));
    // Only hidden bytes: nothing to show in either view.
    EXPECT_FALSE(rowRangeOf(t.rec, t.row, at(0, 3), 2).has_value());
    EXPECT_FALSE(columnRangeOf(t.rec, t.col, at(0, 3), 2).has_value());
    // An outgoing CR is shown as its code.
    const auto cr = rowRangeOf(t.rec, t.row, at(2, 2), 1);
    ASSERT_TRUE(cr.has_value());
    EXPECT_EQ(cr->from.offset, std::string("+0.000001 Out: go").size());
    EXPECT_EQ(cr->to.offset, std::string("+0.000001 Out: go[013]").size());
    // And a line position as a caret position in the view's segments.
    EXPECT_EQ(textPosOf(t.row, row->to), (TextPos{1, std::uint32_t(row->to.offset)}));
}
