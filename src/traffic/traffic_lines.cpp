#include "traffic_lines.h"

#include "line_render.h"

#include <algorithm>
#include <charconv>

namespace tarvel {

std::string LineSource::lineText(std::uint64_t line) const
{
    std::string text;
    forEachLine(line, 1, [&](LineColour, std::string_view t) { text.assign(t); });
    return text;
}

namespace {

// Appends `v` in decimal, zero-filled to at least `width` digits.
void appendPadded(std::uint64_t v, int width, std::string& out)
{
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (auto n = end - digits; n < width; ++n)
        out.push_back('0');
    out.append(digits, end);
}

} // namespace

void appendColumnLine(bool bIn, std::uint8_t b, std::int64_t index, std::string& out)
{
    out.push_back('[');
    appendPadded(std::uint64_t(index), 4, out);
    out.push_back(']');
    const bool printable = isPrintChar(b);
    if (bIn) {
        out.append("\t\t", 2);
        out.push_back(printable ? char(b) : ' ');
        out.append("\t[", 2);
        appendPadded(b, 3, out);
        out.push_back(']');
    } else {
        out.append("\t[", 2);
        appendPadded(b, 3, out);
        out.push_back(']');
        if (printable) {
            out.push_back('\t');
            out.push_back(char(b));
        }
    }
}

void ColumnLines::append(const TrafficRecord::ColumnPos& p, std::string& out) const
{
    const TrafficRecord::Transfer& t = rec.transfer(p.transfer);
    appendColumnLine(t.in(), rec.byteAt(t.start + p.offset), t.index + std::int64_t(p.offset), out);
}

LineColour ColumnLines::colour(const TrafficRecord::ColumnPos& p) const
{
    const TrafficRecord::Transfer& t = rec.transfer(p.transfer);
    // The column counter advanced once per byte of the transfer before this one.
    return lineColour(t.in(), t.has(TrafficRecord::ColOdd) != ((p.offset & 1) != 0));
}

void ColumnLines::appendSegment(std::uint64_t seg, std::string& out) const
{
    append(rec.locateColumnLine(seg), out);
}

LineColour ColumnLines::colourOf(std::uint64_t line) const
{
    return colour(rec.locateColumnLine(line));
}

void ColumnLines::forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const
{
    if (count == 0 || first >= lineCount())
        return;
    TrafficRecord::ColumnPos p = rec.locateColumnLine(first);
    std::string text;
    for (std::uint64_t i = 0;;) {
        text.clear();
        append(p, text);
        sink(colour(p), text);
        if (++i == count || !rec.nextColumnLine(p))
            break;
    }
}

void RowLines::appendPart(std::uint64_t t, std::uint64_t from, std::uint64_t to, std::string& out) const
{
    const TrafficRecord::Transfer& tr = rec.transfer(t);
    const bool in = tr.in();
    const bool suppress = tr.has(TrafficRecord::SuppressCRLF);
    if (tr.has(TrafficRecord::Wide)) {
        const ByteTextView s = rec.wideText(t);
        for (std::uint64_t i = from; i < to; ++i)
            appendRendered(s[i], in, suppress, out);
        return;
    }
    while (from < to) {
        std::uint64_t n = 0;
        const std::uint8_t* p = rec.byteRun(tr.start + from, to - from, n);
        for (std::uint64_t i = 0; i < n;) {
            // Runs of printable bytes go in one piece.
            std::uint64_t j = i;
            while (j < n && isPrintChar(p[j]))
                ++j;
            out.append(reinterpret_cast<const char*>(p + i), j - i);
            if (j < n)
                appendRendered(char16_t(p[j++]), in, suppress, out);
            i = j;
        }
        from += n;
    }
}

void RowLines::appendSegment(std::uint64_t seg, std::string& out) const
{
    const std::uint64_t m = rec.rowLineOfSegment(seg);
    const TrafficRecord::RowLine& row = rec.rowLine(m);
    const TrafficRecord::Transfer& t = rec.transfer(row.transfer);
    const std::uint64_t k = seg - row.segmentsBefore;
    if (k == 0)
        out.append(t.in() ? "In: " : "Out: ");
    const std::uint64_t from = k * TrafficRecord::cRowSegment;
    appendPart(row.transfer, from, std::min(TrafficRecord::rowLength(t), from + TrafficRecord::cRowSegment), out);
}

LineColour RowLines::colourOf(std::uint64_t line) const
{
    const TrafficRecord::Transfer& t = rec.transfer(rec.rowLine(line).transfer);
    return lineColour(t.in(), t.has(TrafficRecord::RowOdd));
}

void RowLines::forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const
{
    std::string text;
    const std::uint64_t end = std::min(lineCount(), first + std::min(count, lineCount()));
    for (std::uint64_t m = first; m < end; ++m) {
        const std::uint64_t t = rec.rowLine(m).transfer;
        const TrafficRecord::Transfer& tr = rec.transfer(t);
        text.clear();
        text.append(tr.in() ? "In: " : "Out: ");
        appendPart(t, 0, TrafficRecord::rowLength(tr), text);
        sink(colourOf(m), text);
    }
}

} // namespace tarvel
