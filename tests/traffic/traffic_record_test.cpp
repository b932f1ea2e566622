// The column and row lines that AddALine's bookkeeping gives, for both
// directions and every option setting, checked against the lines and colours
// the views must show.
#include "traffic/line_render.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace tarvel;

namespace {

// E and O before the direction give the parity of that direction's own line counter as the line
// arrives: with the counter at 0 an incoming line is EI, at 1 it is OI.
constexpr LineColour EI = LineColour::EvenIn, OI = LineColour::OddIn, EO = LineColour::EvenOut,
                     OO = LineColour::OddOut;

struct Line {
    std::string text;
    LineColour colour;
    // Equality takes in the colour as well as the text, so comparing two vectors of lines also
    // fails on a wrong colour step.
    friend bool operator==(const Line&, const Line&) = default;
};

// GoogleTest prints mismatching lines through this operator. Tabs are spelled out because incoming
// and outgoing column lines differ mainly in where their tabs stand.
std::ostream& operator<<(std::ostream& os, const Line& l)
{
    std::string shown;
    for (char c : l.text)
        shown += c == '\t' ? std::string("<tab>") : std::string(1, c);
    return os << '"' << shown << "\" colour " << int(l.colour);
}

// The tables fill this by position, so the order of the fields matters: {u"\r", true, true, false}
// is an incoming CR, read per CR, with suppression off.
struct Feed {
    std::u16string s;
    // The one option without a default: code that declares a Feed without an initialiser must set
    // it before feeding.
    bool bIn;
    bool bReadCR = false;
    bool bSuppressCRLF = true;
    std::int64_t time = 0;
    bool resetBefore = false; // the counters are reset before it, as a port selection does
};

// A record with its monitor state, fed through the same bookkeeping as AddALine.
struct Traffic {
    MonitorState st;
    // Must stay declared before the two line sources, which are constructed from it and go on
    // reading it as feeds are added.
    TrafficRecord rec;
    ColumnLines col{rec};
    RowLines row{rec};

    // The options are written into st before append because append takes them from there. The
    // counters in st carry on from one feed to the next unless resetBefore is set.
    void feed(const Feed& f)
    {
        if (f.resetBefore)
            st.resetCounters();
        st.bReadCR = f.bReadCR;
        st.bSuppressCRLF = f.bSuppressCRLF;
        rec.append(f.s, f.bIn, st, f.time);
    }
    static std::vector<Line> lines(const LineSource& src)
    {
        std::vector<Line> out;
        // Walks the full range in one call and copies the text out of the string_view, so the
        // result does not depend on the source's storage.
        src.forEachLine(0, src.lineCount(), [&](LineColour c, std::string_view t) { out.push_back({std::string(t), c}); });
        return out;
    }
    // Line by line through random access, as a view paints them.
    static std::vector<Line> linesOneByOne(const LineSource& src)
    {
        std::vector<Line> out;
        for (std::uint64_t i = 0; i < src.lineCount(); ++i) {
            std::string text;
            // Starts at the line's first segment and joins segments until one belongs to another
            // line. The bound is tested first, so lineOfSegment is not asked about a segment past
            // the end when the last line is read.
            for (std::uint64_t s = src.firstSegmentOf(i); s < src.segmentCount() && src.lineOfSegment(s) == i; ++s)
                src.appendSegment(s, text);
            out.push_back({text, src.colourOf(i)});
        }
        return out;
    }
};

} // namespace

