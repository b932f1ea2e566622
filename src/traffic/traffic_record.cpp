#include "traffic_record.h"

#include "line_render.h"

#include <algorithm>

namespace tarvel {

namespace {

// The last index i of `items` (which must not be empty) whose key(items[i]) is
// at most `v`, or 0 when none is; the keys rise with the index.
template <typename Items, typename Key>
std::uint64_t lastAtMost(const Items& items, std::uint64_t v, Key key)
{
    std::uint64_t lo = 0, hi = items.size();
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (key(items[mid]) <= v)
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

void TrafficRecord::append(ByteTextView s, bool bIn, MonitorState& st)
{
    Transfer t;
    t.start = bytes.size();
    t.length = s.size();
    t.index = st.iTotLines;
    t.colLinesBefore = colLines;
    const std::int64_t colBefore = bIn ? st.iColInLines : st.iColOutLines;
    const std::int64_t rowBefore = bIn ? st.iRowInLines : st.iRowOutLines;
    t.flags = (bIn ? In : 0) | (st.bReadCR ? ReadCR : 0) | (st.bSuppressCRLF ? SuppressCRLF : 0)
        | ((colBefore & 1) ? ColOdd : 0) | ((rowBefore & 1) ? RowOdd : 0);

    if (bIn && st.bReadCR && !s.empty() && s.back() == 13)
        t.flags |= DropsCR;

    // Copy the low bytes, noting characters above 255 and counting the bytes
    // 13 and 10 (the column view judges bytes, the row view characters).
    std::uint64_t crlf = 0;
    char16_t all = 0;
    const char16_t* p = s.data();
    for (std::uint64_t left = s.size(); left > 0;) {
        std::uint64_t got = 0;
        std::uint8_t* dst = bytes.appendRun(left, got);
        for (std::uint64_t i = 0; i < got; ++i) {
            const char16_t c = p[i];
            dst[i] = std::uint8_t(c);
            all |= c;
            crlf += std::uint64_t(dst[i] == 13) + std::uint64_t(dst[i] == 10);
        }
        p += got;
        left -= got;
    }
    const bool isWide = all > 255;
    if (isWide) {
        t.flags |= Wide;
        wide.emplace_back(transfers.size(), std::u16string(s));
    }
    const bool hides = bIn && st.bSuppressCRLF && crlf > 0;
    if (hides)
        t.flags |= Hides;
    const std::uint64_t shown = hides ? t.length - crlf : t.length;

    // Incoming text gives a row line unless its rendered line is blank: every
    // character rendered is a blank or hidden (a bracketed code is never blank).
    bool rowLine = !bIn;
    if (bIn) {
        const ByteTextView r = s.substr(0, rowLength(t));
        rowLine = std::any_of(r.begin(), r.end(),
                              [&](char16_t c) { return c != u' ' && !isSuppressed(c, true, st.bSuppressCRLF); });
    }
    if (rowLine) {
        t.flags |= HasRowLine;
        rows.push_back({transfers.size(), segCount});
        segCount += rowSegments(t);
    }

    if (hides && t.length > cSparseStep) {
        Sparse sp{transfers.size(), {}};
        sp.shown.reserve(t.length / cSparseStep + 1);
        std::uint64_t seen = 0;
        for (std::uint64_t i = 0; i < t.length; ++i) {
            if (i % cSparseStep == 0)
                sp.shown.push_back(seen);
            seen += t.hides(std::uint8_t(s[i])) ? 0u : 1u;
        }
        sparse.push_back(std::move(sp));
    }

    transfers.push_back(t);
    colLines += shown;

    st.iTotLines += std::int64_t(t.length);
    (bIn ? st.iColInLines : st.iColOutLines) += std::int64_t(t.length);
    (bIn ? st.iRowInLines : st.iRowOutLines) += 1;
}

void TrafficRecord::clear()
{
    bytes.clear();
    transfers.clear();
    rows.clear();
    sparse.clear();
    sparse.shrink_to_fit();
    wide.clear();
    wide.shrink_to_fit();
    colLines = 0;
    segCount = 0;
}

std::uint64_t TrafficRecord::rowLineOfSegment(std::uint64_t seg) const
{
    // The last row line whose first segment is at or before `seg`.
    return lastAtMost(rows, seg, [](const RowLine& r) { return r.segmentsBefore; });
}

ByteTextView TrafficRecord::wideText(std::uint64_t t) const
{
    auto it = std::lower_bound(wide.begin(), wide.end(), t,
                               [](const auto& w, std::uint64_t v) { return w.first < v; });
    if (it == wide.end() || it->first != t)
        return {};
    return it->second;
}

std::uint64_t TrafficRecord::findShown(std::uint64_t t, std::uint64_t k) const
{
    const Transfer& tr = transfers[t];
    std::uint64_t i = 0, seen = 0;
    auto sp = std::lower_bound(sparse.begin(), sparse.end(), t,
                               [](const Sparse& s, std::uint64_t v) { return s.transfer < v; });
    if (sp != sparse.end() && sp->transfer == t) {
        auto j = std::upper_bound(sp->shown.begin(), sp->shown.end(), k) - 1;
        i = std::uint64_t(j - sp->shown.begin()) * cSparseStep;
        seen = *j;
    }
    for (;; ++i) {
        if (!tr.hides(bytes[tr.start + i])) {
            if (seen == k)
                return i;
            ++seen;
        }
    }
}

TrafficRecord::ColumnPos TrafficRecord::locateColumnLine(std::uint64_t n) const
{
    // The last transfer whose column lines start at or before `n`; transfers
    // that gave no column line share their start with the next one.
    const std::uint64_t lo = lastAtMost(transfers, n, [](const Transfer& t) { return t.colLinesBefore; });
    const Transfer& t = transfers[lo];
    const std::uint64_t k = n - t.colLinesBefore;
    return {lo, t.has(Hides) ? findShown(lo, k) : k};
}

bool TrafficRecord::nextColumnLine(ColumnPos& p) const
{
    std::uint64_t t = p.transfer, i = p.offset + 1;
    for (; t < transfers.size(); ++t, i = 0) {
        const Transfer& tr = transfers[t];
        for (; i < tr.length; ++i) {
            if (!tr.hides(bytes[tr.start + i])) {
                p = {t, i};
                return true;
            }
        }
    }
    return false;
}

std::uint64_t TrafficRecord::memoryBytes() const
{
    std::uint64_t m = bytes.memoryBytes() + transfers.memoryBytes() + rows.memoryBytes();
    m += sparse.capacity() * sizeof(Sparse);
    for (const Sparse& s : sparse)
        m += s.shown.capacity() * sizeof(std::uint64_t);
    m += wide.capacity() * sizeof(wide[0]);
    for (const auto& w : wide)
        m += w.second.capacity() * sizeof(char16_t);
    return m;
}

} // namespace tarvel
