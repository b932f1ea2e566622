#pragma once
// Painting of a traffic view's rows: only the rows from the top row down to
// the bottom of the area, each in its line's colour, the selected text
// highlighted, and the caret.
#include "view_models.h"
#include "wrap_layout.h"

#include <QColor>
#include <QRect>
#include <array>
#include <optional>

class QPainter;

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

// Paints `area` from the row `top` on; `caret` is drawn where given.
void paintRows(QPainter& p, const WrapLayout& layout, RowPos top, const QRect& area, const PaintStyle& style,
               const TextSelection& selection, std::optional<TextPos> caret);

} // namespace tarvel
