/*
 * Turns the transfers of a record into the text lines of a column view, one line per shown byte,
 * and a row view, one line per transfer that has a row line. Each view can be read by number,
 * where the record is searched for every segment, or as a run through forEachLine(), which
 * searches once and then walks the transfers in order. Both ways share the same append helpers and
 * have to give the same text. When the record has a dropped marker it comes before the record's
 * own lines, so marker() is subtracted before the record is asked for anything.
 */
#include "traffic_lines.h"

#include "line_render.h"
#include "time_format.h"

#include <algorithm>
#include <charconv>

namespace tarvel {

std::string LineSource::lineText(std::uint64_t line) const
{
    std::string text;
    // The text is copied because forEachLine() reuses its buffer from line to line. A line past
    // the end never reaches the sink and gives an empty string.
    forEachLine(line, 1, [&](LineColour, std::string_view t) { text.assign(t); });
    return text;
}

void LineSource::appendStamp(const TrafficRecord::Transfer& tr, std::int64_t sinceBefore, std::string& out) const
{
    if (stamps == Timestamps::Absolute)
        clock.append(tr.time, out);
    else if (stamps == Timestamps::Relative)
        appendRelativeTime(sinceBefore, out);
}

// Has to agree with what appendStamp() writes, since prefixLength() is built on it. A gap of
// 12,345,678 microseconds is 12 whole seconds, so two digits and 9 more characters: 11 in all, as
// in "+12.345678 ". A gap of zero or less counts as one digit, giving 10.
std::size_t LineSource::stampLength(std::int64_t sinceBefore) const
{
    if (stamps == Timestamps::Absolute)
        return cAbsoluteTimeLength;
    if (stamps == Timestamps::Off)
        return 0;
    // "+", the seconds, ".", six digits, " ".
    std::size_t digits = 1;
    for (std::uint64_t s = sinceBefore > 0 ? std::uint64_t(sinceBefore) / 1'000'000 : 0; s >= 10; s /= 10)
        ++digits;
    return digits + 9;
}

namespace {

// What a row line starts with.
std::string_view rowPrefix(bool in)
{
    return in ? std::string_view("In: ") : std::string_view("Out: ");
}

// Appends `v` in decimal, zero-filled to at least `width` digits.
void appendPadded(std::uint64_t v, int width, std::string& out)
{
    // The largest 64-bit value has 20 digits, so the conversion always fits. With a width of 4, 7
    // becomes "0007" and 12345 stays whole.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (auto n = end - digits; n < width; ++n)
        out.push_back('0');
    out.append(digits, end);
}

} // namespace

// Byte 65 at index 42 gives "[0042]", two tabs, "A", a tab and "[065]" when incoming, but
// "[0042]", a tab, "[065]", a tab and "A" when outgoing. An unprintable byte leaves a space in the
// incoming form; the outgoing form just ends after the code.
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

namespace {

// The colour of the column line of byte `offset` of `t`: the column counter
// advanced once per byte of the transfer before it.
LineColour columnColour(const TrafficRecord::Transfer& t, std::uint64_t offset)
{
    // ColOdd holds the parity at the transfer's first byte, and an odd offset flips it: set, with
    // offset 3, it gives even. Hidden bytes count too, so the shown lines on either side of one
    // have the same parity.
    return lineColour(t.in(), t.has(TrafficRecord::ColOdd) != ((offset & 1) != 0));
}

void appendColumnLineOf(const TrafficRecord::Transfer& t, std::uint64_t offset, std::string& out)
{
    // The index counts hidden bytes as well, so the printed numbers skip where a byte has no line.
    appendColumnLine(t.in(), t.data[offset], t.index + std::int64_t(offset), out);
}

} // namespace

std::string droppedMarker(const TrafficRecord& record)
{
    return "--- the oldest traffic was dropped here: " + std::to_string(record.droppedBytes())
        + " bytes that neither memory nor the cache folder had room for ---";
}

void appendRowLine(const TrafficRecord::Transfer& t, std::string& out)
{
    // No time stamp is added here; the log capture puts its own in front.
    out.append(rowPrefix(t.in()));
    RowLines::appendPart(t, 0, TrafficRecord::rowLength(t), out);
}

void ColumnLines::appendSegment(std::uint64_t seg, std::string& out) const
{
    if (seg < marker()) {
        out.append(droppedMarker(rec));
        return;
    }
    seg -= marker();
    const TrafficRecord::ColumnPos p = rec.locateColumnLine(seg);
    const TrafficRecord::Transfer tr = rec.transfer(p.transfer);
    if (timestamps() != Timestamps::Off) {
        // The time since the transfer before shows on its first line only.
        const bool since = timestamps() == Timestamps::Relative && tr.colLinesBefore == seg;
        appendStamp(tr, since ? rec.sinceBefore(p.transfer) : 0, out);
    }
    appendColumnLineOf(tr, p.offset, out);
}

std::size_t ColumnLines::prefixLength(std::uint64_t seg) const
{
    if (seg < marker())
        return 0;
    seg -= marker();
    // The time stays on one screen row with the index.
    if (timestamps() != Timestamps::Relative)
        return stampLength(0);
    const TrafficRecord::ColumnPos p = rec.locateColumnLine(seg);
    const TrafficRecord::Transfer tr = rec.transfer(p.transfer);
    return stampLength(tr.colLinesBefore == seg ? rec.sinceBefore(p.transfer) : 0);
}

LineColour ColumnLines::colourOf(std::uint64_t line) const
{
    if (line < marker())
        return cMarkerColour;
    const TrafficRecord::ColumnPos p = rec.locateColumnLine(line - marker());
    return columnColour(rec.transfer(p.transfer), p.offset);
}

void ColumnLines::forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const
{
    if (first >= lineCount() || count == 0)
        return;
    // The subtraction can't wrap, as first is below lineCount(). With 10 lines, first 8 and count
    // 5, two are left.
    std::uint64_t left = std::min(count, lineCount() - first);
    std::string text;
    if (first < marker()) {
        text = droppedMarker(rec);
        sink(cMarkerColour, text);
        --left;
        first = marker();
    }
    if (left == 0)
        return;
    first -= marker(); // a line of the record from here on
    const std::uint64_t total = left;
    const TrafficRecord::ColumnPos p = rec.locateColumnLine(first);
    const Timestamps mode = timestamps();
    AbsoluteTimeFormatter times; // of this walk
    std::int64_t before = 0; // steady time of the transfer before
    // The record's first transfer is measured against itself and so shows a gap of zero.
    if (mode == Timestamps::Relative)
        before = p.transfer > 0 ? rec.transfer(p.transfer - 1).steady : rec.transfer(0).steady;
    // Only the first transfer is entered partway; later ones start at byte 0. The loop has no end
    // test on the transfers: it relies on left having been cut to the lines that exist.
    for (std::uint64_t t = p.transfer, i = p.offset; left > 0; ++t, i = 0) {
        const TrafficRecord::Transfer tr = rec.transfer(t);
        std::uint64_t line = first + (total - left); // the next line given

        for (; i < tr.length && left > 0; ++i) {
            // A hidden byte advances neither line nor left, which keeps line comparable with
            // colLinesBefore.
            if (tr.hides(tr.data[i]))
                continue;
            text.clear();
            if (mode == Timestamps::Absolute)
                times.append(tr.time, text);
            else if (mode == Timestamps::Relative)
                appendRelativeTime(line == tr.colLinesBefore ? tr.steady - before : 0, text);
            ++line;
            appendColumnLineOf(tr, i, text);
            sink(columnColour(tr, i), text);
            --left;
        }
        // Also done when all the transfer's bytes were hidden, so the next gap is measured from
        // the transfer directly before.
        before = tr.steady;
    }
}

void RowLines::appendPart(const TrafficRecord::Transfer& tr, std::uint64_t from, std::uint64_t to, std::string& out)
{
    const bool in = tr.in();
    const bool suppress = tr.has(TrafficRecord::SuppressCRLF);
    // The bytes can't hold characters above 255, so the full text is used whenever there is one.
    if (tr.wide) {
        for (std::uint64_t i = from; i < to; ++i)
            appendRendered(tr.wide[i], in, suppress, out);
        return;
    }
    const std::uint8_t* p = tr.data;
    for (std::uint64_t i = from; i < to;) {
        // Runs of printable bytes go in one piece.
        std::uint64_t j = i;
        // For "ab" and a CR, j stops at 2, "ab" is appended whole, and the CR is rendered by
        // itself. The shortcut relies on appendRendered() giving printable characters unchanged.
        while (j < to && isPrintChar(p[j]))
            ++j;
        out.append(reinterpret_cast<const char*>(p + i), j - i);
        if (j < to)
            appendRendered(char16_t(p[j++]), in, suppress, out);
        i = j;
    }
}

void RowLines::appendSegment(std::uint64_t seg, std::string& out) const
{
    if (seg < marker()) {
        out.append(droppedMarker(rec));
        return;
    }
    seg -= marker();
    const std::uint64_t m = rec.rowLineOfSegment(seg);
    const TrafficRecord::RowLine row = rec.rowLine(m);
    const TrafficRecord::Transfer t = rec.transfer(row.transfer);
    // The segment's number within its row. If cRowSegment were 100, segment 2 of a 250-character
    // row would cover 200 to 250; only segment 0 carries the stamp and prefix.
    const std::uint64_t k = seg - row.segmentsBefore;
    if (k == 0) {
        if (timestamps() != Timestamps::Off)
            appendStamp(t, timestamps() == Timestamps::Relative ? rec.sinceBefore(row.transfer) : 0, out);
        out.append(rowPrefix(t.in()));
    }
    const std::uint64_t from = k * TrafficRecord::cRowSegment;
    appendPart(t, from, std::min(TrafficRecord::rowLength(t), from + TrafficRecord::cRowSegment), out);
}

std::size_t RowLines::prefixLength(std::uint64_t seg) const
{
    if (seg < marker())
        return 0;
    seg -= marker();
    const TrafficRecord::RowLine row = rec.rowLine(rec.rowLineOfSegment(seg));
    if (row.segmentsBefore != seg)
        return 0;
    const TrafficRecord::Transfer t = rec.transfer(row.transfer);
    const std::int64_t since = timestamps() == Timestamps::Relative ? rec.sinceBefore(row.transfer) : 0;
    // An outgoing row 12 seconds after the transfer before it has 11 + 5 = 16 characters of
    // prefix.
    return stampLength(since) + rowPrefix(t.in()).size();
}

LineColour RowLines::colourOf(std::uint64_t line) const
{
    if (line < marker())
        return cMarkerColour;
    // Takes a row line's number, not a segment's, so a long row has one colour throughout.
    const TrafficRecord::Transfer t = rec.transfer(rec.rowLine(line - marker()).transfer);
    return lineColour(t.in(), t.has(TrafficRecord::RowOdd));
}

void RowLines::forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const
{
    if (first >= lineCount() || count == 0)
        return;
    std::uint64_t left = std::min(count, lineCount() - first);
    std::string text;
    if (first < marker()) {
        text = droppedMarker(rec);
        sink(cMarkerColour, text);
        --left;
        first = marker();
    }
    if (left == 0)
        return;
    const Timestamps mode = timestamps();
    AbsoluteTimeFormatter times; // of this walk
    const std::uint64_t from = rec.rowLine(first - marker()).transfer;
    std::int64_t before = 0; // steady time of the transfer before
    if (mode == Timestamps::Relative)
        before = rec.transfer(from > 0 ? from - 1 : 0).steady;
    // Walk the transfers from the first line's on; those without a row line give nothing.
    for (std::uint64_t t = from; left > 0; ++t) {
        const TrafficRecord::Transfer tr = rec.transfer(t);
        // Worked out before the row line test, so a transfer without a row line still moves the
        // reference. With steady times 1000, 1500 and 1800 and no row line for the second, the
        // third shows 300, not 800.
        const std::int64_t since = tr.steady - before;
        before = tr.steady;
        if (!tr.has(TrafficRecord::HasRowLine))
            continue;
        text.clear();
        if (mode == Timestamps::Absolute)
            times.append(tr.time, text);
        else if (mode == Timestamps::Relative)
            appendRelativeTime(since, text);
        text.append(rowPrefix(tr.in()));
        // The row is given whole here, however many segments appendSegment() would split it into.
        appendPart(tr, 0, TrafficRecord::rowLength(tr), text);
        sink(lineColour(tr.in(), tr.has(TrafficRecord::RowOdd)), text);
        --left;
    }
}

} // namespace tarvel
