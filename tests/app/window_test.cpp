// The main window as a person meets it: initial state, layout behaviour,
// the first-show set-up, Preferences, the about box, messages shown whole.
#include "about/about_box.h"
#include "app/status_line.h"
#include "app/tarvel_window.h"
#include "common/file_dialog_memory.h"
#include "common/program_options.h"
#include "common/version.h"
#include "prefs/preferences_dialog.h"
#include "serial/add_device_dialog.h"
#include "traffic/traffic_view.h"
#include "window_controls.h"
#include "../serial/dialog_driver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace tarvel;

namespace {

// One main window with all that a test needs around it. The order of the members matters: state is
// built first because the window is constructed from it, about takes a pointer to the window, and
// the control lookups need the finished objects. Destruction runs the other way, so about goes
// before the window it points to, and state goes last.
struct Window {
    MonitorState state;
    TFTarvel w{state};
    TfAbout about{&w};
    test::WindowControls ui{w};
    QLabel* aboutLabel1 = test::child<QLabel>(about, "Label1");
    QLabel* aboutLabel2 = test::child<QLabel>(about, "Label2");
    // The window shows the box it is given here: the tests trigger About1 and watch this same
    // object. Its first showing also writes the version into the box's Label1, so without this
    // call the label texts checked below would not be filled in.
    Window()
    {
        w.setAboutBox(&about);
    }
    // Waits for exposure because sizes, visibility and focus are meaningful only after that. A
    // window that never appears is recorded as a failure, but the test goes on, as EXPECT does not
    // return. The first call also triggers the window's one-time set-up; later calls must not.
    void show()
    {
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
};

int heightOf(QWidget* w) { return w->height(); }

} // namespace

TEST(MainWindow, InitialStateAfterTheFirstShowing)
{
    Window t;
    // Defaults given at creation, before any showing.
    EXPECT_TRUE(t.state.bFirst);
    EXPECT_FALSE(t.state.bReadCR);
    EXPECT_TRUE(t.state.bSuppressCRLF);
    EXPECT_FALSE(t.state.bClose);
    EXPECT_EQ(t.state.sLSep, u"[");
    EXPECT_EQ(t.state.sRSep, u"]");
    EXPECT_EQ(t.state.TCOddIn, 0x0000FFu);
    EXPECT_EQ(t.state.TCOddOut, 0x800000u);
    EXPECT_EQ(t.state.TCEvenIn, 0xFF00FFu);
    EXPECT_EQ(t.state.TCEvenOut, 0x008000u);
    EXPECT_EQ(t.state.myFile, 0);
    EXPECT_TRUE(t.state.fScript.isEmpty());
    EXPECT_EQ(t.w.statusText(), QString());

    // From here on the values are those left by the first showing: bFirst has turned false and the
    // status text has gone from empty to " not connected ".
    t.show();
    EXPECT_FALSE(t.state.bFirst);
    EXPECT_EQ(t.w.windowTitle(), QStringLiteral("Tarvel"));
    EXPECT_FALSE(t.ui.btnSendCur->isEnabled());
    EXPECT_FALSE(t.ui.btnDisc->isEnabled());
    EXPECT_TRUE(t.ui.btnRefresh->isEnabled());
    EXPECT_TRUE(t.ui.reRowData->isVisible());
    EXPECT_FALSE(t.ui.reColData->isVisible());
    EXPECT_TRUE(t.ui.spbCol->isVisible());
    EXPECT_FALSE(t.ui.spbRow->isVisible());
    EXPECT_EQ(t.ui.spbCol->pos(), QPoint(48, 0));
    // Without a focus policy these two stay out of the Tab chain. TabOrderSkipsDisabledButtons
    // counts on that when it goes from the memo straight to the visible view.
    EXPECT_EQ(t.ui.spbCol->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(t.ui.spbRow->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(t.ui.ReaduntilCR1->isChecked());
    EXPECT_TRUE(t.ui.SuppressCRLF1->isCheckable());
    EXPECT_TRUE(t.ui.SuppressCRLF1->isChecked());
    EXPECT_EQ(t.w.statusText(), QStringLiteral(" not connected "));
    // 300 pixels is more than the 241 of the left column checked below, so the panel is cut off at
    // the design width. The StatusLine tests build on this overflow.
    EXPECT_EQ(t.ui.StatusPanel0->width(), 300);
    EXPECT_EQ(t.aboutLabel1->text(), QStringLiteral("Tarvel - ") + QLatin1String(cVersion));
    // The design size of the client area.
    EXPECT_EQ(t.w.centralWidget()->size(), QSize(711, 519));
    EXPECT_EQ(t.ui.Panel1->width(), 241);
}

// At the design size the controls that fill the rest of their panel have the
// design sizes: the panels' 1-pixel bevel is all that lies around them.
TEST(MainWindow, FillingControlsHaveTheirDesignSizes)
{
    Window t;
    t.show();
    // Each size below follows from the client area, so a different one would make the cases fail
    // for a reason of no interest. The test stops here instead.
    ASSERT_EQ(t.w.centralWidget()->size(), QSize(711, 519));
    // The numbers add up. Across, 241 + 467 = 708 of 711, which leaves 3 outside the two panels.
    // The bevel takes 2 from each panel, giving 239 and 465. Down, 519 - 2 = 517, which on the
    // right is 20 for Panel6 plus 497 for the view, and on the left 152 + 340 plus the 25 of
    // pnlBtns. A change to one height has to be taken from a neighbour.
    const struct {
        QWidget* control;
        QSize size;
    } cases[] = {
        {t.ui.Panel1, {241, 519}},  {t.ui.Panel2, {467, 519}},   {t.ui.pnlPorts, {239, 152}},
        {t.ui.lbPorts, {239, 105}}, {t.ui.pnlInput, {239, 340}}, {t.ui.meInput, {239, 300}},
        {t.ui.Panel6, {465, 20}},   {t.ui.reRowData, {465, 497}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.control->size(), c.size) << c.control->objectName().toStdString();
    // The column view takes the same place once it is shown.
    t.ui.spbCol->click();
    // Required before the geometry is compared: a view that was never shown may not have been laid
    // out yet, and its size would say nothing.
    ASSERT_TRUE(t.ui.reColData->isVisible());
    EXPECT_EQ(t.ui.reColData->geometry(), t.ui.reRowData->geometry());
    EXPECT_EQ(t.ui.reColData->size(), QSize(465, 497));
}

TEST(MainWindow, ControlsMenusAndCaptions)
{
    // The window is not shown in this test, so menus, captions and properties must be complete
    // after construction alone.
    Window t;
    // Gives a menu's entries in order, with a separator as "-", so a misplaced separator fails the
    // comparison as a wrong caption does. A submenu counts as one entry by its own text; its
    // contents are compared separately, as with Save1.
    auto captions = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    QStringList bar;
    for (QAction* a : t.w.menuBar()->actions())
        bar << a->text();
    EXPECT_EQ(bar, (QStringList{"File", "Preferences", "Help"}));
    // New commands come after the described ones: File's before its separator
    // and Exit, the memo's behind a separator.
    EXPECT_EQ(captions(t.ui.File1), (QStringList{"Load TX file...", "Save TX file...", "Send file...", "-", "Exit"}));
    EXPECT_EQ(captions(t.ui.Help1), (QStringList{"About", "Help"}));
    // The described items, then behind a separator the program's own.
    EXPECT_EQ(captions(t.ui.PopupMenu1),
              (QStringList{"Clear", "-", "Read until CR", "Suppress CR/LF", "-", "Save", "-", "Timestamps", "Find..."}));
    EXPECT_EQ(captions(t.ui.Save1), (QStringList{"RTF", "Plain text"}));
    EXPECT_EQ(captions(t.ui.PopupMenu2), (QStringList{"Clear", "-", "Send repeatedly...", "Send all lines"}));
    EXPECT_EQ(t.ui.N2->menu(), nullptr);

    EXPECT_EQ(t.ui.btnRefresh->text(), QStringLiteral("Refresh list"));
    EXPECT_EQ(t.ui.btnDisc->text(), QStringLiteral("Disconnect"));
    EXPECT_EQ(t.ui.btnSendCur->text(), QStringLiteral("Send"));
    EXPECT_EQ(t.ui.Panel7->text(), QStringLiteral("Available Ports"));
    EXPECT_EQ(t.ui.Panel8->text(), QStringLiteral("Input to be sent"));
    EXPECT_EQ(t.ui.Panel6->text(), QStringLiteral("Sent and received"));
    // The object names are relied on outside this test: the driver in ui_driver.cpp finds lbPorts,
    // btnDisc and reRowData by them. The lookup asks for a plain QWidget, so it checks the name
    // and not the class of the control.
    for (const char* name : {"Panel1", "Splitter1", "Panel2", "pnlPorts", "Panel7", "pnlRefresh", "lbPorts",
                             "btnRefresh", "btnDisc", "pnlBtns", "btnSendCur", "pnlInput", "Panel8", "StatusBar1",
                             "meInput", "Panel6", "spbRow", "spbCol", "reColData", "reRowData"})
        EXPECT_NE(t.w.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(t.ui.lbPorts->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(t.ui.lbPorts->isSortingEnabled());
    EXPECT_EQ(t.ui.meInput->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(t.ui.meInput->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    EXPECT_EQ(t.ui.OpenDialog1->defaultSuffix(), QStringLiteral("TXT"));
    EXPECT_EQ(t.ui.OpenDialog1->kind(), FileDialogMemory::Kind::Open);
    EXPECT_EQ(t.ui.SaveDialog1->kind(), FileDialogMemory::Kind::Save);
}

TEST(MainWindow, TabOrderSkipsDisabledButtons)
{
    Window t;
    t.show();
    t.ui.lbPorts->setFocus();
    // Focus arrives only once the window is active, which takes some turns of the event loop.
    // Without the wait focusWidget() could be null, and the first key press would have no target.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ui.lbPorts->hasFocus(); }));
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        // The target is looked up anew in each round, because every Tab moves the focus and the
        // next key must go to the control that has it now.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // Disconnect and Send are disabled, so Refresh leads to the memo, then the visible view.
    EXPECT_EQ(order, (QStringList{"btnRefresh", "meInput", "reRowData"}));
}

TEST(MainWindow, ExtraSpaceGoesToTheMemoAndTheViews)
{
    Window t;
    t.show();
    QWidget* fixed[] = {t.ui.pnlPorts, t.ui.lbPorts, t.ui.pnlBtns, t.ui.Panel7, t.ui.Panel8, t.ui.Panel6, t.ui.StatusBar1};
    // Heights are taken from the running layout before the resize, so the loop further down checks
    // that nothing moved, whatever the values are. The design values 152, 25 and 19 are checked
    // separately.
    std::vector<int> heights;
    for (QWidget* w : fixed)
        heights.push_back(heightOf(w));
    const int leftWidth = t.ui.Panel1->width();
    const QSize memo = t.ui.meInput->size();
    const QSize view = t.ui.reRowData->size();

    t.w.resize(t.w.width() + 200, t.w.height() + 150);
    // 711 + 200 = 911 and 519 + 150 = 669: the central widget gets the whole gain because the menu
    // bar keeps its height. The wait is needed as a resize may reach the layout only through
    // events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.w.centralWidget()->size() == QSize(911, 669); }));

    for (std::size_t i = 0; i < std::size(fixed); ++i)
        EXPECT_EQ(heightOf(fixed[i]), heights[i]) << fixed[i]->objectName().toStdString();
    EXPECT_EQ(t.ui.Panel1->width(), leftWidth);
    EXPECT_EQ(t.ui.meInput->width(), memo.width());
    EXPECT_EQ(t.ui.meInput->height(), memo.height() + 150);
    EXPECT_EQ(t.ui.reRowData->size(), view + QSize(200, 150));
    EXPECT_EQ(heightOf(t.ui.pnlPorts), 152);
    EXPECT_EQ(heightOf(t.ui.pnlBtns), 25);
    EXPECT_EQ(heightOf(t.ui.StatusBar1), 19);

    // Dragging the splitter changes the left column; the right side takes the difference.
    const int total = t.ui.Panel1->width() + t.ui.Panel2->width();
    const QList<int> sizes = t.ui.Splitter1->sizes();
    // What one side gains the other loses, so the sum is unchanged and the splitter has no reason
    // to scale the two values. The left column goes from 241 to 301, and the row view from 465 +
    // 200 to 605.
    t.ui.Splitter1->setSizes({sizes[0] + 60, sizes[1] - 60});
    EXPECT_EQ(t.ui.Panel1->width(), leftWidth + 60);
    EXPECT_EQ(t.ui.Panel1->width() + t.ui.Panel2->width(), total);
    EXPECT_EQ(t.ui.reRowData->width(), view.width() + 200 - 60);
}

TEST(MainWindow, FirstShowSetUpRunsOnce)
{
    Window t;
    t.show();
    EXPECT_EQ(t.w.firstShowCount(), 1);
    // Marks that a second set-up would wipe out.
    t.ui.lbPorts->addItem(QStringLiteral("marker"));
    t.w.setStatusText(QStringLiteral("something else"));

    // Two ways of being shown again: hiding and showing, then minimizing and restoring. Both can
    // bring further show events, and neither may start the set-up.
    t.w.hide();
    t.show();
    t.w.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.w.isMinimized(); }));
    t.w.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.w));

    // The counter alone would miss set-up work that runs without being counted, so the marker
    // entry and the changed status text have to survive as well.
    EXPECT_EQ(t.w.firstShowCount(), 1);
    EXPECT_EQ(t.aboutLabel1->text(), QStringLiteral("Tarvel - ") + QLatin1String(cVersion));
    EXPECT_FALSE(t.ui.lbPorts->findItems(QStringLiteral("marker"), Qt::MatchExactly).isEmpty());
    EXPECT_EQ(t.w.statusText(), QStringLiteral("something else"));
}

TEST(MainWindow, PreferencesChangesNothingUntilOk)
{
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Must come before the first Window is built, so that the options are read from and written to
    // the temporary folder and not the user's own. Until the variable is put back at the end, use
    // EXPECT only: an ASSERT would return early and leave later tests pointing at a deleted
    // folder.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString optionsFile = config.filePath(QStringLiteral("tarvel/options.ini"));
    {
        // The inner block destroys this window before the file is read back, so what the checks
        // after it find can come only from disk.
        Window t;
        t.show();
        auto* options = test::child<OptionsStore>(t.w, "options");
        // Turns what a user could notice into a list of strings: each widget's name, visibility,
        // enabled state and place, then texts, menu checks, monitor state and the option itself.
        // Comparing two lists then shows any difference, including one in a control this test does
        // not name.
        auto snapshot = [&] {
            QStringList s;
            // The window's own widgets; the hidden dialogs' insides are theirs.
            for (QWidget* w : t.w.findChildren<QWidget*>()) {
                if (w->window() != &t.w)
                    continue;
                s << QStringLiteral("%1 %2 %3 %4")
                         .arg(w->objectName())
                         .arg(w->isVisible())
                         .arg(w->isEnabled())
                         .arg(QStringLiteral("%1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height()));
            }
            s << t.w.statusText() << t.w.windowTitle() << t.ui.meInput->toPlainText();
            s << QString::number(t.ui.ReaduntilCR1->isChecked()) << QString::number(t.ui.SuppressCRLF1->isChecked());
            const MonitorState& m = t.state;
            s << QStringLiteral("%1 %2 %3 %4 %5 %6").arg(m.bFirst).arg(m.bReadCR).arg(m.bSuppressCRLF).arg(m.bClose)
                     .arg(m.myFile).arg(m.iTotLines);
            s << QString::number(options->options().reconnectAutomatically);
            return s;
        };
        auto box = [](PreferencesDialog* d) {
            return test::child<QCheckBox>(*d, "connection/reconnectAutomatically");
        };
        const QStringList before = snapshot();
        {
            // The responder has to exist before the trigger, because the dialog is answered while
            // trigger() is still running. Its count, read right afterwards, tells whether a dialog
            // came up at all; without that check a Preferences command that does nothing would
            // pass.
            test::ModalResponder<PreferencesDialog> cancel([&](PreferencesDialog* d) {
                // The box is switched first so that Cancel has a change to discard.
                box(d)->click();
                d->buttons->button(QDialogButtonBox::Cancel)->click();
            });
            t.ui.N2->trigger();
            EXPECT_EQ(cancel.count(), 1) << "Preferences opened no dialog";
        }
        QApplication::processEvents();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // This also shows that opening a window and the dialog does not create the file by itself.
        EXPECT_FALSE(QFile::exists(optionsFile)) << "Cancel wrote the options";

        {
            test::ModalResponder<PreferencesDialog> ok([&](PreferencesDialog* d) {
                // Checked again in the second dialog: the click made before Cancel must not have
                // stuck. Starting from checked, the one click that follows turns the option off,
                // which the checks below look for in the store, in the file and in a new window.
                EXPECT_TRUE(box(d)->isChecked()) << "on by default";
                box(d)->click();
                d->buttons->button(QDialogButtonBox::Ok)->click();
            });
            t.ui.N2->trigger();
            EXPECT_EQ(ok.count(), 1);
        }
        EXPECT_FALSE(options->options().reconnectAutomatically);
    }
    EXPECT_FALSE(readOptions(optionsFile).reconnectAutomatically) << "OK did not keep the options";
    {
        Window again;
        EXPECT_FALSE(test::child<OptionsStore>(again.w, "options")->options().reconnectAutomatically)
            << "the next run does not read the options";
    }
    // qgetenv() returns an empty array both for an unset and for an empty variable, so both end up
    // unset here.
    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(MainWindow, ExitClosesTheWindow)
{
    Window t;
    t.show();
    t.ui.Exit1->trigger();
    EXPECT_FALSE(t.w.isVisible());
    EXPECT_TRUE(t.state.bClose);
}

TEST(MainWindow, HelpWithoutTheFileShowsNoMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString old = QDir::currentPath();
    // An empty folder becomes the current one, so no help file can be found there. It must be
    // changed back before dir is destroyed, or the process would be left in a folder that no
    // longer exists.
    QDir::setCurrent(dir.path());
    Window t;
    t.show();
    t.ui.Help2->trigger();
    QApplication::processEvents();
    // Top-level windows are searched because a message box need not be modal; the check of
    // activeModalWidget() at the end covers a modal dialog of another class.
    bool messageShown = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            messageShown = true;
    QDir::setCurrent(old);
    EXPECT_FALSE(messageShown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(AboutBox, LooksAsDesigned)
{
    Window t;
    EXPECT_EQ(t.about.size(), QSize(219, 62));
    EXPECT_TRUE(t.about.windowFlags() & Qt::FramelessWindowHint);
    // Centred across the box: 8 + 203 + 8 = 219.
    EXPECT_EQ(t.aboutLabel1->geometry(), QRect(8, 10, 203, 16));
    EXPECT_EQ(t.aboutLabel2->geometry(), QRect(64, 38, 97, 16));
    EXPECT_TRUE(t.aboutLabel1->font().italic());
    EXPECT_EQ(t.aboutLabel1->font().pointSize(), 10);
    EXPECT_FALSE(t.aboutLabel2->text().isEmpty());
    // Before the main window's first showing the version is not there yet.
    EXPECT_EQ(t.aboutLabel1->text(), QStringLiteral("Tarvel - "));

    // The text is drawn in the window-text colour on the caption colour (the
    // style's highlight): of the pixels of Label1, the one farthest from the
    // box's colour is (up to smoothing) the window-text colour.
    const QImage shot = t.about.grab().toImage();
    const QColor box = t.about.palette().color(QPalette::Window);
    const QColor text = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    EXPECT_EQ(box, QApplication::palette().color(QPalette::Active, QPalette::Highlight));
    // Sum of the differences of the three channels, from 0 for equal colours to 765 for black
    // against white.
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // Starts at the box's own colour, distance 0, so any differing pixel replaces it. If no text
    // is drawn it stays there, and the comparison below is made with the background.
    QColor farthest = box;
    const QRect label = t.aboutLabel1->geometry();
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both
    // loops.
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            if (const QColor c = shot.pixelColor(x, y); distance(c, box) > distance(farthest, box))
                farthest = c;
    // Smoothed thin strokes may never reach the full text colour, so a total of 60 over the three
    // channels is allowed.
    EXPECT_LE(distance(farthest, text), 60) << farthest.name().toStdString() << " drawn, the window text is "
                                            << text.name().toStdString();
}

TEST(AboutBox, Placement)
{
    // The expected x is client.left + (client.width - 219) / 2 and y is top + 40. In the second
    // case that is 300 + 492 / 2 = 546 and 200 + 40 = 240: the height comes from top, not from the
    // client's own 220. In the third, -119 / 2 gives -59 where rounding down would give -60; in
    // the last, -1 / 2 gives 0 and not -1.
    struct Case {
        QRect client;
        int top;
        QPoint expected;
    } cases[] = {
        {QRect(0, 0, 711, 519), 0, QPoint(246, 40)},
        {QRect(300, 220, 711, 519), 200, QPoint(546, 240)},
        // Narrower than the box: half the negative difference, toward zero.
        {QRect(0, 0, 100, 300), 0, QPoint(-59, 40)},
        {QRect(50, 30, 100, 300), 10, QPoint(-9, 50)},
        {QRect(0, 0, 218, 300), 0, QPoint(0, 40)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TfAbout::placeOver(c.client, c.top, QSize(219, 62)), c.expected) << c.client.x();
}

TEST(AboutBox, ShownOverTheMovedWindowAndClosedByAnyClick)
{
    Window t;
    t.show();
    // Two positions, because a box placed only once would still pass at the first of them.
    for (QPoint where : {QPoint(40, 30), QPoint(260, 120)}) {
        t.w.move(where);
        ASSERT_TRUE(QTest::qWaitFor([&] { return t.w.pos() == where; }));
        for (int target = 0; target < 3; ++target) {
            QPoint shownAt;
            bool wasModal = false;
            // Queued before the trigger, which blocks until the box closes. The timer fires inside
            // the box's event loop, the only time at which its position and modality can be seen,
            // and its click is what lets trigger() return.
            QTimer::singleShot(0, [&] {
                shownAt = t.about.pos();
                wasModal = QApplication::activeModalWidget() == &t.about;
                QWidget* w = target == 0 ? static_cast<QWidget*>(t.aboutLabel1)
                           : target == 1 ? static_cast<QWidget*>(t.aboutLabel2)
                                         : static_cast<QWidget*>(&t.about);
                // (2, 2) lies outside both labels, the nearer of which starts at (8, 10), so the
                // third target is the bare surface of the box.
                QPoint at = target == 2 ? QPoint(2, 2) : QPoint(3, 3);
                QTest::mouseClick(w, Qt::LeftButton, {}, at);
            });
            QTimer::singleShot(3000, [&] { t.about.reject(); }); // safety net
            t.ui.About1->trigger(); // returns when the box has closed
            EXPECT_TRUE(wasModal);
            EXPECT_FALSE(t.about.isVisible()) << "click " << target;
            // geometry() leaves out the window frame and frameGeometry() includes it. The box is
            // centred over the client area but hangs 40 pixels below the top of the frame, so the
            // two checks need different rectangles.
            const QRect client = t.w.geometry();
            EXPECT_EQ(shownAt.x(), client.left() + (client.width() - 219) / 2);
            EXPECT_EQ(shownAt.y(), t.w.frameGeometry().top() + 40);
        }
    }
}

TEST(PortList, RefreshGivesTheSameListAndLosesTheSelection)
{
    Window t;
    t.show();
    // Joins caption and device path as "caption|path", so that one comparison covers both and the
    // order too.
    auto entries = [&] {
        QStringList out;
        for (int i = 0; i < t.ui.lbPorts->count(); ++i)
            out << t.ui.lbPorts->item(i)->text() + u'|' + t.ui.lbPorts->item(i)->data(Qt::UserRole).toString();
        return out;
    };
    const QStringList atStart = entries();
    for (const QString& e : atStart)
        EXPECT_TRUE(e.section(u'|', 1).startsWith(u'/')) << e.toStdString() << " has no device path";
    // A machine without ports gives an empty list, and the test must pass there too: there is then
    // nothing to select and the row is -1 from the start. With ports, selecting one first is what
    // makes the later check of the lost selection mean something.
    if (t.ui.lbPorts->count() > 0)
        t.ui.lbPorts->setCurrentRow(0);
    t.ui.btnRefresh->click();
    EXPECT_EQ(entries(), atStart);
    EXPECT_EQ(t.ui.lbPorts->currentRow(), -1);
    EXPECT_TRUE(t.ui.lbPorts->selectedItems().isEmpty());
}

// ---- every message can be read in full ----

namespace {

const QString cPermissionText = QStringLiteral(
    " not connected /dev/ttyUSB0: Permission denied; the device belongs to the group dialout and your user "
    "needs to be in it");

// Widens the window and gives the left column `width` pixels.
void setLeftColumn(Window& t, int width)
{
    // Only ever widens: 1100 makes the window 1400, but a later call with 239 leaves it at that. A
    // test that needs the old width has to resize the window itself.
    if (t.w.width() < width + 300)
        t.w.resize(width + 300, t.w.height());
    const QList<int> sizes = t.ui.Splitter1->sizes();
    // The right side gets exactly what is left of the old sum, so the splitter applies the values
    // as they are and does not scale them.
    t.ui.Splitter1->setSizes({width, sizes[0] + sizes[1] - width});
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ui.Panel1->width() == width; }));
    // Lets the status line divide its text anew for the changed width before the caller reads the
    // labels.
    QApplication::processEvents();
}

} // namespace

TEST(StatusLine, FittingLengthBreaksAtABlankOrWhereNothingElseFits)
{
    const QFont font = QApplication::font();
    const QFontMetrics fm(font);
    const QString words = QStringLiteral("one two three four five six seven eight nine ten");
    const QString noBreak(200, u'x');
    // Widths are derived from the measured text and not written as pixels, so the cases hold for
    // whatever font the platform provides.
    struct Case {
        const char* what;
        QString text;
        int width;
    } cases[] = {
        {"fits", words, fm.horizontalAdvance(words) + 1},
        {"breaks between words", words, fm.horizontalAdvance(words) / 2},
        {"nothing to break at", noBreak, fm.horizontalAdvance(noBreak) / 3},
        {"no room", words, 0},
        {"empty", QString(), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = StatusLine::fittingLength(c.text, font, c.width);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, c.text.size());
        // The blank at the break belongs to the first part but may hang over the edge, so it is
        // trimmed before measuring.
        EXPECT_LE(fm.horizontalAdvance(c.text.left(n).trimmed()), std::max(c.width, 0));
        if (n == c.text.size())
            continue;
        // Nothing longer would have fitted: the next word (or character) is too much.
        if (c.text.contains(u' ')) {
            // With no room the length is 0, and there is no character before the break to look at.
            if (n > 0) {
                EXPECT_EQ(c.text.at(n - 1), u' ') << "broke inside a word at " << n;
            }
            // Finds the end of the word after the break. If "one two " was taken, n is 8 and the
            // next blank is at 13, so "one two three" must be too wide. The last word has no blank
            // behind it and ends with the text.
            qsizetype nextEnd = c.text.indexOf(u' ', n);
            if (nextEnd < 0)
                nextEnd = c.text.size();
            EXPECT_GT(fm.horizontalAdvance(c.text.left(nextEnd)), c.width);
        } else {
            // A run without blanks must still give up at least one character here, and exactly as
            // many as fit: one more would be too wide.
            EXPECT_GT(n, 0);
            EXPECT_GT(fm.horizontalAdvance(c.text.left(n + 1)), c.width);
        }
    }
}

TEST(StatusLine, ALongMessageGoesOnBesideThePanelAndIsItsTooltip)
{
    Window t;
    t.show();
    QLabel* panel = t.ui.StatusPanel0;
    QLabel* rest = test::child<QLabel>(t.w, "StatusPanel1");
    QLabel* beyond = test::child<QLabel>(t.w, "StatusPanel2");
    QStatusBar* bar = t.ui.StatusBar1;
    auto* row = test::child<QStatusBar>(t.w, "StatusBar2");
    const QString ellipsis(QChar(0x2026));
    // The labels sit in two different bars, so their own coordinates cannot be compared; all are
    // mapped to the window first.
    const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(&t.w, QPoint(0, 0)), w->size()); };
    const QSize view = t.ui.reRowData->size();

    t.w.setStatusText(cPermissionText);
    EXPECT_EQ(t.w.statusText(), cPermissionText);
    for (QLabel* part : {panel, rest, beyond})
        EXPECT_EQ(part->toolTip(), cPermissionText) << part->objectName().toStdString();
    EXPECT_EQ(panel->accessibleName(), cPermissionText);
    EXPECT_EQ(panel->width(), 300);
    // At the design width the column is narrower than the panel: the panel
    // shows what fits of it, broken between words, and the rest goes on in
    // the row under the views, level with the bar, where it is seen whole.
    ASSERT_TRUE(QTest::qWaitFor([&] { return beyond->isVisible() && beyond->width() > 100; }));
    QApplication::processEvents();
    const QString seen = panel->text();
    EXPECT_TRUE(seen.endsWith(u' ')) << "broken inside a word: " << seen.toStdString();
    // Measured against the bar and not the panel, since the panel's 300 pixels reach beyond the
    // narrower bar. indent() is negative when unset and then counts as 0.
    EXPECT_LE(panel->x() + std::max(panel->indent(), 0) + panel->fontMetrics().horizontalAdvance(seen), bar->width());
    EXPECT_EQ(rest->text(), QString()) << "no room beside the panel in the bar";
    // The parts joined must give the text exactly, so nothing is lost, repeated or trimmed at the
    // break.
    EXPECT_EQ(seen + beyond->text(), cPermissionText);
    EXPECT_EQ(inWindow(row).top(), inWindow(bar).top()) << "level with the bar";
    EXPECT_TRUE(inWindow(row).contains(inWindow(beyond)));
    EXPECT_GT(inWindow(beyond).left(), inWindow(bar).right());
    EXPECT_LE(beyond->fontMetrics().horizontalAdvance(beyond->text()), StatusLine::textWidth(beyond));

    // A wide column shows it all in the bar: the panel's part, then the rest
    // beside it; the row is not needed for it.
    setLeftColumn(t, 1100);
    ASSERT_TRUE(rest->isVisible());
    const QString first = panel->text();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first + rest->text(), cPermissionText);
    EXPECT_TRUE(first.endsWith(u' ')) << "broken inside a word: " << first.toStdString();
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(first), StatusLine::textWidth(panel));
    EXPECT_LE(rest->fontMetrics().horizontalAdvance(rest->text()), StatusLine::textWidth(rest));
    EXPECT_GE(rest->x(), panel->x() + panel->width());
    EXPECT_LE(rest->x() + rest->width(), bar->width());
    EXPECT_FALSE(row->isVisible());

    // Narrower: the panel keeps its part, the bar's second part what fits
    // beside it, and the rest goes on in the row.
    setLeftColumn(t, 450);
    ASSERT_TRUE(QTest::qWaitFor([&] { return beyond->isVisible() && beyond->width() > 100; }));
    QApplication::processEvents();
    // At 450 as at 1100 all 300 pixels of the panel are in view, so its share of the text must be
    // the same. Only the division between the other two labels changes.
    EXPECT_EQ(panel->text(), first);
    EXPECT_FALSE(rest->text().isEmpty());
    EXPECT_LE(rest->fontMetrics().horizontalAdvance(rest->text().trimmed()), StatusLine::textWidth(rest));
    EXPECT_EQ(first + rest->text() + beyond->text(), cPermissionText);

    // A text longer than the window has room for is cut with an ellipsis at
    // the end of what is seen, and nothing is lost from the tooltip.
    const QString tooLong = cPermissionText + cPermissionText + cPermissionText;
    t.w.setStatusText(tooLong);
    QApplication::processEvents();
    const QString all = panel->text() + rest->text() + beyond->text();
    EXPECT_TRUE(all.endsWith(ellipsis)) << all.toStdString();
    // The ellipsis is a single character; without it, what is shown must be an unaltered beginning
    // of the message.
    EXPECT_TRUE(tooLong.startsWith(all.chopped(1)));
    EXPECT_EQ(panel->toolTip(), tooLong);

    // A short text is the panel's alone, and the views have their height back.
    setLeftColumn(t, 239);
    t.w.setStatusText(QStringLiteral(" not connected "));
    EXPECT_EQ(panel->text(), QStringLiteral(" not connected "));
    EXPECT_FALSE(rest->isVisible());
    EXPECT_FALSE(beyond->isVisible());
    EXPECT_FALSE(row->isVisible());
    EXPECT_EQ(t.w.statusText(), QStringLiteral(" not connected "));
    // setLeftColumn() had widened the window and does not shrink it. Only the height is compared
    // afterwards, because the left column now has 239 pixels and not its original 241, so the
    // view's width need not match.
    t.w.resize(711, t.w.height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.ui.reRowData->height() == view.height(); }));
}

