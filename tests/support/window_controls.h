#pragma once
// Tests reach the main window's parts by their objectName, which every control,
// menu item, dialog and subsystem component of the window carries: the name of
// the window's member that holds it.
#include "about/about_box.h"
#include "common/file_dialog_memory.h"
#include "script/script_commands.h"
#include "sendline/send_actions.h"
#include "sendline/send_commands.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"
#include "qt_printers.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>

#include <stdexcept>
#include <string>

namespace tarvel::test {

// The descendant of `owner` of type T named `name`. A missing one throws, which
// fails the test that asked with the name in the message.
template <class T>
T* child(const QObject& owner, const char* name)
{
    T* found = owner.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        throw std::logic_error(std::string("no ") + T::staticMetaObject.className() + " named " + name);
    return found;
}

// Every part of the main window, found once by name; `w` must outlive it.
struct WindowControls {
    const QObject& w;

    QFrame* Panel1 = child<QFrame>(w, "Panel1");
    QSplitter* Splitter1 = child<QSplitter>(w, "Splitter1");
    QFrame* Panel2 = child<QFrame>(w, "Panel2");
    QFrame* pnlPorts = child<QFrame>(w, "pnlPorts");
    QLabel* Panel7 = child<QLabel>(w, "Panel7");
    QFrame* pnlRefresh = child<QFrame>(w, "pnlRefresh");
    QListWidget* lbPorts = child<QListWidget>(w, "lbPorts");
    QPushButton* btnRefresh = child<QPushButton>(w, "btnRefresh");
    QPushButton* btnDisc = child<QPushButton>(w, "btnDisc");
    QFrame* pnlBtns = child<QFrame>(w, "pnlBtns");
    QPushButton* btnSendCur = child<QPushButton>(w, "btnSendCur");
    QFrame* pnlInput = child<QFrame>(w, "pnlInput");
    QLabel* Panel8 = child<QLabel>(w, "Panel8");
    QStatusBar* StatusBar1 = child<QStatusBar>(w, "StatusBar1");
    QLabel* StatusPanel0 = child<QLabel>(w, "StatusPanel0");
    QPlainTextEdit* meInput = child<QPlainTextEdit>(w, "meInput");
    QLabel* Panel6 = child<QLabel>(w, "Panel6");
    QToolButton* spbRow = child<QToolButton>(w, "spbRow");
    QToolButton* spbCol = child<QToolButton>(w, "spbCol");
    TrafficView* reColData = child<TrafficView>(w, "reColData");
    TrafficView* reRowData = child<TrafficView>(w, "reRowData");

    QMenu* File1 = child<QMenu>(w, "File1");
    QAction* LoadTXfile1 = child<QAction>(w, "LoadTXfile1");
    QAction* SaveTXfile1 = child<QAction>(w, "SaveTXfile1");
    QAction* N1 = child<QAction>(w, "N1");
    QAction* Exit1 = child<QAction>(w, "Exit1");
    QAction* N2 = child<QAction>(w, "N2");
    QMenu* Help1 = child<QMenu>(w, "Help1");
    QAction* About1 = child<QAction>(w, "About1");
    QAction* Help2 = child<QAction>(w, "Help2");
    QMenu* PopupMenu1 = child<QMenu>(w, "PopupMenu1");
    QAction* Clear1 = child<QAction>(w, "Clear1");
    QAction* N4 = child<QAction>(w, "N4");
    QAction* ReaduntilCR1 = child<QAction>(w, "ReaduntilCR1");
    QAction* SuppressCRLF1 = child<QAction>(w, "SuppressCRLF1");
    QAction* N3 = child<QAction>(w, "N3");
    QMenu* Save1 = child<QMenu>(w, "Save1");
    QAction* RTF1 = child<QAction>(w, "RTF1");
    QAction* Plaintext1 = child<QAction>(w, "Plaintext1");
    QMenu* PopupMenu2 = child<QMenu>(w, "PopupMenu2");
    QAction* clear2 = child<QAction>(w, "clear2");

    // What the two file dialogs remember; each showing builds a QFileDialog of
    // the same name, found while it is shown.
    FileDialogMemory* OpenDialog1 = child<FileDialogMemory>(w, "OpenDialog1");
    FileDialogMemory* SaveDialog1 = child<FileDialogMemory>(w, "SaveDialog1");

    TrafficPane* trafficPane = child<TrafficPane>(w, "trafficPane");
    SendActions* sendActions = child<SendActions>(w, "sendActions");
    SendCommands* sendCommands = child<SendCommands>(w, "sendCommands");
    SerialController* serialCtl = child<SerialController>(w, "serialCtl");
    ScriptCommands* scriptCommands = child<ScriptCommands>(w, "scriptCommands");
};

} // namespace tarvel::test
