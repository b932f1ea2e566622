/*
 * Stores transfers in blocks and answers the lookups that both traffic views are rendered from.
 * Appending copies the characters, works out which column and row lines they give, and records
 * flags from the options and counters as they stand before the transfer. A full block is sealed,
 * and its header carries the running totals into the next one, so totals rise from block to block.
 * Lookups rely on that: a binary search picks the block, the block picks the entry, and the
 * header's base turns a number within the block into one for the whole record.
 */
#include "traffic_record.h"

#include <algorithm>

namespace tarvel {

namespace {

// The last block whose `base` is at most `v`, or 0 when none is; the bases
// rise with the block. A block that adds nothing to a count shares its base
// with the next one, so where `v` is below the total the block found holds it.
template <typename Base>
std::uint64_t lastBlockAtMost(const std::vector<TrafficBlock>& blocks, std::uint64_t v, Base base)
{
    // The answer stays in [lo, hi). With bases 0, 5, 5, 9 and `v` 5 the search ends on block 2,
    // passing over block 1, which added nothing. For an empty vector it gives 0, so callers must
    // make sure a block exists before indexing.
    std::uint64_t lo = 0, hi = blocks.size();
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (base(blocks[mid].header()) <= v)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

Colour colourValue(const MonitorState& st, LineColour c)
{
    switch (c) {
    case LineColour::EvenIn: return st.TCEvenIn;
    case LineColour::OddIn: return st.TCOddIn;
    case LineColour::EvenOut: return st.TCEvenOut;
    case LineColour::OddOut: return st.TCOddOut;
    }
    return 0;
}

void TrafficRecord::append(ByteTextView s, bool bIn, MonitorState& st, std::int64_t timeUs)
{
    // Raised here so that both clocks get the same value; the other overload would raise the
    // steady time alone.
    timeUs = std::max(timeUs, lastSteady);
    append(s, bIn, st, TransferTime{timeUs, timeUs});
}

void TrafficRecord::append(ByteTextView s, bool bIn, MonitorState& st, TransferTime taken)
{
    const std::uint64_t length = s.size();
    taken.steadyUs = std::max(taken.steadyUs, lastSteady);
    lastSteady = taken.steadyUs;
    // A new block starts from a copy of the last block's header. It has to be a copy, because
    // emplace_back may move the blocks and leave a reference dangling.
    if (blocks.empty() || !blocks.back().canTake(length, st.iTotLines, taken)) {
        TrafficBlock::Header before;
        std::uint32_t entries = 0;
        if (!blocks.empty()) {
            blocks.back().seal();
            before = blocks.back().header();
            entries = before.entryCount;
        }
        blocks.emplace_back(before, st.iTotLines, taken, length, entries);
    }
    TrafficBlock& b = blocks.back();

    // The parities are taken before the counters advance at the end, so a line's colour depends on
    // what came before it.
    const std::int64_t colBefore = bIn ? st.iColInLines : st.iColOutLines;
    const std::int64_t rowBefore = bIn ? st.iRowInLines : st.iRowOutLines;
    std::uint16_t flags = std::uint16_t((bIn ? In : 0) | (st.bReadCR ? ReadCR : 0) | (st.bSuppressCRLF ? SuppressCRLF : 0)
                                        | ((colBefore & 1) ? ColOdd : 0) | ((rowBefore & 1) ? RowOdd : 0));
    // At most one CR is dropped, the last character. The column view still counts it unless CR/LF
    // is suppressed too.
    const bool dropsCR = bIn && st.bReadCR && !s.empty() && s.back() == 13;
    if (dropsCR)
        flags |= DropsCR;

    // Copy the low bytes, noting characters above 255 and counting the bytes
    // 13 and 10 (the column view judges bytes, the row view characters).
    std::uint8_t* dst = b.bytesFor(length);
    std::uint64_t crlf = 0;
    char16_t all = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        const char16_t c = s[i];
        dst[i] = std::uint8_t(c);
        // OR-ing keeps every high bit seen, so `all` exceeds 255 exactly when some character does.
        all = char16_t(all | c);
        crlf += std::uint64_t(dst[i] == 13) + std::uint64_t(dst[i] == 10);
    }
    const bool isWide = all > 255;
    if (isWide)
        flags |= Wide;
    const bool hides = bIn && st.bSuppressCRLF && crlf > 0;
    if (hides)
        flags |= Hides;
    // Incoming "AB" CR LF with CR/LF suppressed has length 4 and crlf 2, and so gives 2 column
    // lines.
    const std::uint64_t shown = hides ? length - crlf : length;
    const std::uint64_t rowLen = length - (dropsCR ? 1 : 0);

    // An incoming row line is left out only when its rendered text is empty:
    // every character it renders is a hidden CR or LF (blanks and codes show).
    // Incoming text holds bytes only, so the count of CR and LF is the row's.
    bool rowLine = true;
    // With both options on, a lone CR has rowLen 0 and no hidden characters left, and 0 > 0 gives
    // no line. An empty incoming transfer gives none either, while an outgoing one keeps its line
    // even when empty.
    if (bIn)
        rowLine = rowLen > (st.bSuppressCRLF ? crlf - (dropsCR ? 1 : 0) : 0);
    if (rowLine)
        flags |= HasRowLine;
    // An empty row line still takes one segment; 1025 characters take two.
    const std::uint64_t segments = rowLine ? rowSegmentsOf(rowLen) : 0;

    b.addEntry(length, taken.steadyUs, flags, shown, segments);
    if (isWide)
        b.addWideText(s);
    // Without this index, finding a column line in a long transfer would mean counting shown bytes
    // from its start. A transfer of 10000 bytes gets three values, for offsets 0, 4096 and 8192.
    if (hides && length > cSparseStep) {
        std::vector<std::uint64_t> sp;
        sp.reserve(length / cSparseStep + 1);
        std::uint64_t seen = 0;
        for (std::uint64_t i = 0; i < length; ++i) {
            if (i % cSparseStep == 0)
                sp.push_back(seen);
            seen += (dst[i] == 13 || dst[i] == 10) ? 0 : 1;
        }
        b.addSparse(sp);
    }

    ++transfers;
    colLines += shown;
    rows += rowLine ? 1 : 0;
    segCount += segments;

    // These advance by the full length, hidden bytes included, and the row counter advances even
    // when no row line was given. The colours' parity therefore follows the transfers received,
    // not the lines shown.
    st.iTotLines += std::int64_t(length);
    (bIn ? st.iColInLines : st.iColOutLines) += std::int64_t(length);
    (bIn ? st.iRowInLines : st.iRowOutLines) += 1;
}

void TrafficRecord::clear()
{
    blocks.clear();
    blocks.shrink_to_fit();
    transfers = colLines = rows = segCount = 0;
    // Back to the minimum, so that the next transfer's steady time is accepted whatever it is. The
    // counters in MonitorState are not touched here.
    lastSteady = std::numeric_limits<std::int64_t>::min();
}

TrafficRecord::Transfer TrafficRecord::decode(const TrafficBlock& b, std::uint32_t i) const
{
    const TransferEntry& e = b.entry(i);
    const TrafficBlock::Header& h = b.header();
    Transfer t;
    t.data = b.bytes() + e.offset();
    t.length = b.length(i);
    // The offset can be added directly because iTotLines advances by one for each stored byte.
    t.index = h.indexBase + std::int64_t(e.offset());
    t.colLinesBefore = h.colBase + e.colBefore();
    t.time = h.timeBase + std::int64_t(e.time);
    t.steady = h.steadyBase + std::int64_t(e.time);
    t.flags = e.flags();
    if (t.has(Wide))
        t.wide = b.wideText(i);
    return t;
}

std::uint64_t TrafficRecord::blockOfTransfer(std::uint64_t t) const
{
    return lastBlockAtMost(blocks, t, [](const TrafficBlock::Header& h) { return h.firstTransfer; });
}

TrafficRecord::Transfer TrafficRecord::transfer(std::uint64_t t) const
{
    const TrafficBlock& b = blocks[blockOfTransfer(t)];
    return decode(b, std::uint32_t(t - b.header().firstTransfer));
}

std::int64_t TrafficRecord::sinceBefore(std::uint64_t t) const
{
    if (t == 0)
        return 0;
    const std::uint64_t bi = blockOfTransfer(t);
    const TrafficBlock& b = blocks[bi];
    const auto i = std::uint32_t(t - b.header().firstTransfer);
    const std::int64_t at = b.header().steadyBase + std::int64_t(b.entry(i).time);
    if (i > 0)
        return at - (b.header().steadyBase + std::int64_t(b.entry(i - 1).time));
    // `t` opens its block, so its predecessor is the last entry of the block before. That entry
    // exists, since append() puts a transfer into a block as soon as it creates it.
    const TrafficBlock& before = blocks[bi - 1];
    const TrafficBlock::Header& hb = before.header();
    return at - (hb.steadyBase + std::int64_t(before.entry(hb.entryCount - 1).time));
}

std::uint64_t TrafficRecord::rowLinesBefore(std::uint64_t t) const
{
    // Past the last transfer there is no entry to ask, so the total is the answer.
    if (t >= transfers)
        return rows;
    const TrafficBlock& b = blocks[blockOfTransfer(t)];
    return b.header().rowBase + b.entry(std::uint32_t(t - b.header().firstTransfer)).rowBefore();
}

TrafficRecord::RowLine TrafficRecord::rowLine(std::uint64_t m) const
{
    const TrafficBlock& b = blocks[lastBlockAtMost(blocks, m, [](const TrafficBlock::Header& h) { return h.rowBase; })];
    const TrafficBlock::Header& h = b.header();
    // `m` must be below rowLineCount(), so that the block found really holds the line.
    const auto r = std::uint32_t(m - h.rowBase);
    return {h.firstTransfer + b.entryOfRow(r), h.segBase + b.firstSegmentOfRow(r)};
}

std::uint64_t TrafficRecord::rowLineOfSegment(std::uint64_t seg) const
{
    const TrafficBlock& b = blocks[lastBlockAtMost(blocks, seg, [](const TrafficBlock::Header& h) { return h.segBase; })];
    return b.header().rowBase + b.rowOfSegment(seg - b.header().segBase);
}

ByteTextView TrafficRecord::wideText(std::uint64_t t) const
{
    const Transfer tr = transfer(t);
    return tr.wide ? ByteTextView(tr.wide, tr.length) : ByteTextView();
}

std::uint64_t TrafficRecord::findShown(const TrafficBlock& b, std::uint32_t i, std::uint64_t k) const
{
    const std::uint8_t* p = b.bytes() + b.offset(i);
    std::uint64_t at = 0, seen = 0;
    if (const std::uint64_t* sp = b.sparse(i)) {
        // sp[j]: bytes that give column lines among the first j*cSparseStep.
        const std::uint64_t steps = (b.length(i) + cSparseStep - 1) / cSparseStep;
        // sp[0] is 0, so upper_bound lands past it and the subtraction cannot wrap. With sp = {0,
        // 4000, 8100} and k = 4000, j is 1 and the scan starts at byte 4096 with 4000 already
        // seen.
        const std::uint64_t j = std::uint64_t(std::upper_bound(sp, sp + steps, k) - sp) - 1;
        at = j * cSparseStep;
        seen = sp[j];
    }
    // There is no end test: `k` must be below the number of shown bytes in the transfer.
    for (;; ++at) {
        if (p[at] != 13 && p[at] != 10) {
            if (seen == k)
                return at;
            ++seen;
        }
    }
}

TrafficRecord::ColumnPos TrafficRecord::locateColumnLine(std::uint64_t n) const
{
    const TrafficBlock& b = blocks[lastBlockAtMost(blocks, n, [](const TrafficBlock::Header& h) { return h.colBase; })];
    const TrafficBlock::Header& h = b.header();
    const std::uint64_t inBlock = n - h.colBase;
    const std::uint32_t i = b.entryOfColumn(inBlock);
    const TransferEntry& e = b.entry(i);
    const std::uint64_t k = inBlock - e.colBefore();
    // Without hidden bytes the k-th column line is simply byte `k`, and no scan is needed.
    return {h.firstTransfer + i, (e.flags() & Hides) ? findShown(b, i, k) : k};
}

std::uint64_t TrafficRecord::memoryBytes() const
{
    // Capacity rather than size, so that slots reserved but not yet used are counted too.
    std::uint64_t m = blocks.capacity() * sizeof(TrafficBlock);
    for (const TrafficBlock& b : blocks)
        m += b.memoryBytes();
    return m;
}

} // namespace tarvel
