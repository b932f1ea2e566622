// The main window: layout, menus, lifecycle, port list, about box and help.
#include "tarvel_window.h"

#include "about/about_box.h"
#include "app/pictures.h"
#include "app/status_line.h"
#include "common/execute_file.h"
#include "common/file_dialog_memory.h"
#include "common/program_font.h"
#include "common/program_options.h"
#include "common/version.h"
#include "sendline/send_commands.h"
#include "prefs/preferences_dialog.h"
#include "serial/serial_controller.h"
#include "traffic/traffic_view.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvel {

namespace {

// Deducing W keeps the widget's own type, so a new widget or the result of addMenu can be named
// and assigned in one expression.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The panel belongs to `parent` through Qt's object tree. Raised panels carry the 1-pixel bevel,
// and flat ones draw no frame, so their children reach the edge.
QFrame* panel(QWidget* parent, const char* name, bool raised)
{
    auto* f = named(new QFrame(parent), name);
    if (raised) {
        f->setFrameShape(QFrame::Panel);
        f->setFrameShadow(QFrame::Raised);
        f->setLineWidth(1);
    } else {
        f->setFrameShape(QFrame::NoFrame);
    }
    return f;
}

// A caption strip: a panel without bevel (or raised) whose text is centred.
QLabel* captionPanel(QWidget* parent, const char* name, const QString& text, int height, bool raised)
{
    auto* l = named(new QLabel(text, parent), name);
    l->setAlignment(Qt::AlignCenter);
    l->setFixedHeight(height);
    // A QLabel starts without a frame, so the flat case needs no call here.
    if (raised) {
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Raised);
    }
    return l;
}

// Places a 75 by 21 button at fixed coordinates in a strip that has no layout, so resizing the
// strip leaves it where it is. With y = 4 it ends at 25, the full height of pnlBtns.
QPushButton* button(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* b = named(new QPushButton(text, parent), name);
    b->setGeometry(x, y, 75, 21);
    b->setAutoDefault(false);
    return b;
}