// Indicators sit to the right of the panel, level with the status bar, at
// the bottom right of the window: the column that holds the bar is narrower
// than the panel at its design width. Their row is there only while one of
// them is shown, and a long text never moves them.
TEST(StatusLine, IndicatorsSitRightOfThePanelLevelWithTheBarAndStayThere)
{
    Window t;
    t.show();
    QStatusBar* bar = t.ui.StatusBar1;
    QLabel* panel = t.ui.StatusPanel0;
    auto* row = test::child<QStatusBar>(t.w, "StatusBar2");
    const QSize view = t.ui.reRowData->size();
    auto* first = new QLabel(QStringLiteral("DTR"));
    auto* second = new QLabel(QStringLiteral("12 KiB"));
    // Hidden before they are added, so that adding alone must not bring up the row. The labels are
    // created without a parent; the row becomes their parent, as checked below, and with that
    // deletes them.
    first->hide();
    second->hide();
    t.w.addStatusIndicator(first);
    t.w.addStatusIndicator(second);
    QApplication::processEvents();
    EXPECT_FALSE(row->isVisible()) << "no indicator is shown: the window keeps its layout";
    EXPECT_EQ(t.ui.reRowData->size(), view);

    first->show();
    second->show();
    // A widget counts as visible only if its parents are, so this also waits for the row to
    // appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->isVisible() && second->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(first->parentWidget(), row);
    EXPECT_EQ(heightOf(row), 19);
    const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(&t.w, QPoint(0, 0)), w->size()); };
    const QRect barAt = inWindow(bar);
    const QRect rowAt = inWindow(row);
    EXPECT_EQ(rowAt.top(), barAt.top()) << "level with the status bar";
    EXPECT_EQ(rowAt.bottom(), barAt.bottom());
    // Right of all that the bar shows of the panel, and within the window.
    EXPECT_GT(inWindow(first).left(), barAt.right());
    EXPECT_GT(second->x(), first->x() + first->width() - 1);
    EXPECT_LE(inWindow(second).right(), t.w.centralWidget()->width() - 1);
    EXPECT_EQ(panel->width(), 300) << "the panel keeps its width";
    // Kept to compare with after the long text arrives, which has to fit around the indicators and
    // not push them aside.
    const QPoint at = first->pos();

    t.w.setStatusText(cPermissionText);
    QApplication::processEvents();
    EXPECT_EQ(first->pos(), at) << "a long text moved the indicator";
    EXPECT_EQ(t.w.statusText(), cPermissionText);

    // Hidden again, the row stays while the text reaches into it; then it
    // goes and the views have their height back.
    first->hide();
    EXPECT_TRUE(row->isVisible()) << "one is still shown";
    // The row has two reasons to be there, an indicator or overflowing text. With both indicators
    // gone the text still holds it, until the short message removes that reason too.
    second->hide();
    EXPECT_TRUE(row->isVisible()) << "the text goes on in the row";
    t.w.setStatusText(QStringLiteral(" not connected "));
    EXPECT_FALSE(row->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ui.reRowData->size() == view; }));
}

