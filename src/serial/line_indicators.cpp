/*
 * Shows the control lines twice, as a strip of small painted cells and as a set of menu actions,
 * both working on the same ControlLines model. Clicks and actions only send requests to the model;
 * its changed() signal then makes LineIndicators::render() and LineCommands::render() read the
 * whole state again. Neither class keeps line states or counts of its own, so the two views agree.
 * The cells remember just their last look, to avoid needless repaints.
 */
#include "line_indicators.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

namespace tarvel {

// Shared by the strip's tooltips and the menu's line-error entry, so both use the same words.
const char* const cNotSupportedText = "not supported by this device";

namespace {

// Colours that read on a light and on a dark palette alike: the text on a
// filled cell is chosen for its fill, not taken from the palette.
const QColor cLitFill(0x2e, 0x9d, 0x3a);     // green: asserted
const QColor cWarningFill(0xe8, 0x8a, 0x00); // amber: a count has risen

// Room around a cell's text, in pixels.
constexpr int cPadX = 4;
// Fixed, whatever the font; paintCell() centres a band of this height when the layout gives a cell
// more.
constexpr int cCellHeight = 15;

QSize cellSize(const QWidget* w, const QString& text)
{
    // A text 20 pixels wide makes a cell of 30: 4 pixels of padding on either side and 2 more for
    // the frame.
    return {w->fontMetrics().horizontalAdvance(text) + 2 * cPadX + 2, cCellHeight};
}

// Draws one cell: a rounded frame, filled while lit or warning; greyed cells
// have a dotted frame and the palette's disabled text.
void paintCell(QWidget* w, const QString& text, CellLook look, bool driven)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the one-pixel frame on pixel centres, so it stays sharp and inside the
    // widget. The other term centres the band: in a widget 21 pixels high, (21 - 15) / 2 leaves 3
    // pixels above and below.
    const QRectF box = QRectF(w->rect()).adjusted(0.5, 0.5 + (w->height() - cCellHeight) / 2.0, -0.5,
                                                  -0.5 - (w->height() - cCellHeight) / 2.0);
    const QPalette& pal = w->palette();
    // The Active colours are asked for by name because a disabled cell isn't always a greyed one:
    // RTS under hardware flow control and an error count with nothing new are disabled, yet must
    // stay readable. Only Greyed takes the Disabled text colour.
    QColor frame = pal.color(QPalette::Active, QPalette::Mid);
    QColor ink = pal.color(QPalette::Active, QPalette::WindowText);
    QPen pen(frame, 1.0);
    switch (look) {
    case CellLook::Off:
        p.setBrush(Qt::NoBrush);
        break;
    case CellLook::Lit:
        p.setBrush(cLitFill);
        pen.setColor(cLitFill.darker(130));
        ink = Qt::white;
        break;
    case CellLook::Warning:
        p.setBrush(cWarningFill);
        pen.setColor(cWarningFill.darker(130));
        ink = Qt::black;
        break;
    case CellLook::Greyed:
        p.setBrush(Qt::NoBrush);
        pen.setStyle(Qt::DotLine);
        ink = pal.color(QPalette::Disabled, QPalette::WindowText);
        break;
    }
    // Set by someone else (the driver, for flow control): a dashed frame.
    if (driven && look != CellLook::Greyed)
        pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.drawRoundedRect(box, 3, 3);
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, text);
}

QString lineName(ModemLine line)
{
    switch (line) {
    case lineDtr:
        return QStringLiteral("DTR");
    case lineRts:
        return QStringLiteral("RTS");
    case lineCts:
        return QStringLiteral("CTS");
    case lineDsr:
        return QStringLiteral("DSR");
    case lineDcd:
        return QStringLiteral("DCD");
    case lineRi:
        return QStringLiteral("RI");
    }
    // Reached only for a value that is no single line, such as a combination of bits.
    return {};
}

QString stateWord(bool on) { return on ? QStringLiteral("asserted") : QStringLiteral("not asserted"); }

