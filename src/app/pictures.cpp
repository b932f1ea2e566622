/*
 * Supplies the program's small pictures from code, with no image files to load. The two hands
 * share one bitmap: the downward one is the sideways one turned, so a change to the bitmap shows
 * in both. The icon is painted anew at each size rather than scaled from one picture. QPixmap
 * needs the application object, so call these functions only after it exists.
 */
#include "pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace tarvel {

namespace {

// A hand with the index finger pointing right, a cuff at the left.
const char* const handRightXpm[] = {
    "16 16 3 1",
    ". c None",
    "X c #000000",
    "o c #FFFFFF",
    "................",
    "................",
    "................",
    ".....XXXX.......",
    "XXX.XooooXXXXXX.",
    "XoXXoooooooooooX",
    "XoXooooooXXXXXX.",
    "XoXoooooooooX...",
    "XoXoooooXXXX....",
    "XoXoooooooooX...",
    "XoXoooooXXXX....",
    "XoXooooooooX....",
    "XXX.XXXXXXX.....",
    "................",
    "................",
    "................",
};

} // namespace

QPixmap handPointingSideways()
{
    return QPixmap(handRightXpm);
}

QPixmap handPointingDown()
{
    // With y growing downwards, a positive angle turns clockwise, so right becomes down.
    return handPointingSideways().transformed(QTransform().rotate(90));
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes below are laid out on a 64 x 64 grid. At size 16 the factor is 0.25, and the
        // trace's 4-unit pen becomes 1 pixel wide.
        const qreal s = size / 64.0;
        p.scale(s, s);
        // A dark terminal face with a green trace of a serial frame.
        p.setPen(QPen(QColor(0x20, 0x30, 0x40), 2));
        p.setBrush(QColor(0x2b, 0x3e, 0x50));
        p.drawRoundedRect(QRectF(4, 8, 56, 48), 8, 8);
        QPainterPath trace;
        trace.moveTo(10, 40);
        trace.lineTo(18, 40);
        trace.lineTo(18, 24);
        trace.lineTo(26, 24);
        trace.lineTo(26, 40);
        trace.lineTo(34, 40);
        trace.lineTo(34, 24);
        trace.lineTo(46, 24);
        trace.lineTo(46, 40);
        trace.lineTo(54, 40);
        p.setPen(QPen(QColor(0x3d, 0xdc, 0x84), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(trace);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace tarvel
