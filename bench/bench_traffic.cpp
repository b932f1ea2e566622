// Traffic display: ready-made reads handed to AddALine's work (the traffic
// pane's addALine, with a time taken per read as the window takes it) and
// the views rendering them. Left out: the port, its thread and the hand-over
// to the window thread (bench_serial measures those). Both views are attached
// and the visible one repaints at its frame rate, the event loop running
// between reads.
//
// Prints, for reads of 256, 32, 16 and 1 bytes, the rate and the memory per
// traffic byte; for 256-byte reads with each view visible in turn, the time
// to jump to a column line and repaint, to select everything and copy it
// (Ctrl+A, Ctrl+C) and to save the logs; and a QPlainTextEdit fed the same
// row lines, one appendPlainText per row line, against the traffic view fed
// the same reads.
#include "common/file_dialog_memory.h"
#include "common/monitor_state.h"
#include "common/transfer_time.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_search.h"
#include "traffic/traffic_view.h"

#include "bench_pane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace tarvel;
using namespace tarvel::bench;

namespace {

constexpr std::uint64_t cTraffic = 100ull << 20;
constexpr std::uint64_t cSmallReadTraffic = 16ull << 20; // for 1-byte reads
constexpr std::uint64_t cPlainEditTraffic = 8ull << 20;
constexpr double cMiB = 1024.0 * 1024.0;
// The machine may be busy: rates are the best of this many runs.
constexpr int cTrials = 3;

// Heap bytes in use, mapped blocks included.
std::uint64_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct FeedResult {
    double seconds = 0;
    std::uint64_t heap = 0;
    std::uint64_t recordBytes = 0;
    int frames = 0;
};

// `traffic` bytes of `reads` through AddALine's work, the event loop running
// every 64 reads as it would between the port's notifications.
FeedResult feed(TrafficPane& pane, const std::vector<ByteText>& reads, std::uint64_t traffic, const TrafficView* visible)
{
    FeedResult r;
    const std::uint64_t heapBefore = heapInUse();
    const int framesBefore = visible->framesPainted();
    const std::uint64_t size = reads.front().size();
    QElapsedTimer timer;
    timer.start();
    std::uint64_t fed = 0;
    for (std::size_t i = 0; fed < traffic; ++i, fed += size) {
        pane.addALine(reads[i % reads.size()], true, transferTimeNow());
        if (i % 64 == 63)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    r.heap = heapInUse() - heapBefore;
    r.recordBytes = pane.memoryBytes();
    r.frames = visible->framesPainted() - framesBefore;
    return r;
}

// feed() after a clear, `trials` times: the best time, the memory of the last.
FeedResult feedBest(Pane& p, const std::vector<ByteText>& reads, std::uint64_t traffic, const TrafficView* visible,
                    int trials)
{
    FeedResult best;
    for (int k = 0; k < trials; ++k) {
        p.pane->clearViews();
        malloc_trim(0);
        const FeedResult r = feed(*p.pane, reads, traffic, visible);
        const double seconds = k == 0 ? r.seconds : std::min(best.seconds, r.seconds);
        best = r;
        best.seconds = seconds;
    }
    return best;
}

struct JumpFigures {
    double mean = 0, worst = 0;
};

// `jumps` jumps to random column lines (the same ones for the same `seed`),
// each with its repaint.
JumpFigures jumpTimes(Pane& p, int jumps = 200, std::uint64_t seed = 11, bool print = true)
{
    std::mt19937_64 rng(seed);
    const std::uint64_t lines = p.col->lineCount();
    double worst = 0, total = 0;
    for (int i = 0; i < jumps; ++i) {
        const std::uint64_t line = rng() % lines;
        QElapsedTimer t;
        t.start();
        p.col->scrollToLine(line);
        p.col->viewport()->repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        total += ms;
    }
    if (print)
        std::printf("  jump to a random column line and repaint (%d jumps over %llu lines): mean %.3f ms, worst %.3f ms"
                    " (goal: under 10 ms)\n",
                    jumps, static_cast<unsigned long long>(lines), total / jumps, worst);
    return {total / jumps, worst};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void sendKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods)
{
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &release);
}

// Ctrl+A and Ctrl+C in the visible view, and the repaint after them; then,
// where asked, what a paste costs: the text made from the record.
void selectAllAndCopy(TrafficView* v, const char* which, bool paste)
{
    v->setFocus();
    QElapsedTimer t;
    t.start();
    sendKey(v, Qt::Key_A, Qt::ControlModifier);
    sendKey(v, Qt::Key_C, Qt::ControlModifier);
    v->viewport()->repaint();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("  Ctrl+A, Ctrl+C over the whole %s view (%llu lines) and the repaint after: %.3f ms\n", which,
                static_cast<unsigned long long>(v->lineCount()), ms);
    if (paste) {
        t.restart();
        const QString text = QGuiApplication::clipboard()->text();
        const double sec = double(t.nsecsElapsed()) / 1e9;
        std::printf("  a paste of it makes the text then: %.1f MiB in %.2f s (%.0f MiB/s)\n", double(text.size()) / cMiB,
                    sec, double(text.size()) / cMiB / sec);
    }
    // The copy would keep this record alive past the next clear.
    QGuiApplication::clipboard()->clear();
}

double saveTimes(Pane& p, const char* which)
{
    double plainRate = 0;
    QTemporaryDir dir;
    for (LogFormat f : {LogFormat::PlainText, LogFormat::Rtf}) {
        const QString path = dir.filePath(f == LogFormat::Rtf ? QStringLiteral("log.rtf") : QStringLiteral("log.txt"));
        QElapsedTimer t;
        t.start();
        const QString error = p.pane->saveVisibleTo(path, f);
        const double s = double(t.nsecsElapsed()) / 1e9;
        const double size = double(QFileInfo(path).size());
        if (!error.isEmpty())
            std::printf("  save failed: %s\n", qPrintable(error));
        std::printf("  save the %s view as %-10s: %8.1f MiB in %6.2f s = %6.0f MiB/s of file (goal: 200 MiB/s)\n", which,
                    f == LogFormat::Rtf ? "RTF" : "plain text", size / cMiB, s, size / cMiB / s);
        if (f == LogFormat::PlainText)
            plainRate = size / cMiB / s;
        QFile::remove(path);
    }
    return plainRate;
}

struct Rate {
    double trafficMiBps = 0;
    double rowLines = 0;
    double bytesPerTrafficByte = 0;
};

// The row lines of `traffic` bytes of `reads`, each appended to a visible
// QPlainTextEdit with one appendPlainText, the event loop running every 64
// reads as in feed(). The row lines come from a record of their own, whose
// work and memory are not counted.
Rate plainTextEdit(const std::vector<ByteText>& reads, std::uint64_t traffic, const QFont& font)
{
    MonitorState st;
    st.bSuppressCRLF = true;
    TrafficRecord rec;
    RowLines rows(rec);
    std::vector<QString> lines;
    std::vector<std::size_t> readEnds; // the lines of read r end before readEnds[r]
    for (std::uint64_t fed = 0, i = 0; fed < traffic; ++i, fed += reads.front().size()) {
        const std::uint64_t first = rec.rowLineCount();
        rec.append(reads[i % reads.size()], true, st, 0);
        rows.forEachLine(first, rec.rowLineCount() - first, [&](LineColour, std::string_view text) {
            lines.push_back(QString::fromLatin1(text.data(), qsizetype(text.size())));
        });
        readEnds.push_back(lines.size());
    }
    rec.clear();

    QPlainTextEdit edit;
    edit.setFont(font);
    edit.resize(465, 497);
    edit.setReadOnly(true);
    edit.show();
    QApplication::processEvents();
    malloc_trim(0);
    const std::uint64_t heapBefore = heapInUse();
    QElapsedTimer timer;
    timer.start();
    std::size_t line = 0;
    for (std::size_t r = 0; r < readEnds.size(); ++r) {
        for (; line < readEnds[r]; ++line)
            edit.appendPlainText(lines[line]);
        if (r % 64 == 63)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    const double s = double(timer.nsecsElapsed()) / 1e9;
    Rate out;
    out.trafficMiBps = double(traffic) / cMiB / s;
    out.rowLines = double(lines.size());
    out.bytesPerTrafficByte = double(heapInUse() - heapBefore) / double(traffic);
    return out;
}

// The 256-byte reads with the column view visible, with each form of
// timestamp shown and without, in rounds that take the forms in turn, the
// form that goes first changing from round to round, so that a busy machine
// weighs on all alike: the AddALine rate of a feed, and the mean jump over
// the same record in short rounds that make the same jumps in each form,
// each as the median of the rounds and of each round's ratio to none; and the
// plain-text save of the column view.
void timestampTimes(Pane& p)
{
    const std::vector<ByteText> reads = makeReads(256);
    p.show(true);
    const Timestamps modes[] = {Timestamps::Off, Timestamps::Absolute, Timestamps::Relative};
    const char* names[] = {"none", "time of day", "seconds since"};
    double rate[3] = {}, jump[3] = {}, jumpRatio[3] = {1, 0, 0}, worst[3] = {}, save[3] = {}, saveSeconds[3] = {};
    constexpr int cFeedRounds = 9;
    std::vector<double> rates[3], rateRatios[3];
    for (int round = 0; round < cFeedRounds; ++round) {
        double r[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int m = (round + k) % 3;
            p.pane->setTimestamps(modes[m]);
            p.pane->clearViews();
            malloc_trim(0);
            r[m] = double(cTraffic) / cMiB / feed(*p.pane, reads, cTraffic, p.col).seconds;
        }
        for (int m = 0; m < 3; ++m) {
            rates[m].push_back(r[m]);
            rateRatios[m].push_back(r[m] / r[0]);
        }
    }
    double rateRatio[3] = {};
    for (int m = 0; m < 3; ++m) {
        rate[m] = median(rates[m]);
        rateRatio[m] = median(rateRatios[m]);
    }
    constexpr int cJumpRounds = 21, cJumpsPerRound = 100;
    std::vector<double> means[3], ratios[3];
    for (int round = 0; round < cJumpRounds; ++round) {
        double mean[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int m = (round + k) % 3;
            p.pane->setTimestamps(modes[m]);
            const JumpFigures f = jumpTimes(p, cJumpsPerRound, std::uint64_t(round), false);
            mean[m] = f.mean;
            worst[m] = std::max(worst[m], f.worst);
        }
        for (int m = 0; m < 3; ++m) {
            means[m].push_back(mean[m]);
            ratios[m].push_back(mean[m] / mean[0]);
        }
    }
    for (int m = 0; m < 3; ++m) {
        jump[m] = median(means[m]);
        jumpRatio[m] = median(ratios[m]);
    }
    QTemporaryDir dir;
    for (int m = 0; m < 3; ++m) {
        p.pane->setTimestamps(modes[m]);
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        QElapsedTimer t;
        t.start();
        p.pane->saveVisibleTo(path, LogFormat::PlainText);
        saveSeconds[m] = double(t.nsecsElapsed()) / 1e9;
        save[m] = double(QFileInfo(path).size()) / cMiB / saveSeconds[m];
        QFile::remove(path);
    }
    p.pane->setTimestamps(Timestamps::Off);
    std::printf("\ntimestamps: %.0f MiB in reads of 256 bytes, column view visible; feeds: %d rounds of each form "
                "in turn; jumps: %d rounds of %d jumps in each form; medians of the rounds:\n",
                double(cTraffic) / cMiB, cFeedRounds, cJumpRounds, cJumpsPerRound);
    for (int m = 0; m < 3; ++m) {
        std::printf("  %-13s AddALine %4.0f MiB/s, jump and repaint %.3f ms (worst %.2f ms), plain-text save %.2f s "
                    "(%.0f MiB/s of file)",
                    names[m], rate[m], jump[m], worst[m], saveSeconds[m], save[m]);
        if (m > 0)
            std::printf("; against none (median of the rounds' ratios): rate %+.1f %%, jump %+.1f %%, save time "
                        "%+.1f %%",
                        100 * (rateRatio[m] - 1), 100 * (jumpRatio[m] - 1),
                        100 * (saveSeconds[m] / saveSeconds[0] - 1));
        std::printf("\n");
    }
    std::printf("  (goal: rate and jump at most 10 %% worse than none; the saved lines are longer by their times)\n");
}

// Searching 1 GiB of recorded traffic (the 256-byte reads, in a record of its
// own) for an 8-byte pattern planted 10 times, one of them split across two
// reads and two blocks: going from the start to the last match, and counting all, as the
// find bar does it (in steps of its size); against memmem finding the same 10
// in the same bytes copied into one buffer.
void searchTimes()
{
    constexpr std::uint64_t cSearched = 1ull << 30;
    const std::string pattern("\x7eQZ\x01\x02JX\x7e", 8);
    std::vector<ByteText> reads = makeReads(256);
    MonitorState st;
    st.bSuppressCRLF = true;
    auto rec = std::make_unique<TrafficRecord>();
    std::vector<std::uint64_t> planted;
    for (std::uint64_t i = 0; i < 10; ++i) {
        const std::uint64_t at = (i + 1) * (cSearched / 10);
        // The first across two reads at the end of a block; the others inside a read.
        planted.push_back(i == 0 ? at / TrafficBlock::cMaxBytes * TrafficBlock::cMaxBytes - 4 : at / 256 * 256 + 100);
    }
    std::string flat;
    flat.reserve(cSearched);
    std::size_t next = 0;
    std::int64_t time = 0;
    for (std::uint64_t fed = 0, i = 0; fed < cSearched; ++i, fed += 256) {
        ByteText r = reads[i % reads.size()];
        for (std::size_t k = 0; k < r.size(); ++k) {
            const std::uint64_t at = fed + k;
            if (next < planted.size() && at >= planted[next] && at < planted[next] + pattern.size())
                r[k] = char16_t(std::uint8_t(pattern[at - planted[next]]));
            if (next < planted.size() && at + 1 == planted[next] + pattern.size())
                ++next;
        }
        rec->append(r, true, st, time += 3);
        for (char16_t c : r)
            flat.push_back(char(c));
    }
    std::printf("\nsearch: %.0f MiB of traffic in %llu transfers and %llu blocks, an 8-byte pattern planted %zu times"
                " (the first split across two reads and two blocks):\n",
                double(cSearched) / cMiB, static_cast<unsigned long long>(rec->transferCount()),
                static_cast<unsigned long long>(rec->blockCount()), planted.size());

    double oursBest = 1e9, countBest = 1e9, memmemBest = 1e9;
    std::uint64_t found = 0, counted = 0, memmemFound = 0;
    for (int trial = 0; trial < cTrials; ++trial) {
        TrafficFinder f;
        f.searchBytes(*rec, pattern);
        QElapsedTimer t;
        t.start();
        found = 0;
        for (int k = 0; k < 10; ++k) {
            f.findNext(f.begin());
            while (!f.stepFind(4u << 20)) {
            }
            found += f.match() ? 1u : 0u;
        }
        oursBest = std::min(oursBest, double(t.nsecsElapsed()) / 1e9);
        t.restart();
        while (!f.stepCount(4u << 20)) {
        }
        countBest = std::min(countBest, double(t.nsecsElapsed()) / 1e9);
        counted = f.total();
        if (f.wrapped())
            std::printf("  (the tenth search went round the end: not all were found)\n");

        t.restart();
        memmemFound = 0;
        const char* p = flat.data();
        const char* end = flat.data() + flat.size();
        while (const void* m = ::memmem(p, std::size_t(end - p), pattern.data(), pattern.size())) {
            ++memmemFound;
            p = static_cast<const char*>(m) + 1;
        }
        memmemBest = std::min(memmemBest, double(t.nsecsElapsed()) / 1e9);
    }
    std::printf("  find bar, from the start to the last match: %llu found in %.3f s (goal: under 1 s); counting all: "
                "%llu in %.3f s (best of %d)\n",
                static_cast<unsigned long long>(found), oursBest, static_cast<unsigned long long>(counted), countBest,
                cTrials);
    std::printf("  memmem over the same bytes in one buffer, all %llu: %.3f s; our find is %.2fx memmem, our count "
                "%.2fx (goal: at most 2x)\n",
                static_cast<unsigned long long>(memmemFound), memmemBest, oursBest / memmemBest,
                countBest / memmemBest);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // TARVEL_BENCH_ONLY=search or =timestamps runs that part alone.
    const QByteArray only = qgetenv("TARVEL_BENCH_ONLY");
    if (only == "search") {
        searchTimes();
        return 0;
    }
    if (only == "timestamps") {
        Pane p;
        timestampTimes(p);
        return 0;
    }
    std::printf("traffic: received text lines and binary runs, Suppress CR/LF on, handed to AddALine's work one\n"
                "read at a time (the port, its thread and the hand-over are not in these figures: see bench_serial)\n");

    Pane p;
    struct MemoryFigure {
        std::size_t read;
        double heap, record;
    };
    std::vector<MemoryFigure> memory;
    double rate256 = 0;
    for (const std::size_t readSize : {std::size_t(256), std::size_t(32), std::size_t(16), std::size_t(1)}) {
        const std::vector<ByteText> reads = makeReads(readSize);
        const std::uint64_t traffic = readSize == 1 ? cSmallReadTraffic : cTraffic;
        const bool full = readSize == 256;
        for (const bool columnVisible : full ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
            p.show(columnVisible);
            TrafficView* visible = columnVisible ? p.col : p.row;
            const FeedResult r = feedBest(p, reads, traffic, visible, cTrials);
            const double mibps = double(traffic) / cMiB / r.seconds;
            std::printf("\n%.0f MiB in reads of %zu bytes, %s view visible:\n", double(traffic) / cMiB, readSize,
                        columnVisible ? "column" : "row");
            std::printf("  AddALine: %.0f MiB/s of traffic%s = %.1f million column lines/s, %.0f thousand row lines/s "
                        "(best of %d); %d frames painted in %.2f s\n",
                        mibps, full ? " (goal: 200 MiB/s)" : "", double(p.col->lineCount()) / r.seconds / 1e6,
                        double(p.row->lineCount()) / r.seconds / 1e3, cTrials, r.frames, r.seconds);
            const double heap = double(r.heap) / double(traffic), record = double(r.recordBytes) / double(traffic);
            std::printf("  memory of the record and both views: %.3f bytes per traffic byte by the heap, %.3f by the "
                        "record's own count\n",
                        heap, record);
            if (!columnVisible)
                memory.push_back({readSize, heap, record});
            if (full && !columnVisible)
                rate256 = mibps;
            if (!full)
                continue;
            if (columnVisible)
                jumpTimes(p);
            // Pasting the column view's text here would make some 20 bytes of text per traffic byte.
            selectAllAndCopy(visible, columnVisible ? "column" : "row", !columnVisible);
            saveTimes(p, columnVisible ? "column" : "row");
        }
    }
    timestampTimes(p);
    p.pane->clearViews();
    malloc_trim(0);

    std::printf("\nmemory per traffic byte by read size (row view visible; each transfer also keeps its time):\n");
    for (const MemoryFigure& m : memory) {
        const char* goal = m.read == 32 ? " (goal: at most 1.5)" : m.read == 1 ? " (goal: at most 24)" : "";
        std::printf("  reads of %3zu bytes: %7.3f by the heap, %7.3f by the record's own count%s\n", m.read, m.heap,
                    m.record, goal);
    }

    searchTimes();
    malloc_trim(0);

    // The same row lines into a QPlainTextEdit and into the traffic view.
    const std::vector<ByteText> reads = makeReads(256);
    const Rate e = plainTextEdit(reads, cPlainEditTraffic, p.row->font());
    p.show(false);
    const FeedResult ours = feedBest(p, reads, cPlainEditTraffic, p.row, cTrials);
    const double ourRate = double(cPlainEditTraffic) / cMiB / ours.seconds;
    const double ourMem = double(ours.heap) / double(cPlainEditTraffic);
    std::printf("\nthe first %.0f MiB of the 256-byte reads, row lines shown in a visible view, events processed every "
                "64 reads:\n",
                double(cPlainEditTraffic) / cMiB);
    std::printf("  QPlainTextEdit, one appendPlainText per row line (%.0f thousand row lines, made beforehand, not "
                "timed): %.2f MiB/s of traffic, %.1f bytes per traffic byte\n",
                e.rowLines / 1e3, e.trafficMiBps, e.bytesPerTrafficByte);
    std::printf("  traffic view, the same reads through AddALine's work (both views kept): %.0f MiB/s of traffic, "
                "%.3f bytes per traffic byte\n",
                ourRate, ourMem);
    std::printf("  traffic view against QPlainTextEdit: %.0f times the rate, 1/%.1f of the memory per traffic byte "
                "(at %.0f MiB, the traffic view ran at %.0f MiB/s)\n",
                ourRate / e.trafficMiBps, e.bytesPerTrafficByte / ourMem, double(cTraffic) / cMiB, rate256);
    return 0;
}
