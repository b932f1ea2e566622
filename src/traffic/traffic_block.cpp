/*
 * Stores consecutive transfers compactly: their bytes end to end, and for each an entry with its
 * time and the bytes, column lines and row lines before it, all counted from the bases in the
 * header `h`. canTake() has to agree first, bytesFor() then gives the room to write to, and
 * addEntry() takes those bytes in. addWideText() and addSparse() attach to the entry added last.
 * As the counts never fall from one entry to the next, the look-ups back to an entry are binary
 * searches.
 */
#include "traffic_block.h"

namespace tarvel {

namespace {

// The last index i in [0, n) whose key(i) is at most `v`, or 0 when none is;
// the keys rise with the index.
template <typename Key>
std::uint64_t lastAtMost(std::uint64_t n, std::uint64_t v, Key key)
{
    // key(lo) is at most `v` all along, unless lo is still 0, whose key is never read. Of equal
    // keys the last wins: keys 0, 5, 5, 9 with v = 5 give index 2.
    std::uint64_t lo = 0, hi = n;
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (key(mid) <= v)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

constexpr std::uint64_t cPage = 4096;

} // namespace

// The bases go on where the block before ends. Its byte count is rounded up to whole pages for the
// room: 5000 bytes ask for 8192, unless the hint is larger.
TrafficBlock::TrafficBlock(const Header& before, std::int64_t index, TransferTime time, std::uint64_t bytesHint,
                           std::uint32_t entriesHint)
{
    h.firstTransfer = before.firstTransfer + before.entryCount;
    h.colBase = before.colBase + before.colCount;
    h.rowBase = before.rowBase + before.rowCount;
    h.segBase = before.segBase + before.segCount;
    h.indexBase = index;
    h.timeBase = time.wallUs;
    h.steadyBase = time.steadyUs;
    // Traffic goes on much as it went: room for what the block before held.
    bytes_.reserve(std::max({bytesHint, cPage, (std::min(before.byteCount, cMaxBytes) + cPage - 1) / cPage * cPage}));
    entries.reserve(std::clamp<std::uint32_t>(std::max(entriesHint, before.entryCount), 16, cMaxEntries));
}

// The transfer must follow on the last byte held: with an index base of 1000 and 24 bytes, only
// index 1024 fits.
bool TrafficBlock::canTake(std::uint64_t length, std::int64_t index, TransferTime time) const
{
    // An empty transfer needs an offset inside the block too.
    if (!(h.entryCount < cMaxEntries && length < cMaxBytes && h.byteCount + std::max<std::uint64_t>(length, 1) <= cMaxBytes
          && index == h.indexBase + std::int64_t(h.byteCount)))
        return false;
    // addEntry() stores the time as an unsigned 32-bit distance from the base, so it can be
    // neither before the base nor too far after it.
    if (time.steadyUs < h.steadyBase || std::uint64_t(time.steadyUs - h.steadyBase) > cMaxTimeSpan)
        return false;
    // The system time that the block would give it, against its own.
    const std::int64_t drift = (time.wallUs - h.timeBase) - (time.steadyUs - h.steadyBase);
    // If the system clock moves 10,500,000 while the steady one moves 10,000,000, the drift is
    // 500,000. A clock set back gives a negative drift, hence both bounds.
    return drift >= -cClockTolerance && drift <= cClockTolerance;
}

std::uint8_t* TrafficBlock::bytesFor(std::uint64_t length)
{
    // The byte count stays as it is until addEntry(). Growing doubles the capacity up to
    // cMaxBytes, or goes straight to what is needed if that is more.
    const std::uint64_t need = h.byteCount + length;
    if (need > bytes_.capacity())
        bytes_.reserve(std::max(need, std::min(cMaxBytes, std::max<std::uint64_t>(2 * bytes_.capacity(), cPage))));
    return bytes_.data() + h.byteCount;
}

void TrafficBlock::addEntry(std::uint64_t length, std::int64_t steadyTime, std::uint16_t flags, std::uint64_t shown,
                            std::uint64_t segments)
{
    if (h.entryCount == entries.capacity())
        entries.reserve(std::min<std::uint64_t>(cMaxEntries, 2 * entries.capacity()));
    TransferEntry* e = entries.extend(1);
    // The entry takes the counts as they stand before this transfer, so it must be written before
    // they are raised below.
    e->time = std::uint32_t(steadyTime - h.steadyBase);
    e->offsetFlags = std::uint32_t(h.byteCount) | (std::uint32_t(flags) << TransferEntry::cOffsetBits);
    e->colRow = std::uint32_t(h.colCount) | (h.rowCount << TransferEntry::cOffsetBits);
    bytes_.extend(length);
    h.byteCount += length;
    h.colCount += shown;
    // A transfer without segments gives no row line. A row of several is noted with the extra
    // segments before it: for rows of 1, 3 and 1 segments, the note is row 1, 0 extra, 3 segments.
    if (segments > 0) {
        if (segments > 1)
            longRows.push_back({h.rowCount, std::uint32_t(h.segCount - h.rowCount), segments});
        ++h.rowCount;
        h.segCount += segments;
    }
    ++h.entryCount;
}

void TrafficBlock::addWideText(std::u16string_view text)
{
    // The entry must have been added already, or the index would wrap below 0. Adding in the order
    // of the entries keeps the references sorted, which findRef() relies on.
    wideRefs.push_back({h.entryCount - 1, wideChars.size()});
    wideChars.insert(wideChars.end(), text.begin(), text.end());
}

void TrafficBlock::addSparse(const std::vector<std::uint64_t>& shown)
{
    sparseRefs.push_back({h.entryCount - 1, sparseShown.size()});
    sparseShown.insert(sparseShown.end(), shown.begin(), shown.end());
}

// Gives back spare room. Pointers from wideText() or sparse() may not hold afterwards, as
// shrinking a vector can move its content.
void TrafficBlock::seal()
{
    bytes_.shrinkToFit();
    entries.shrinkToFit();
    longRows.shrink_to_fit();
    wideRefs.shrink_to_fit();
    wideChars.shrink_to_fit();
    sparseRefs.shrink_to_fit();
    sparseShown.shrink_to_fit();
}

const TrafficBlock::SideRef* TrafficBlock::findRef(const std::vector<SideRef>& refs, std::uint32_t i) const
{
    auto it = std::lower_bound(refs.begin(), refs.end(), i, [](const SideRef& r, std::uint32_t v) { return r.entry < v; });
    // lower_bound() stops at the first reference not below `i`, which may belong to a later entry;
    // null then says that this one has none.
    return it != refs.end() && it->entry == i ? &*it : nullptr;
}

const char16_t* TrafficBlock::wideText(std::uint32_t i) const
{
    const SideRef* r = findRef(wideRefs, i);
    return r ? wideChars.data() + r->first : nullptr;
}

const std::uint64_t* TrafficBlock::sparse(std::uint32_t i) const
{
    const SideRef* r = findRef(sparseRefs, i);
    return r ? sparseShown.data() + r->first : nullptr;
}

std::uint32_t TrafficBlock::entryOfByte(std::uint64_t o) const
{
    // Empty entries share their offset with the next one, which holds the byte.
    return std::uint32_t(lastAtMost(h.entryCount, o, [this](std::uint64_t i) { return entries[i].offset(); }));
}

std::uint32_t TrafficBlock::entryOfColumn(std::uint64_t n) const
{
    // Entries that gave no column line share their start with the next one:
    // the last entry starting at or before `n` is the one that holds it.
    return std::uint32_t(lastAtMost(h.entryCount, n, [this](std::uint64_t i) { return entries[i].colBefore(); }));
}

std::uint32_t TrafficBlock::entryOfRow(std::uint32_t r) const
{
    return std::uint32_t(lastAtMost(h.entryCount, r, [this](std::uint64_t i) { return entries[i].rowBefore(); }));
}

std::uint32_t TrafficBlock::rowOfSegment(std::uint64_t s) const
{
    // Between long row lines every row line is one segment.
    const auto first = [this](std::uint64_t j) { return longRows[j].row + std::uint64_t(longRows[j].extraBefore); };
    // Before the first long row, segment and row numbers are the same.
    if (longRows.empty() || first(0) > s)
        return std::uint32_t(s);
    const LongRow& l = longRows[lastAtMost(longRows.size(), s, first)];
    const std::uint64_t start = l.row + std::uint64_t(l.extraBefore);
    // With rows of 1, 3 and 1 segments, the long row starts at segment 1: segments 1 to 3 give row
    // 1, and segment 4 gives 4 - (0 + 3 - 1) = row 2.
    if (s < start + l.segments)
        return l.row;
    return std::uint32_t(s - (l.extraBefore + l.segments - 1));
}

std::uint64_t TrafficBlock::firstSegmentOfRow(std::uint32_t r) const
{
    if (longRows.empty() || longRows[0].row > r)
        return r;
    const LongRow& l = longRows[lastAtMost(longRows.size(), r, [this](std::uint64_t j) { return longRows[j].row; })];
    // The reverse of rowOfSegment(): in the same example row 1 starts at segment 1 and row 2 at 2
    // + 0 + 2 = 4. A long row's own extra segments count only for the rows after it.
    return r + std::uint64_t(l.extraBefore) + (l.row == r ? 0 : l.segments - 1);
}

std::uint64_t TrafficBlock::memoryBytes() const
{
    // Capacities are counted, not sizes, so room reserved but not yet used is included.
    return bytes_.capacity() + entries.capacity() * sizeof(TransferEntry) + longRows.capacity() * sizeof(LongRow)
        + (wideRefs.capacity() + sparseRefs.capacity()) * sizeof(SideRef) + wideChars.capacity() * sizeof(char16_t)
        + sparseShown.capacity() * sizeof(std::uint64_t);
}

} // namespace tarvel
