// A session longer than memory: ready-made reads handed to AddALine's work
// (the traffic pane's addALine, a time taken per read) with both views
// attached, the visible one repainting at its frame rate and the event loop
// running every 64 reads, and the record spilling its older part to a
// folder of its own under the default memory bound (256 MiB).
//
// Prints, for 8 GiB in 256-byte reads and 1 GiB in 16-byte reads: the rate,
// the process's resident memory (sampled while feeding, and its peak), what
// was spilled, and the time to jump to a random line and repaint, in each
// view, anywhere and in the spilled part only.
//
// TARVEL_BENCH_GIB scales both amounts (default 8, for 8 GiB and 1 GiB).
#include "common/file_dialog_memory.h"
#include "common/monitor_state.h"
#include "common/program_options.h"
#include "common/transfer_time.h"
#include "traffic/spill_folder.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"

#include "bench_pane.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tarvel;
using namespace tarvel::bench;

namespace {

constexpr double cMiB = 1024.0 * 1024.0;

// A figure of /proc/self/status ("VmRSS", "VmHWM") in bytes.
std::uint64_t statusBytes(const char* key)
{
    std::uint64_t kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, n) == 0 && line[n] == ':')
                kib = std::strtoull(line + n + 1, nullptr, 10);
        std::fclose(f);
    }
    return kib * 1024;
}

// Jumps to random lines of `v` below `limit` and repaints; prints mean and worst.
void jumps(TrafficView* v, std::uint64_t limit, const char* what)
{
    std::mt19937_64 rng(11);
    double worst = 0, total = 0;
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t line = rng() % limit;
        QElapsedTimer t;
        t.start();
        v->scrollToLine(line);
        v->viewport()->repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("    jump and repaint, %-34s %d jumps over %llu lines: mean %.3f ms, worst %.3f ms (goal: under 10 ms)\n",
                what, n, static_cast<unsigned long long>(limit), total / n, worst);
}

void session(Pane& p, std::size_t readSize, std::uint64_t traffic)
{
    p.pane->clearViews();
    p.show(false);
    const std::vector<ByteText> reads = makeReads(readSize);
    std::uint64_t rssMax = 0;
    QElapsedTimer timer;
    timer.start();
    std::uint64_t fed = 0;
    for (std::size_t i = 0; fed < traffic; ++i, fed += readSize) {
        p.pane->addALine(reads[i % reads.size()], true, transferTimeNow());
        if (i % 64 == 63)
            QApplication::processEvents();
        if (i % (1u << 18) == 0)
            rssMax = std::max(rssMax, statusBytes("VmRSS"));
    }
    QApplication::processEvents();
    const double s = double(timer.nsecsElapsed()) / 1e9;
    rssMax = std::max(rssMax, statusBytes("VmRSS"));
    const TrafficRecord& rec = p.pane->record();
    std::printf("  %.1f GiB in %zu-byte reads: %.1f s, %.0f MiB/s through AddALine (goal at 256-byte reads: 200 MiB/s)\n",
                double(traffic) / cMiB / 1024, readSize, s, double(traffic) / cMiB / s);
    std::printf("    resident memory: at most %.0f MiB while feeding, %.0f MiB now (goal: under 512 MiB); record %.0f MiB in memory\n",
                double(rssMax) / cMiB, double(statusBytes("VmRSS")) / cMiB, double(rec.memoryBytes()) / cMiB);
    std::printf("    spilled: %llu of %llu blocks, %.0f MiB of file%s%s\n",
                static_cast<unsigned long long>(rec.spilledBlocks()), static_cast<unsigned long long>(rec.blockCount()),
                double(rec.spillFileBytes()) / cMiB, rec.spillError().empty() ? "" : "; spilling stopped: ",
                rec.spillError().c_str());
    // Lines in the spilled part: those before the first block in memory.
    const TrafficBlock::Header& firstKept = rec.block(rec.spilledBlocks()).header();
    jumps(p.row, p.row->lineCount(), "row view, anywhere:");
    jumps(p.row, std::max<std::uint64_t>(1, firstKept.rowBase), "row view, in the spilled part:");
    p.show(true);
    jumps(p.col, p.col->lineCount(), "column view, anywhere:");
    jumps(p.col, std::max<std::uint64_t>(1, firstKept.colBase), "column view, in the spilled part:");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QByteArray env = qgetenv("TARVEL_BENCH_GIB");
    const double gib = env.isEmpty() ? 8.0 : std::max(0.01, env.toDouble());
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("tarvel"));
    prepareSpillFolder(folder);
    std::printf("bench_long_session: memory bound %d MiB, spilling to %s\n", ProgramOptions{}.trafficMemoryMiB,
                qPrintable(folder));
    Pane p(folder, std::uint64_t(ProgramOptions{}.trafficMemoryMiB) << 20);
    session(p, 256, std::uint64_t(gib * 1024 * cMiB));
    session(p, 16, std::uint64_t(gib / 8 * 1024 * cMiB));
    std::printf("  peak resident memory of the process: %.0f MiB\n", double(statusBytes("VmHWM")) / cMiB);
    p.pane->clearViews();
    return 0;
}
