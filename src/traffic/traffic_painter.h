#pragma once
// Painting of a traffic view's rows: only the rows from the top row down to
// the bottom of the area, each in its line's colour, the selected text
// highlighted, and the caret.
#include "view_models.h"
#include "wrap_layout.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTransform>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace tarvel {

struct PaintStyle {
    std::array<QColor, 4> colours; // by LineColour
    QColor base;
    QColor highlight;
    QColor highlightedText;
    int rowHeight = 13;
    double ascent = 10;
    double margin = 2; // left of the text
};

// The times that start lines, kept as the pixels drawText made of them and
// copied back in place of drawing them again. In the column view every line
// of a transfer starts with the same time; copying its pixels costs a
// fraction of shaping and blending its glyphs once more.
//
// A time is kept the second time it is drawn, so that a view whose times all
// differ keeps next to none, and only while the painter draws straight into
// an image, at whole pixels, with nothing that would make the same text come
// out differently elsewhere. Pixels are copied back only over a place that
// holds nothing but the background, as the place they were taken from did.
class StampCache {
public:
    // Called before a paint: forgets the kept pixels when what they were
    // drawn with has changed, and notes whether this paint can use them.
    void begin(const QPainter& p, const PaintStyle& style);
    // Draws `text` with its baseline's left end at `origin`, in `pen` over
    // the background `bg`, the row's top at `rowTop`: copied from kept
    // pixels, or drawn and kept. Returns the x at which the text after it
    // starts, as drawText would have placed it, or nothing where the caller
    // is to draw `text` itself together with what follows it.
    std::optional<double> draw(QPainter& p, std::string_view text, QColor pen, QColor bg, QPointF origin,
                               double rowTop);
    // Times drawn from kept pixels so far.
    std::uint64_t copies() const { return copied; }

private:
    struct Key {
        std::array<char, 32> text{};
        std::uint8_t length = 0;
        QRgb pen = 0, bg = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    struct Stamp {
        QImage ink;           // the pixels that differ from the background, once kept
        QPoint offset;        // of `ink` from the row's left end and top, in device pixels
        double advance = 0;   // the text's width
        bool seenOnce = true; // drawn once by the caller, nothing kept yet
    };
    struct Context {
        QFont font;
        qreal scale = 0; // device pixels per pixel, the same both ways
        double ascent = 0;
        int rowHeight = 0;
        QImage::Format format = QImage::Format_Invalid;
        QPainter::RenderHints hints;
        bool operator==(const Context&) const = default;
    };
    // The bounds of the pixels of `r` (device pixels, inside the target)
    // that are not `background`; empty where the place holds nothing else.
    QRect inkIn(const QRect& r, QRgb background) const;

    Context context;
    QImage* target = nullptr; // the image painted into, while a paint can use kept pixels
    QTransform device;        // logical to device pixels
    std::unordered_map<Key, Stamp, KeyHash> kept;
    std::uint64_t copied = 0;
};

// Paints `area` from the row `top` on; `caret` is drawn where given. The
// times at the start of lines are drawn through `stamps` where given.
void paintRows(QPainter& p, const WrapLayout& layout, RowPos top, const QRect& area, const PaintStyle& style,
               const TextSelection& selection, std::optional<TextPos> caret, StampCache* stamps = nullptr);

} // namespace tarvel
