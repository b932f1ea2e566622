#include "traffic_painter.h"

#include <QPainter>
#include <QString>

namespace tarvel {

void paintRows(QPainter& p, const WrapLayout& layout, RowPos top, const QRect& area, const PaintStyle& style,
               const LineSelection& selection, std::optional<TextPos> caret)
{
    p.fillRect(area, style.base);
    if (layout.empty())
        return;
    const TextMetrics& m = layout.metrics();
    RowPos pos = layout.clamp(top);
    const RowPos caretRow = caret ? layout.rowOf(*caret) : RowPos{};
    for (int y = area.top(); y < area.bottom() + 1; y += style.rowHeight) {
        const WrapLayout::SegmentPtr seg = layout.segment(pos.segment);
        const std::string_view row = seg->rowText(pos.row);
        if (selection.contains(seg->line)) {
            p.fillRect(QRect(area.left(), y, area.width(), style.rowHeight), style.highlight);
            p.setPen(style.highlightedText);
        } else {
            p.setPen(style.colours[std::size_t(seg->colour)]);
        }
        // Draw the row piece by piece between tabs.
        const double baseline = y + style.ascent;
        double x = 0;
        double pieceX = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= row.size(); ++i) {
            if (i < row.size() && row[i] != '\t') {
                x = m.after(row[i], x);
                continue;
            }
            if (i > start) {
                p.drawText(QPointF(area.left() + style.margin + pieceX, baseline),
                           QString::fromLatin1(row.data() + start, qsizetype(i - start)));
            }
            if (i < row.size())
                x = m.after('\t', x);
            pieceX = x;
            start = i + 1;
        }
        if (caret && caretRow == pos) {
            const double cx = area.left() + style.margin + m.xOf(row, caret->offset - seg->rowStart(pos.row));
            p.setPen(style.colours[std::size_t(seg->colour)]);
            p.drawLine(QPointF(cx, y + 1), QPointF(cx, y + style.rowHeight - 1));
        }
        if (!layout.next(pos))
            break;
    }
}

} // namespace tarvel
