#pragma once
// The two views' lines, rendered on demand from the traffic record.
//
// A line is laid out in one or more segments: a column line is always one
// segment; a row line has one segment per TrafficRecord::cRowSegment
// characters of its transfer, so that only the part of a long line in sight
// is ever rendered and laid out. Rendered text holds printable ASCII and tabs
// only.
//
// With timestamps shown, each line starts with its transfer's time (see
// time_format.h): before a row line's "In: " or "Out: ", before a column
// line's index. As seconds since the transfer before, a column line other
// than its transfer's first shows +0.000000: its byte came with that first.
#include "time_format.h"
#include "traffic_record.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvel {

// What a line shows before its text.
enum class Timestamps { Off, Absolute, Relative };

class LineSource {
public:
    using LineSink = std::function<void(LineColour, std::string_view)>;

    virtual ~LineSource() = default;
    virtual std::uint64_t lineCount() const = 0;
    virtual std::uint64_t segmentCount() const = 0;
    // The line holding segment `seg`, and the first segment of `line`.
    virtual std::uint64_t lineOfSegment(std::uint64_t seg) const = 0;
    virtual std::uint64_t firstSegmentOf(std::uint64_t line) const = 0;
    // Appends the rendered text of segment `seg` to `out`.
    virtual void appendSegment(std::uint64_t seg, std::string& out) const = 0;
    // How many characters at the start of segment `seg` are a prefix that
    // must stay on one screen row with the text after it.
    virtual std::size_t prefixLength(std::uint64_t) const { return 0; }
    virtual LineColour colourOf(std::uint64_t line) const = 0;
    // Calls `sink` with the colour and whole text of each of the lines
    // [first, first + count), in order. The text is valid during the call.
    virtual void forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const = 0;

    // The whole text of one line.
    std::string lineText(std::uint64_t line) const;

    // Whether and how lines start with their transfer's time. Off at first.
    Timestamps timestamps() const { return stamps; }
    void setTimestamps(Timestamps t) { stamps = t; }

protected:
    // Appends the time of transfer `tr`, `sinceBefore` microseconds after the
    // transfer before it, as the lines show it; and its length.
    void appendStamp(const TrafficRecord::Transfer& tr, std::int64_t sinceBefore, std::string& out) const;
    std::size_t stampLength(std::int64_t sinceBefore) const;

private:
    Timestamps stamps = Timestamps::Off;
    // Sources are used from the window thread only; painting asks for the
    // same second many times over.
    mutable AbsoluteTimeFormatter clock;
};

// Appends the column-view line of byte `b` with index `index`:
//   incoming printable      [index]\t\tC\t[code]
//   incoming non-printable  [index]\t\t \t[code]
//   outgoing printable      [index]\t[code]\tC
//   outgoing non-printable  [index]\t[code]
// with the index zero-filled to at least four digits, the code to three.
void appendColumnLine(bool bIn, std::uint8_t b, std::int64_t index, std::string& out);

// When the record dropped its oldest traffic, both views begin with a line
// that says so; it is line 0 and segment 0 of each, shown without a time,
// the record's lines following it.
std::string droppedMarker(const TrafficRecord& record);
inline constexpr LineColour cMarkerColour = LineColour::EvenOut;

// Appends the row-view line of `t` (which has one) without a time: "In: "
// or "Out: " and its rendered characters.
void appendRowLine(const TrafficRecord::Transfer& t, std::string& out);

// The column view: one line per byte that is not a hidden CR or LF.
class ColumnLines final : public LineSource {
public:
    explicit ColumnLines(const TrafficRecord& record) : rec(record) {}
    std::uint64_t lineCount() const override { return rec.columnLineCount() + marker(); }
    std::uint64_t segmentCount() const override { return lineCount(); }
    std::uint64_t lineOfSegment(std::uint64_t seg) const override { return seg; }
    std::uint64_t firstSegmentOf(std::uint64_t line) const override { return line; }
    void appendSegment(std::uint64_t seg, std::string& out) const override;
    std::size_t prefixLength(std::uint64_t seg) const override;
    LineColour colourOf(std::uint64_t line) const override;
    void forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const override;
    // Lines before the record's own: the dropped-traffic marker, if any. The
    // record's column line n is the view's line n + markerLines().
    std::uint64_t markerLines() const { return marker(); }

private:
    std::uint64_t marker() const { return rec.droppedTransfers() > 0 ? 1 : 0; }
    const TrafficRecord& rec;
};

// The row view: "In: " or "Out: " and the rendered line, per transfer that
// has a row line.
class RowLines final : public LineSource {
public:
    explicit RowLines(const TrafficRecord& record) : rec(record) {}
    std::uint64_t lineCount() const override { return rec.rowLineCount() + marker(); }
    std::uint64_t segmentCount() const override { return rec.rowSegmentCount() + marker(); }
    std::uint64_t lineOfSegment(std::uint64_t seg) const override
    {
        const std::uint64_t m = marker();
        return seg < m ? 0 : rec.rowLineOfSegment(seg - m) + m;
    }
    std::uint64_t firstSegmentOf(std::uint64_t line) const override
    {
        const std::uint64_t m = marker();
        return line < m ? 0 : rec.rowLine(line - m).segmentsBefore + m;
    }
    void appendSegment(std::uint64_t seg, std::string& out) const override;
    std::size_t prefixLength(std::uint64_t seg) const override;
    LineColour colourOf(std::uint64_t line) const override;
    void forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const override;
    // As ColumnLines::markerLines(), for the record's row lines.
    std::uint64_t markerLines() const { return marker(); }

private:
    friend void appendRowLine(const TrafficRecord::Transfer& t, std::string& out);
    std::uint64_t marker() const { return rec.droppedTransfers() > 0 ? 1 : 0; }
    // Renders characters [from, to) of the row line of `t`.
    static void appendPart(const TrafficRecord::Transfer& t, std::uint64_t from, std::uint64_t to, std::string& out);
    const TrafficRecord& rec;
};

} // namespace tarvel
