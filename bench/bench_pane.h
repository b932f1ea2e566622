#pragma once
// What the traffic benchmarks share: the reads they feed, and the two
// traffic views as the window holds them.
#include "common/file_dialog_memory.h"
#include "common/monitor_state.h"
#include "common/byte_text.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"

#include <QAction>
#include <QApplication>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tarvel::bench {

// 4 MiB of traffic as reads of `size` bytes: text lines ending in CR LF as a
// device sends them, with now and then a run of binary bytes.
inline std::vector<ByteText> makeReads(std::size_t size)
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
    for (std::size_t i = 0; i + size <= stream.size(); i += size)
        reads.push_back(bytesToText(stream.data() + i, size));
    return reads;
}

// The traffic views as the window holds them: two views in one place, one
// hidden; with Suppress CR/LF on and the window's colours.
struct Pane {
    MonitorState st;
    QWidget host;
    TrafficView* row = nullptr;
    TrafficView* col = nullptr;
    QToolButton spbRow, spbCol;
    QAction readCR{nullptr}, suppress{nullptr};
    FileDialogMemory dialog{FileDialogMemory::Kind::Save, QStringLiteral("SaveDialog1")};
    TrafficPane* pane = nullptr;
    QString status; // the last status text the pane gave

    // Where `spillTo` is given, the record spills there above `bound` bytes.
    explicit Pane(const QString& spillTo = {}, std::uint64_t bound = 0)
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
        if (!spillTo.isEmpty())
            pane->setSpilling(spillTo, bound, [this](const QString& text) { status = text; });
        host.show();
        QApplication::processEvents();
    }
    void show(bool columns)
    {
        pane->switchView(columns ? &spbCol : &spbRow);
        QApplication::processEvents();
    }
};

} // namespace tarvel::bench