// Creates the action without putting it in a menu; the caller adds it. `parent` owns it, so one
// action can appear in a menu and also be added to the window, as findAction is.
QAction* action(QObject* parent, const char* name, const QString& text)
{
    auto* a = new QAction(text, parent);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// The menu both creates and owns the separator, and it goes after the entries added so far, so the
// call's place in buildMenus decides its position.
QAction* separator(QMenu* menu, const char* name)
{
    QAction* a = menu->addSeparator();
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

} // namespace

TFTarvel::TFTarvel(MonitorState& state, QWidget* parent) : QMainWindow(parent), st(state)
{
    setObjectName(QStringLiteral("FTarvel"));
    setWindowTitle(QStringLiteral("Tarvel"));
    setWindowIcon(programIcon());
    setFont(programFont(8));
    // The order matters from here on: connectHandlers dereferences the controls and actions made
    // by these two calls, and the menu bar's size hint used below depends on its entries being
    // there.
    buildLayout();
    buildMenus();
    // The client area is designed at 711 by 519 pixels; the menu bar comes on
    // top. Lay the window out at that size now, so that the left column starts
    // at its design width of 241 pixels.
    resize(711, 519 + menuBar()->sizeHint().height());
    centralWidget()->layout()->activate();
    // The two sizes and the 3-pixel handle fill the design width: 241 + 3 + 467 = 711.
    Splitter1->setSizes({241, 467});
    buildDialogs();
    connectHandlers();
    // The store exists before the set-up methods run. The window is its parent and deletes it.
    options = new OptionsStore(OptionsStore::defaultFileName(), this);
    options->setObjectName(QStringLiteral("options"));
    setUpTraffic();
    setUpSerial();
    setUpSendLine();
    setUpScript();
    setUpCapture();
    // Comes last, so the starting values it writes to `st` and the hiding of reColData stand over
    // whatever the set-up methods left.
    FormCreate();
}

TFTarvel::~TFTarvel()
{
    // Nothing is deleted by hand: the widgets, actions and dialog memories are children of the
    // window, and Qt deletes them after this body. `st` is a reference and isn't owned.
    FormDestroy();
}

// Builds the widget tree from the outside in. Margins and spacing are zero throughout, so the
// fixed heights add up exactly and the widgets with stretch 1 take what is left.
void TFTarvel::buildLayout()
{
    auto* central = named(new QWidget(this), "client");
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    setCentralWidget(central);

    Splitter1 = named(new QSplitter(Qt::Horizontal, central), "Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    centralLayout->addWidget(Splitter1);

    // Left column: ports, the Send strip, the input memo with the status bar.
    Panel1 = panel(Splitter1, "Panel1", true);
    // The panels' 1-pixel bevel is their only border: the layouts add none.
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);

    pnlPorts = panel(Panel1, "pnlPorts", false);
    // Of the 152 pixels the caption takes 20 and the button strip 27, which leaves 105 for the
    // port list.
    pnlPorts->setFixedHeight(152);
    auto* ports = new QVBoxLayout(pnlPorts);
    ports->setContentsMargins(0, 0, 0, 0);
    ports->setSpacing(0);
    Panel7 = captionPanel(pnlPorts, "Panel7", QStringLiteral("Available Ports"), 20, false);
    lbPorts = named(new QListWidget(pnlPorts), "lbPorts");
    lbPorts->setSelectionMode(QAbstractItemView::SingleSelection);
    lbPorts->setSortingEnabled(false);
    lbPorts->setUniformItemSizes(true);
    pnlRefresh = panel(pnlPorts, "pnlRefresh", false);
    pnlRefresh->setFixedHeight(27);
    btnRefresh = button(pnlRefresh, "btnRefresh", QStringLiteral("Refresh list"), 4, 4);
    btnDisc = button(pnlRefresh, "btnDisc", QStringLiteral("Disconnect"), 117, 4);
    // Disconnect and Send both start disabled, since the window opens with no connection.
    btnDisc->setEnabled(false);
    ports->addWidget(Panel7);
    ports->addWidget(lbPorts, 1);
    ports->addWidget(pnlRefresh);

    pnlBtns = panel(Panel1, "pnlBtns", false);
    pnlBtns->setFixedHeight(25);
    btnSendCur = button(pnlBtns, "btnSendCur", QStringLiteral("Send"), 4, 4);
    btnSendCur->setEnabled(false);

    pnlInput = panel(Panel1, "pnlInput", false);
    auto* input = new QVBoxLayout(pnlInput);
    input->setContentsMargins(0, 0, 0, 0);
    input->setSpacing(0);
    Panel8 = captionPanel(pnlInput, "Panel8", QStringLiteral("Input to be sent"), 21, false);
    meInput = named(new QPlainTextEdit(pnlInput), "meInput");
    // Lines wrap at the memo's width, so no horizontal bar is needed. Keeping the vertical bar on
    // holds that width steady; a bar that came and went would rewrap the text.
    meInput->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    meInput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    meInput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus along the tab order instead of typing a tab character into the memo.
    meInput->setTabChangesFocus(true);
    // Makes Qt emit customContextMenuRequested instead of opening the editor's own menu;
    // connectHandlers answers it with PopupMenu2.
    meInput->setContextMenuPolicy(Qt::CustomContextMenu);
    StatusBar1 = named(new QStatusBar(pnlInput), "StatusBar1");
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = named(new QLabel(StatusBar1), "StatusPanel0");
    StatusPanel0->setFixedWidth(300);
    StatusPanel0->setFrameShape(QFrame::Panel);
    StatusPanel0->setFrameShadow(QFrame::Sunken);
    StatusBar1->addWidget(StatusPanel0);
    // The status indicators' row, level with the status bar under the views.
    StatusBar2 = named(new QStatusBar(central), "StatusBar2");
    StatusBar2->setFixedHeight(19);
    StatusBar2->setSizeGripEnabled(false);
    // Hidden at the start, when it has no indicator to show. Adding it to Panel2's layout below
    // moves it from `central` to Panel2.
    StatusBar2->hide();
    // Takes both bars and the label, so it can be made only once these three exist.
    statusLine = new StatusLine(StatusBar1, StatusPanel0, StatusBar2, this);
    input->addWidget(Panel8);
    input->addWidget(meInput, 1);
    input->addWidget(StatusBar1);

    left->addWidget(pnlPorts);
    left->addWidget(pnlBtns);
    left->addWidget(pnlInput, 1);

    // Right side: the header with the view buttons, then the two views in one place.
    Panel2 = panel(Splitter1, "Panel2", true);
    auto* right = new QVBoxLayout(Panel2);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    Panel6 = captionPanel(Panel2, "Panel6", QStringLiteral("Sent and received"), 20, true);
    spbRow = named(new QToolButton(Panel6), "spbRow");
    spbRow->setGeometry(48, 0, 20, 20);
    spbRow->setIcon(QIcon(handPointingSideways()));
    spbRow->setIconSize(QSize(16, 16));
    spbRow->setToolTip(QStringLiteral("Show one line per transfer"));
    // The row view is the one visible at the start, so the button that leads to it is hidden.
    // FormCreate hides reColData to match.
    spbRow->hide();
    spbCol = named(new QToolButton(Panel6), "spbCol");
    spbCol->setGeometry(74, 0, 20, 20);
    spbCol->setIcon(QIcon(handPointingDown()));
    spbCol->setIconSize(QSize(16, 16));
    spbCol->setToolTip(QStringLiteral("Show one line per byte"));
    for (QToolButton* b : {spbRow, spbCol}) {
        // A click on a view button leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(true);
    }
    // Both views get stretch 1 in the same layout. A hidden widget takes no room there, so the
    // visible one fills the whole area as long as the other is hidden.
    reColData = named(new TrafficView(Panel2), "reColData");
    reRowData = named(new TrafficView(Panel2), "reRowData");
    right->addWidget(Panel6);
    right->addWidget(reColData, 1);
    right->addWidget(reRowData, 1);
    right->addWidget(StatusBar2);

    // The order fixes the indexes: Panel1 is 0 and Panel2 is 1. The stretch factors below and the
    // constructor's setSizes rely on it.
    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel2);
    // Extra width goes to the right side: a window made 100 pixels wider keeps the left column at
    // 241 and gives the views 567.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // As the splitter's children can't collapse, dragging the handle left stops at this width
    // instead of hiding the column.
    Panel1->setMinimumWidth(40);

    // Tab order: ports, Refresh, Disconnect, Send, memo, the visible view.
    setTabOrder(lbPorts, btnRefresh);
    // Each call puts its second widget directly after its first, so the chain holds only if every
    // call starts from the widget the one before ended with.
    setTabOrder(btnRefresh, btnDisc);
    setTabOrder(btnDisc, btnSendCur);
    setTabOrder(btnSendCur, meInput);
    setTabOrder(meInput, reRowData);
    setTabOrder(reRowData, reColData);
}