// The cell's text: "Err 0" while nothing has been counted, else each count
// that isn't 0 by its short name ("FE 2 OE 1").
QString countsCellText(const LineCounts& c)
{
    // The index picks both the name and the count, so these names must stand in the order of
    // LineCounts::n.
    static const char* const names[cLineErrorKinds] = {"FE", "PE", "OE", "BO", "BRK"};
    QString text;
    for (int i = 0; i < cLineErrorKinds; ++i) {
        if (c.n[std::size_t(i)] == 0)
            continue;
        if (!text.isEmpty())
            text += u' ';
        text += QLatin1String(names[i]) + u' ' + QString::number(c.n[std::size_t(i)]);
    }
    return text.isEmpty() ? QStringLiteral("Err 0") : text;
}

} // namespace

QString lineCountsText(const LineCounts& c)
{
    // Each arg() fills the lowest-numbered marker still left, so the calls must follow the order
    // of the words.
    return QStringLiteral("framing %1, parity %2, overrun %3, buffer overrun %4, break %5")
        .arg(c[LineError::Framing])
        .arg(c[LineError::Parity])
        .arg(c[LineError::Overrun])
        .arg(c[LineError::BufferOverrun])
        .arg(c[LineError::Break]);
}

// ---- cells ----

LineButton::LineButton(const QString& label, QWidget* parent) : QAbstractButton(parent)
{
    setText(label);
    setFocusPolicy(Qt::NoFocus); // the strip takes the focus for all of them
}

void LineButton::setLook(CellLook look, bool driven)
{
    // The cursor depends on whether the button is enabled, not on its look, so it is brought up to
    // date before the early return. Callers therefore have to call setEnabled() first, as render()
    // does.
    if (isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    if (look == shown && driven == byDriver)
        return;
    shown = look;
    byDriver = driven;
    update();
}

QSize LineButton::sizeHint() const { return cellSize(this, text()); }

void LineButton::paintEvent(QPaintEvent*) { paintCell(this, text(), shown, byDriver); }

LineLamp::LineLamp(const QString& label, QWidget* parent) : QLabel(label, parent) {}

void LineLamp::setLook(CellLook look)
{
    if (look == shown)
        return;
    shown = look;
    update();
}

QSize LineLamp::sizeHint() const { return cellSize(this, text()); }

// Replaces QLabel's own painting; the label only supplies the text. A lamp has no driven state,
// hence the false.
void LineLamp::paintEvent(QPaintEvent*) { paintCell(this, text(), shown, false); }

// ---- the strip ----

LineIndicators::LineIndicators(ControlLines& lines, QWidget* parent) : QWidget(parent), model(lines)
{
    setObjectName(QStringLiteral("lineIndicators"));
    setAccessibleName(QStringLiteral("Control lines"));
    // The strip is a single stop for the Tab key. Its cells take no focus, and the keyboard
    // reaches the commands through the popup menu.
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);

    // The cells are children of the strip, which deletes them; the pointers kept in the members
    // don't own them.
    auto button = [&](const QString& text, const char* name) {
        auto* b = new LineButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAccessibleName(text);
        row->addWidget(b);
        return b;
    };
    auto lampOf = [&](ModemLine line, const char* name) {
        auto* l = new LineLamp(lineName(line), this);
        l->setObjectName(QLatin1String(name));
        l->setAccessibleName(lineName(line));
        row->addWidget(l);
        return l;
    };
    dtrCell = button(lineName(lineDtr), "lineDtr");
    rtsCell = button(lineName(lineRts), "lineRts");
    row->addSpacing(3);
    ctsCell = lampOf(lineCts, "lineCts");
    dsrCell = lampOf(lineDsr, "lineDsr");
    dcdCell = lampOf(lineDcd, "lineDcd");
    riCell = lampOf(lineRi, "lineRi");
    row->addSpacing(3);
    errorCell = button(QStringLiteral("Err 0"), "lineErrors");
    errorCell->setAccessibleName(QStringLiteral("Line errors"));

    // A click changes nothing in the cell itself. If the model or the device refuses, no change is
    // reported and the cell goes on showing the real state.
    connect(dtrCell, &QAbstractButton::clicked, this, [this] { model.toggleLine(lineDtr); });
    connect(rtsCell, &QAbstractButton::clicked, this, [this] { model.toggleLine(lineRts); });
    connect(errorCell, &QAbstractButton::clicked, this, [this] { model.acknowledgeCounts(); });
    connect(&model, &ControlLines::changed, this, &LineIndicators::render);
    // The model may already have a device attached, and no signal would come for that.
    render();
}

