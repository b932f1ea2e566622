#pragma once
// The main window. Every handler and working operation of the program is a
// method here of a few lines that hands the work to its subsystem's component.
// Definitions are grouped by subsystem:
//   tarvel_window.cpp    lifecycle, layout, port list, about box and help
//   tarvel_traffic.cpp   traffic views and their commands
//   tarvel_transform.cpp send-line transformation
//   tarvel_send.cpp      sending a line
//   tarvel_serial.cpp    connection and receiving
//   tarvel_script.cpp    send-script (TX file) commands
//   tarvel_capture.cpp   capturing the traffic to a file
#include "common/monitor_state.h"
#include "sendline/transform.h"
#include "common/port_settings_choice.h"
#include "common/transfer_time.h"

#include <QMainWindow>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QSplitter;
class QTimer;
class QStatusBar;
class QToolButton;
class QWidget;

namespace tarvel {

class FileDialogMemory;
class LineCommands;
class LineIndicators;
class FindBar;
class TrafficView;
class TrafficPane;
class TfAbout;
class ScriptCommands;
class SerialController;
class OptionsStore;
class SendActions;
class SendCommands;
class StatusLine;
class TrafficCapture;

class TFTarvel : public QMainWindow {
    Q_OBJECT
public:
    // The window works on `state`, which outlives it.
    explicit TFTarvel(MonitorState& state, QWidget* parent = nullptr);
    ~TFTarvel() override;

    // The about box that the Help menu's About shows; set by the program's
    // entry after the window exists. About1Click does nothing while none is set.
    void setAboutBox(TfAbout* box) { fAbout = box; }

    // The status text: it starts in the bar's 300-px panel, and what
    // doesn't fit there goes on beside it; the panel's tooltip holds it all.
    void setStatusText(const QString& text);
    QString statusText() const;
    // Puts a status indicator at the right end of the status bar, after the
    // status text and after the indicators added before.
    void addStatusIndicator(QWidget* indicator);

    // Shows `text` in a plain message box with an OK button.
    void showMessage(const QString& text);

    // ---- lifecycle (tarvel_window.cpp) ----
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void Exit1Click();
    void N2Click();
    int firstShowCount() const { return firstShowRuns; }

    // ---- port list (tarvel_window.cpp) ----
    void GetPorts();
    void btnRefreshClick();

    // ---- about box and help (tarvel_window.cpp) ----
    void About1Click();
    void Help2Click();

    // ---- traffic (tarvel_traffic.cpp) ----
    void AddALine(const ByteText& s, bool bIn);
    // The same for a transfer taken from the device or written to it at `taken`.
    void AddALine(const ByteText& s, bool bIn, const TransferTime& taken);
    std::u16string BuildLine(const ByteText& s, bool bIn) const;
    std::u16string NonPrintToString(char16_t c) const;
    void spbRowClick(QObject* sender);
    void Clear1Click();
    void ReaduntilCR1Click();
    void SuppressCRLF1Click();
    void RTF1Click();
    void Plaintext1Click();
    // Empties both views (the column view first) and the traffic record, and
    // resets the five counters. Used at the first showing and on port selection.
    void clearTrafficViews();
    // Typed characters in the views: each is replaced by 0, that is dropped.
    void reRowDataKeyPress(char16_t& key);
    void reColDataKeyPress(char16_t& key);

    // ---- send-line transformation (tarvel_transform.cpp) ----
    ByteText TransFormLine(const std::u16string& s);
    // What TransFormLine makes of `s`, its error shown nowhere.
    TransformResult transformSendLine(const std::u16string& s) const;

    // ---- sending (tarvel_send.cpp) ----
    void btnSendCurClick();
    void meInputKeyPress(char16_t& key);
    // Returns whether the port took the text.
    bool WriteData(const ByteText& aString);

    // ---- connection and receiving (tarvel_serial.cpp) ----
    void SelectAPort();
    void btnDiscClick();
    void lbPortsDblClick();
    void ReceiveData();
    // Connects `device` without the settings dialog, as the command line asks:
    // a path, a network address, or "loopback".
    void connectDevice(const QString& device, const PortSettingsChoice& choice);

    // ---- capture (tarvel_capture.cpp) ----
    // "Capture to file...": asks for a file, then captures to it.
    void CaptureToFile1Click();
    // Captures every transfer from now on to `path`, in the format its name
    // asks for (".bin": the bytes received, else the row view's lines with
    // their times), until "Stop capture" or the end of the connection's life
    // (a reconnect goes on in the same file). Started while nothing is
    // connected, it ends with the next connection. Returns an empty string, or
    // why it can't start (also shown in the status bar).
    QString startCapture(const QString& path);
    void StopCapture1Click();

