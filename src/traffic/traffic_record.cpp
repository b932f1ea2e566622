#include "traffic_record.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvel {

namespace {

// The last block whose `base` is at most `v`, or 0 when none is; the bases
// rise with the block. A block that adds nothing to a count shares its base
// with the next one, so where `v` is below the total the block found holds it.
template <typename Base>
std::uint64_t lastBlockAtMost(const std::vector<TrafficBlock>& blocks, std::uint64_t v, Base base)
{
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
    timeUs = std::max(timeUs, lastSteady);
    append(s, bIn, st, TransferTime{timeUs, timeUs});
}

void TrafficRecord::append(ByteTextView s, bool bIn, MonitorState& st, TransferTime taken)
{
    const std::uint64_t length = s.size();
    taken.steadyUs = std::max(taken.steadyUs, lastSteady);
    lastSteady = taken.steadyUs;
    if (blocks.empty() || !blocks.back().canTake(length, st.iTotLines, taken)) {
        TrafficBlock::Header before;
        std::uint32_t entries = 0;
        if (!blocks.empty()) {
            blocks.back().seal();
            residentBytes += blocks.back().memoryBytes();
            before = blocks.back().header();
            entries = before.entryCount;
        }
        blocks.emplace_back(before, st.iTotLines, taken, length, entries);
        if (memoryBound > 0)
            spillOld();
    }
    TrafficBlock& b = blocks.back();

    const std::int64_t colBefore = bIn ? st.iColInLines : st.iColOutLines;
    const std::int64_t rowBefore = bIn ? st.iRowInLines : st.iRowOutLines;
    std::uint16_t flags = std::uint16_t((bIn ? In : 0) | (st.bReadCR ? ReadCR : 0) | (st.bSuppressCRLF ? SuppressCRLF : 0)
                                        | ((colBefore & 1) ? ColOdd : 0) | ((rowBefore & 1) ? RowOdd : 0));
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
        all = char16_t(all | c);
        crlf += std::uint64_t(dst[i] == 13) + std::uint64_t(dst[i] == 10);
    }
    const bool isWide = all > 255;
    if (isWide)
        flags |= Wide;
    const bool hides = bIn && st.bSuppressCRLF && crlf > 0;
    if (hides)
        flags |= Hides;
    const std::uint64_t shown = hides ? length - crlf : length;
    const std::uint64_t rowLen = length - (dropsCR ? 1 : 0);

    // An incoming row line is left out only when its rendered text is empty:
    // every character it renders is a hidden CR or LF (blanks and codes show).
    // Incoming text holds bytes only, so the count of CR and LF is the row's.
    bool rowLine = true;
    if (bIn)
        rowLine = rowLen > (st.bSuppressCRLF ? crlf - (dropsCR ? 1 : 0) : 0);
    if (rowLine)
        flags |= HasRowLine;
    const std::uint64_t segments = rowLine ? rowSegmentsOf(rowLen) : 0;

    b.addEntry(length, taken.steadyUs, flags, shown, segments);
    if (isWide)
        b.addWideText(s);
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

    st.iTotLines += std::int64_t(length);
    (bIn ? st.iColInLines : st.iColOutLines) += std::int64_t(length);
    (bIn ? st.iRowInLines : st.iRowOutLines) += 1;
}

