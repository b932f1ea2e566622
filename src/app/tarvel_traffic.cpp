// Traffic views and their commands.
#include "tarvel_window.h"

#include "traffic/line_render.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <chrono>

namespace tarvel {

void TFTarvel::setUpTraffic()
{
    trafficPane = new TrafficPane(st,
                                  {reRowData, reColData, spbRow, spbCol, ReaduntilCR1, SuppressCRLF1, SaveDialog1},
                                  [this](const QString& text) { showMessage(text); }, this);
    trafficPane->setObjectName(QStringLiteral("trafficPane"));
    connect(spbRow, &QToolButton::clicked, this, [this] { spbRowClick(spbRow); });
    connect(spbCol, &QToolButton::clicked, this, [this] { spbRowClick(spbCol); });
    connect(Clear1, &QAction::triggered, this, [this] { Clear1Click(); });
    connect(ReaduntilCR1, &QAction::triggered, this, [this] { ReaduntilCR1Click(); });
    connect(SuppressCRLF1, &QAction::triggered, this, [this] { SuppressCRLF1Click(); });
    connect(RTF1, &QAction::triggered, this, [this] { RTF1Click(); });
    connect(Plaintext1, &QAction::triggered, this, [this] { Plaintext1Click(); });
    for (TrafficView* view : {reRowData, reColData}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { PopupMenu1->popup(view->viewport()->mapToGlobal(pos)); });
    }
    reRowData->keyPressHandler = [this](char16_t& key) { reRowDataKeyPress(key); };
    reColData->keyPressHandler = [this](char16_t& key) { reColDataKeyPress(key); };
}

void TFTarvel::AddALine(const ByteText& s, bool bIn)
{
    // Stamped here, when the window takes the transfer.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    trafficPane->addALine(s, bIn, std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

std::u16string TFTarvel::BuildLine(const ByteText& s, bool bIn) const
{
    return buildLine(s, bIn, st.bReadCR, st.bSuppressCRLF);
}

std::u16string TFTarvel::NonPrintToString(char16_t c) const
{
    return nonPrintToString(c);
}

void TFTarvel::spbRowClick(QObject* sender)
{
    trafficPane->switchView(sender);
}

void TFTarvel::Clear1Click()
{
    trafficPane->clearViews();
}

void TFTarvel::ReaduntilCR1Click()
{
    trafficPane->toggleReadUntilCR();
}

void TFTarvel::SuppressCRLF1Click()
{
    trafficPane->toggleSuppressCRLF();
}

void TFTarvel::RTF1Click()
{
    trafficPane->saveVisible(LogFormat::Rtf);
}

void TFTarvel::Plaintext1Click()
{
    trafficPane->saveVisible(LogFormat::PlainText);
}

void TFTarvel::clearTrafficViews()
{
    trafficPane->clearViews();
}

void TFTarvel::reRowDataKeyPress(char16_t& key)
{
    key = 0;
}

void TFTarvel::reColDataKeyPress(char16_t& key)
{
    key = 0;
}

} // namespace tarvel