    // ---- send scripts (tarvel_script.cpp) ----
    void LoadTXfile1Click();
    void LoadAFile(const QString& fileName);
    void SaveTXfile1Click();
    void Clear2Click();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MonitorState& st;

    // ---- controls (objectName = member name) ----
    QFrame* Panel1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* pnlPorts = nullptr;
    QLabel* Panel7 = nullptr;
    QFrame* pnlRefresh = nullptr;
    QListWidget* lbPorts = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnDisc = nullptr;
    QFrame* pnlBtns = nullptr;
    QPushButton* btnSendCur = nullptr;
    QFrame* pnlInput = nullptr;
    QLabel* Panel8 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr; // the status bar's one 300-px panel
    QStatusBar* StatusBar2 = nullptr; // the status indicators, under the views
    QPlainTextEdit* meInput = nullptr;
    QLabel* Panel6 = nullptr;
    QToolButton* spbRow = nullptr;
    QToolButton* spbCol = nullptr;
    TrafficView* reColData = nullptr;
    TrafficView* reRowData = nullptr;

    // ---- menus ----
    QMenu* File1 = nullptr;
    QAction* LoadTXfile1 = nullptr;
    QAction* SaveTXfile1 = nullptr;
    QAction* N1 = nullptr;
    QAction* CaptureToFile1 = nullptr;
    QAction* StopCapture1 = nullptr;
    QAction* N5 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* N2 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Help2 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Clear1 = nullptr;
    QAction* N4 = nullptr;
    QAction* ReaduntilCR1 = nullptr;
    QAction* SuppressCRLF1 = nullptr;
    QAction* N3 = nullptr;
    QMenu* Save1 = nullptr;
    QAction* RTF1 = nullptr;
    QAction* Plaintext1 = nullptr;
    // After the described items: Timestamps (a choice of three, kept as the
    // Preferences option) and Find...
    QAction* trafficSeparator = nullptr;
    QMenu* timestampsMenu = nullptr;
    QAction* timestampsOff = nullptr;
    QAction* timestampsTimeOfDay = nullptr;
    QAction* timestampsSinceBefore = nullptr;
    QAction* findAction = nullptr; // "Find...", Ctrl+F
    QMenu* PopupMenu2 = nullptr;
    QAction* clear2 = nullptr;
    // The status bar's: the connected device's control-line commands.
    QMenu* PopupMenu3 = nullptr;

    // ---- dialogs: each showing builds a QFileDialog of that name, which keeps
    // only its last folder, file name and settings between showings ----
    FileDialogMemory* OpenDialog1 = nullptr;
    FileDialogMemory* SaveDialog1 = nullptr;
    FileDialogMemory* CaptureDialog1 = nullptr;

    // The about box; null until setAboutBox.
    TfAbout* fAbout = nullptr;

    // ---- the subsystems' components; children of the window, objectName = member name ----
    // The traffic record, both views' contents and the view commands.
    TrafficPane* trafficPane = nullptr;
    FindBar* findBar = nullptr; // at the top of the traffic area, hidden until Find
    QShortcut* findNextKey = nullptr; // F3, off while the macros have the function keys
    SendActions* sendActions = nullptr; // the memo's send actions
    SendCommands* sendCommands = nullptr; // repeating, send all, files, macros
    SerialController* serialCtl = nullptr; // connection, loopback port, extra port entries
    ScriptCommands* scriptCommands = nullptr; // the memo's file commands
    OptionsStore* options = nullptr; // the program's own options, edited in Preferences
    TrafficCapture* capture = nullptr; // the running capture, if any
    QLabel* captureIndicator = nullptr; // the capture's file and size, while it runs
    QTimer* captureTimer = nullptr;     // brings the size up to date
    // The capture ends with the connection it runs on; one started while
    // nothing is connected takes the next connection.
    bool captureBound = false;
    LineCommands* lineCommands = nullptr; // DTR, RTS, break and line errors, as menu actions
    // The connected device's control lines at the right of the status bar.
    LineIndicators* lineIndicators = nullptr;

    void buildLayout();
    void buildMenus();
    void buildDialogs();
    void connectHandlers();
    // Wiring of each subsystem, called once by the constructor after the layout.
    void setUpTraffic();
    void setUpSendLine();
    void setUpSerial();
    void setUpScript();
    void setUpCapture();
    // Ends the capture: "Stop capture", the connection's end, or the window closing.
    void endCapture();
    void captureFailed(const QString& reason);
    void showCaptureSize();
    // Shows the Timestamps option in the views and the popup menu's check marks.
    void applyTimestamps();

    int firstShowRuns = 0;
    StatusLine* statusLine = nullptr;
};

} // namespace tarvel
