// Traffic display: 100 MiB of received traffic in reads of 256 bytes through
// AddALine's path into the traffic record, with both views attached and the
// visible one repainting at its frame rate; once with the row view visible,
// once with the column view visible. Prints the rate, the memory per traffic
// byte, the time to jump to a column line and repaint, the log writing rates,
// and the same rate and memory of a QPlainTextEdit fed the column lines.
#include "common/file_dialog_memory.h"
#include "common/monitor_state.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace tarvel;

namespace {

constexpr std::size_t cRead = 256;
constexpr std::uint64_t cTraffic = 100ull << 20;
constexpr double cMiB = 1024.0 * 1024.0;

// Heap bytes in use, mapped blocks included.
std::uint64_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// 4 MiB of traffic as reads: text lines ending in CR LF as a device sends
// them, with now and then a run of binary bytes.
std::vector<ByteText> makeReads()
{
    std::mt19937 rng(7);
    std::string stream;
    for (int seq = 0; stream.size() < (4u << 20); ++seq) {
        char line[96];
        std::snprintf(line, sizeof line, "T=%d.%dC H=%d%% seq=%06d status=OK\r\n", 15 + int(rng() % 20),
                      int(rng() % 10), 30 + int(rng() % 50), seq);
        stream += line;
        if (seq % 16 == 0)
            for (int i = 0; i < 24; ++i)
                stream += char(rng() % 256);
    }
    stream.resize(4u << 20);
    std::vector<ByteText> reads;
    for (std::size_t i = 0; i < stream.size(); i += cRead)
        reads.push_back(bytesToText(stream.data() + i, cRead));
    return reads;
}

// The traffic views as the window holds them: two views in one place, one hidden.
struct Pane {
    MonitorState st;
    QWidget host;
    TrafficView* row = nullptr;
    TrafficView* col = nullptr;
    QToolButton spbRow, spbCol;
    QAction readCR{nullptr}, suppress{nullptr};
    FileDialogMemory dialog{FileDialogMemory::Kind::Save, QStringLiteral("SaveDialog1")};
    TrafficPane* pane = nullptr;

