#pragma once
// Searching the traffic record, without widgets.
//
// - Bytes: a pattern of raw bytes, found in the transfers' bytes of both
//   directions as they follow each other, so that a match may run across
//   transfers and blocks.
// - Text: a pattern found in a view's lines as they are shown (timestamps
//   included when shown), within one line, with or without regard to case.
//
// Matches may overlap; the next match after one starts one byte or character
// after it. Every search goes in steps of bounded work (a budget of bytes or
// characters looked at), so that the window can run between steps, and holds
// nothing between steps but positions: blocks are reached through the
// record's block access at each step.
#include "traffic_lines.h"
#include "traffic_record.h"
#include "wrap_layout.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvel {

// A position in the record's bytes: a block, and an offset in its bytes.
struct BytePos {
    std::uint64_t block = 0;
    std::uint64_t offset = 0;
    auto operator<=>(const BytePos&) const = default;
};

// Where the record's bytes end: after the last byte of the last block.
BytePos byteEnd(const TrafficRecord& rec);
// The position of byte `offset` of transfer `t`, and back.
BytePos bytePosOf(const TrafficRecord& rec, std::uint64_t t, std::uint64_t offset);
struct TransferByte {
    std::uint64_t transfer = 0;
    std::uint64_t offset = 0;
};
TransferByte transferByteOf(const TrafficRecord& rec, BytePos p); // p before byteEnd()

class ByteSearch {
public:
    // `pattern` holds at least one byte.
    explicit ByteSearch(std::string pattern);
    const std::string& pattern() const { return pat; }

    // The first match that starts in [from, to). Looks at about `budget`
    // bytes at most; `from` moves on to where it stopped: just after the
    // start of the match found, else as far as it got (`to` once the range
    // is done).
    std::optional<BytePos> next(const TrafficRecord& rec, BytePos& from, BytePos to, std::uint64_t budget) const;
    // The last match that starts in [from, to); `to` moves back to where it
    // stopped: onto the match found, else as far as it got (`from` once done).
    std::optional<BytePos> previous(const TrafficRecord& rec, BytePos from, BytePos& to, std::uint64_t budget) const;
    // Counts the matches that start in [from, to), moving `from` on as next()
    // does; `used`, where given, is set to the part of `budget` spent.
    std::uint64_t count(const TrafficRecord& rec, BytePos& from, BytePos to, std::uint64_t budget,
                        std::uint64_t* used = nullptr) const;

private:
    // Calls `f(start)` for each match that starts in [s, e) of block `b`,
    // in order, until it returns false; false then.
    template <class F>
    bool eachInBlock(const TrafficRecord& rec, std::uint64_t b, std::uint64_t s, std::uint64_t e, F&& f) const;

    std::string pat;
};

// A position in a view's lines: a line and an offset in its whole text.
struct LinePos {
    std::uint64_t line = 0;
    std::uint64_t offset = 0;
    auto operator<=>(const LinePos&) const = default;
};

class TextSearch {
public:
    // `pattern` holds at least one character. Without `matchCase`, the
    // letters A to Z match a to z.
    TextSearch(std::string pattern, bool matchCase);
    std::size_t size() const { return pat.size(); }

    // As ByteSearch's, in the lines of `src`; {src.lineCount(), 0} is the end.
    std::optional<LinePos> next(const LineSource& src, LinePos& from, LinePos to, std::uint64_t budget) const;
    std::optional<LinePos> previous(const LineSource& src, LinePos from, LinePos& to, std::uint64_t budget) const;
    std::uint64_t count(const LineSource& src, LinePos& from, LinePos to, std::uint64_t budget,
                        std::uint64_t* used = nullptr) const;

private:
    // Calls `f(line, offset)` for each match in the lines [first, first +
    // lines) that starts at or after `from` and before `to`.
    template <class F>
    void eachInLines(const LineSource& src, std::uint64_t first, std::uint64_t lines, LinePos from, LinePos to,
                     F&& f) const;

    std::string pat;
    bool exact;
};