void TFTarvel::buildMenus()
{
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = named(MainMenu1->addMenu(QStringLiteral("File")), "File1");
    LoadTXfile1 = action(this, "LoadTXfile1", QStringLiteral("Load TX file..."));
    SaveTXfile1 = action(this, "SaveTXfile1", QStringLiteral("Save TX file..."));
    Exit1 = action(this, "Exit1", QStringLiteral("Exit"));
    File1->addAction(LoadTXfile1);
    File1->addAction(SaveTXfile1);
    N1 = separator(File1, "N1");
    CaptureToFile1 = action(this, "CaptureToFile1", QStringLiteral("Capture to file..."));
    StopCapture1 = action(this, "StopCapture1", QStringLiteral("Stop capture"));
    // There is nothing to stop until a capture runs.
    StopCapture1->setEnabled(false);
    File1->addAction(CaptureToFile1);
    File1->addAction(StopCapture1);
    N5 = separator(File1, "N5");
    File1->addAction(Exit1);
    N2 = action(this, "N2", QStringLiteral("Preferences"));
    // This is an action placed straight in the menu bar, so a click on it opens the dialog with no
    // menu dropping down.
    MainMenu1->addAction(N2);
    Help1 = named(MainMenu1->addMenu(QStringLiteral("Help")), "Help1");
    About1 = action(this, "About1", QStringLiteral("About"));
    Help2 = action(this, "Help2", QStringLiteral("Help"));
    Help1->addAction(About1);
    Help1->addAction(Help2);

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    Clear1 = action(this, "Clear1", QStringLiteral("Clear"));
    ReaduntilCR1 = action(this, "ReaduntilCR1", QStringLiteral("Read until CR"));
    ReaduntilCR1->setCheckable(true);
    // This check mark and the one of SuppressCRLF1 repeat the values FormCreate gives st.bReadCR
    // and st.bSuppressCRLF (false and true). Change a default in both places, or the menu will
    // show the wrong state.
    ReaduntilCR1->setChecked(false);
    SuppressCRLF1 = action(this, "SuppressCRLF1", QStringLiteral("Suppress CR/LF"));
    SuppressCRLF1->setCheckable(true);
    SuppressCRLF1->setChecked(true);
    RTF1 = action(this, "RTF1", QStringLiteral("RTF"));
    Plaintext1 = action(this, "Plaintext1", QStringLiteral("Plain text"));
    PopupMenu1->addAction(Clear1);
    N4 = separator(PopupMenu1, "N4");
    PopupMenu1->addAction(ReaduntilCR1);
    PopupMenu1->addAction(SuppressCRLF1);
    N3 = separator(PopupMenu1, "N3");
    Save1 = named(PopupMenu1->addMenu(QStringLiteral("Save")), "Save1");
    Save1->addAction(RTF1);
    Save1->addAction(Plaintext1);
    trafficSeparator = separator(PopupMenu1, "trafficSeparator");
    timestampsMenu = named(PopupMenu1->addMenu(QStringLiteral("Timestamps")), "timestampsMenu");
    // An action group is exclusive by default: checking one of the three entries unchecks the
    // others.
    auto* stampGroup = new QActionGroup(this);
    timestampsOff = action(this, "timestampsOff", QStringLiteral("Off"));
    timestampsTimeOfDay = action(this, "timestampsTimeOfDay", QStringLiteral("Time of day (12:34:56.789)"));
    timestampsSinceBefore =
        action(this, "timestampsSinceBefore", QStringLiteral("Seconds since the transfer before (+0.001234)"));
    for (QAction* a : {timestampsOff, timestampsTimeOfDay, timestampsSinceBefore}) {
        a->setCheckable(true);
        stampGroup->addAction(a);
        timestampsMenu->addAction(a);
    }
    timestampsOff->setChecked(true);
    findAction = action(this, "findAction", QStringLiteral("Find..."));
    findAction->setShortcut(QKeySequence::Find);
    findAction->setShortcutContext(Qt::WindowShortcut);
    addAction(findAction); // Ctrl+F works wherever the focus is in the window
    PopupMenu1->addAction(findAction);

    // The memo's own context menu, separate from PopupMenu1.
    PopupMenu2 = named(new QMenu(this), "PopupMenu2");
    clear2 = action(this, "clear2", QStringLiteral("Clear"));
    PopupMenu2->addAction(clear2);
}