// Writes blocks to the spill file, in the order they are handed over. The
// blocks are sealed: the writer only reads them, as the record's thread may
// too. A write that fails ends the writing: what waits is dropped.
class TrafficRecord::SpillWriter {
public:
    explicit SpillWriter(int file) : fd(file), worker([this] { run(); }) {}
    ~SpillWriter()
    {
        {
            const std::lock_guard<std::mutex> g(lock);
            stopping = true;
            jobs.clear();
        }
        wake.notify_all();
        worker.join();
    }
    void push(std::vector<TrafficBlock::TablePart> tables, std::uint64_t offset)
    {
        {
            const std::lock_guard<std::mutex> g(lock);
            jobs.push_back({std::move(tables), offset});
        }
        wake.notify_all();
    }
    // Blocks written so far, and the error that ended the writing.
    std::uint64_t written(std::string& error)
    {
        const std::lock_guard<std::mutex> g(lock);
        error = failure;
        return done;
    }
    // Waits until more than `count` blocks are written, or nothing is left to write.
    void waitPast(std::uint64_t count)
    {
        std::unique_lock<std::mutex> g(lock);
        idle.wait(g, [&] { return done > count || (jobs.empty() && !busy); });
    }

private:
    struct Job {
        std::vector<TrafficBlock::TablePart> tables;
        std::uint64_t offset;
    };
    void run()
    {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [&] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            const Job j = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            g.unlock();
            const bool ok = TrafficBlock::writeTables(fd, j.tables, j.offset);
            const int error = errno;
            g.lock();
            busy = false;
            if (ok) {
                ++done;
            } else {
                failure = std::error_code(error, std::generic_category()).message();
                jobs.clear();
                stopping = true;
            }
            idle.notify_all();
            if (!ok)
                return;
        }
    }

    int fd;
    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<Job> jobs;
    std::uint64_t done = 0;
    bool busy = false;
    bool stopping = false;
    std::string failure;
    std::thread worker; // last: it starts once the rest is there
};

TrafficRecord::TrafficRecord() = default;

TrafficRecord::~TrafficRecord()
{
    closeSpillFile();
}

void TrafficRecord::closeSpillFile()
{
    // The writer goes first: it may be reading a block.
    writer.reset();
    loaded.clear();
    if (spillFd >= 0) {
        ::close(spillFd);
        ::unlink(spillPath.c_str());
    }
    spillFd = -1;
    spillEnd = 0;
    firstResident = queuedEnd = 0;
    residentBytes = queuedBytes = 0;
    spillOffsets.clear();
    spillFailure.clear();
    dropTransfers = dropBytes = 0;
}

void TrafficRecord::setSpilling(std::string path, std::uint64_t bound)
{
    if (spillFd >= 0 && path != spillPath)
        return; // the blocks spilled so far stay where they are
    spillPath = std::move(path);
    memoryBound = bound;
}