// A search as the find bar runs it: one query, the match found last, a search
// for the next or the previous match that wraps at the ends, and the count of
// all matches, each carried on in steps of bounded work. The record and the
// lines it searches must stay the same ones (they may grow) until reset().
class TrafficFinder {
public:
    // A match: a BytePos in bytes mode, a LinePos in text mode.
    struct Found {
        std::uint64_t major = 0; // block or line
        std::uint64_t minor = 0; // offset
        auto operator<=>(const Found&) const = default;
    };

    void searchBytes(const TrafficRecord& rec, std::string pattern);
    void searchText(const LineSource& lines, std::string pattern, bool matchCase);
    void reset();
    bool hasQuery() const { return mode != Mode::None; }
    bool bytesMode() const { return mode == Mode::Bytes; }
    std::size_t patternSize() const;

    // Begins a search for the match after the current one, or before it;
    // without a current match, from `start` on (or back from it).
    void findNext(Found start);
    void findPrevious(Found start);
    // Carries the search on for about `budget` bytes or characters; true
    // once it has ended, with a match or with none anywhere.
    bool stepFind(std::uint64_t budget);
    bool finding() const { return phase != Phase::Idle; }
    std::optional<Found> match() const { return current; }
    // Whether the search that ended last went past an end to find its match.
    bool wrapped() const { return wrappedLast; }

    // Counts the matches up to the end as it is at each step; true once
    // counted up to it. The count goes on where it stopped when more traffic came.
    bool stepCount(std::uint64_t budget);
    bool counted() const;
    std::uint64_t total() const { return countSoFar; }
    // The number of the current match, from 1, once the count has passed it.
    std::optional<std::uint64_t> matchNumber() const;
    // Positions the count keeps for match numbers: one per step's worth of work.
    std::size_t checkpointCount() const { return checkpoints.size(); }

    // The first and the end position of what is searched.
    Found begin() const { return {}; }
    Found end() const;

private:
    enum class Mode { None, Bytes, Text };
    enum class Phase { Idle, Forward, ForwardWrapped, Backward, BackwardWrapped };
    // The engine's three searches over [from, to), in Found positions.
    std::optional<Found> next(Found& from, Found to, std::uint64_t budget) const;
    std::optional<Found> previous(Found from, Found& to, std::uint64_t budget) const;
    std::uint64_t count(Found& from, Found to, std::uint64_t budget, std::uint64_t* used = nullptr) const;
    // Where the count can go up to now.
    Found countEnd() const;

    Mode mode = Mode::None;
    const TrafficRecord* rec = nullptr;
    const LineSource* lines = nullptr;
    std::optional<ByteSearch> bytes;
    std::optional<TextSearch> text;

    std::optional<Found> current;
    Phase phase = Phase::Idle;
    Found cursor;    // where the search goes on from (forward) or back from (backward)
    Found limit;     // where its present phase ends
    Found origin;    // where it began
    bool wrappedLast = false;

    Found countPos;
    std::uint64_t countSoFar = 0;
    // (position, matches before it) after each step's worth of counting, so
    // that a match's number takes one step's work at most; and the work done
    // since the last (a count that keeps up with arriving traffic takes many
    // small steps).
    std::vector<std::pair<Found, std::uint64_t>> checkpoints;
    std::uint64_t sinceCheckpoint = 0;
};

// The end of the lines of `src`.
LinePos lineEnd(const LineSource& src);

// Caret position of offset `p.offset` of line `p.line` in `src`.
TextPos textPosOf(const LineSource& src, LinePos p);

// What a view shows of the `length` bytes from `start`: from where the first
// of them that it shows starts to where the last ends, in its line text.
// Nothing when it shows none of them (bytes that the view hides).
struct LineRange {
    LinePos from;
    LinePos to;
};
std::optional<LineRange> columnRangeOf(const TrafficRecord& rec, const ColumnLines& src, BytePos start,
                                       std::uint64_t length);
std::optional<LineRange> rowRangeOf(const TrafficRecord& rec, const RowLines& src, BytePos start,
                                    std::uint64_t length);

} // namespace tarvel
