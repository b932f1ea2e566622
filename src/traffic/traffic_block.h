#pragma once
// A block of the traffic record: the bytes of consecutive transfers, one
// compact entry per transfer and a few side tables, every offset and count in
// them relative to the block. A block depends on nothing outside it, so it can
// be moved, and written out and read back whole in the same layout.
//
// A block takes transfers until it holds cMaxBytes bytes or cMaxEntries
// entries, until a transfer comes more than cMaxTimeSpan microseconds after
// its first, or until the counters were reset (a transfer's index is the
// block's first index and the bytes before it in the block). A transfer of
// cMaxBytes or more gets a block of its own. A transfer's bytes always lie in
// one block, in one piece.
#include "common/transfer_time.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvel {

// A buffer of plain elements that grows in place where the allocator can, and
// gives back what it does not use when shrunk. Growing may move the elements.
template <class T>
class RawBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    RawBuffer() = default;
    RawBuffer(const RawBuffer&) = delete;
    RawBuffer& operator=(const RawBuffer&) = delete;
    RawBuffer(RawBuffer&& o) noexcept
        : p(std::exchange(o.p, nullptr)), n(std::exchange(o.n, 0)), cap(std::exchange(o.cap, 0))
    {
    }
    RawBuffer& operator=(RawBuffer&& o) noexcept
    {
        if (this != &o) {
            std::free(p);
            p = std::exchange(o.p, nullptr);
            n = std::exchange(o.n, 0);
            cap = std::exchange(o.cap, 0);
        }
        return *this;
    }
    ~RawBuffer() { std::free(p); }

    T* data() { return p; }
    const T* data() const { return p; }
    std::uint64_t size() const { return n; }
    std::uint64_t capacity() const { return cap; }
    T& operator[](std::uint64_t i) { return p[i]; }
    const T& operator[](std::uint64_t i) const { return p[i]; }

    void reserve(std::uint64_t c)
    {
        if (c > cap)
            resize(c);
    }
    // Counts `k` more elements as used and returns the first of them; the
    // caller fills them. There must be room (reserve first).
    T* extend(std::uint64_t k)
    {
        T* at = p + n;
        n += k;
        return at;
    }
    void shrinkToFit()
    {
        if (cap > n)
            resize(n);
    }

private:
    void resize(std::uint64_t c)
    {
        if (c == 0) {
            std::free(p);
            p = nullptr;
            cap = 0;
            return;
        }
        void* q = std::realloc(p, c * sizeof(T));
        if (q == nullptr)
            throw std::bad_alloc();
        p = static_cast<T*>(q);
        cap = c;
    }

    T* p = nullptr;
    std::uint64_t n = 0;
    std::uint64_t cap = 0;
};

// One transfer in its block: 12 bytes.
struct TransferEntry {
    std::uint32_t time = 0;        // steady microseconds after the block's first transfer
    std::uint32_t offsetFlags = 0; // offset of its first byte in the block (low bits), flags (high bits)
    std::uint32_t colRow = 0;      // column lines (low bits) and row lines (high bits) of the block before it

    static constexpr unsigned cOffsetBits = 20;
    static constexpr std::uint32_t cOffsetMask = (1u << cOffsetBits) - 1;
    static constexpr unsigned cFlagBits = 32 - cOffsetBits;

    std::uint32_t offset() const { return offsetFlags & cOffsetMask; }
    std::uint16_t flags() const { return std::uint16_t(offsetFlags >> cOffsetBits); }
    std::uint32_t colBefore() const { return colRow & cOffsetMask; }
    std::uint32_t rowBefore() const { return colRow >> cOffsetBits; }
};
static_assert(sizeof(TransferEntry) == 12);

class TrafficBlock {
public:
    static constexpr std::uint64_t cMaxBytes = std::uint64_t(1) << TransferEntry::cOffsetBits;
    static constexpr std::uint32_t cMaxEntries = 1u << TransferEntry::cFlagBits;
    static constexpr std::uint64_t cMaxTimeSpan = std::numeric_limits<std::uint32_t>::max();
    // The system clock may run this far from where the steady clock puts it
    // (the two are read one after the other) before a step is seen in it.
    static constexpr std::int64_t cClockTolerance = 100;

