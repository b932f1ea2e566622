#include "traffic_painter.h"

#include <QPainter>
#include <QString>

namespace tarvel {

void paintRows(QPainter& p, const WrapLayout& layout, RowPos top, const QRect& area, const PaintStyle& style,
               const TextSelection& selection, std::optional<TextPos> caret)
{
    p.fillRect(area, style.base);
    if (layout.empty())
        return;
    const TextMetrics& m = layout.metrics();
    RowPos pos = layout.clamp(top);
    const RowPos caretRow = caret ? layout.rowOf(*caret) : RowPos{};
    const TextPos selBegin = selection.begin(), selEnd = selection.end();
    for (int y = area.top(); y < area.bottom() + 1; y += style.rowHeight) {
        const WrapLayout::SegmentPtr seg = layout.segment(pos.segment);
        const std::string_view row = seg->rowText(pos.row);
        const std::uint32_t rowStart = seg->rowStart(pos.row);
        const QColor colour = style.colours[std::size_t(seg->colour)];

        // The selected part of the row, [from, to) in it; a selection that
        // goes on past the row's end is highlighted to the right edge.
        std::size_t from = 0, to = 0;
        bool toEdge = false;
        if (!selection.empty()) {
            const TextPos rowBegin{pos.segment, rowStart};
            const TextPos rowEnd{pos.segment, std::uint32_t(rowStart + row.size())};
            // An offset at a row break belongs to the next row of the segment.
            const bool lastRow = pos.row + 1 == seg->rows();
            if ((selBegin < rowEnd || (lastRow && selBegin == rowEnd)) && selEnd > rowBegin) {
                from = selBegin > rowBegin ? selBegin.offset - rowStart : 0;
                to = selEnd < rowEnd ? selEnd.offset - rowStart : row.size();
                toEdge = selEnd > rowEnd;
            }
            if (from < to || toEdge) {
                const double left = area.left() + style.margin;
                const double x0 = left + m.xOf(row, from);
                const double x1 = toEdge ? area.right() + 1 : left + m.xOf(row, to);
                p.fillRect(QRectF(x0, y, x1 - x0, style.rowHeight), style.highlight);
            }
        }

        // Draw the row piece by piece: between tabs, and where the selection
        // starts and ends.
        const double baseline = y + style.ascent;
        double x = 0;
        double pieceX = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= row.size(); ++i) {
            const bool tab = i < row.size() && row[i] == '\t';
            if (i == row.size() || tab || i == from || i == to) {
                if (i > start) {
                    p.setPen(start >= from && start < to ? style.highlightedText : colour);
                    p.drawText(QPointF(area.left() + style.margin + pieceX, baseline),
                               QString::fromLatin1(row.data() + start, qsizetype(i - start)));
                }
                start = i;
                pieceX = x;
            }
            if (i < row.size())
                x = m.after(row[i], x);
            if (tab) {
                start = i + 1;
                pieceX = x;
            }
        }
        if (caret && caretRow == pos) {
            const double cx = area.left() + style.margin + m.xOf(row, caret->offset - rowStart);
            p.setPen(colour);
            p.drawLine(QPointF(cx, y + 1), QPointF(cx, y + style.rowHeight - 1));
        }
        if (!layout.next(pos))
            break;
    }
}

} // namespace tarvel