// Three separate memories, so the folder and file name last used for a capture don't change what
// the TX file dialogs offer.
void TFTarvel::buildDialogs()
{
    OpenDialog1 = new FileDialogMemory(FileDialogMemory::Kind::Open, QStringLiteral("OpenDialog1"), this);
    SaveDialog1 = new FileDialogMemory(FileDialogMemory::Kind::Save, QStringLiteral("SaveDialog1"), this);
    CaptureDialog1 = new FileDialogMemory(FileDialogMemory::Kind::Save, QStringLiteral("CaptureDialog1"), this);
}

// Passing `this` as the context ends each connection with the window. The lambdas drop the
// signals' `checked` argument, which the handlers don't take.
void TFTarvel::connectHandlers()
{
    connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(N2, &QAction::triggered, this, [this] { N2Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(Help2, &QAction::triggered, this, [this] { Help2Click(); });
    // For a scroll area such as the memo the position is relative to the viewport, so it is mapped
    // from there and not from the widget, whose frame would shift it. popup() returns at once,
    // without waiting for a choice.
    connect(meInput, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu2->popup(meInput->viewport()->mapToGlobal(pos)); });
}

void TFTarvel::setStatusText(const QString& text)
{
    statusLine->setText(text);
}

QString TFTarvel::statusText() const
{
    return statusLine->text();
}

void TFTarvel::addStatusIndicator(QWidget* indicator)
{
    statusLine->addIndicator(indicator);
}

// Blocks in a nested event loop until the box is closed, so timers and other events can still run
// before it returns.
void TFTarvel::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

// ---- lifecycle ----

void TFTarvel::FormCreate()
{
    // Arms FormShow's one-time work.
    st.bFirst = true;
    st.bReadCR = false;
    st.bSuppressCRLF = true;
    st.sRec.clear();
    st.bClose = false;
    // transformSendLine takes just the first character of each separator, and leaves a line as
    // typed when either is empty.
    st.sLSep = u"[";
    st.sRSep = u"]";
    // The two view buttons share one place; only the one offering the hidden view shows.
    spbCol->move(spbRow->x(), spbCol->y());
    st.TCOddIn = clRed;
    st.TCOddOut = clNavy;
    st.TCEvenIn = clFuchsia;
    st.TCEvenOut = clGreen;
    reColData->hide();
    st.fScript.clear();
}

// Does the work that belongs to the first showing. Qt sends a show event each time the window is
// shown again, and bFirst turns the later ones away.
void TFTarvel::FormShow()
{
    if (!st.bFirst)
        return;
    // Cleared before the work starts, so a show event that arrives during it can't run it a second
    // time.
    st.bFirst = false;
    ++firstShowRuns;
    // Goes through serialCtl, which therefore has to exist before the window is first shown.
    GetPorts();
    clearTrafficViews();
    // The about box is set after the constructor has run. One set after the first showing doesn't
    // get its version text here.
    if (fAbout)
        fAbout->setVersionText(QLatin1String(cVersion));
    setStatusText(QStringLiteral(" not connected "));
}

// Runs from closeEvent and ends activity in a fixed order: sending, the open port, reconnecting,
// then the capture. The components are tested for null before use.
void TFTarvel::FormClose()
{
    // The port is closed; the window's controls stay as they are. Whatever
    // is being repeated or sent ends first.
    if (sendCommands)
        sendCommands->engine().stop();
    if (st.myFile > 0 && serialCtl)
        serialCtl->closeForExit();
    // Not tied to st.myFile: reconnecting is called off even when no port is open.
    if (serialCtl)
        serialCtl->stopReconnecting();
    // `capture` is null while none runs. Testing it after the port's steps goes by what they left
    // behind.
    if (capture)
        endCapture();
    st.bClose = true;
}

void TFTarvel::FormDestroy() {}

// close() sends a close event, so Exit takes the same path through FormClose as the window's own
// close button.
void TFTarvel::Exit1Click()
{
    close();
}

// Preferences: the program's own options; nothing changes unless OK.
void TFTarvel::N2Click()
{
    const std::optional<ProgramOptions> chosen = PreferencesDialog::edit(this, options->options());
    if (!chosen)
        return;
    // A nonzero result means the file couldn't be written; the chosen options are in force for
    // this run all the same.
    if (options->setOptions(*chosen) != 0)
        showMessage(QStringLiteral("The preferences can't be saved to ") + options->fileName()
                    + QStringLiteral("; they hold until Tarvel ends."));
}

// The base class handles the event first, then the one-time work runs.
void TFTarvel::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    FormShow();
}

void TFTarvel::closeEvent(QCloseEvent* e)
{
    // The close is accepted without asking, so everything running is ended first.
    FormClose();
    e->accept();
}

bool TFTarvel::eventFilter(QObject* watched, QEvent* event)
{
    // Adds no handling of its own; the base class decides.
    return QMainWindow::eventFilter(watched, event);
}

// ---- port list ----

void TFTarvel::GetPorts()
{
    // The discovered ports, then the added devices and the loopback entry.
    serialCtl->fillPortList();
}

// Fills the list the same way as the first showing does.
void TFTarvel::btnRefreshClick()
{
    GetPorts();
}

// ---- about box and help ----

void TFTarvel::About1Click()
{
    if (fAbout)
        fAbout->showOver(this);
}

// The bare name is looked up in the current working directory, not beside the program. ExecuteFile
// returns false when the file isn't there; the result is dropped, so nothing is shown.
void TFTarvel::Help2Click()
{
    ExecuteFile(QStringLiteral("Tarvel.chm"));
}

} // namespace tarvel