    // Where the block stands in the record, and what it holds.
    struct Header {
        std::uint64_t firstTransfer = 0; // transfers before the block
        std::uint64_t colBase = 0;       // column lines before the block
        std::uint64_t rowBase = 0;       // row lines before the block
        std::uint64_t segBase = 0;       // row segments before the block
        std::int64_t indexBase = 0;      // iTotLines before its first transfer
        std::int64_t timeBase = 0;       // system time of its first transfer, microseconds
        std::int64_t steadyBase = 0;     // steady time of its first transfer, microseconds
        std::uint64_t byteCount = 0;
        std::uint64_t colCount = 0;      // column lines of its transfers
        std::uint64_t segCount = 0;      // row segments of its row lines
        std::uint32_t entryCount = 0;
        std::uint32_t rowCount = 0;      // row lines of its transfers
    };

    // A row line of more than one segment: its row (in the block), the extra
    // segments of the long row lines before it in the block, and its segments.
    struct LongRow {
        std::uint32_t row;
        std::uint32_t extraBefore;
        std::uint64_t segments;
    };
    // A side table's part for one entry: the entry and where its part starts.
    struct SideRef {
        std::uint32_t entry;
        std::uint64_t first;
    };

    // An empty block that continues after the block whose header is `before`
    // (a default header for the first block), its first transfer having index
    // `index` at time `time`; room is made for at least `bytesHint` bytes and
    // about `entriesHint` entries.
    TrafficBlock(const Header& before, std::int64_t index, TransferTime time, std::uint64_t bytesHint,
                 std::uint32_t entriesHint);

    const Header& header() const { return h; }

    // Whether a transfer of `length` characters with index `index` and time
    // `time` (its steady time not before the block's last) can join this
    // block: its times of day then follow from the block's first.
    bool canTake(std::uint64_t length, std::int64_t index, TransferTime time) const;

    // Adding a transfer: bytesFor() gives the room for its `length` bytes,
    // which the caller fills; addEntry() then counts them in, with its
    // entry. `shown` of the bytes give column lines; `segments` is the count
    // of its row line's segments, 0 when it has none.
    std::uint8_t* bytesFor(std::uint64_t length);
    void addEntry(std::uint64_t length, std::int64_t steadyTime, std::uint16_t flags, std::uint64_t shown,
                  std::uint64_t segments);
    // The full text of the entry just added, when it holds characters above 255.
    void addWideText(std::u16string_view text);
    // The sparse index of the entry just added (see TrafficRecord::cSparseStep).
    void addSparse(const std::vector<std::uint64_t>& shown);
    // Gives back the room no further transfer will use.
    void seal();

    const TransferEntry& entry(std::uint32_t i) const { return entries[i]; }
    std::uint64_t offset(std::uint32_t i) const { return entries[i].offset(); }
    std::uint64_t length(std::uint32_t i) const
    {
        return (i + 1 < h.entryCount ? entries[i + 1].offset() : h.byteCount) - entries[i].offset();
    }
    const std::uint8_t* bytes() const { return bytes_.data(); }
    // The full text of entry `i` if it was added with one, else null.
    const char16_t* wideText(std::uint32_t i) const;
    // The sparse index of entry `i`, or null.
    const std::uint64_t* sparse(std::uint32_t i) const;

    // The entry holding byte `o` of the block (o < byteCount).
    std::uint32_t entryOfByte(std::uint64_t o) const;
    // The entry holding column line `n` of the block (n < colCount).
    std::uint32_t entryOfColumn(std::uint64_t n) const;
    // The entry whose row line is row `r` of the block (r < rowCount).
    std::uint32_t entryOfRow(std::uint32_t r) const;
    // The row of the block holding row segment `s` of the block (s < segCount).
    std::uint32_t rowOfSegment(std::uint64_t s) const;
    // The first segment of row `r` of the block.
    std::uint64_t firstSegmentOfRow(std::uint32_t r) const;

    // Bytes of memory the block holds beside its own object.
    std::uint64_t memoryBytes() const;

private:
    const SideRef* findRef(const std::vector<SideRef>& refs, std::uint32_t i) const;

    Header h;
    RawBuffer<std::uint8_t> bytes_;
    RawBuffer<TransferEntry> entries;
    std::vector<LongRow> longRows;
    std::vector<SideRef> wideRefs;
    std::vector<char16_t> wideChars;
    std::vector<SideRef> sparseRefs;
    std::vector<std::uint64_t> sparseShown;
};

} // namespace tarvel