TEST(AddDeviceDialog, ARefusalIsShownWholeAtAnyWidth)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A by-id name holds long runs with nothing to break at.
    const QString missing = dir.filePath(QStringLiteral("no-such-adapter/usb-") + QString(160, u'X')
                                         + QStringLiteral("-if00-port0"));
    auto* dialog = new AddDeviceDialog;
    // Frees the dialog also when an ASSERT below leaves the test early.
    std::unique_ptr<AddDeviceDialog> owner(dialog);
    auto* path = test::child<QLineEdit>(*dialog, "edPath");
    auto* error = test::child<QLabel>(*dialog, "lblError");
    auto* buttons = test::child<QDialogButtonBox>(*dialog, "buttons");
    // True when the label is visible, tall enough for its text, between the path field and the
    // buttons, and inside the dialog. It is polled, since the layout may settle only after some
    // events.
    auto shownWhole = [&] {
        const QRect r = error->geometry();
        // However it is broken, the text needs at least its width over the
        // label's width in lines.
        const QFontMetrics fm(error->font());
        // A lower bound that does not depend on the label's own calculation: a text 1500 pixels
        // long in a label 600 wide needs 2.5, so at least 3 lines. It is checked beside
        // heightForWidth(), which alone could be wrong in the same way as the layout that uses it.
        const int lines = int(std::ceil(double(fm.horizontalAdvance(error->text())) / r.width()));
        return error->isVisible() && r.height() >= error->heightForWidth(r.width()) && r.height() >= lines * fm.height()
            && r.top() > path->geometry().bottom() && r.bottom() < buttons->geometry().top()
            && dialog->rect().contains(r);
    };

    dialog->resize(700, dialog->sizeHint().height());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    path->setText(missing);
    buttons->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(dialog->isVisible()) << "a missing device was taken";
    EXPECT_TRUE(error->text().startsWith(missing));
    EXPECT_TRUE(QTest::qWaitFor(shownWhole)) << "at 700 px: " << error->height() << " of "
                                              << error->heightForWidth(error->width());

    // Narrower, the refusal takes more lines, and the dialog grows for them.
    const int lines = error->heightForWidth(error->width());
    // Only the width is reduced and the height is passed on unchanged, so any growth comes from
    // the dialog itself.
    dialog->resize(dialog->minimumWidth(), dialog->height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->width() == dialog->minimumWidth(); }));
    EXPECT_GT(error->heightForWidth(error->width()), lines);
    EXPECT_TRUE(QTest::qWaitFor(shownWhole)) << "at " << dialog->width() << " px: " << error->height() << " of "
                                              << error->heightForWidth(error->width());

    // Typing takes the refusal away.
    path->setText(QStringLiteral("/dev/"));
    // setText() emits textChanged() but not textEdited(), so the refusal has to go for a change
    // made by the program as well as for typing.
    EXPECT_FALSE(error->isVisible());
}