bool TrafficRecord::openSpillFile()
{
    // Locked while the record lives: a file that can be locked was left
    // behind, and is removed (see spill_folder.h).
    spillFd = ::open(spillPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (spillFd < 0 || ::flock(spillFd, LOCK_EX | LOCK_NB) != 0) {
        spillFailure = std::error_code(errno, std::generic_category()).message();
        if (spillFd >= 0)
            ::close(spillFd);
        spillFd = -1;
        return false;
    }
    writer = std::make_unique<SpillWriter>(spillFd);
    return true;
}

void TrafficRecord::takeWritten()
{
    if (!writer)
        return;
    std::string error;
    const std::uint64_t done = writer->written(error);
    // The writer counts from the first block it was given, which is the
    // first block of the record: nothing is dropped while it writes.
    for (; firstResident < done; ++firstResident) {
        TrafficBlock& b = blocks[firstResident];
        const std::uint64_t held = b.memoryBytes();
        b.markSpilled(spillOffsets[firstResident]);
        residentBytes -= held;
        queuedBytes -= held;
    }
    if (!error.empty() && spillFailure.empty()) {
        // What was handed over and not written stays in memory.
        spillFailure = error;
        writer.reset();
        queuedEnd = firstResident;
        queuedBytes = 0;
    }
}

void TrafficRecord::finishSpilling()
{
    if (writer)
        writer->waitPast(std::numeric_limits<std::uint64_t>::max());
    takeWritten();
}

void TrafficRecord::spillOld()
{
    takeWritten();
    // The blocks kept in memory leave room under the bound for those that
    // wait for the disk and those read back.
    const std::uint64_t slack = std::min(cSpillSlack, memoryBound / 4);
    const std::uint64_t reserve = slack + cLoadedBlocks * TrafficBlock::cMaxBytes;
    const std::uint64_t keep = memoryBound > reserve ? memoryBound - reserve : 0;
    // The block being filled stays; so do the ones that fit beside it.
    const std::uint64_t filling = blocks.back().memoryBytes();
    while (spillFailure.empty() && queuedEnd + 1 < blocks.size() && residentBytes - queuedBytes + filling > keep) {
        if (spillFd < 0 && !openSpillFile())
            break;
        const TrafficBlock& b = blocks[queuedEnd];
        spillOffsets.push_back(spillEnd);
        writer->push(b.tables(), spillEnd);
        spillEnd += b.spillSize();
        queuedBytes += b.memoryBytes();
        ++queuedEnd;
    }
    // A disk slower than the traffic: wait for it rather than outgrow memory.
    while (writer && queuedBytes > 0 && residentBytes + filling > keep + slack) {
        writer->waitPast(firstResident);
        takeWritten();
    }
    if (!spillFailure.empty())
        dropOld(filling, keep);
}

void TrafficRecord::dropOld(std::uint64_t filling, std::uint64_t keep)
{
    if (firstResident == 0 && residentBytes + filling <= keep)
        return;
    // Whatever is in the file goes first (it is older), then the oldest in
    // memory down to three quarters of what is kept, so that the views lose
    // their start now and then rather than at every block; the block being
    // filled stays.
    const std::uint64_t down = keep / 4 * 3;
    std::uint64_t n = 0;
    std::uint64_t freed = 0;
    while (n + 1 < blocks.size() && (n < firstResident || residentBytes - freed + filling > down)) {
        if (!blocks[n].spilled())
            freed += blocks[n].memoryBytes();
        ++n;
    }
    if (n == 0)
        return;
    if (beforeDrop)
        beforeDrop();
    const TrafficBlock::Header& next = blocks[n].header();
    TrafficBlock::Header gone;
    gone.firstTransfer = next.firstTransfer;
    gone.colBase = next.colBase;
    gone.rowBase = next.rowBase;
    gone.segBase = next.segBase;
    for (std::uint64_t i = 0; i < n; ++i)
        dropBytes += blocks[i].header().byteCount;
    dropTransfers += gone.firstTransfer;
    blocks.erase(blocks.begin(), blocks.begin() + std::ptrdiff_t(n));
    for (TrafficBlock& b : blocks)
        b.rebase(gone);
    transfers -= gone.firstTransfer;
    colLines -= gone.colBase;
    rows -= gone.rowBase;
    segCount -= gone.segBase;
    residentBytes -= freed;
    // Nothing is left in the file: it goes, and gives back its room.
    loaded.clear();
    firstResident = queuedEnd = 0;
    spillOffsets.clear();
    if (spillFd >= 0) {
        ::close(spillFd);
        ::unlink(spillPath.c_str());
        spillFd = -1;
        spillEnd = 0;
    }
}

const TrafficBlock& TrafficRecord::block(std::uint64_t b) const
{
    const TrafficBlock& kept = blocks[b];
    if (!kept.spilled())
        return kept;
    for (std::size_t i = loaded.size(); i-- > 0;) {
        if (loaded[i].block == b) {
            if (i + 1 != loaded.size())
                std::rotate(loaded.begin() + std::ptrdiff_t(i), loaded.begin() + std::ptrdiff_t(i) + 1, loaded.end());
            return *loaded.back().copy;
        }
    }
    std::unique_ptr<TrafficBlock> copy = kept.load(spillFd);
    if (!copy) {
        // The file this record wrote and holds open can't be read back: the
        // traffic in it is lost, and nothing can stand in for it.
        std::fprintf(stderr, "tarvel: the traffic spilled to %s can't be read back: %s\n", spillPath.c_str(),
                     std::error_code(errno, std::generic_category()).message().c_str());
        std::abort();
    }
    if (loaded.size() >= cLoadedBlocks)
        loaded.erase(loaded.begin());
    loaded.push_back({b, std::move(copy)});
    return *loaded.back().copy;
}

void TrafficRecord::clear()
{
    closeSpillFile();
    blocks.clear();
    blocks.shrink_to_fit();
    transfers = colLines = rows = segCount = 0;
    lastSteady = std::numeric_limits<std::int64_t>::min();
}

TrafficRecord::Transfer TrafficRecord::decode(const TrafficBlock& b, std::uint32_t i) const
{
    const TransferEntry& e = b.entry(i);
    const TrafficBlock::Header& h = b.header();
    Transfer t;
    t.data = b.bytes() + e.offset();
    t.length = b.length(i);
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
    const TrafficBlock& b = block(blockOfTransfer(t));
    return decode(b, std::uint32_t(t - b.header().firstTransfer));
}

std::int64_t TrafficRecord::sinceBefore(std::uint64_t t) const
{
    if (t == 0)
        return 0;
    const std::uint64_t bi = blockOfTransfer(t);
    const TrafficBlock& b = block(bi);
    const auto i = std::uint32_t(t - b.header().firstTransfer);
    const std::int64_t at = b.header().steadyBase + std::int64_t(b.entry(i).time);
    if (i > 0)
        return at - (b.header().steadyBase + std::int64_t(b.entry(i - 1).time));
    // A second block read back leaves the first where it is.
    const TrafficBlock& before = block(bi - 1);
    const TrafficBlock::Header& hb = before.header();
    return at - (hb.steadyBase + std::int64_t(before.entry(hb.entryCount - 1).time));
}

std::uint64_t TrafficRecord::rowLinesBefore(std::uint64_t t) const
{
    if (t >= transfers)
        return rows;
    const TrafficBlock& b = block(blockOfTransfer(t));
    return b.header().rowBase + b.entry(std::uint32_t(t - b.header().firstTransfer)).rowBefore();
}

TrafficRecord::RowLine TrafficRecord::rowLine(std::uint64_t m) const
{
    const TrafficBlock& b = block(lastBlockAtMost(blocks, m, [](const TrafficBlock::Header& h) { return h.rowBase; }));
    const TrafficBlock::Header& h = b.header();
    const auto r = std::uint32_t(m - h.rowBase);
    return {h.firstTransfer + b.entryOfRow(r), h.segBase + b.firstSegmentOfRow(r)};
}

std::uint64_t TrafficRecord::rowLineOfSegment(std::uint64_t seg) const
{
    const TrafficBlock& b = block(lastBlockAtMost(blocks, seg, [](const TrafficBlock::Header& h) { return h.segBase; }));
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
        const std::uint64_t j = std::uint64_t(std::upper_bound(sp, sp + steps, k) - sp) - 1;
        at = j * cSparseStep;
        seen = sp[j];
    }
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
    const TrafficBlock& b = block(lastBlockAtMost(blocks, n, [](const TrafficBlock::Header& h) { return h.colBase; }));
    const TrafficBlock::Header& h = b.header();
    const std::uint64_t inBlock = n - h.colBase;
    const std::uint32_t i = b.entryOfColumn(inBlock);
    const TransferEntry& e = b.entry(i);
    const std::uint64_t k = inBlock - e.colBefore();
    return {h.firstTransfer + i, (e.flags() & Hides) ? findShown(b, i, k) : k};
}

std::uint64_t TrafficRecord::memoryBytes() const
{
    std::uint64_t m = blocks.capacity() * sizeof(TrafficBlock) + residentBytes;
    if (!blocks.empty())
        m += blocks.back().memoryBytes();
    for (const Loaded& l : loaded)
        m += l.copy->memoryBytes();
    return m;
}

} // namespace tarvel