LineLamp* LineIndicators::lamp(ModemLine line) const
{
    switch (line) {
    case lineCts:
        return ctsCell;
    case lineDsr:
        return dsrCell;
    case lineDcd:
        return dcdCell;
    case lineRi:
        return riCell;
    default:
        // DTR and RTS are buttons, not lamps. render() uses the result without a check, so its
        // list of lamps may hold only lines that have a case here.
        return nullptr;
    }
}

QString LineIndicators::countsText() const { return lineCountsText(model.counts()); }

// Rebuilds every cell from the model instead of tracking what changed. Lines and error counts are
// supported independently, so a device can have lit lamps beside a greyed error cell, or the
// reverse.
void LineIndicators::render()
{
    const bool lines = model.linesSupported();
    const QString unsupported = QString::fromLatin1(cNotSupportedText);

    for (const ModemLine line : {lineDtr, lineRts}) {
        LineButton* b = line == lineDtr ? dtrCell : rtsCell;
        const bool on = model.isAsserted(line);
        const bool driver = line == lineRts && model.rtsByDriver();
        // Must come before setLook(), which chooses the mouse cursor by it.
        b->setEnabled(model.canSet(line));
        if (!lines) {
            b->setLook(CellLook::Greyed);
            b->setToolTip(unsupported);
            b->setAccessibleDescription(unsupported);
            continue;
        }
        b->setLook(on ? CellLook::Lit : CellLook::Off, driver);
        QString tip = lineName(line) + QStringLiteral(": ") + stateWord(on);
        // Checked before the click hints, because a click on RTS has no effect while the driver
        // holds the line.
        if (driver)
            tip += QStringLiteral(", driven by hardware flow control");
        else
            tip += on ? QStringLiteral(" (click to clear)") : QStringLiteral(" (click to assert)");
        b->setToolTip(tip);
        b->setAccessibleDescription(tip);
    }

    for (const ModemLine line : {lineCts, lineDsr, lineDcd, lineRi}) {
        LineLamp* l = lamp(line);
        if (!lines) {
            l->setLook(CellLook::Greyed);
            l->setToolTip(unsupported);
            l->setAccessibleDescription(unsupported);
            continue;
        }
        const bool on = model.isAsserted(line);
        l->setLook(on ? CellLook::Lit : CellLook::Off);
        const QString tip = lineName(line) + QStringLiteral(": ") + stateWord(on);
        l->setToolTip(tip);
        l->setAccessibleDescription(tip);
    }

    if (!model.countsSupported()) {
        errorCell->setText(QStringLiteral("Err"));
        errorCell->setEnabled(false);
        errorCell->setLook(CellLook::Greyed);
        errorCell->setToolTip(unsupported);
        errorCell->setAccessibleDescription(unsupported);
    } else {
        const bool risen = model.anyRisen();
        // setText() also repaints the cell. That matters when a framing count goes from 2 to 3
        // before the user has looked: the look stays Warning, so setLook() returns early.
        errorCell->setText(countsCellText(model.counts()));
        // The button works only while there is something to acknowledge. After the click the
        // counts stay on show, for instance "FE 3", but without the amber fill.
        errorCell->setEnabled(risen);
        errorCell->setLook(risen ? CellLook::Warning : CellLook::Off);
        QString tip = QStringLiteral("Line errors since the port opened (FE, PE, OE, BO, BRK): ") + countsText();
        if (risen)
            tip += QStringLiteral(" (risen; click to mark as seen)");
        errorCell->setToolTip(tip);
        errorCell->setAccessibleDescription(tip);
    }
    // Without a device the strip disappears altogether. This comes last, so the cells are already
    // up to date when it appears.
    setVisible(model.attached());
}