    Pane()
    {
        st.bSuppressCRLF = true;
        st.TCOddIn = clRed;
        st.TCOddOut = clNavy;
        st.TCEvenIn = clFuchsia;
        st.TCEvenOut = clGreen;
        auto* layout = new QVBoxLayout(&host);
        row = new TrafficView(&host);
        col = new TrafficView(&host);
        layout->addWidget(row);
        layout->addWidget(col);
        col->hide();
        host.resize(465, 497);
        pane = new TrafficPane(st, {row, col, &spbRow, &spbCol, &readCR, &suppress, &dialog}, {}, &host);
        host.show();
        QApplication::processEvents();
    }
};

struct FeedResult {
    double seconds = 0;
    std::uint64_t heap = 0;
    std::uint64_t recordBytes = 0;
    int frames = 0;
};

FeedResult feed(Pane& p, const std::vector<ByteText>& reads, TrafficView* visible)
{
    FeedResult r;
    const std::uint64_t heapBefore = heapInUse();
    const int framesBefore = visible->framesPainted();
    QElapsedTimer timer;
    timer.start();
    std::uint64_t fed = 0;
    for (std::size_t i = 0; fed < cTraffic; ++i, fed += cRead) {
        p.pane->addALine(reads[i % reads.size()], true);
        // The event loop runs between reads; the views' frames come from there.
        if (i % 64 == 63)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    r.heap = heapInUse() - heapBefore;
    r.recordBytes = p.pane->memoryBytes();
    r.frames = visible->framesPainted() - framesBefore;
    return r;
}

void jumpTimes(Pane& p)
{
    std::mt19937_64 rng(11);
    const std::uint64_t lines = p.col->lineCount();
    double worst = 0, total = 0;
    const int jumps = 200;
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
    std::printf("  jump to a random column line and repaint (%d jumps over %llu lines): mean %.3f ms, worst %.3f ms"
                " (goal: under 10 ms)\n",
                jumps, static_cast<unsigned long long>(lines), total / jumps, worst);
}

void saveTimes(Pane& p, const char* which)
{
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
        QFile::remove(path);
    }
}

struct PlainEditResult {
    double linesPerSecond = 0;
    double trafficMiBps = 0;
    double bytesPerLine = 0;
    double bytesPerTrafficByte = 0;
};

// The column lines of the first reads, appended to a visible QPlainTextEdit
// (in their colours, or plain with appendPlainText), the event loop running
// between reads as above.
PlainEditResult plainTextEdit(const std::vector<ByteText>& reads, std::uint64_t lineBudget, bool coloured)
{
    MonitorState st;
    st.bSuppressCRLF = true;
    TrafficRecord rec;
    ColumnLines cols(rec);
    QPlainTextEdit edit;
    edit.resize(465, 497);
    edit.setReadOnly(true);
    edit.show();
    QApplication::processEvents();
    const QColor colours[4] = {QColor(255, 0, 255), QColor(255, 0, 0), QColor(0, 128, 0), QColor(0, 0, 128)};
    QTextCharFormat formats[4];
    for (int i = 0; i < 4; ++i)
        formats[i].setForeground(colours[i]);

    const std::uint64_t heapBefore = heapInUse();
    QElapsedTimer timer;
    timer.start();
    QTextCursor cursor(edit.document());
    std::uint64_t lines = 0, traffic = 0;
    for (std::size_t i = 0; lines < lineBudget; ++i) {
        const std::uint64_t first = rec.columnLineCount();
        rec.append(reads[i % reads.size()], true, st);
        traffic += cRead;
        cols.forEachLine(first, rec.columnLineCount() - first, [&](LineColour c, std::string_view text) {
            if (!coloured) {
                edit.appendPlainText(QString::fromLatin1(text.data(), qsizetype(text.size())));
                ++lines;
                return;
            }
            cursor.movePosition(QTextCursor::End);
            if (lines > 0)
                cursor.insertBlock();
            cursor.insertText(QString::fromLatin1(text.data(), qsizetype(text.size())), formats[int(c)]);
            ++lines;
        });
        if (coloured)
            edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
        if (i % 64 == 63)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    const double s = double(timer.nsecsElapsed()) / 1e9;
    // The record used to make the lines is not the edit's.
    const std::uint64_t heap = heapInUse() - heapBefore - rec.memoryBytes();
    PlainEditResult r;
    r.linesPerSecond = double(lines) / s;
    r.trafficMiBps = double(traffic) / cMiB / s;
    r.bytesPerLine = double(heap) / double(lines);
    r.bytesPerTrafficByte = double(heap) / double(traffic);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::vector<ByteText> reads = makeReads();
    std::printf("traffic: %.0f MiB received in reads of %zu bytes, Suppress CR/LF on\n", double(cTraffic) / cMiB, cRead);

    Pane p;
    double colLinesPerByte = 0, ourRate = 0, ourMem = 0;
    for (const bool columnVisible : {false, true}) {
        p.pane->clearViews();
        malloc_trim(0);
        if (columnVisible) {
            p.pane->switchView(&p.spbCol);
            QApplication::processEvents();
        }
        TrafficView* visible = columnVisible ? p.col : p.row;
        const FeedResult r = feed(p, reads, visible);
        const double mibps = double(cTraffic) / cMiB / r.seconds;
        const double lines = double(p.col->lineCount());
        colLinesPerByte = lines / double(cTraffic);
        std::printf("\n%s view visible:\n", columnVisible ? "column" : "row");
        std::printf("  AddALine: %.0f MiB/s of traffic (goal: 200 MiB/s) = %.1f million column lines/s, "
                    "%.0f thousand row lines/s; %d frames painted in %.2f s\n",
                    mibps, lines / r.seconds / 1e6, double(p.row->lineCount()) / r.seconds / 1e3, r.frames, r.seconds);
        std::printf("  memory of the record and both views: %.3f bytes per traffic byte by the heap, %.3f by the "
                    "record's own count (goal: at most 1.5)\n",
                    double(r.heap) / double(cTraffic), double(r.recordBytes) / double(cTraffic));
        ourRate = mibps;
        ourMem = double(r.heap) / double(cTraffic);
        if (columnVisible)
            jumpTimes(p);
        saveTimes(p, columnVisible ? "column" : "row");
    }
    p.pane->clearViews();
    malloc_trim(0);

    for (const bool coloured : {true, false}) {
        const PlainEditResult e = plainTextEdit(reads, 200000, coloured);
        std::printf("\nQPlainTextEdit fed the same column lines (200000 lines, visible, %s):\n",
                    coloured ? "each in its colour through a text cursor" : "appendPlainText, no colours");
        std::printf("  %.0f column lines/s = %.3f MiB/s of traffic; %.0f bytes per line = %.1f bytes per traffic byte\n",
                    e.linesPerSecond, e.trafficMiBps, e.bytesPerLine, e.bytesPerTrafficByte);
        std::printf("  traffic view against it: %.0f times the rate, 1/%.0f of the memory per traffic byte\n",
                    ourRate / e.trafficMiBps, e.bytesPerTrafficByte / ourMem);
        malloc_trim(0);
    }
    std::printf("  (column lines per traffic byte here: %.3f)\n", colLinesPerByte);
    return 0;
}
