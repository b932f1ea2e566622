#pragma once
// The traffic record: every transfer that AddALine is given, kept once and
// compactly. Both traffic views are renderings of it; nothing rendered is
// stored. The record only grows, until it is cleared as a whole.
#include "chunked_array.h"
#include "common/byte_text.h"
#include "common/monitor_state.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvel {

// The colour of a traffic line: its direction and the parity of the counter
// that chose it.
enum class LineColour : std::uint8_t { EvenIn = 0, OddIn = 1, EvenOut = 2, OddOut = 3 };

constexpr LineColour lineColour(bool bIn, bool odd)
{
    return LineColour((bIn ? 0 : 2) + (odd ? 1 : 0));
}

// The traffic colour (TCEvenIn, TCOddIn, TCEvenOut, TCOddOut) of `c`.
Colour colourValue(const MonitorState& st, LineColour c);

class TrafficRecord {
public:
    // A row line is laid out in segments of at most this many characters of
    // its transfer, so that a very long line never has to be laid out whole.
    static constexpr std::uint64_t cRowSegment = 1024;
    // Spacing of the index kept for long incoming transfers with hidden CR/LF.
    static constexpr std::uint64_t cSparseStep = 4096;

    enum Flag : std::uint16_t {
        In = 1,           // incoming
        ReadCR = 2,       // "Read until CR" was on when it arrived
        SuppressCRLF = 4, // "Suppress CR/LF" was on when it arrived
        HasRowLine = 8,   // it gave a row-view line
        ColOdd = 16,      // its direction's column counter was odd before it
        RowOdd = 32,      // its direction's row counter was odd before it
        Wide = 64,        // it holds characters above 255 (kept in full aside)
        Hides = 128,      // some of its bytes give no column line
        DropsCR = 256,    // incoming, per CR: its closing CR is not rendered in the row line
    };

    struct Transfer {
        std::uint64_t start = 0;          // offset of its first byte in the byte store
        std::uint64_t length = 0;         // number of characters
        std::int64_t index = 0;           // iTotLines before it: the index of its first byte
        std::uint64_t colLinesBefore = 0; // column-view lines of the transfers before it
        std::uint16_t flags = 0;

        bool has(Flag f) const { return (flags & f) != 0; }
        bool in() const { return has(In); }
        // Whether byte `b` of this transfer gives no column line.
        bool hides(std::uint8_t b) const { return has(Hides) && (b == 13 || b == 10); }
    };

    struct RowLine {
        std::uint64_t transfer = 0;       // the transfer it renders
        std::uint64_t segmentsBefore = 0; // row segments of the row lines before it
    };

    // A column-view line: the transfer and the offset of its byte in it.
    struct ColumnPos {
        std::uint64_t transfer = 0;
        std::uint64_t offset = 0;
    };

    // AddALine's bookkeeping: stores `s` with its direction, the options and
    // the counters of `st` as they are now, then advances the counters
    // (iTotLines and the column counter by one per character, the row counter
    // by one).
    void append(ByteTextView s, bool bIn, MonitorState& st);
    void clear();

    std::uint64_t transferCount() const { return transfers.size(); }
    const Transfer& transfer(std::uint64_t t) const { return transfers[t]; }
    std::uint64_t columnLineCount() const { return colLines; }
    std::uint64_t rowLineCount() const { return rows.size(); }
    std::uint64_t rowSegmentCount() const { return segCount; }
    const RowLine& rowLine(std::uint64_t m) const { return rows[m]; }

    // The characters of transfer `t` that its row line renders: all of them
    // but a closing CR of incoming text collected per CR.
    static std::uint64_t rowLength(const Transfer& t) { return t.length - (t.has(DropsCR) ? 1 : 0); }
    // Number of row segments of a row line of transfer `t` (at least one).
    static std::uint64_t rowSegments(const Transfer& t)
    {
        const std::uint64_t n = rowLength(t);
        return n == 0 ? 1 : (n + cRowSegment - 1) / cRowSegment;
    }
    // The row line holding row segment `seg` (seg < rowSegmentCount()).
    std::uint64_t rowLineOfSegment(std::uint64_t seg) const;

    // Byte `i` of the store (the low 8 bits of the character).
    std::uint8_t byteAt(std::uint64_t i) const { return bytes[i]; }
    // Bytes from `i` on, up to `limit`, that lie in one piece of the store.
    const std::uint8_t* byteRun(std::uint64_t i, std::uint64_t limit, std::uint64_t& length) const
    {
        return bytes.run(i, limit, length);
    }
    // The full text of a transfer flagged Wide.
    ByteTextView wideText(std::uint64_t t) const;

    // Column line `n` (n < columnLineCount()).
    ColumnPos locateColumnLine(std::uint64_t n) const;
    // Moves `p` to the next column line; false at the end.
    bool nextColumnLine(ColumnPos& p) const;

    // Bytes of memory the record holds.
    std::uint64_t memoryBytes() const;

private:
    struct Sparse {
        std::uint64_t transfer;
        // shown[j]: bytes that give column lines among the first j*cSparseStep.
        std::vector<std::uint64_t> shown;
    };

    std::uint64_t findShown(std::uint64_t t, std::uint64_t k) const;

    ChunkedArray<std::uint8_t, 20> bytes;
    ChunkedArray<Transfer, 14> transfers;
    ChunkedArray<RowLine, 15> rows;
    std::vector<Sparse> sparse;
    std::vector<std::pair<std::uint64_t, std::u16string>> wide;
    std::uint64_t colLines = 0;
    std::uint64_t segCount = 0;
};

} // namespace tarvel