void LineIndicators::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    // Without a popup these keys are left to the base class like any other.
    if (popup && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Menu)) {
        popup->popup(mapToGlobal(QPoint(0, 0)));
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void LineIndicators::contextMenuEvent(QContextMenuEvent* e)
{
    if (!popup) {
        // An ignored event goes on to the parent widget, which may have a menu of its own.
        e->ignore();
        return;
    }
    // A menu asked for by keyboard has no click position, so it opens at the strip's top left
    // corner, as in keyPressEvent().
    popup->popup(e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : mapToGlobal(QPoint(0, 0)));
    e->accept();
}

void LineIndicators::paintEvent(QPaintEvent*)
{
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 1.0, Qt::DotLine));
    // A one-pixel outline reaches one pixel past the rectangle's size on the right and at the
    // bottom. In a strip 100 pixels wide, the reduced width of 99 puts the right edge on column
    // 99, the last one visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- the commands ----

LineCommands::LineCommands(ControlLines& lines, QObject* parent) : QObject(parent), model(lines)
{
    auto make = [this](const QString& text, const char* name) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    dtrAction = make(QStringLiteral("DTR"), "SetDtr1");
    dtrAction->setCheckable(true);
    rtsAction = make(QStringLiteral("RTS"), "SetRts1");
    rtsAction->setCheckable(true);
    breakAction = make(QStringLiteral("Send break"), "SendBreak1");
    seenAction = make(QStringLiteral("Mark line errors as seen"), "ErrorsSeen1");
    countsAction = make(QString(), "LineErrors1");
    // This entry only displays text in the menu and can't be chosen.
    countsAction->setEnabled(false);

    // A checkable action flips its mark itself; the mark then follows what
    // the device reports.
    connect(dtrAction, &QAction::triggered, this, [this](bool on) {
        model.setLine(lineDtr, on);
        // Needed even when setLine() fails: the model then sends no changed(), and the mark the
        // click has just flipped would stay wrong.
        render();
    });
    connect(rtsAction, &QAction::triggered, this, [this](bool on) {
        model.setLine(lineRts, on);
        render();
    });
    connect(breakAction, &QAction::triggered, this, [this] { model.sendBreak(); });
    connect(seenAction, &QAction::triggered, this, [this] { model.acknowledgeCounts(); });
    connect(&model, &ControlLines::changed, this, &LineCommands::render);
    render();
}

void LineCommands::addTo(QMenu* menu)
{
    // The menu doesn't take ownership. The actions belong to this object and vanish from the menu
    // when it is destroyed.
    menu->addAction(dtrAction);
    menu->addAction(rtsAction);
    menu->addAction(breakAction);
    menu->addSeparator();
    menu->addAction(countsAction);
    menu->addAction(seenAction);
}

void LineCommands::render()
{
    // setChecked() doesn't emit triggered(), so following the device's state here sends no command
    // back to it.
    dtrAction->setChecked(model.isAsserted(lineDtr));
    dtrAction->setEnabled(model.canSet(lineDtr));
    rtsAction->setChecked(model.isAsserted(lineRts));
    rtsAction->setEnabled(model.canSet(lineRts));
    // The flow control setting can be RtsCts on a device without line support, so both are asked
    // before RTS is said to be driven.
    rtsAction->setText(model.linesSupported() && model.rtsByDriver() ? QStringLiteral("RTS (hardware flow control)")
                                                                      : QStringLiteral("RTS"));
    breakAction->setEnabled(model.canSendBreak());
    seenAction->setEnabled(model.anyRisen());
    // Tested first because countsSupported() is false without a device too, and the text would
    // then blame the device.
    if (!model.attached())
        countsAction->setText(QStringLiteral("Line errors: not connected"));
    else if (!model.countsSupported())
        countsAction->setText(QStringLiteral("Line errors: ") + QString::fromLatin1(cNotSupportedText));
    else
        countsAction->setText(QStringLiteral("Line errors: ") + lineCountsText(model.counts()));
}

} // namespace tarvel
