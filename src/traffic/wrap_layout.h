#pragma once
// Line breaking and row navigation of a view, without widgets.
//
// A view shows the segments of a LineSource (see traffic_lines.h) wrapped at
// its width into rows of equal height. Only the segments in sight are laid
// out; their layouts are cached until the width, the font or the content
// changes.
#include "traffic_lines.h"

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel {

// Advance widths of the printable ASCII characters of a font, and the tab
// stop spacing. Rendered text holds nothing else.
struct TextMetrics {
    std::array<double, 128> advance{};
    double tabStop = 48;

    // The x position after `c` drawn at `x` (tabs go to the next stop).
    double after(char c, double x) const;
    // The x position of offset `n` in `row`, measured from the row's start.
    double xOf(std::string_view row, std::size_t n) const;
    // The offset in `row` nearest to `x`.
    std::size_t offsetAt(std::string_view row, double x) const;
};

// Breaks `text` into rows that fit `width` and stores the offset at which
// each row starts (the first is 0; an empty text has one empty row). The text
// is made of units: a bracketed code ("[013]", "[8364]", "[0012]") is one
// unit, every other character is one. A row ends after its last blank or tab
// that fits, else before the first unit that does not fit, and holds at least
// one unit; blanks at the end of a row may reach past the width. The first
// `keep` characters (a line's "In: " or "Out: ") stay on the first row
// together with the unit after them.
void wrapRows(std::string_view text, const TextMetrics& m, double width, std::vector<std::uint32_t>& starts,
              std::size_t keep = 0);

// A visual row: a segment and a row inside it.
struct RowPos {
    std::uint64_t segment = 0;
    std::uint32_t row = 0;
    auto operator<=>(const RowPos&) const = default;
};

// A caret position: a segment and an offset in its text.
struct TextPos {
    std::uint64_t segment = 0;
    std::uint32_t offset = 0;
    auto operator<=>(const TextPos&) const = default;
};

// Appends the text from caret position `from` to `to` (from < to, both in
// `src`): the lines' text, a line feed between lines. Gives up, returning
// false, once `out` would grow past `limit` bytes.
bool appendText(const LineSource& src, TextPos from, TextPos to, std::string& out,
                std::size_t limit = std::string::npos);

class WrapLayout {
public:
    struct Segment {
        std::string text;
        std::vector<std::uint32_t> starts; // first offset of each row
        std::uint64_t line = 0;            // the line it belongs to
        LineColour colour = LineColour::EvenIn;
        std::uint32_t stamp = 0;           // length of the time its first row starts with

        std::uint32_t rows() const { return std::uint32_t(starts.size()); }
        std::uint32_t rowStart(std::uint32_t r) const { return starts[r]; }
        std::uint32_t rowEnd(std::uint32_t r) const
        {
            return r + 1 < starts.size() ? starts[r + 1] : std::uint32_t(text.size());
        }
        std::string_view rowText(std::uint32_t r) const
        {
            return std::string_view(text).substr(rowStart(r), rowEnd(r) - rowStart(r));
        }
        // The row holding offset `o` (an offset at a row break opens the next row).
        std::uint32_t rowOf(std::uint32_t o) const;
    };
    using SegmentPtr = std::shared_ptr<const Segment>;

    void setSource(const LineSource* source);
    const LineSource* source() const { return src; }
    // Sets the font metrics and the width that rows wrap at.
    void setMetrics(const TextMetrics& m, double width);
    const TextMetrics& metrics() const { return tm; }
    // Forgets every layout (after the content was cleared).
    void invalidate() { cache.clear(); }

    bool empty() const { return src == nullptr || src->segmentCount() == 0; }
    std::uint64_t segmentCount() const { return src ? src->segmentCount() : 0; }
    SegmentPtr segment(std::uint64_t seg) const;

    // Steps to the next or previous row; false (and `p` unchanged) at the end.
    bool next(RowPos& p) const;
    bool prev(RowPos& p) const;
    // Moves `p` by `delta` rows, stopping at the first and last row.
    void move(RowPos& p, std::int64_t delta) const;
    RowPos last() const;
    // The top row of a view of `rows` rows whose last row shows the last row
    // of the content.
    RowPos endTop(int rows) const;
    // `p` made valid for the current layout (its row may no longer exist).
    RowPos clamp(RowPos p) const;

    // The row holding caret position `t`, and the end of the content.
    RowPos rowOf(const TextPos& t) const;
    TextPos end() const;

private:
    const LineSource* src = nullptr;
    TextMetrics tm;
    double wrapWidth = 1e9;
    mutable std::unordered_map<std::uint64_t, SegmentPtr> cache;
};

} // namespace tarvel
