/*
 * Finds, counts and locates matches, either in the raw bytes of the record or in the rendered
 * lines of a view. The byte and text searches take a range and a budget of work, and move one end
 * of the range as they go, so a caller can resume where they stopped. TrafficFinder puts both
 * behind one position type and adds the find bar's state: a search that wraps around, and a
 * running count with checkpoints that give a match its number. The functions at the end turn match
 * positions into places in the views. Matches may overlap, and a byte match may run across
 * transfers and blocks.
 */
#include "traffic_search.h"

#include "line_render.h"

#include <algorithm>
#include <cstring>

namespace tarvel {

// An empty record gives {0, 0}, which equals the start, so a search over it ends at once.
BytePos byteEnd(const TrafficRecord& rec)
{
    if (rec.blockCount() == 0)
        return {};
    const std::uint64_t last = rec.blockCount() - 1;
    return {last, rec.block(last).header().byteCount};
}

BytePos bytePosOf(const TrafficRecord& rec, std::uint64_t t, std::uint64_t offset)
{
    // A transfer past the end maps to the end of the bytes, whatever `offset` is.
    if (t >= rec.transferCount())
        return byteEnd(rec);
    const std::uint64_t b = rec.blockOf(t);
    const TrafficBlock& blk = rec.block(b);
    return {b, blk.offset(std::uint32_t(t - blk.header().firstTransfer)) + offset};
}

TransferByte transferByteOf(const TrafficRecord& rec, BytePos p)
{
    // The end of one block is the start of the next.
    while (p.block + 1 < rec.blockCount() && p.offset >= rec.block(p.block).header().byteCount)
        p = {p.block + 1, 0};
    const TrafficBlock& blk = rec.block(p.block);
    // The loop leaves such an offset only in the last block, so this is the end of the record,
    // given as offset 0 of the transfer after the last.
    if (p.offset >= blk.header().byteCount)
        return {rec.transferCount(), 0};
    const std::uint32_t i = blk.entryOfByte(p.offset);
    return {blk.header().firstTransfer + i, p.offset - blk.offset(i)};
}

// ---- bytes ----

ByteSearch::ByteSearch(std::string pattern) : pat(std::move(pattern)) {}

// Calls `f` with the offset of each match that starts in [s, e), in rising order, until `f`
// returns false; the result is false only when `f` stopped it. The end of a match may lie beyond
// `e`, so adjoining pieces neither miss nor repeat one. The pattern must not be empty.
template <class F>
bool ByteSearch::eachInBlock(const TrafficRecord& rec, std::uint64_t b, std::uint64_t s, std::uint64_t e,
                             F&& f) const
{
    const TrafficBlock& blk = rec.block(b);
    const std::uint8_t* bytes = blk.bytes();
    const std::uint64_t bc = blk.header().byteCount;
    const std::uint64_t n = pat.size();
    e = std::min(e, bc);
    if (s >= e)
        return true;
    // Matches inside the block: their starts lie in [s, e), their ends within it.
    const std::uint64_t hayEnd = std::min(e + n - 1, bc);
    // With n = 3 and e = 20 the bytes up to 22 are searched: a match at 19 needs 19 to 21, and one
    // at 20 belongs to the next piece.
    if (hayEnd > s) {
        const std::uint8_t* p = bytes + s;
        const std::uint8_t* end = bytes + hayEnd;
        while (std::uint64_t(end - p) >= n) {
            const void* m = ::memmem(p, std::size_t(end - p), pat.data(), n);
            if (m == nullptr)
                break;
            const auto* at = static_cast<const std::uint8_t*>(m);
            if (!f(std::uint64_t(at - bytes)))
                return false;
            // One byte on, not a whole pattern, so that overlapping matches are found: "aa" in
            // "aaa" gives 0 and 1.
            p = at + 1;
        }
    }
    // Matches that run on into the blocks after it: their starts lie in the
    // block's last n - 1 bytes.
    if (n > 1 && e + n - 1 > bc) {
        // In a block of 100 bytes with n = 4 the tail starts at 97. A match from there needs byte
        // 100, so it cannot have been reported by the loop above.
        const std::uint64_t tail = bc >= n - 1 ? std::max(s, bc - (n - 1)) : s;
        std::string buf(reinterpret_cast<const char*>(bytes + tail), std::size_t(bc - tail));
        const std::size_t want = buf.size() + std::size_t(n - 1);
        // More than one block may be needed, as a block can be shorter than the rest of the
        // pattern.
        for (std::uint64_t nb = b + 1; nb < rec.blockCount() && buf.size() < want; ++nb) {
            const TrafficBlock& next = rec.block(nb);
            const std::size_t take = std::min<std::size_t>(want - buf.size(), std::size_t(next.header().byteCount));
            buf.append(reinterpret_cast<const char*>(next.bytes()), take);
        }
        // `tail + j < e` keeps out starts that belong to the next piece, and the size test ends
        // the loop where the record ends too soon for a full match.
        for (std::uint64_t j = 0; tail + j < e && j + n <= buf.size(); ++j)
            if (std::memcmp(buf.data() + j, pat.data(), n) == 0 && !f(tail + j))
                return false;
    }
    return true;
}

namespace {

std::uint64_t bytesOf(const TrafficRecord& rec, std::uint64_t b)
{
    return rec.block(b).header().byteCount;
}

} // namespace

// The first match starting in [from, to), looking at no more than `budget` starting bytes. `from`
// ends up just past the match, or where the work stopped. Without a match, `from < to` tells a
// spent budget from a finished range.
std::optional<BytePos> ByteSearch::next(const TrafficRecord& rec, BytePos& from, BytePos to,
                                        std::uint64_t budget) const
{
    while (from < to) {
        if (from.block >= rec.blockCount()) {
            from = to;
            break;
        }
        const std::uint64_t e = from.block == to.block ? std::min(to.offset, bytesOf(rec, from.block))
                                                        : bytesOf(rec, from.block);
        if (from.offset >= e) {
            // Setting `from` to `to` marks the range as done even when `to` lies beyond the bytes
            // the block has.
            if (from.block >= to.block) {
                from = to;
                break;
            }
            from = {from.block + 1, 0};
            continue;
        }
        // Tested after the steps between blocks, which cost nothing, so a range with no bytes left
        // is reported as finished even on an empty budget.
        if (budget == 0)
            return std::nullopt;
        const std::uint64_t piece = std::min(e - from.offset, budget);
        budget -= piece;
        std::optional<BytePos> found;
        const std::uint64_t b = from.block;
        eachInBlock(rec, b, from.offset, from.offset + piece, [&](std::uint64_t at) {
            found = BytePos{b, at};
            return false;
        });
        if (found) {
            from = {found->block, found->offset + 1};
            return found;
        }
        from.offset += piece;
    }
    return std::nullopt;
}

// The last match starting in [from, to), worked from the top down. `to` is lowered to the match,
// and since it is exclusive, the next call goes on with the matches before it.
std::optional<BytePos> ByteSearch::previous(const TrafficRecord& rec, BytePos from, BytePos& to,
                                            std::uint64_t budget) const
{
    while (from < to) {
        if (to.block >= rec.blockCount()) {
            if (rec.blockCount() == 0) {
                to = from;
                break;
            }
            // A position past the last block is pulled back to the real end first, so that the
            // block can be read below.
            to = byteEnd(rec);
            continue;
        }
        const std::uint64_t s = to.block == from.block ? from.offset : 0;
        to.offset = std::min(to.offset, bytesOf(rec, to.block));
        if (to.offset <= s) {
            if (to.block <= from.block) {
                to = from;
                break;
            }
            to = {to.block - 1, bytesOf(rec, to.block - 1)};
            continue;
        }
        if (budget == 0)
            return std::nullopt;
        const std::uint64_t piece = std::min(to.offset - s, budget);
        budget -= piece;
        std::optional<std::uint64_t> last;
        // Matches arrive in rising order, so the piece is searched whole and the last one reported
        // is kept.
        eachInBlock(rec, to.block, to.offset - piece, to.offset, [&](std::uint64_t at) {
            last = at;
            return true;
        });
        if (last) {
            to.offset = *last;
            return to;
        }
        to.offset -= piece;
    }
    return std::nullopt;
}

// Counts matches starting in [from, to) until the budget is spent, leaving `from` where the next
// call goes on. `used` gets the number of starting bytes covered.
std::uint64_t ByteSearch::count(const TrafficRecord& rec, BytePos& from, BytePos to, std::uint64_t budget,
                                std::uint64_t* used) const
{
    const std::uint64_t given = budget;
    std::uint64_t found = 0;
    while (from < to && budget > 0) {
        if (from.block >= rec.blockCount()) {
            from = to;
            break;
        }
        const std::uint64_t e = from.block == to.block ? std::min(to.offset, bytesOf(rec, from.block))
                                                        : bytesOf(rec, from.block);
        if (from.offset >= e) {
            if (from.block >= to.block) {
                from = to;
                break;
            }
            from = {from.block + 1, 0};
            continue;
        }
        const std::uint64_t piece = std::min(e - from.offset, budget);
        budget -= piece;
        eachInBlock(rec, from.block, from.offset, from.offset + piece, [&](std::uint64_t) {
            ++found;
            return true;
        });
        from.offset += piece;
    }
    if (used)
        *used = given - budget;
    return found;
}

// ---- text ----

namespace {

// Changes only A to Z and keeps the length, so an offset found in the lowered text is also right
// for the original.
void lowerAscii(std::string_view in, std::string& out)
{
    out.assign(in);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
}

// Lines to render in one go for `budget` characters of work.
std::uint64_t batchFor(std::uint64_t budget)
{
    // A budget of 6400 gives 100 lines. At least one line is always taken, so that a small budget
    // still makes progress.
    return std::clamp<std::uint64_t>(budget / 64, 1, 4096);
}

} // namespace

TextSearch::TextSearch(std::string pattern, bool matchCase) : exact(matchCase)
{
    // The pattern is lowered once here; the lines are lowered as they are searched.
    if (exact)
        pat = std::move(pattern);
    else
        lowerAscii(pattern, pat);
}

LinePos lineEnd(const LineSource& src)
{
    return {src.lineCount(), 0};
}

// Calls `f(line, offset, size)` for each match in the lines that starts in [from, to), then once
// per line with npos. The callers charge their budget and note their progress on that closing
// call, so it comes for lines without a match too.
template <class F>
void TextSearch::eachInLines(const LineSource& src, std::uint64_t first, std::uint64_t lines, LinePos from, LinePos to,
                             F&& f) const
{
    std::uint64_t line = first;
    std::string lowered;
    src.forEachLine(first, lines, [&](LineColour, std::string_view text) {
        std::string_view hay = text;
        if (!exact) {
            lowerAscii(text, lowered);
            hay = lowered;
        }
        // The offset in `from` applies to its own line only; later lines are searched from their
        // start.
        std::size_t at = line == from.line ? std::size_t(from.offset) : 0;
        for (; at <= hay.size() && (at = hay.find(pat, at)) != std::string_view::npos; ++at) {
            // Leaves the search of this line but still reports the line as done.
            if (LinePos{line, at} >= to)
                break;
            f(line, at, text.size());
        }
        f(line, std::string_view::npos, text.size()); // the line is done
        ++line;
    });
}

// Like the byte search, but the budget is checked between batches of lines, so a batch once begun
// is finished even if it costs more than what was left.
std::optional<LinePos> TextSearch::next(const LineSource& src, LinePos& from, LinePos to, std::uint64_t budget) const
{
    to = std::min(to, lineEnd(src));
    while (from < to) {
        if (budget == 0)
            return std::nullopt;
        const std::uint64_t lines = std::min(batchFor(budget), to.line - from.line + 1);
        std::optional<LinePos> found;
        std::uint64_t done = from.line;
        eachInLines(src, from.line, lines, from, to, [&](std::uint64_t line, std::size_t at, std::size_t size) {
            if (at == std::string_view::npos) {
                // The extra 1 makes empty lines cost something, and the minimum keeps the unsigned
                // budget from wrapping below zero.
                budget -= std::min<std::uint64_t>(budget, size + 1);
                done = line + 1;
            } else if (!found) {
                // The rest of the batch is still visited after a match, so only the first one may
                // be kept.
                found = LinePos{line, at};
            }
        });
        if (found) {
            from = {found->line, found->offset + 1};
            return found;
        }
        from = std::min(LinePos{done, 0}, to);
    }
    from = std::max(from, to);
    return std::nullopt;
}

std::optional<LinePos> TextSearch::previous(const LineSource& src, LinePos from, LinePos& to,
                                            std::uint64_t budget) const
{
    to = std::min(to, lineEnd(src));
    while (from < to) {
        if (budget == 0)
            return std::nullopt;
        // The lines [lo, hi]: the one `to` is in, when it starts after it.
        const std::uint64_t hi = to.offset > 0 ? to.line : to.line - 1;
        const std::uint64_t lo = std::max(from.line, hi + 1 - std::min(hi + 1, batchFor(budget)));
        std::optional<LinePos> last;
        eachInLines(src, lo, hi - lo + 1, from, to, [&](std::uint64_t line, std::size_t at, std::size_t size) {
            if (at == std::string_view::npos)
                budget -= std::min<std::uint64_t>(budget, size + 1);
            else
                last = LinePos{line, at};
        });
        if (last) {
            to = *last;
            return last;
        }
        // No match starts in lines `lo` and up, so the next batch ends at the start of `lo`, but
        // never before `from`.
        to = std::max(from, LinePos{lo, 0});
    }
    return std::nullopt;
}

std::uint64_t TextSearch::count(const LineSource& src, LinePos& from, LinePos to, std::uint64_t budget,
                                std::uint64_t* used) const
{
    const std::uint64_t given = budget;
    to = std::min(to, lineEnd(src));
    std::uint64_t found = 0;
    while (from < to && budget > 0) {
        const std::uint64_t lines = std::min(batchFor(budget), to.line - from.line + 1);
        std::uint64_t done = from.line;
        eachInLines(src, from.line, lines, from, to, [&](std::uint64_t line, std::size_t at, std::size_t size) {
            if (at == std::string_view::npos) {
                budget -= std::min<std::uint64_t>(budget, size + 1);
                done = line + 1;
            } else {
                ++found;
            }
        });
        from = std::min(LinePos{done, 0}, to);
    }
    // Never more than the budget given, even if the last batch of lines cost more.
    if (used)
        *used = given - budget;
    return found;
}

// ---- the find bar's search ----

namespace {

// Found carries a block and an offset in a byte search, a line and an offset in a text search. A
// position from one kind must not be used with the other.
BytePos toBytes(TrafficFinder::Found f)
{
    return {f.major, f.minor};
}
LinePos toLines(TrafficFinder::Found f)
{
    return {f.major, f.minor};
}
TrafficFinder::Found found(BytePos p)
{
    return {p.block, p.offset};
}
TrafficFinder::Found found(LinePos p)
{
    return {p.line, p.offset};
}
template <class P>
std::optional<TrafficFinder::Found> found(const std::optional<P>& p)
{
    if (!p)
        return std::nullopt;
    return found(*p);
}

} // namespace

void TrafficFinder::searchBytes(const TrafficRecord& record, std::string pattern)
{
    // Resetting comes first, so an empty pattern leaves the finder without a query. The record is
    // kept by pointer and must outlive the query.
    reset();
    if (pattern.empty())
        return;
    mode = Mode::Bytes;
    rec = &record;
    bytes.emplace(std::move(pattern));
}

void TrafficFinder::searchText(const LineSource& source, std::string pattern, bool matchCase)
{
    // The old match, count and checkpoints refer to the earlier query's positions and cannot be
    // kept. `source` is held by pointer, like the record above.
    reset();
    if (pattern.empty())
        return;
    mode = Mode::Text;
    lines = &source;
    text.emplace(std::move(pattern), matchCase);
}

// Assigning a new finder drops the query together with the match, the running search and the
// count.
void TrafficFinder::reset()
{
    *this = TrafficFinder();
}

std::size_t TrafficFinder::patternSize() const
{
    return bytes ? bytes->pattern().size() : text ? text->size() : 0;
}

TrafficFinder::Found TrafficFinder::end() const
{
    if (mode == Mode::Bytes)
        return found(byteEnd(*rec));
    if (mode == Mode::Text)
        return found(lineEnd(*lines));
    return {};
}

// Needs a query: any mode but Bytes is taken as a text search. The position is converted, advanced
// by the search and written back to `from`.
std::optional<TrafficFinder::Found> TrafficFinder::next(Found& from, Found to, std::uint64_t budget) const
{
    if (mode == Mode::Bytes) {
        BytePos f = toBytes(from);
        const auto r = bytes->next(*rec, f, toBytes(to), budget);
        from = found(f);
        return found(r);
    }
    LinePos f = toLines(from);
    const auto r = text->next(*lines, f, toLines(to), budget);
    from = found(f);
    return found(r);
}

std::optional<TrafficFinder::Found> TrafficFinder::previous(Found from, Found& to, std::uint64_t budget) const
{
    if (mode == Mode::Bytes) {
        BytePos t = toBytes(to);
        const auto r = bytes->previous(*rec, toBytes(from), t, budget);
        to = found(t);
        return found(r);
    }
    LinePos t = toLines(to);
    const auto r = text->previous(*lines, toLines(from), t, budget);
    to = found(t);
    return found(r);
}

std::uint64_t TrafficFinder::count(Found& from, Found to, std::uint64_t budget, std::uint64_t* used) const
{
    if (mode == Mode::Bytes) {
        BytePos f = toBytes(from);
        const std::uint64_t n = bytes->count(*rec, f, toBytes(to), budget, used);
        from = found(f);
        return n;
    }
    LinePos f = toLines(from);
    const std::uint64_t n = text->count(*lines, f, toLines(to), budget, used);
    from = found(f);
    return n;
}

void TrafficFinder::findNext(Found start)
{
    if (!hasQuery())
        return;
    // One past the current match, so that it is not found again at once: from a match at {2, 5}
    // the search starts at {2, 6}. This only sets the search up; stepFind() does the work.
    origin = current ? Found{current->major, current->minor + 1} : start;
    cursor = origin;
    limit = end();
    phase = Phase::Forward;
    wrappedLast = false;
}

void TrafficFinder::findPrevious(Found start)
{
    if (!hasQuery())
        return;
    // The upper end of a backward search is exclusive, so the current match itself can serve as
    // the origin.
    origin = current ? *current : start;
    cursor = origin;
    limit = begin();
    phase = Phase::Backward;
    wrappedLast = false;
}

// Does one budget's worth of the search and returns true once it is over, with the match in
// `current` or `current` empty. Until then `current` keeps the previous match, so the caller
// repeats the call while it returns false.
bool TrafficFinder::stepFind(std::uint64_t budget)
{
    switch (phase) {
    case Phase::Idle:
        return true;
    case Phase::Forward:
    case Phase::ForwardWrapped:
        if (const auto m = next(cursor, limit, budget)) {
            current = m;
            wrappedLast = phase == Phase::ForwardWrapped;
            phase = Phase::Idle;
            return true;
        }
        // No match but range left means that the budget ran out; the next step goes on from
        // `cursor`.
        if (cursor < limit)
            return false;
        if (phase == Phase::ForwardWrapped) {
            // Both legs came up empty, so there is no match left to show.
            current.reset();
            phase = Phase::Idle;
            return true;
        }
        // On from the start, up to where it began: a lone match is found again.
        phase = Phase::ForwardWrapped;
        cursor = begin();
        limit = origin;
        return false;
    case Phase::Backward:
    case Phase::BackwardWrapped:
        // Going backward the roles are swapped: `limit` is the lower end, and `cursor` is the
        // upper end that moves down.
        if (const auto m = previous(limit, cursor, budget)) {
            current = m;
            wrappedLast = phase == Phase::BackwardWrapped;
            phase = Phase::Idle;
            return true;
        }
        if (limit < cursor)
            return false;
        if (phase == Phase::BackwardWrapped) {
            current.reset();
            phase = Phase::Idle;
            return true;
        }
        phase = Phase::BackwardWrapped;
        cursor = end();
        // The lower end is inclusive, so the second leg reaches the match the search began at, and
        // a lone match is found again.
        limit = origin;
        return false;
    }
    return true;
}

TrafficFinder::Found TrafficFinder::countEnd() const
{
    if (mode != Mode::Bytes)
        return end();
    // A match may start in the last n - 1 bytes only once more bytes came.
    BytePos p = byteEnd(*rec);
    // Steps back n - 1 bytes, across blocks where needed. For a pattern of 4 and a last block of 2
    // bytes, 2 are taken there and 1 from the block before. A record with fewer bytes than that
    // gives the start, so there is nothing to count yet.
    for (std::uint64_t back = bytes->pattern().size() - 1; back > 0;) {
        if (p.offset >= back) {
            p.offset -= back;
            break;
        }
        back -= p.offset;
        if (p.block == 0)
            return {};
        p = {p.block - 1, bytesOf(*rec, p.block - 1)};
    }
    return found(p);
}

bool TrafficFinder::stepCount(std::uint64_t budget)
{
    if (!hasQuery())
        return true;
    // Worked out anew on each call, so transfers added since the last step are counted without
    // starting over.
    const Found to = countEnd();
    if (!(countPos < to))
        return true;
    // A checkpoint starts each step's worth of work; a step goes on only up
    // to the end of the one begun.
    if (checkpoints.empty() || sinceCheckpoint >= budget) {
        // Pairs a position with the number of matches before it. matchNumber() searches these by
        // position, which works because `countPos` only moves forward.
        checkpoints.emplace_back(countPos, countSoFar);
        sinceCheckpoint = 0;
    }
    std::uint64_t used = 0;
    // With a budget of 1000 and 400 already used since the checkpoint, this step covers up to 600
    // more.
    countSoFar += count(countPos, to, budget - sinceCheckpoint, &used);
    sinceCheckpoint += used;
    return !(countPos < to);
}

bool TrafficFinder::counted() const
{
    // Can turn false again when the record grows, until stepCount() has caught up.
    return hasQuery() && !(countPos < countEnd());
}

std::optional<std::uint64_t> TrafficFinder::matchNumber() const
{
    // The number is known only for a match that the count has already passed.
    if (!current || checkpoints.empty() || !(*current < countPos))
        return std::nullopt;
    // The last checkpoint at or before the match, counted on from there.
    auto it = std::upper_bound(checkpoints.begin(), checkpoints.end(), *current,
                               [](const Found& m, const std::pair<Found, std::uint64_t>& c) { return m < c.first; });
    if (it == checkpoints.begin())
        return std::nullopt;
    --it;
    Found from = it->first;
    // The unlimited budget is acceptable because counting starts at the nearest checkpoint. With
    // 120 matches before the checkpoint and 3 between it and the current match, the result is 124.
    const std::uint64_t before = it->second + count(from, *current, ~std::uint64_t(0));
    return before + 1;
}

// ---- where a match is shown ----

TextPos textPosOf(const LineSource& src, LinePos p)
{
    if (src.segmentCount() == 0)
        return {};
    // A position past the last line becomes the end of the last segment's text.
    if (p.line >= src.lineCount()) {
        std::string last;
        src.appendSegment(src.segmentCount() - 1, last);
        return {src.segmentCount() - 1, std::uint32_t(last.size())};
    }
    std::uint64_t seg = src.firstSegmentOf(p.line);
    std::uint64_t off = p.offset;
    std::string text;
    for (;;) {
        text.clear();
        src.appendSegment(seg, text);
        const bool lastOfLine = seg + 1 >= src.segmentCount() || src.lineOfSegment(seg + 1) != p.line;
        // An offset equal to the segment's size moves on to the start of the next one, except at
        // the end of the line. With segments of 100 and 40 characters, offset 100 gives the second
        // at 0, and 140 the second at 40.
        if (off < text.size() || lastOfLine)
            return {seg, std::uint32_t(std::min<std::uint64_t>(off, text.size()))};
        off -= text.size();
        ++seg;
    }
}

namespace {

// Calls `f(transfer, tr, offset)` for each of the `length` bytes from `start`.
template <class F>
void eachByte(const TrafficRecord& rec, BytePos start, std::uint64_t length, F&& f)
{
    const TransferByte tb = transferByteOf(rec, start);
    std::uint64_t o = tb.offset;
    // Only the first transfer is entered partway; later ones start at 0. The loop also ends when
    // the record does, even if `length` is not used up.
    for (std::uint64_t t = tb.transfer; length > 0 && t < rec.transferCount(); ++t, o = 0) {
        const TrafficRecord::Transfer tr = rec.transfer(t);
        for (; o < tr.length && length > 0; ++o, --length)
            f(t, tr, o);
    }
}

// Characters that the row line of `tr` renders characters [0, to) as.
std::uint64_t renderedWidth(const TrafficRecord::Transfer& tr, std::uint64_t to)
{
    const bool in = tr.in();
    const bool suppress = tr.has(TrafficRecord::SuppressCRLF);
    std::uint64_t width = 0;
    std::string scratch;
    for (std::uint64_t i = 0; i < to; ++i) {
        const char16_t c = tr.at(i);
        // A printable character is one wide and needs no rendering; another may render as several
        // characters, or as none when it is a hidden CR or LF.
        if (isPrintChar(c)) {
            ++width;
            continue;
        }
        scratch.clear();
        appendRendered(c, in, suppress, scratch);
        width += scratch.size();
    }
    return width;
}

} // namespace

// The column lines that the matched bytes give, from the start of the first line to the end of the
// last; nothing when each of those bytes is hidden.
std::optional<LineRange> columnRangeOf(const TrafficRecord& rec, const ColumnLines& src, BytePos start,
                                       std::uint64_t length)
{
    std::optional<std::uint64_t> first, last;
    // The largest value stands for no transfer yet, so the first byte sets up the counts.
    std::uint64_t current = ~std::uint64_t(0), shownBefore = 0, at = 0;
    eachByte(rec, start, length, [&](std::uint64_t t, const TrafficRecord::Transfer& tr, std::uint64_t o) {
        if (t != current) {
            // The bytes of the transfer before `o` that have lines.
            current = t;
            shownBefore = 0;
            for (at = 0; at < o; ++at)
                shownBefore += tr.hides(tr.data[at]) ? 0u : 1u;
        }
        if (tr.hides(tr.data[o]))
            return;
        // The earlier bytes of a transfer are counted once, on entering it, and the count then
        // goes up with each shown byte. For "A" CR LF "B" with CR/LF hidden, a match on "B" starts
        // with a count of 1 and gets the transfer's second line.
        const std::uint64_t line = src.markerLines() + tr.colLinesBefore + shownBefore++;
        if (!first)
            first = line;
        last = line;
    });
    if (!first)
        return std::nullopt;
    return LineRange{{*first, 0}, {*last, src.lineText(*last).size()}};
}

// The part of the row lines that renders the matched bytes. It may begin in one transfer's line
// and end in a later one's.
std::optional<LineRange> rowRangeOf(const TrafficRecord& rec, const RowLines& src, BytePos start,
                                    std::uint64_t length)
{
    std::optional<LinePos> from;
    LinePos to;
    std::uint64_t current = ~std::uint64_t(0), line = 0, width = 0; // width: of the characters before `o`
    std::string scratch;
    eachByte(rec, start, length, [&](std::uint64_t t, const TrafficRecord::Transfer& tr, std::uint64_t o) {
        // A transfer without a row line and a dropped closing CR have no place in this view, so
        // these bytes leave the range as it is.
        if (!tr.has(TrafficRecord::HasRowLine) || o >= TrafficRecord::rowLength(tr))
            return;
        if (t != current) {
            current = t;
            line = src.markerLines() + rec.rowLinesBefore(t);
            // A column in the line is not the byte's offset: the line's prefix comes first, and
            // earlier characters may render wider than one or not at all.
            width = src.prefixLength(src.firstSegmentOf(line)) + renderedWidth(tr, o);
        }
        scratch.clear();
        appendRendered(tr.at(o), tr.in(), tr.has(TrafficRecord::SuppressCRLF), scratch);
        if (scratch.empty())
            return; // a hidden CR or LF
        // Set by the first byte that shows something, while `to` follows each later one, so hidden
        // bytes at either end do not widen the range.
        if (!from)
            from = LinePos{line, width};
        width += scratch.size();
        to = {line, width};
    });
    if (!from)
        return std::nullopt;
    return LineRange{*from, to};
}

} // namespace tarvel
