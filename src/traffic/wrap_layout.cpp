#include "wrap_layout.h"

#include <algorithm>
#include <cmath>

namespace tarvel {

double TextMetrics::after(char c, double x) const
{
    if (c == '\t')
        return (std::floor(x / tabStop + 1e-9) + 1) * tabStop;
    return x + advance[std::uint8_t(c) & 127];
}

double TextMetrics::xOf(std::string_view row, std::size_t n) const
{
    double x = 0;
    for (std::size_t i = 0; i < n && i < row.size(); ++i)
        x = after(row[i], x);
    return x;
}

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

void wrapRows(std::string_view text, const TextMetrics& m, double width, std::vector<std::uint32_t>& starts)
{
    starts.clear();
    starts.push_back(0);
    std::size_t rowStart = 0;
    std::size_t lastBreak = 0; // offset after the row's last blank; 0 when none
    double x = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const double nx = m.after(c, x);
        if (c == ' ' || c == '\t') {
            x = nx;
            lastBreak = i + 1;
            continue;
        }
        if (nx > width && i > rowStart) {
            const std::size_t br = lastBreak > rowStart ? lastBreak : i;
            starts.push_back(std::uint32_t(br));
            rowStart = br;
            lastBreak = 0;
            x = 0;
            i = br - 1; // measure again from the row's start
            continue;
        }
        x = nx;
    }
}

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

WrapLayout::SegmentPtr WrapLayout::segment(std::uint64_t seg) const
{
    if (auto it = cache.find(seg); it != cache.end())
        return it->second;
    // A screenful needs a few dozen segments; keep a few screens' worth.
    if (cache.size() >= 4096)
        cache.clear();
    auto s = std::make_shared<Segment>();
    src->appendSegment(seg, s->text);
    wrapRows(s->text, tm, wrapWidth, s->starts);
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
