#pragma once
// The control lines of the connected device in the status bar, rendered from
// the connection's ControlLines: DTR and RTS, which a click toggles; CTS, DSR,
// DCD and RI, lit while asserted; and the line-error counts ("Err 0" until
// one is counted, then each that isn't 0: "FE 2 OE 1" for framing 2 and
// overrun 1), in a warning colour from the moment a count rises until it is
// clicked. A device without
// such lines shows them greyed with "not supported by this device". With
// hardware flow control RTS is shown as the driver drives it and doesn't
// toggle. The strip is shown only while a device is attached.
//
// LineCommands holds the same commands as menu actions, for the status bar's
// popup menu; the strip takes the keyboard focus by Tab and opens that menu
// with the menu key, Space or Enter, so that everything is in reach without a
// mouse and assistive tools find every indicator by its name.
#include "serial/control_lines.h"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QWidget>

class QAction;
class QMenu;

namespace tarvel {

extern const char* const cNotSupportedText; // "not supported by this device"

// How a cell of the strip looks.
enum class CellLook { Off, Lit, Warning, Greyed };

// An indicator that can be clicked (DTR, RTS, the error count).
class LineButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit LineButton(const QString& text, QWidget* parent = nullptr);
    void setLook(CellLook look, bool driven = false);
    CellLook look() const { return shown; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CellLook shown = CellLook::Greyed;
    bool byDriver = false; // drawn as driven by someone else
};

// An indicator that only shows (CTS, DSR, DCD, RI).
class LineLamp final : public QLabel {
    Q_OBJECT
public:
    explicit LineLamp(const QString& text, QWidget* parent = nullptr);
    void setLook(CellLook look);
    CellLook look() const { return shown; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CellLook shown = CellLook::Greyed;
};

class LineIndicators final : public QWidget {
    Q_OBJECT
public:
    explicit LineIndicators(ControlLines& lines, QWidget* parent = nullptr);

    // The menu that the menu key, Space and Enter open on the strip.
    void setMenu(QMenu* menu) { popup = menu; }

    LineButton* dtr() const { return dtrCell; }
    LineButton* rts() const { return rtsCell; }
    LineLamp* lamp(ModemLine line) const;
    LineButton* errors() const { return errorCell; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void render();
    QString countsText() const;

    ControlLines& model;
    QMenu* popup = nullptr;
    LineButton* dtrCell;
    LineButton* rtsCell;
    LineLamp* ctsCell;
    LineLamp* dsrCell;
    LineLamp* dcdCell;
    LineLamp* riCell;
    LineButton* errorCell;
};

// The control-line commands as actions: "DTR" and "RTS" (checked while
// asserted), "Send break", and "Mark line errors as seen"; each enabled only
// when it can act.
class LineCommands final : public QObject {
    Q_OBJECT
public:
    explicit LineCommands(ControlLines& lines, QObject* parent = nullptr);

    // Adds the actions to `menu`, with the error counts as a line of text.
    void addTo(QMenu* menu);

    QAction* dtr() const { return dtrAction; }
    QAction* rts() const { return rtsAction; }
    QAction* sendBreak() const { return breakAction; }
    QAction* seen() const { return seenAction; }
    QAction* counts() const { return countsAction; }

private:
    void render();

    ControlLines& model;
    QAction* dtrAction;
    QAction* rtsAction;
    QAction* breakAction;
    QAction* seenAction;
    QAction* countsAction; // not a command: the counts, to be read
};

// "framing 0, parity 0, overrun 0, buffer overrun 0, break 0"
QString lineCountsText(const LineCounts& counts);

} // namespace tarvel
