#pragma once
// The traffic record: every transfer that AddALine is given, kept once and
// compactly. Both traffic views are renderings of it; nothing rendered is
// stored. The record only grows, until it is cleared as a whole.
//
// It keeps its transfers in blocks (traffic_block.h): a block holds the bytes
// of consecutive transfers and a 12-byte entry per transfer (its time, its
// offset in the block and flags, the column and row lines of the block before
// it); the counts before a block are in the block's header. Finding a line is
// a search over the blocks, then over the entries of one block.
#include "traffic_block.h"
#include "common/byte_text.h"
#include "common/monitor_state.h"

#include <cstdint>
#include <limits>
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
    static_assert(DropsCR < (1u << TransferEntry::cFlagBits));

    // A transfer as its entry and block give it. `data` and `wide` point into
    // the record and stay valid until the record next changes.
    struct Transfer {
        const std::uint8_t* data = nullptr; // its bytes (the low 8 bits of its characters), in one piece
        const char16_t* wide = nullptr;     // its characters in full, when flagged Wide
        std::uint64_t length = 0;           // number of characters
        std::int64_t index = 0;             // iTotLines before it: the index of its first byte
        std::uint64_t colLinesBefore = 0;   // column-view lines of the transfers before it
        std::int64_t time = 0;              // when it was taken, microseconds of the system clock
        std::int64_t steady = 0;            // the same moment on the steady clock (see TransferTime)
        std::uint16_t flags = 0;

        bool has(Flag f) const { return (flags & f) != 0; }
        bool in() const { return has(In); }
        // Whether byte `b` of this transfer gives no column line.
        bool hides(std::uint8_t b) const { return has(Hides) && (b == 13 || b == 10); }
        // Character `i` in full.
        char16_t at(std::uint64_t i) const { return wide ? wide[i] : char16_t(data[i]); }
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
    // the counters of `st` as they are now and its time `taken`, then
    // advances the counters (iTotLines and the column counter by one per
    // character, the row counter by one). Steady time never runs backwards in
    // the record: a steady time before the last transfer's is kept as the last
    // transfer's. The system time is kept as given, to within
    // TrafficBlock::cClockTolerance.
    void append(ByteTextView s, bool bIn, MonitorState& st, TransferTime taken);
    // The same with one clock for both: `timeUs` microseconds of the system
    // clock, a time before the last transfer's kept as the last transfer's.
    void append(ByteTextView s, bool bIn, MonitorState& st, std::int64_t timeUs);
    void clear();

    std::uint64_t transferCount() const { return transfers; }
    Transfer transfer(std::uint64_t t) const;
    // Microseconds from the transfer before `t` to `t` by the steady clock;
    // 0 for the first transfer.
    std::int64_t sinceBefore(std::uint64_t t) const;
    std::uint64_t columnLineCount() const { return colLines; }
    std::uint64_t rowLineCount() const { return rows; }
    std::uint64_t rowSegmentCount() const { return segCount; }
    RowLine rowLine(std::uint64_t m) const;

    // The characters of transfer `t` that its row line renders: all of them
    // but a closing CR of incoming text collected per CR.
    static std::uint64_t rowLength(const Transfer& t) { return t.length - (t.has(DropsCR) ? 1 : 0); }
    // Number of row segments of a row line of transfer `t` (at least one).
    static std::uint64_t rowSegments(const Transfer& t) { return rowSegmentsOf(rowLength(t)); }
    // The row line holding row segment `seg` (seg < rowSegmentCount()).
    std::uint64_t rowLineOfSegment(std::uint64_t seg) const;

    // The full text of a transfer flagged Wide.
    ByteTextView wideText(std::uint64_t t) const;

    // Column line `n` (n < columnLineCount()).
    ColumnPos locateColumnLine(std::uint64_t n) const;

    // The blocks the record keeps its transfers in, oldest first.
    std::uint64_t blockCount() const { return blocks.size(); }
    const TrafficBlock& block(std::uint64_t b) const { return blocks[b]; }
    // The block that holds transfer `t` (t < transferCount()).
    std::uint64_t blockOf(std::uint64_t t) const { return blockOfTransfer(t); }
    // The row lines of the transfers before `t`: the row line of `t`, when
    // it has one (t <= transferCount()).
    std::uint64_t rowLinesBefore(std::uint64_t t) const;

    // Bytes of memory the record holds.
    std::uint64_t memoryBytes() const;

private:
    static std::uint64_t rowSegmentsOf(std::uint64_t rowLength)
    {
        return rowLength == 0 ? 1 : (rowLength + cRowSegment - 1) / cRowSegment;
    }
    Transfer decode(const TrafficBlock& b, std::uint32_t i) const;
    std::uint64_t blockOfTransfer(std::uint64_t t) const;
    // The byte of transfer `t` that gives its `k`-th column line.
    std::uint64_t findShown(const TrafficBlock& b, std::uint32_t i, std::uint64_t k) const;

    std::vector<TrafficBlock> blocks;
    std::uint64_t transfers = 0;
    std::uint64_t colLines = 0;
    std::uint64_t rows = 0;
    std::uint64_t segCount = 0;
    std::int64_t lastSteady = std::numeric_limits<std::int64_t>::min();
};

} // namespace tarvel
