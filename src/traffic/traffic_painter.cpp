#include "traffic_painter.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QString>

#include <cmath>
#include <functional>

namespace tarvel {

namespace {

// Times kept at most: a screenful shows a few dozen; a full cache starts over.
constexpr std::size_t cKeptStamps = 256;

// `v` when it is a whole number (as device pixels of a row's corner must be).
std::optional<int> whole(double v)
{
    const double r = std::round(v);
    if (std::abs(v - r) > 1e-6 || std::abs(r) > 1e9)
        return std::nullopt;
    return int(r);
}

} // namespace

std::size_t StampCache::KeyHash::operator()(const Key& k) const noexcept
{
    const std::size_t h = std::hash<std::string_view>{}(std::string_view(k.text.data(), k.length));
    return h ^ (std::size_t(k.pen) * 0x9E3779B97F4A7C15ull) ^ (std::size_t(k.bg) << 1);
}

void StampCache::begin(const QPainter& p, const PaintStyle& style)
{
    target = nullptr;
    QPaintEngine* engine = p.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || p.hasClipping()
        || p.compositionMode() != QPainter::CompositionMode_SourceOver || p.opacity() != 1.0)
        return;
    QPaintDevice* dev = engine->paintDevice();
    if (dev == nullptr || dev->devType() != QInternal::Image)
        return;
    auto* img = static_cast<QImage*>(dev);
    const QImage::Format f = img->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m11() != t.m22())
        return;
    const Context c{p.font(), t.m11(), style.ascent, style.rowHeight, f, p.renderHints()};
    if (!(c == context)) {
        kept.clear();
        context = c;
    }
    target = img;
    device = t;
}

QRect StampCache::inkIn(const QRect& r, QRgb background) const
{
    QRect ink;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(target->constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            if (line[x] != background)
                ink |= QRect(x, y, 1, 1);
    }
    return ink;
}

std::optional<double> StampCache::draw(QPainter& p, std::string_view text, QColor pen, QColor bg, QPointF origin,
                                       double rowTop)
{
    Key k;
    if (target == nullptr || text.empty() || text.size() > k.text.size() || bg.alpha() != 255)
        return std::nullopt;
    // The row's left end and top in device pixels.
    const QPointF d = device.map(QPointF(origin.x(), rowTop));
    const std::optional<int> atX = whole(d.x()), atY = whole(d.y());
    if (!atX || !atY)
        return std::nullopt;
    const QPoint at(*atX, *atY);
    std::copy(text.begin(), text.end(), k.text.begin());
    k.length = std::uint8_t(text.size());
    k.pen = pen.rgba();
    k.bg = bg.rgba();
    // Opaque pixels hold the background as 0xffRRGGBB in every format taken.
    const QRgb background = bg.rgb();
    auto it = kept.find(k);
    if (it == kept.end()) {
        if (kept.size() >= cKeptStamps)
            kept.clear();
        kept.emplace(k, Stamp{});
        return std::nullopt;
    }
    Stamp& s = it->second;
    const double scale = device.m11();
    if (!s.seenOnce) {
        if (!s.ink.isNull()) {
            const QRect r(at + s.offset, s.ink.size());
            if (!target->rect().contains(r) || !inkIn(r, background).isEmpty())
                return std::nullopt;
            p.drawImage(QPointF((r.left() - device.dx()) / scale, (r.top() - device.dy()) / scale), s.ink);
        }
        ++copied;
        return origin.x() + s.advance;
    }

    // The second time: drawn here, the place it goes to holding nothing but
    // the background, and its pixels kept. The place reaches a pixel to the
    // left and right of the text, so that no ink of it is left out.
    const QString str = QString::fromLatin1(text.data(), qsizetype(text.size()));
    const double advance = QFontMetricsF(p.font(), p.device()).horizontalAdvance(str);
    const QRect box(at.x() - 1, at.y(), int(std::ceil(advance * scale)) + 2,
                    int(std::ceil(context.rowHeight * scale)));
    if (!target->rect().contains(box))
        return std::nullopt;
    if (const QRegion sys = p.paintEngine()->systemClip(); !sys.isEmpty() && sys.intersected(box) != QRegion(box))
        return std::nullopt;
    if (!inkIn(box, background).isEmpty())
        return std::nullopt;
    p.setPen(pen);
    p.drawText(origin, str);
    if (const QRect ink = inkIn(box, background); !ink.isEmpty()) {
        s.ink = target->copy(ink);
        s.ink.setDevicePixelRatio(scale);
        s.offset = ink.topLeft() - at;
    }
    s.advance = advance;
    s.seenOnce = false;
    return origin.x() + advance;
}

void paintRows(QPainter& p, const WrapLayout& layout, RowPos top, const QRect& area, const PaintStyle& style,
               const TextSelection& selection, std::optional<TextPos> caret, StampCache* stamps)
{
    if (stamps)
        stamps->begin(p, style);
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
        const double left = area.left() + style.margin;
        double x = 0;
        double pieceX = 0;
        std::size_t start = 0;
        // The time a line starts with, where none of it is selected, goes
        // through the cache; the rest of its piece starts where it ends.
        const std::size_t stamp = pos.row == 0 && seg->stamp <= row.size() ? seg->stamp : 0;
        if (stamps && stamp > 0 && (from >= to || from >= stamp))
            if (const std::optional<double> end = stamps->draw(p, row.substr(0, stamp), colour, style.base,
                                                               QPointF(left, baseline), y)) {
                x = m.xOf(row, stamp);
                start = stamp;
                pieceX = *end - left;
            }
        for (std::size_t i = start; i <= row.size(); ++i) {
            const bool tab = i < row.size() && row[i] == '\t';
            if (i == row.size() || tab || i == from || i == to) {
                if (i > start) {
                    p.setPen(start >= from && start < to ? style.highlightedText : colour);
                    p.drawText(QPointF(left + pieceX, baseline),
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
