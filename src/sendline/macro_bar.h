#pragma once
// The bar of the twelve macro buttons, F1 to F12 in three rows of four. Each
// shows its key and the macro's name; its tooltip holds the line. Its popup
// menu edits the macro under the mouse and exports or imports all twelve.
#include "sendline/macro_set.h"

#include <QWidget>
#include <array>

class QAction;
class QMenu;
class QPushButton;

namespace tarvel {

class MacroBar : public QWidget {
    Q_OBJECT
public:
    explicit MacroBar(QWidget* parent = nullptr);

    void setMacros(const MacroSet& macros);
    // The button of F1 (0) to F12 (11); objectName "macroF1" to "macroF12".
    QPushButton* button(int index) const { return buttons[std::size_t(index)]; }

    // The popup menu of the buttons ("macroMenu") and its items.
    QMenu* menu = nullptr;
    QAction* editAction = nullptr;   // "Edit F3..." for the button under the mouse
    QAction* exportAction = nullptr; // "Export macros..."
    QAction* importAction = nullptr; // "Import macros..."

signals:
    void clicked(int index);
    void editRequested(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showTexts();

    std::array<QPushButton*, cMacroCount> buttons{};
    MacroSet shown;
    int menuIndex = 0;
};

} // namespace tarvel