TEST(AddALineLines, Table)
{
    const struct Case {
        const char* what;
        // Fed in order into one Traffic, so counters and colours run on between the feeds of a
        // case.
        std::vector<Feed> feeds;
        // Incoming lines read index, two tabs, character, tab, code; outgoing ones read index,
        // tab, code, then a tab and the character only if it is printable. The code is the low
        // byte: U+20AC gives 0xAC, shown as [172], and U+0141 gives 0x41, shown as [065] with an
        // A.
        std::vector<Line> col;
        // At most one line per feed. An incoming feed that renders to nothing has no entry here
        // but still uses up a colour step, so the next incoming line changes colour.
        std::vector<Line> row;
    } cases[] = {
        {"a suppressed CR uses up its index and colour step",
         {{u"A\rB", true}},
         {{"[0000]\t\tA\t[065]", EI}, {"[0002]\t\tB\t[066]", EI}},
         {{"In: AB", EI}}},
        {"the same bytes with Suppress CR/LF off",
         {{u"A\rB", true, false, false}},
         {{"[0000]\t\tA\t[065]", EI}, {"[0001]\t\t \t[013]", OI}, {"[0002]\t\tB\t[066]", EI}},
         {{"In: A[013]B", EI}}},
        {"outgoing bytes, CR always shown",
         {{u"AT\r\n", false, false, true}},
         {{"[0000]\t[065]\tA", EO}, {"[0001]\t[084]\tT", OO}, {"[0002]\t[013]", EO}, {"[0003]\t[010]", OO}},
         {{"Out: AT[013][010]", EO}}},
        {"outgoing above 255: low byte in the column view, full code in the row view",
         {{u"\u20AC\u0141", false}},
         {{"[0000]\t[172]", EO}, {"[0001]\t[065]\tA", OO}},
         {{"Out: [8364][321]", EO}}},
        {"empty outgoing text gives only \"Out: \", and counts",
         {{u"", false}, {u"", false}},
         {},
         {{"Out: ", EO}, {"Out: ", OO}}},
        {"directions count their colours apart, the index runs on across both",
         {{u"A", true}, {u"B", false}, {u"C", true}, {u"D", false}},
         {{"[0000]\t\tA\t[065]", EI}, {"[0001]\t[066]\tB", EO}, {"[0002]\t\tC\t[067]", OI}, {"[0003]\t[068]\tD", OO}},
         {{"In: A", EI}, {"Out: B", EO}, {"In: C", OI}, {"Out: D", OO}}},
        {"a lone CR per CR gives no line but advances both counters",
         {{u"\r", true, true, true}, {u"OK\r", true, true, true}},
         {{"[0001]\t\tO\t[079]", OI}, {"[0002]\t\tK\t[075]", EI}},
         {{"In: OK", OI}}},
        {"a lone CR per CR with Suppress CR/LF off: a column line, no row line",
         {{u"\r", true, true, false}, {u"OK\r", true, true, false}},
         {{"[0000]\t\t \t[013]", EI}, {"[0001]\t\tO\t[079]", OI}, {"[0002]\t\tK\t[075]", EI}, {"[0003]\t\t \t[013]", OI}},
         {{"In: OK", OI}}},
        {"a read of blanks gives \"In: \" and those blanks",
         {{u"  ", true}, {u"x", true}},
         {{"[0000]\t\t \t[032]", EI}, {"[0001]\t\t \t[032]", OI}, {"[0002]\t\tx\t[120]", EI}},
         {{"In:   ", EI}, {"In: x", OI}}},
        {"a blank collected per CR keeps its row line once the CR is dropped",
         {{u" \r", true, true, true}},
         {{"[0000]\t\t \t[032]", EI}},
         {{"In:  ", EI}}},
        {"a lone ACK shows in both views",
         {{std::u16string{6}, true}},
         {{"[0000]\t\t \t[006]", EI}},
         {{"In: [006]", EI}}},
        {"bytes 127 to 255 are codes with a blank character",
         {{std::u16string{127, 128, 255}, true, false, false}},
         {{"[0000]\t\t \t[127]", EI}, {"[0001]\t\t \t[128]", OI}, {"[0002]\t\t \t[255]", EI}},
         {{"In: [127][128][255]", EI}}},
        {"outgoing non-printable and printable above the tilde",
         {{std::u16string{0, 126, 127}, false}},
         {{"[0000]\t[000]", EO}, {"[0001]\t[126]\t~", OO}, {"[0002]\t[127]", EO}},
         {{"Out: [000]~[127]", EO}}},
        {"toggling an option leaves earlier lines as they were",
         {{u"A\r\n", true, false, true}, {u"B\r\n", true, false, false}},
         {{"[0000]\t\tA\t[065]", EI}, {"[0003]\t\tB\t[066]", OI}, {"[0004]\t\t \t[013]", EI}, {"[0005]\t\t \t[010]", OI}},
         {{"In: A", EI}, {"In: B[013][010]", OI}}},
        {"outgoing CR LF ignore Suppress CR/LF in both views",
         {{u"\r\n", false, true, true}},
         {{"[0000]\t[013]", EO}, {"[0001]\t[010]", OO}},
         {{"Out: [013][010]", EO}}},
        {"incoming text of only CR LF shows nothing while suppressed",
         {{u"\r\n", true, false, true}, {u"Z", true}},
         {{"[0002]\t\tZ\t[090]", EI}},
         {{"In: Z", OI}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record and state for every case, so the expected indices start at [0000] and the
        // first line of a direction has its even colour.
        Traffic t;
        for (const Feed& f : c.feeds)
            t.feed(f);
        EXPECT_EQ(Traffic::lines(t.col), c.col);
        EXPECT_EQ(Traffic::lines(t.row), c.row);
        // The same tables again through segments, so the sequential walk and random access must
        // agree on text and colour.
        EXPECT_EQ(Traffic::linesOneByOne(t.col), c.col);
        EXPECT_EQ(Traffic::linesOneByOne(t.row), c.row);
    }
}

TEST(AddALineCounters, AdvancePerByteAndPerTransfer)
{
    Traffic t;
    t.feed({u"A\rB", true});          // 3 bytes, one shown as hidden
    t.feed({u"\r", true, true, true}); // no row line, still counted
    t.feed({u"xyz", false});
    t.feed({u"", false});
    // Three bytes from the first feed, one from the lone CR, three from "xyz" and none from the
    // empty text make 7. Incoming bytes give 4 of them and outgoing 3.
    EXPECT_EQ(t.st.iTotLines, 7);
    EXPECT_EQ(t.st.iColInLines, 4);
    EXPECT_EQ(t.st.iColOutLines, 3);
    // The lone CR counts as the second incoming transfer although it has no row line, and the
    // empty outgoing text counts as the second outgoing one.
    EXPECT_EQ(t.st.iRowInLines, 2);
    EXPECT_EQ(t.st.iRowOutLines, 2);
    // A, B, x, y and z: the two suppressed CRs were counted above but have no column line.
    EXPECT_EQ(t.col.lineCount(), 5u);
    // The lines are "In: AB", "Out: xyz" and "Out: ".
    EXPECT_EQ(t.row.lineCount(), 3u);
}

TEST(AddALineCounters, ClearStartsIndicesAndColoursAgain)
{
    Traffic t;
    t.feed({u"abc", true});
    t.feed({u"de", false});
    t.rec.clear();
    // Needed besides clear(), since the counters live in the state and not in the record. With
    // them left at 5 bytes in total and 3 incoming, Q would come out as [0005] in the odd colour.
    t.st.resetCounters();
    EXPECT_EQ(t.col.lineCount(), 0u);
    EXPECT_EQ(t.row.lineCount(), 0u);
    t.feed({u"Q", true});
    t.feed({u"R", false});
    EXPECT_EQ(Traffic::lines(t.col), (std::vector<Line>{{"[0000]\t\tQ\t[081]", EI}, {"[0001]\t[082]\tR", EO}}));
    EXPECT_EQ(Traffic::lines(t.row), (std::vector<Line>{{"In: Q", EI}, {"Out: R", EO}}));
}

TEST(AddALineCounters, LinesKeepTheCountersTheyArrivedWith)
{
    // Counters reset without clearing the record (a port selection does
    // both, but in two steps) leave the lines already there as they were.
    Traffic t;
    t.feed({u"a", true});
    t.st.resetCounters();
    t.feed({u"b", true});
    // Both lines show [0000] in the even colour: the second starts from the reset counters, and
    // the first keeps the values it was stored with.
    EXPECT_EQ(Traffic::lines(t.col), (std::vector<Line>{{"[0000]\t\ta\t[097]", EI}, {"[0000]\t\tb\t[098]", EI}}));
}

TEST(AddALineLines, IndexPast9999)
{
    Traffic t;
    // One transfer covers the indices 0 to 9999, so the last four-digit index lies deep inside it
    // and the first five-digit one opens the next transfer.
    t.feed({std::u16string(10000, u'x'), true});
    t.feed({u"y", true});
    EXPECT_EQ(t.col.lineText(9999), "[9999]\t\tx\t[120]");
    EXPECT_EQ(t.col.lineText(10000), "[10000]\t\ty\t[121]");
    // The incoming counter stands at 10000 when y arrives, which is even.
    EXPECT_EQ(t.col.colourOf(10000), EI);
    // Counters beyond 32 bits keep their digits.
    t.st.iTotLines = 5'000'000'000;
    t.feed({u"z", false});
    // The line's number in the view, 10001, and the index printed in it are separate: the first
    // counts shown lines, the second comes from iTotLines.
    EXPECT_EQ(t.col.lineText(10001), "[5000000000]\t[122]\tz");
}

TEST(AddALineLines, ColourValues)
{
    MonitorState st;
    // Four different colours, so a mix-up of parity or direction in colourValue shows up as a
    // wrong value.
    st.TCEvenIn = clFuchsia;
    st.TCOddIn = clRed;
    st.TCEvenOut = clGreen;
    st.TCOddOut = clNavy;
    EXPECT_EQ(colourValue(st, EI), clFuchsia);
    EXPECT_EQ(colourValue(st, OI), clRed);
    EXPECT_EQ(colourValue(st, EO), clGreen);
    EXPECT_EQ(colourValue(st, OO), clNavy);
}

TEST(AddALineLines, LongRowLinesComeInSegmentsThatMakeTheWholeLine)
{
    Traffic t;
    std::u16string big;
    // Every seventh character is code 1, which the row view writes as a bracketed code, so the
    // rendered text is longer than the 5000 characters it comes from.
    for (int i = 0; i < 5000; ++i)
        big += char16_t(i % 7 == 0 ? 1 : 'a' + i % 26);
    t.feed({u"short", true});
    t.feed({big, false});
    t.feed({u"tail", true});
    ASSERT_EQ(t.row.lineCount(), 3u);
    EXPECT_EQ(t.row.segmentCount(), 1u + 5u + 1u); // 5000 characters in segments of 1024
    // Segment 0 is "short", 1 to 5 are the long transfer and 6 is "tail". The checks below sit on
    // both sides of the border between 5 and 6.
    EXPECT_EQ(t.row.firstSegmentOf(1), 1u);
    EXPECT_EQ(t.row.firstSegmentOf(2), 6u);
    EXPECT_EQ(t.row.lineOfSegment(5), 1u);
    EXPECT_EQ(t.row.lineOfSegment(6), 2u);
    std::string expected = "Out: ";
    // Renders the transfer in one piece, so a character lost, doubled or rendered differently
    // where two segments meet makes the comparison fail.
    for (char16_t c : buildLine(big, false, false, true))
        expected += char(c);
    EXPECT_EQ(t.row.lineText(1), expected);
    EXPECT_EQ(Traffic::linesOneByOne(t.row)[1].text, expected);
}

namespace {

// The views' lines computed the plain way, straight from the description of
// AddALine: per byte a column line, per transfer a row line, colours from the
// counters before they advance.
struct PlainViews {
    std::vector<Line> col, row;
    // tot is the index shared by both directions; the other four only choose colours, per
    // direction and per view.
    std::int64_t tot = 0, colIn = 0, colOut = 0, rowIn = 0, rowOut = 0;

    void add(const Feed& f)
    {
        if (f.resetBefore)
            tot = colIn = colOut = rowIn = rowOut = 0;
        for (char16_t c : f.s) {
            // Keeps the low byte only, which is what the column view shows for an outgoing
            // character above 255.
            const auto b = std::uint8_t(c);
            char idx[32];
            // Four digits are a minimum and not a limit: 7 gives [0007] and 10000 gives [10000].
            // The cast matches %lld where int64_t is another type.
            std::snprintf(idx, sizeof idx, "[%4.4lld]", static_cast<long long>(tot));
            char code[8];
            std::snprintf(code, sizeof code, "[%3.3d]", b);
            // Space (32) to tilde (126); 127 and above count as codes.
            const bool printable = b >= 32 && b <= 126;
            if (f.bIn) {
                const LineColour colour = colIn % 2 ? OI : EI;
                // An incoming byte ends in one of three ways: shown with its character, shown as a
                // blank with its code, or left out when it is a CR or LF under suppression.
                if (printable)
                    col.push_back({std::string(idx) + "\t\t" + char(b) + "\t" + code, colour});
                else if (!(f.bSuppressCRLF && (b == 13 || b == 10)))
                    col.push_back({std::string(idx) + "\t\t \t" + code, colour});
                // Also advanced for a byte that was left out. That is why "A\rB" gives A and B the
                // same colour, at counts 0 and 2.
                ++colIn;
            } else {
                const LineColour colour = colOut % 2 ? OO : EO;
                // No test of bSuppressCRLF here: outgoing CR and LF keep their lines whatever the
                // option says.
                col.push_back({std::string(idx) + "\t" + code + (printable ? std::string("\t") + char(b) : ""), colour});
                ++colOut;
            }
            ++tot;
        }
        std::string rendered;
        // The row text comes from buildLine itself, so comparing against it checks the prefix, the
        // colour, the left-out lines and the joining of segments. The bytes' own rendering is
        // pinned by the literal tables above.
        for (char16_t c : buildLine(f.s, f.bIn, f.bReadCR, f.bSuppressCRLF))
            rendered += char(c);
        if (f.bIn) {
            // Only incoming text can vanish. The counter below moves on either way, and an
            // outgoing transfer adds a line even when empty.
            if (!rendered.empty())
                row.push_back({"In: " + rendered, rowIn % 2 ? OI : EI});
            ++rowIn;
        } else {
            row.push_back({"Out: " + rendered, rowOut % 2 ? OO : EO});
            ++rowOut;
        }
    }
};

} // namespace

TEST(AddALineLines, RandomTrafficMatchesThePlainComputation)
{
    // Mixed traffic, with long transfers full of CR and LF so that finding a
    // column line inside a transfer is exercised, and characters above 255.
    std::mt19937 rng(20240611);
    // CR and LF stand in here twice, which doubles their share of the traffic. The generator's
    // seed is fixed, so a failing round comes back on the next run.
    const std::u16string alphabet = u"\r\n\r\n  ab[]{}\\\t\x01\x7f\xff\u20AC\u010D";
    for (int round = 0; round < 4; ++round) {
        Traffic t;
        PlainViews plain;
        for (int i = 0; i < 300; ++i) {
            Feed f;
            f.bIn = rng() % 3 != 0;
            f.bReadCR = rng() % 2 == 0;
            f.bSuppressCRLF = rng() % 3 != 0;
            // About one transfer in ten has 9000 to 11999 characters; the rest have 0 to 39, so
            // empty transfers occur too.
            const std::size_t len = rng() % 10 == 0 ? 9000 + rng() % 3000 : rng() % 40;
            for (std::size_t k = 0; k < len; ++k) {
                char16_t c = alphabet[rng() % alphabet.size()];
                // Incoming text stands for received bytes, so characters above 255 are kept for
                // the outgoing direction.
                if (f.bIn && c > 255)
                    c = u'c';
                f.s += c;
            }
            t.feed(f);
            plain.add(f);
        }
        const auto col = Traffic::lines(t.col);
        // Stops here on a difference in size, since the loop below indexes both vectors with the
        // same n.
        ASSERT_EQ(col.size(), plain.col.size());
        for (std::size_t n = 0; n < col.size(); ++n)
            ASSERT_EQ(col[n], plain.col[n]) << "column line " << n;
        // Random access lands on the same lines as the sequential walk.
        for (int k = 0; k < 2000; ++k) {
            const std::uint64_t n = rng() % col.size();
            std::string text;
            // A column line is a single segment, so the line number serves as the segment number.
            t.col.appendSegment(n, text);
            ASSERT_EQ(Line({text, t.col.colourOf(n)}), plain.col[n]) << "column line " << n;
        }
        EXPECT_EQ(Traffic::lines(t.row), plain.row);
        EXPECT_EQ(Traffic::linesOneByOne(t.row), plain.row);
        EXPECT_EQ(t.st.iTotLines, plain.tot);
        EXPECT_EQ(t.st.iColInLines, plain.colIn);
        EXPECT_EQ(t.st.iColOutLines, plain.colOut);
        EXPECT_EQ(t.st.iRowInLines, plain.rowIn);
        EXPECT_EQ(t.st.iRowOutLines, plain.rowOut);
    }
}

namespace {

// Lines, counters and transfers of `t` against the plain computation of the
// same feeds; every line also by random access, as a view reaches it.
void expectSameAsPlain(const Traffic& t, const PlainViews& plain, const std::vector<Feed>& feeds)
{
    const auto col = Traffic::lines(t.col);
    // A failed ASSERT leaves only this function; the caller goes on with its next case.
    ASSERT_EQ(col.size(), plain.col.size());
    for (std::size_t n = 0; n < col.size(); ++n) {
        ASSERT_EQ(col[n], plain.col[n]) << "column line " << n;
        std::string text;
        t.col.appendSegment(n, text);
        ASSERT_EQ(Line({text, t.col.colourOf(n)}), plain.col[n]) << "column line " << n << " by random access";
    }
    EXPECT_EQ(Traffic::lines(t.row), plain.row);
    EXPECT_EQ(Traffic::linesOneByOne(t.row), plain.row);
    EXPECT_EQ(t.st.iTotLines, plain.tot);
    EXPECT_EQ(t.st.iRowInLines, plain.rowIn);
    EXPECT_EQ(t.st.iRowOutLines, plain.rowOut);
    // Empty feeds count as transfers too, although they have no bytes and, when incoming, no line.
    ASSERT_EQ(t.rec.transferCount(), feeds.size());
    // time starts at the lowest value so that the first feed's own time wins the max below.
    std::int64_t index = 0, time = std::numeric_limits<std::int64_t>::min();
    for (std::size_t k = 0; k < feeds.size(); ++k) {
        const TrafficRecord::Transfer tr = t.rec.transfer(k);
        if (feeds[k].resetBefore)
            index = 0;
        // A feed dated before its predecessor is expected at the latest time so far: one at t0 +
        // span - 10 after one at t0 + span + 1 must read back as t0 + span + 1.
        time = std::max(time, feeds[k].time); // never backwards
        ASSERT_EQ(tr.length, feeds[k].s.size()) << "transfer " << k;
        // The index of a transfer is the number of characters since the last reset: "de" after a
        // reset has 0, and the "f\r\n" that follows it has 2.
        EXPECT_EQ(tr.index, index) << "transfer " << k;
        EXPECT_EQ(tr.time, time) << "transfer " << k;
        EXPECT_EQ(tr.in(), feeds[k].bIn) << "transfer " << k;
        for (std::size_t i = 0; i < tr.length; ++i)
            ASSERT_EQ(tr.at(i), feeds[k].s[i]) << "transfer " << k << " character " << i;
        index += std::int64_t(tr.length);
    }
}

} // namespace

TEST(TrafficRecordBlocks, EveryWayABlockEndsKeepsLinesAndTransfers)
{
    // Text that fills bytes fast but gives few column lines: CR LF pairs,
    // hidden while suppressed, with a letter every so often.
    auto mostlyCRLF = [](std::size_t n, char16_t letter) {
        std::u16string s;
        // i counts pieces and not characters: one letter and 499 pairs make a cycle of 999
        // characters, so 65536 characters hold just 66 letters and thus 66 column lines while CR
        // and LF are hidden.
        for (std::size_t i = 0; s.size() < n; ++i)
            s += i % 500 == 0 ? std::u16string(1, letter) : std::u16string(u"\r\n");
        // The last pair can overshoot by one character; cutting it gives exactly n, and the text
        // may then end in a lone CR.
        s.resize(n);
        return s;
    };
    const std::int64_t t0 = 1'700'000'000'000'000;
    const std::int64_t span = std::int64_t(TrafficBlock::cMaxTimeSpan);
    const struct Case {
        const char* what;
        // A function instead of a ready list, so a case's large texts exist only while that case
        // runs. The lambdas capture by reference and must not outlive the locals above.
        std::function<std::vector<Feed>()> feeds;
        // A lower bound that proves the case did end blocks; without it, a larger block limit
        // could let everything fit into one block and the case would pass without testing
        // anything.
        std::uint64_t minBlocks;
    } cases[] = {
        {"its entries are used up",
         [&] {
             std::vector<Feed> f;
             // One-character transfers, 100 more than two blocks' worth of entries, so a third
             // block must be opened.
             for (int i = 0; i < int(TrafficBlock::cMaxEntries) * 2 + 100; ++i)
                 f.push_back({std::u16string(1, char16_t(i % 7 == 0 ? 13 : 'a' + i % 26)), i % 3 != 0, false,
                              i % 5 != 0, t0 + i});
             return f;
         },
         3},
        {"its bytes are used up, with long row lines and sparse indexes in it",
         [&] {
             std::vector<Feed> f;
             for (int i = 0; i < 40; ++i) {
                 // Lengths run from 65536 to 65575, just past what 16 bits can hold, and bReadCR
                 // alternates between them.
                 f.push_back({mostlyCRLF(65536 + std::size_t(i), char16_t('A' + i % 26)), true, i % 2 == 0, true, t0 + i});
                 f.push_back({u"ok\x01", false, false, true, t0 + i});
             }
             return f;
         },
         3},
        {"a transfer longer than a block, between short ones",
         [&] {
             // The long texts are one and a half times the byte limit and one byte over it. The
             // empty last feed must still come back as a transfer with its own time.
             return std::vector<Feed>{{u"before", true, false, true, t0},
                                      {mostlyCRLF(3 * TrafficBlock::cMaxBytes / 2, u'L'), true, true, true, t0 + 1},
                                      {u"after", false, false, true, t0 + 2},
                                      {mostlyCRLF(TrafficBlock::cMaxBytes + 1, u'M'), true, false, true, t0 + 3},
                                      {u"", false, false, true, t0 + 4}};
         },
         4},
        {"time jumps past what an entry can count, and steps back",
         [&] {
             // b lies exactly one span after a and c one step beyond it, so both sides of the
             // limit are met; e then jumps by nearly two more spans.
             return std::vector<Feed>{{u"a", true, false, true, t0},
                                      {u"b", true, false, true, t0 + span},
                                      {u"c", false, false, true, t0 + span + 1},
                                      {u"d", true, false, true, t0 + span - 10}, // kept at the time before
                                      {u"e", true, false, true, t0 + 3 * span},
                                      {u"f", false, false, true, t0 + 3 * span + 7}};
         },
         3},
        {"the counters are reset without clearing the record",
         [&] {
             // The third block is needed because both resets fall between transfers: "abc", then
             // "de" with "f\r\n", then "g", with indices starting from 0 in all three.
             return std::vector<Feed>{{u"abc", true, false, true, t0},
                                      {u"de", false, false, true, t0 + 1, true},
                                      {u"f\r\n", true, false, true, t0 + 2},
                                      {u"g", true, false, true, t0 + 3, true}};
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Feed> feeds = c.feeds();
        Traffic t;
        PlainViews plain;
        for (const Feed& f : feeds) {
            t.feed(f);
            plain.add(f);
        }
        EXPECT_GE(t.rec.blockCount(), c.minBlocks);
        expectSameAsPlain(t, plain, feeds);
    }
}

TEST(TrafficRecordMemory, BytesPerTrafficByteByReadSize)
{
    // A transfer's entry is 12 bytes, its time included, and each block gives
    // back the room it did not use.
    const struct {
        std::size_t read;
        // The upper limit on memory per traffic byte; it shrinks with longer reads because the
        // entry's cost is spread over more bytes.
        double most;
    } cases[] = {{1, 24.0}, {32, 1.5}, {256, 1.1}};
    for (const auto& c : cases) {
        Traffic t;
        const std::u16string read(c.read, u'a');
        // 4 MiB, a multiple of all three read sizes, so exactly this many bytes are fed and the
        // division below is exact.
        const std::size_t total = 4u << 20;
        for (std::size_t fed = 0; fed < total; fed += c.read)
            t.feed({read, true, false, true, std::int64_t(fed)});
        const double perByte = double(t.rec.memoryBytes()) / double(total);
        EXPECT_LE(perByte, c.most) << "reads of " << c.read;
        // The floor is one byte of text plus the entry's share: 13 for single bytes, 1.375 for
        // reads of 32 and about 1.047 for 256. A memoryBytes() that left out the entries would
        // fall below it.
        EXPECT_GE(perByte, 1.0 + 12.0 / double(c.read)) << "reads of " << c.read;
    }
}
