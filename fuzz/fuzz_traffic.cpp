// The traffic record fed arbitrary transfers: every transfer reads back as it
// was given (bytes, index, time), every column and row line found by random
// access is the line that walking the lines in order gives, the line counts
// agree with the walk, with timestamps shown too, both logs can be written,
// and a byte search finds every match that a plain search of all the bytes
// finds, across transfers and blocks.
#include "traffic/line_render.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_log.h"
#include "traffic/traffic_record.h"
#include "traffic/traffic_search.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

using namespace tarvel;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkSource(const LineSource& src)
{
    std::vector<std::string> walked;
    src.forEachLine(0, src.lineCount(), [&](LineColour, std::string_view t) { walked.emplace_back(t); });
    check(walked.size() == src.lineCount());
    for (const std::string& text : walked)
        for (char c : text)
            check((c >= 32 && c <= 126) || c == '\t');
    // Random access, at up to some hundred lines spread over the content.
    const std::uint64_t step = walked.size() / 200 + 1;
    for (std::uint64_t line = 0; line < walked.size(); line += step) {
        std::string text;
        std::uint64_t seg = src.firstSegmentOf(line);
        for (; seg < src.segmentCount() && src.lineOfSegment(seg) == line; ++seg)
            src.appendSegment(seg, text);
        check(text == walked[line]);
        check(line + 1 < walked.size() ? seg == src.firstSegmentOf(line + 1) : seg == src.segmentCount());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each transfer: a control byte (direction, options, length scale, time
    // and counter steps), a length byte, then that many bytes; characters
    // above 255 come from pairs of bytes in outgoing text when asked for.
    MonitorState st;
    TrafficRecord rec;
    struct Given {
        ByteText s;
        std::int64_t index;
        std::int64_t time;
    };
    std::vector<Given> given;
    std::int64_t clock = 1'700'000'000'000'000;
    std::int64_t lastTime = 0;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t ctl = data[i];
        std::size_t len = data[i + 1];
        if (ctl & 0x10)
            len *= 17; // long transfers, past the sparse index's step
        i += 2;
        // Time runs on, jumps past what a block's entries can count, or
        // steps back (which the record must not follow); the counters are
        // reset now and then, as a port selection does.
        clock += (ctl & 0x20) ? (std::int64_t(1) << 32) + std::int64_t(len) : std::int64_t(len);
        if (ctl & 0x40)
            clock -= 5000;
        if ((ctl & 0xE0) == 0xE0)
            st.resetCounters();
        const bool in = ctl & 1;
        st.bReadCR = ctl & 2;
        st.bSuppressCRLF = ctl & 4;
        const bool wide = !in && (ctl & 8);
        ByteText s;
        for (std::size_t k = 0; k < len; ++k) {
            const std::uint8_t b = data[(i + k) % size];
            s += wide && (b & 1) ? char16_t(0x100 | b) : char16_t(b);
        }
        i += std::min(len, size - i);
        const std::int64_t tot = st.iTotLines;
        const std::int64_t rowCounts = st.iRowInLines + st.iRowOutLines;
        rec.append(s, in, st, clock);
        check(st.iTotLines == tot + std::int64_t(s.size()));
        check(st.iRowInLines + st.iRowOutLines == rowCounts + 1);
        lastTime = given.empty() ? clock : std::max(lastTime, clock);
        given.push_back({std::move(s), tot, lastTime});
    }
    check(rec.transferCount() == given.size());
    for (std::uint64_t t = 0; t < given.size(); ++t) {
        const TrafficRecord::Transfer tr = rec.transfer(t);
        const Given& g = given[t];
        check(tr.length == g.s.size() && tr.index == g.index && tr.time == g.time);
        const bool wide = std::any_of(g.s.begin(), g.s.end(), [](char16_t c) { return c > 255; });
        check(tr.has(TrafficRecord::Wide) == wide && (tr.wide != nullptr) == wide);
        for (std::uint64_t k = 0; k < tr.length; ++k)
            check(tr.data[k] == std::uint8_t(g.s[k]) && tr.at(k) == g.s[k]);
        // A row line unless an incoming one renders to nothing.
        const bool rendered = !buildLine(g.s, tr.in(), tr.has(TrafficRecord::ReadCR), tr.has(TrafficRecord::SuppressCRLF)).empty();
        check(tr.has(TrafficRecord::HasRowLine) == (!tr.in() || rendered));
    }
    ColumnLines cols(rec);
    RowLines rows(rec);
    checkSource(cols);
    checkSource(rows);
    for (const Timestamps t : {Timestamps::Absolute, Timestamps::Relative}) {
        cols.setTimestamps(t);
        rows.setTimestamps(t);
        checkSource(cols);
        checkSource(rows);
    }
    cols.setTimestamps(Timestamps::Off);
    rows.setTimestamps(Timestamps::Off);

    // A pattern of 1 to 4 of the input's last bytes, looked for in steps of
    // a few bytes, forward and back.
    std::string all;
    for (const Given& g : given)
        for (char16_t c : g.s)
            all.push_back(char(c & 0xFF));
    if (size >= 1) {
        const std::size_t n = std::min<std::size_t>(size, 1 + data[size - 1] % 4);
        const ByteSearch search(std::string(reinterpret_cast<const char*>(data + size - n), n));
        std::vector<std::uint64_t> expected;
        for (std::size_t at = all.find(search.pattern()); at != std::string::npos; at = all.find(search.pattern(), at + 1))
            expected.push_back(at);
        auto flat = [&](BytePos p) {
            std::uint64_t at = p.offset;
            for (std::uint64_t b = 0; b < p.block; ++b)
                at += rec.block(b).header().byteCount;
            return at;
        };
        std::vector<std::uint64_t> forward, backward;
        BytePos from;
        while (from < byteEnd(rec))
            if (const auto m = search.next(rec, from, byteEnd(rec), 7))
                forward.push_back(flat(*m));
        BytePos to = byteEnd(rec);
        while (BytePos{} < to)
            if (const auto m = search.previous(rec, BytePos{}, to, 7))
                backward.insert(backward.begin(), flat(*m));
        check(forward == expected);
        check(backward == expected);
    }
    for (const LineSource* src : {static_cast<const LineSource*>(&cols), static_cast<const LineSource*>(&rows)}) {
        QBuffer plain, rtf;
        plain.open(QIODevice::WriteOnly);
        rtf.open(QIODevice::WriteOnly);
        check(writePlainLog(*src, plain));
        check(writeRtfLog(*src, logColours(st), rtf));
        check(plain.data().count("\r\n") == qsizetype(src->lineCount()));
    }
    return 0;
}
