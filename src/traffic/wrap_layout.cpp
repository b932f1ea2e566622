/*
 * Breaks text into rows by the widths of its characters and finds the way between rows, segments
 * and caret positions. A layout is made when its segment is first asked for and kept in a cache
 * under the segment's number; the steps between rows take their row counts from there, so only the
 * segments they pass are laid out. A new source or new metrics empty the cache, and a row number
 * held from before then has to go through clamp(). Copying text reads the source directly and
 * needs no layout.
 */
#include "wrap_layout.h"

#include <algorithm>
#include <cmath>

namespace tarvel {

// The 1e-9 is for an x that rounding left just short of a stop: with stops every 48, both 48 and
// 47.99999999999 go on to 96, where the latter would otherwise hardly move.
double TextMetrics::after(char c, double x) const
{
    if (c == '\t')
        return (std::floor(x / tabStop + 1e-9) + 1) * tabStop;
    // The cast and the mask keep the index within 0 to 127, also where char is signed.
    return x + advance[std::uint8_t(c) & 127];
}

double TextMetrics::xOf(std::string_view row, std::size_t n) const
{
    double x = 0;
    for (std::size_t i = 0; i < n && i < row.size(); ++i)
        x = after(row[i], x);
    return x;
}

// A point counts to the nearer edge of a character: with characters 10 wide, x = 14 gives offset 1
// and x = 16 gives 2.
std::size_t TextMetrics::offsetAt(std::string_view row, double x) const
{
    double left = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double right = after(row[i], left);
        if (x < (left + right) / 2)
            return i;
        left = right;
    }
    return row.size();
}

namespace {

// The end of the unit of `text` that starts at `i`: a bracketed code ("[",
// three or more digits, "]") is one unit, any other character is one.
std::size_t unitEnd(std::string_view text, std::size_t i)
{
    if (text[i] == '[') {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j - i - 1 >= 3 && j < text.size() && text[j] == ']')
            return j + 1;
    }
    return i + 1;
}

} // namespace

// With characters 10 wide and a width of 40, "ab cd" reaches 50 at the "d"; the row then ends
// after the blank, so the starts are 0 and 3 and the "c" is measured again on the second row.
void wrapRows(std::string_view text, const TextMetrics& m, double width, std::vector<std::uint32_t>& starts,
              std::size_t keep)
{
    starts.clear();
    starts.push_back(0);
    std::size_t rowStart = 0;
    std::size_t lastBreak = 0; // offset after the row's last blank; 0 when none
    double x = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            x = m.after(c, x);
            ++i;
            // A blank inside the kept start is no place to break: after "In: " (keep = 4) a long
            // word is cut where it reaches the width, instead of leaving the prefix alone on its
            // row.
            if (i > keep)
                lastBreak = i;
            continue;
        }
        const std::size_t end = unitEnd(text, i);
        double nx = x;
        for (std::size_t k = i; k < end; ++k)
            nx = m.after(text[k], nx);
        // A row holds at least one unit, and the kept start with its first.
        if (nx > width && i > rowStart && i > keep) {
            // Going back to `br` cannot loop forever, since it is always past the old row start.
            // Widths are not carried over because a tab's width depends on where it stands in its
            // row.
            const std::size_t br = lastBreak > rowStart ? lastBreak : i;
            starts.push_back(std::uint32_t(br));
            rowStart = br;
            lastBreak = 0;
            x = 0;
            i = br; // measure again from the row's start
            continue;
        }
        x = nx;
        i = end;
    }
}

// An empty or reversed range succeeds and appends nothing. The limit includes what `out` held
// before and is checked after appending, so a failed call leaves a cut text in `out` that may
// exceed it.
bool appendText(const LineSource& src, TextPos from, TextPos to, std::string& out, std::size_t limit)
{
    if (src.segmentCount() == 0 || !(from < to))
        return true;
    to.segment = std::min(to.segment, src.segmentCount() - 1);
    std::string piece;
    // The part of segment `s` before offset `end` (or all of it), from `begin` on.
    auto appendPart = [&](std::uint64_t s, std::size_t begin, std::size_t end) {
        piece.clear();
        src.appendSegment(s, piece);
        end = std::min(end, piece.size());
        if (begin < end)
            out.append(piece, begin, end - begin);
        return out.size() <= limit;
    };
    auto endIn = [&](std::uint64_t s) { return s == to.segment ? std::size_t(to.offset) : std::string::npos; };

    // The first line, from `from` to its end or to `to`.
    const std::uint64_t firstLine = src.lineOfSegment(from.segment);
    std::uint64_t s = from.segment;
    // Only the first segment starts at `from`'s offset. Further segments of the same line are
    // joined without a line feed.
    for (std::size_t begin = from.offset;; begin = 0) {
        if (!appendPart(s, begin, endIn(s)))
            return false;
        if (s == to.segment)
            return true;
        if (src.lineOfSegment(++s) != firstLine)
            break;
    }
    // Whole lines between, a screenful of lines at a time.
    const std::uint64_t lastLine = src.lineOfSegment(to.segment);
    bool within = true;
    // The limit is checked between batches only, so that a huge selection is given up early
    // without a check for each line.
    for (std::uint64_t line = firstLine + 1; line < lastLine && within;) {
        const std::uint64_t n = std::min<std::uint64_t>(lastLine - line, 4096);
        src.forEachLine(line, n, [&](LineColour, std::string_view text) {
            out.push_back('\n');
            out.append(text);
        });
        line += n;
        within = out.size() <= limit;
    }
    if (!within)
        return false;
    // The last line, up to `to`.
    out.push_back('\n');
    for (s = src.firstSegmentOf(lastLine); s <= to.segment; ++s)
        if (!appendPart(s, 0, endIn(s)))
            return false;
    return out.size() <= limit;
}

// With starts 0 and 3, offset 2 is in row 0 and offset 3 in row 1. The first start is 0, so the
// subtraction cannot go below zero.
std::uint32_t WrapLayout::Segment::rowOf(std::uint32_t o) const
{
    return std::uint32_t(std::upper_bound(starts.begin(), starts.end(), o) - starts.begin()) - 1;
}

void WrapLayout::setSource(const LineSource* source)
{
    src = source;
    cache.clear();
}

void WrapLayout::setMetrics(const TextMetrics& m, double width)
{
    tm = m;
    wrapWidth = std::max(width, 1.0);
    cache.clear();
}

// Needs a source and a `seg` below segmentCount(). The result is shared, so a caller's pointer
// stays good when the cache is emptied.
WrapLayout::SegmentPtr WrapLayout::segment(std::uint64_t seg) const
{
    if (auto it = cache.find(seg); it != cache.end())
        return it->second;
    // A screenful needs a few dozen segments; keep a few screens' worth.
    if (cache.size() >= 4096)
        cache.clear();
    auto s = std::make_shared<Segment>();
    src->appendSegment(seg, s->text);
    const std::size_t keep = src->prefixLength(seg);
    wrapRows(s->text, tm, wrapWidth, s->starts, keep);
    // A line's time is the part of its prefix up to the first blank.
    if (src->timestamps() != Timestamps::Off && keep > 0)
        if (const std::size_t blank = s->text.find(' '); blank < keep)
            s->stamp = std::uint32_t(blank + 1);
    s->line = src->lineOfSegment(seg);
    s->colour = src->colourOf(s->line);
    cache.emplace(seg, s);
    return s;
}

bool WrapLayout::next(RowPos& p) const
{
    if (p.segment >= segmentCount())
        return false;
    if (p.row + 1 < segment(p.segment)->rows()) {
        ++p.row;
        return true;
    }
    if (p.segment + 1 < segmentCount()) {
        p = {p.segment + 1, 0};
        return true;
    }
    return false;
}

bool WrapLayout::prev(RowPos& p) const
{
    if (p.segment >= segmentCount())
        return false;
    if (p.row > 0) {
        --p.row;
        return true;
    }
    if (p.segment > 0) {
        p = {p.segment - 1, segment(p.segment - 1)->rows() - 1};
        return true;
    }
    return false;
}

void WrapLayout::move(RowPos& p, std::int64_t delta) const
{
    for (; delta > 0 && next(p); --delta) {}
    for (; delta < 0 && prev(p); ++delta) {}
}

RowPos WrapLayout::last() const
{
    if (empty())
        return {};
    const std::uint64_t seg = segmentCount() - 1;
    return {seg, segment(seg)->rows() - 1};
}

// With rows 0 to 9 and a view of 3, the top is row 7. Content shorter than the view gives the
// first row.
RowPos WrapLayout::endTop(int rows) const
{
    RowPos p = last();
    if (!empty())
        move(p, -std::int64_t(std::max(rows, 1) - 1));
    return p;
}

RowPos WrapLayout::clamp(RowPos p) const
{
    if (empty())
        return {};
    if (p.segment >= segmentCount())
        return last();
    p.row = std::min(p.row, segment(p.segment)->rows() - 1);
    return p;
}

RowPos WrapLayout::rowOf(const TextPos& t) const
{
    if (empty())
        return {};
    if (t.segment >= segmentCount())
        return last();
    return {t.segment, segment(t.segment)->rowOf(t.offset)};
}

TextPos WrapLayout::end() const
{
    if (empty())
        return {};
    const std::uint64_t seg = segmentCount() - 1;
    return {seg, std::uint32_t(segment(seg)->text.size())};
}

} // namespace tarvel
