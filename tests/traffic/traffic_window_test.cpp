// The traffic views and their commands in the main window, offscreen.
#include "app/tarvel_window.h"
#include "common/program_options.h"
#include "traffic/find_bar.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_pane.h"
#include "traffic/traffic_view.h"
#include "window_controls.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>

using namespace tarvel;

namespace {

struct Window {
    MonitorState state;
    TFTarvel w{state};
    test::WindowControls ui{w};
    Window()
    {
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    }
    // Waits until both views have taken in the lines added so far.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !ui.reRowData->framePending() && !ui.reColData->framePending(); }));
    }
    static std::vector<std::string> lines(const TrafficView* v)
    {
        std::vector<std::string> out;
        v->source()->forEachLine(0, v->lineCount(), [&](LineColour, std::string_view t) { out.emplace_back(t); });
        return out;
    }
    void counters(std::int64_t tot, std::int64_t colIn, std::int64_t colOut, std::int64_t rowIn, std::int64_t rowOut) const
    {
        EXPECT_EQ(state.iTotLines, tot);
        EXPECT_EQ(state.iColInLines, colIn);
        EXPECT_EQ(state.iColOutLines, colOut);
        EXPECT_EQ(state.iRowInLines, rowIn);
        EXPECT_EQ(state.iRowOutLines, rowOut);
    }
};

// Runs `work` on the next modal dialog or message box that opens, from inside
// its event loop.
void onNextModal(std::function<void(QWidget*)> work)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, work] {
        if (QWidget* m = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            work(m);
            // Never leave a test hanging on a dialog that did not close.
            QTimer::singleShot(3000, m, [m] {
                if (auto* d = qobject_cast<QDialog*>(m); d && d->isVisible()) {
                    ADD_FAILURE() << "a dialog stayed open";
                    d->reject();
                }
            });
        }
    });
    timer->start();
}

// How many pixels of an image look like text drawn in each traffic colour on
// white, whatever the anti-aliasing: fuchsia, red, green, navy.
std::array<int, 4> colourPixels(const QImage& img)
{
    std::array<int, 4> n{};
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int r = c.red(), g = c.green(), b = c.blue();
            if (r > 240 && b > 240 && g < 160)
                ++n[0]; // fuchsia
            else if (r > 240 && g < 160 && b < 160 && std::abs(g - b) < 8)
                ++n[1]; // red
            else if (g > r + 40 && std::abs(r - b) < 8)
                ++n[2]; // green
            else if (b > r + 40 && std::abs(r - g) < 8)
                ++n[3]; // navy
        }
    }
    return n;
}

// Types `name` into a file dialog's name field, as the user does.
void typeFileName(QFileDialog* d, const QString& name)
{
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
}

} // namespace

TEST(TrafficWindow, SwitchingViewsKeepsLinesAndCounters)
{
    Window t;
    t.w.AddALine(u"OK\r\n", true);
    t.w.AddALine(u"AT\r", false);
    t.settle();
    const auto rowLines = Window::lines(t.ui.reRowData);
    const auto colLines = Window::lines(t.ui.reColData);
    EXPECT_EQ(rowLines, (std::vector<std::string>{"In: OK", "Out: AT[013]"}));
    EXPECT_EQ(colLines.size(), 5u); // O, K (CR, LF hidden), A, T, CR

    t.ui.spbCol->click();
    EXPECT_TRUE(t.ui.reColData->isVisible());
    EXPECT_FALSE(t.ui.reRowData->isVisible());
    EXPECT_TRUE(t.ui.spbRow->isVisible());
    EXPECT_FALSE(t.ui.spbCol->isVisible());
    EXPECT_EQ(t.ui.spbRow->pos(), QPoint(48, 0));
    EXPECT_EQ(Window::lines(t.ui.reRowData), rowLines);
    EXPECT_EQ(Window::lines(t.ui.reColData), colLines);
    t.counters(7, 4, 3, 1, 1);

    t.ui.spbRow->click();
    EXPECT_TRUE(t.ui.reRowData->isVisible());
    EXPECT_FALSE(t.ui.reColData->isVisible());
    EXPECT_TRUE(t.ui.spbCol->isVisible());
    EXPECT_FALSE(t.ui.spbRow->isVisible());
    EXPECT_EQ(Window::lines(t.ui.reRowData), rowLines);
    t.counters(7, 4, 3, 1, 1);
}

TEST(TrafficWindow, BothViewsReceiveTrafficWhileHidden)
{
    Window t;
    for (int i = 0; i < 300; ++i)
        t.w.AddALine(u"data\r\n", true);
    t.settle();
    EXPECT_EQ(t.ui.reColData->lineCount(), 1200u);
    t.ui.spbCol->click();
    t.settle();
    // The column view shows its newest lines at once, in their colours.
    EXPECT_TRUE(t.ui.reColData->showsEnd());
    EXPECT_TRUE(t.ui.reColData->isFollowing());
    EXPECT_EQ(t.ui.reColData->caretLine(), 1199u);
    EXPECT_GT(t.ui.reColData->topLine(), 1100u);
    t.w.AddALine(u"x", false);
    t.w.AddALine(u"y", false);
    t.settle();
    EXPECT_EQ(Window::lines(t.ui.reRowData).back(), "Out: y");
    t.ui.spbRow->click();
    t.settle();
    EXPECT_TRUE(t.ui.reRowData->showsEnd());
    EXPECT_EQ(t.ui.reRowData->caretLine(), 301u);
    const auto px = colourPixels(t.ui.reRowData->viewport()->grab().toImage());
    EXPECT_GT(px[0], 0) << "fuchsia";
    EXPECT_GT(px[1], 0) << "red";
    EXPECT_GT(px[2], 0) << "green";
    EXPECT_GT(px[3], 0) << "navy";
}

TEST(TrafficWindow, ClearEmptiesBothViewsAndResetsTheCounters)
{
    Window t;
    t.w.AddALine(u"abc", true);
    t.w.AddALine(u"de", false);
    t.ui.Clear1->trigger();
    EXPECT_EQ(t.ui.reRowData->lineCount(), 0u);
    EXPECT_EQ(t.ui.reColData->lineCount(), 0u);
    t.counters(0, 0, 0, 0, 0);
    t.w.AddALine(u"Q", true);
    EXPECT_EQ(t.ui.reColData->source()->lineText(0), "[0000]\t\tQ\t[081]");
    EXPECT_EQ(t.ui.reColData->source()->colourOf(0), LineColour::EvenIn);
    EXPECT_EQ(t.ui.reRowData->source()->colourOf(0), LineColour::EvenIn);

    // The operation the first showing and a port selection use does the same.
    t.w.clearTrafficViews();
    EXPECT_EQ(t.ui.reColData->lineCount(), 0u);
    t.counters(0, 0, 0, 0, 0);
}

TEST(TrafficWindow, OptionTogglesKeepCheckMarkAndFlagTogether)
{
    Window t;
    EXPECT_FALSE(t.ui.ReaduntilCR1->isChecked());
    EXPECT_TRUE(t.ui.SuppressCRLF1->isChecked());
    t.w.AddALine(u"A\r\n", true);
    t.ui.SuppressCRLF1->trigger();
    EXPECT_FALSE(t.ui.SuppressCRLF1->isChecked());
    EXPECT_FALSE(t.state.bSuppressCRLF);
    t.w.AddALine(u"B\r\n", true);
    // Lines shown before the toggle stay as they were.
    EXPECT_EQ(Window::lines(t.ui.reRowData), (std::vector<std::string>{"In: A", "In: B[013][010]"}));
    t.ui.SuppressCRLF1->trigger();
    EXPECT_TRUE(t.ui.SuppressCRLF1->isChecked());
    EXPECT_TRUE(t.state.bSuppressCRLF);

    t.ui.ReaduntilCR1->trigger();
    EXPECT_TRUE(t.ui.ReaduntilCR1->isChecked());
    EXPECT_TRUE(t.state.bReadCR);
    t.w.ReaduntilCR1Click(); // the handler itself, as a menu click runs it
    EXPECT_FALSE(t.ui.ReaduntilCR1->isChecked());
    EXPECT_FALSE(t.state.bReadCR);
}

TEST(TrafficWindow, TypingChangesNothing)
{
    Window t;
    t.w.AddALine(u"hello", true);
    t.settle();
    for (TrafficView* v : {t.ui.reRowData, t.ui.reColData}) {
        if (v->isHidden())
            t.ui.spbCol->click();
        v->setFocus();
        const auto before = Window::lines(v);
        QTest::keyClicks(v, QStringLiteral("abc 123!?"));
        QTest::keyClick(v, Qt::Key_Return);
        QTest::keyClick(v, Qt::Key_Backspace);
        QTest::keyClick(v, Qt::Key_Delete);
        EXPECT_EQ(Window::lines(v), before);
    }
    t.counters(5, 5, 0, 1, 0);
    char16_t key = u'a';
    t.w.reRowDataKeyPress(key);
    EXPECT_EQ(key, 0);
    key = u'Z';
    t.w.reColDataKeyPress(key);
    EXPECT_EQ(key, 0);
    // The view buttons still work.
    t.ui.spbRow->click();
    EXPECT_TRUE(t.ui.reRowData->isVisible());
}

TEST(TrafficWindow, TrafficDoesNotMoveTheFocus)
{
    Window t;
    QApplication::setActiveWindow(&t.w);
    t.ui.reRowData->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ui.reRowData->hasFocus(); }));
    t.w.AddALine(u"ping", true);
    t.settle();
    EXPECT_TRUE(t.ui.reRowData->hasFocus());
    t.ui.meInput->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ui.meInput->hasFocus(); }));
    t.w.AddALine(u"pong", false);
    t.settle();
    EXPECT_TRUE(t.ui.meInput->hasFocus());
}

TEST(TrafficWindow, ViewFollowsItsEndUntilScrolledUp)
{
    Window t;
    TrafficView* v = t.ui.reRowData;
    for (int i = 0; i < 400; ++i)
        t.w.AddALine(u"line " + std::u16string(1, char16_t('a' + i % 26)), true);
    t.settle();
    EXPECT_TRUE(v->isFollowing());
    EXPECT_TRUE(v->showsEnd());
    EXPECT_EQ(v->caretLine(), 399u);

    // Scrolled up with the scroll bar: new lines leave the view where it is.
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() - 50);
    EXPECT_FALSE(v->isFollowing());
    const std::uint64_t top = v->topLine();
    for (int i = 0; i < 100; ++i)
        t.w.AddALine(u"more", true);
    t.settle();
    EXPECT_EQ(v->topLine(), top);
    EXPECT_FALSE(v->showsEnd());

    // Back at the end with the scroll bar: it follows again.
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum());
    EXPECT_TRUE(v->isFollowing());
    t.w.AddALine(u"newest", true);
    t.settle();
    EXPECT_TRUE(v->showsEnd());
    EXPECT_EQ(v->caretLine(), 500u);

    // The same with the keyboard and the wheel.
    v->setFocus();
    QTest::keyClick(v, Qt::Key_PageUp);
    EXPECT_FALSE(v->isFollowing());
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(v->isFollowing());
    QWheelEvent up(QPointF(10, 10), v->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &up);
    EXPECT_FALSE(v->isFollowing());
    QWheelEvent down(QPointF(10, 10), v->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -1200),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &down);
    EXPECT_TRUE(v->isFollowing());
}

TEST(TrafficWindow, RightButtonOpensThePopupMenu)
{
    Window t;
    for (TrafficView* v : {t.ui.reRowData, t.ui.reColData}) {
        if (v->isHidden())
            t.ui.spbCol->click();
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20), v->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(v->viewport(), &e);
        EXPECT_TRUE(QTest::qWaitFor([&] { return t.ui.PopupMenu1->isVisible(); }));
        t.ui.PopupMenu1->close();
    }
}

TEST(TrafficWindow, SavingThroughTheDialog)
{
    Window t;
    t.w.AddALine(u"A\r\n", true);
    t.w.AddALine(u"B", false);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("traffic"));

    // Plain text of the row view; the dialog adds its default extension.
    QString suffix, filter;
    onNextModal([&](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(d, nullptr);
        suffix = d->defaultSuffix();
        filter = d->nameFilters().join(QLatin1Char(';'));
        typeFileName(d, base);
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as the Save button does
    });
    t.ui.Plaintext1->trigger();
    EXPECT_EQ(suffix, QStringLiteral("TXT"));
    EXPECT_EQ(filter, QStringLiteral("Text files (*.TXT)"));
    QFile plain(base + QStringLiteral(".TXT"));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), QByteArray("In: A\r\nOut: B\r\n"));

    // A second save offers the name chosen the first time and replaces that
    // file without asking.
    t.w.AddALine(u"C", true);
    QString offered;
    onNextModal([&](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(d, nullptr);
        offered = d->selectedFiles().value(0);
        static_cast<QDialog*>(d)->accept();
    });
    t.ui.Plaintext1->trigger();
    EXPECT_EQ(offered.toStdString(), (base + QStringLiteral(".TXT")).toStdString());
    QFile replaced(base + QStringLiteral(".TXT")); // a new file took the old one's place
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("In: A\r\nOut: B\r\nIn: C\r\n"));

    // RTF of the column view, the visible one now.
    t.ui.spbCol->click();
    onNextModal([&](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(d, nullptr);
        suffix = d->defaultSuffix();
        filter = d->nameFilters().join(QLatin1Char(';'));
        // The offered name takes the extension of the filter.
        offered = d->selectedFiles().value(0);
        typeFileName(d, base + QStringLiteral(".txt")); // RTF whatever the name says
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as the Save button does
    });
    t.ui.RTF1->trigger();
    EXPECT_EQ(suffix, QStringLiteral("RTF"));
    EXPECT_EQ(filter, QStringLiteral("RTF files (*.RTF)"));
    EXPECT_EQ(offered.toStdString(), (base + QStringLiteral(".RTF")).toStdString());
    QFile rtf(base + QStringLiteral(".txt"));
    ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
    const QByteArray doc = rtf.readAll();
    EXPECT_TRUE(doc.startsWith("{\\rtf1"));
    EXPECT_TRUE(doc.contains("[0003]\\tab [066]\\tab B\\par")) << doc.toStdString();

    // Cancelling writes nothing.
    onNextModal([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
    const QString cancelled = dir.filePath(QStringLiteral("never"));
    t.ui.Plaintext1->trigger();
    EXPECT_FALSE(QFile::exists(cancelled + QStringLiteral(".TXT")));
}

TEST(TrafficWindow, AFailedSaveShowsTheError)
{
    Window t;
    t.w.AddALine(u"x", true);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/dir/log.txt"));
    QString shown;
    onNextModal([&](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(d, nullptr);
        onNextModal([&](QWidget* box) {
            auto* b = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(b, nullptr);
            shown = b->text();
            b->accept();
        });
        typeFileName(d, path);
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as the Save button does
    });
    t.ui.Plaintext1->trigger();
    EXPECT_TRUE(shown.contains(path)) << shown.toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(TrafficWindow, CopiedTextOutlivesClear)
{
    // A small copy is made when the views are cleared; one past what is made
    // then keeps the cleared lines until the clipboard lets go of them.
    const std::u16string read(250, u'r');
    const std::size_t big = TrafficPane::cSettleOnClear / 250 + 100;
    for (const std::size_t reads : {std::size_t(3), big}) {
        SCOPED_TRACE(reads);
        Window t;
        for (std::size_t i = 0; i < reads; ++i)
            t.w.AddALine(read + char16_t('a' + i % 26), true);
        QString expected;
        for (const std::string& line : Window::lines(t.ui.reRowData))
            expected += (expected.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(line);
        t.ui.reRowData->setFocus();
        QTest::keyClick(t.ui.reRowData, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(t.ui.reRowData, Qt::Key_C, Qt::ControlModifier);
        t.ui.Clear1->trigger();
        EXPECT_EQ(t.ui.reRowData->lineCount(), 0u);
        t.w.AddALine(u"after", true);
        t.ui.Clear1->trigger(); // and once more, with other lines in between
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    }
}

TEST(TrafficWindow, RepaintsAtMostOncePerFrame)
{
    Window t;
    TrafficView* v = t.ui.reRowData;
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->framesPainted() > 0; })); // the first showing
    const int before = v->framesPainted();
    for (int i = 0; i < 20000; ++i)
        t.w.AddALine(u"burst", true);
    t.settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->framesPainted() > before; }));
    QCoreApplication::processEvents(); // a second paint already asked for would come now
    const int painted = v->framesPainted() - before;
    EXPECT_LE(painted, 2);
    EXPECT_EQ(v->caretLine(), 19999u);
}

// A session longer than the memory bound (set to its least): the record
// spills to the cache folder, and the views still show all of it.
TEST(TrafficWindow, ALongSessionSpillsToTheCacheFolderWhichGoesAtClearSelectionAndExit)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/tarvel");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString leftOver = folder + QStringLiteral("/traffic-99999-3.spill");
    {
        QFile f(leftOver);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto spillFiles = [&] {
        return QDir(folder).entryList({QStringLiteral("traffic-*.spill")}, QDir::Files);
    };
    auto line = [](std::uint64_t k) {
        std::string t = "line " + std::to_string(k) + " ";
        t.resize(254, char('a' + k % 26));
        return t;
    };
    std::optional<Window> t(std::in_place);
    EXPECT_FALSE(QFileInfo::exists(leftOver)) << "a crashed run's spill file was left";
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    auto* options = test::child<OptionsStore>(t->w, "options");
    ProgramOptions small = options->options();
    small.trafficMemoryMiB = 16;
    options->setOptions(small);
    const std::uint64_t reads = (48u << 20) / 256;
    auto feed = [&] {
        for (std::uint64_t k = 0; k < reads; ++k) {
            const std::string s = line(k) + "\r\n";
            t->w.AddALine(ByteText(s.begin(), s.end()), true);
        }
        t->settle();
    };
    feed();
    ASSERT_EQ(spillFiles().size(), 1) << "nothing was spilled";
    const TrafficRecord& rec = t->ui.trafficPane->record();
    EXPECT_GT(rec.spilledBlocks(), 0u);
    EXPECT_LT(rec.memoryBytes(), std::uint64_t(24) << 20);

    // Jumps into the spilled part and to the end, and a selection there.
    TrafficView* rows = t->ui.reRowData;
    ASSERT_EQ(rows->lineCount(), reads);
    for (std::uint64_t k : {std::uint64_t(5), reads / 2, reads - 1}) {
        rows->scrollToLine(k);
        rows->viewport()->repaint();
        EXPECT_EQ(rows->caretLine(), k);
        EXPECT_EQ(rows->source()->lineText(k), "In: " + line(k));
    }
    rows->selectLines(3, 4);
    EXPECT_EQ(rows->selectedText(), QString::fromStdString("In: " + line(3) + "\nIn: " + line(4)));
    t->ui.spbCol->click();
    // 254 column lines a read: its CR and LF are hidden.
    t->ui.reColData->scrollToLine(254 * 7 + 15);
    EXPECT_EQ(t->ui.reColData->topLine(), 254u * 7 + 15);
    EXPECT_EQ(t->ui.reColData->source()->lineText(254 * 7 + 15), "[1807]\t\th\t[104]");

    t->ui.Clear1->trigger();
    EXPECT_EQ(spillFiles(), QStringList()) << "Clear left the spill file";
    feed();
    EXPECT_EQ(spillFiles().size(), 1);
    t->w.connectDevice(QStringLiteral("loopback"), PortSettingsChoice{});
    EXPECT_EQ(spillFiles(), QStringList()) << "a port selection left the spill file";
    feed();
    EXPECT_EQ(spillFiles().size(), 1);
    t.reset();
    EXPECT_EQ(spillFiles(), QStringList()) << "the spill file outlived the window";
}

namespace {

struct FindControls {
    FindBar* bar;
    QLineEdit* field;
    QComboBox* mode;
    QCheckBox* matchCase;
    explicit FindControls(TFTarvel& w)
        : bar(w.findChild<FindBar*>(QStringLiteral("findBar"))),
          field(w.findChild<QLineEdit*>(QStringLiteral("findText"))),
          mode(w.findChild<QComboBox*>(QStringLiteral("findMode"))),
          matchCase(w.findChild<QCheckBox*>(QStringLiteral("findCase")))
    {
    }
    bool done() const
    {
        return QTest::qWaitFor([this] { return !bar->busy(); });
    }
};

} // namespace

// A file size limit stands in for a full cache disk.
TEST(TrafficWindow, AFullCacheDiskIsToldAndTheViewsLoseTheirOldestLinesBehindAMarker)
{
    Window t;
    auto* options = test::child<OptionsStore>(t.w, "options");
    ProgramOptions small = options->options();
    small.trafficMemoryMiB = 16;
    options->setOptions(small);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    const std::uint64_t reads = (64u << 20) / 256;
    for (std::uint64_t k = 0; k < reads; ++k) {
        std::string s = "read " + std::to_string(k) + " ";
        s.resize(256, '.');
        t.w.AddALine(ByteText(s.begin(), s.end()), true);
    }
    t.settle();
    ::setrlimit(RLIMIT_FSIZE, &saved);

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/tarvel");
    EXPECT_EQ(t.w.statusText(), QStringLiteral(" Traffic no longer spilled to ") + folder
                                    + QStringLiteral(": File too large; the oldest traffic is dropped when memory is full "));
    const TrafficRecord& rec = t.ui.trafficPane->record();
    ASSERT_GT(rec.droppedTransfers(), 0u);
    EXPECT_LT(rec.memoryBytes(), std::uint64_t(20) << 20);
    for (TrafficView* v : {t.ui.reRowData, t.ui.reColData}) {
        EXPECT_EQ(v->source()->lineText(0), droppedMarker(rec));
        EXPECT_TRUE(v->isFollowing());
        v->scrollToLine(0);
        v->viewport()->repaint();
        EXPECT_EQ(v->topLine(), 0u);
    }
    // The newest traffic is all there: the row lines after the marker are the last reads, in order.
    const LineSource& rows = *t.ui.reRowData->source();
    EXPECT_EQ(rows.lineCount(), 1 + reads - rec.droppedTransfers());
    const std::string oldestKept = "In: read " + std::to_string(rec.droppedTransfers()) + " ";
    const std::string newest = "In: read " + std::to_string(reads - 1) + " ";
    EXPECT_EQ(rows.lineText(1).substr(0, oldestKept.size()), oldestKept);
    EXPECT_EQ(rows.lineText(rows.lineCount() - 1).substr(0, newest.size()), newest);

    // A byte match is selected where its bytes are shown, the marker before them.
    FindControls f(t.w);
    f.bar->open();
    f.mode->setCurrentIndex(1);
    const QString newestRead = QString::fromStdString(newest.substr(4)); // "read N "
    QTest::keyClicks(f.field, newestRead);
    ASSERT_TRUE(f.done());
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("match 1 of 1"));
    EXPECT_EQ(t.ui.reRowData->selectedText().toStdString(), newestRead.toStdString());
    t.ui.spbCol->click();
    ASSERT_TRUE(f.done());
    const QStringList cols = t.ui.reColData->selectedText().split(u'\n');
    ASSERT_EQ(cols.size(), newestRead.size());
    EXPECT_TRUE(cols.front().endsWith(QStringLiteral("\t\tr\t[114]"))) << cols.front().toStdString();
    EXPECT_TRUE(cols.back().endsWith(QStringLiteral("\t\t \t[032]"))) << cols.back().toStdString();
}

// Text copied before the times are shown pastes as it was copied, in both views.
TEST(TrafficWindow, TextCopiedBeforeTheTimesChangePastesAsCopied)
{
    Window t;
    t.w.AddALine(u"hi", true);
    t.settle();
    for (TrafficView* v : {t.ui.reRowData, t.ui.reColData}) {
        const std::string line = v->source()->lineText(0);
        v->selectAll();
        const QString before = v->selectedText();
        v->copy();
        t.ui.trafficPane->setTimestamps(Timestamps::Absolute);
        EXPECT_NE(v->source()->lineText(0), line) << "the times are shown";
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), before.toStdString());
        t.ui.trafficPane->setTimestamps(Timestamps::Off);
    }
}

TEST(TrafficWindow, TimestampsFromThePopupMenuAndFromPreferences)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    Window t;
    auto* options = t.w.findChild<OptionsStore*>(QStringLiteral("options"));
    auto* timeOfDay = t.w.findChild<QAction*>(QStringLiteral("timestampsTimeOfDay"));
    auto* sinceBefore = t.w.findChild<QAction*>(QStringLiteral("timestampsSinceBefore"));
    auto* off = t.w.findChild<QAction*>(QStringLiteral("timestampsOff"));
    ASSERT_TRUE(options && timeOfDay && sinceBefore && off);
    EXPECT_TRUE(off->isChecked()) << "off by default";

    const std::int64_t noon = 1'700'049'600'000'000; // 12:00:00 UTC
    t.w.AddALine(u"ping", true, {noon + 123'456, 9'000'000});
    t.w.AddALine(u"pong", false, {noon + 125'000, 9'001'544});
    t.settle();
    EXPECT_EQ(Window::lines(t.ui.reRowData), (std::vector<std::string>{"In: ping", "Out: pong"}));

    timeOfDay->trigger();
    t.settle();
    EXPECT_EQ(Window::lines(t.ui.reRowData),
              (std::vector<std::string>{"12:00:00.123 In: ping", "12:00:00.125 Out: pong"}));
    EXPECT_EQ(Window::lines(t.ui.reColData).front(), "12:00:00.123 [0000]\t\tp\t[112]");
    EXPECT_EQ(options->options().timestamps, int(ProgramOptions::TimeOfDay)) << "the menu sets the option";
    EXPECT_EQ(readOptions(options->fileName()).timestamps, int(ProgramOptions::TimeOfDay)) << "and it is kept";
    // Copies and logs of the visible view show them too.
    t.ui.reRowData->selectAll();
    EXPECT_EQ(t.ui.reRowData->selectedText(), QStringLiteral("12:00:00.123 In: ping\n12:00:00.125 Out: pong"));
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log.txt"));
    ASSERT_EQ(t.ui.trafficPane->saveVisibleTo(log, LogFormat::PlainText), QString());
    QFile plain(log);
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), QByteArray("12:00:00.123 In: ping\r\n12:00:00.125 Out: pong\r\n"));
    const QString rtfLog = dir.filePath(QStringLiteral("log.rtf"));
    ASSERT_EQ(t.ui.trafficPane->saveVisibleTo(rtfLog, LogFormat::Rtf), QString());
    QFile rtf(rtfLog);
    ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rtf.readAll().contains("12:00:00.125 Out: pong\\par")) << "the RTF log too";

    // Preferences' OK sets the option the same way; the menu follows.
    ProgramOptions o = options->options();
    o.timestamps = ProgramOptions::SinceTransferBefore;
    options->setOptions(o);
    t.settle();
    EXPECT_TRUE(sinceBefore->isChecked());
    EXPECT_FALSE(timeOfDay->isChecked());
    EXPECT_EQ(Window::lines(t.ui.reRowData), (std::vector<std::string>{"+0.000000 In: ping", "+0.001544 Out: pong"}));

    // A clear keeps the choice; Off gives the lines as they were.
    t.ui.Clear1->trigger();
    t.w.AddALine(u"again", true, {noon, 10'000'000});
    t.settle();
    EXPECT_EQ(Window::lines(t.ui.reRowData), (std::vector<std::string>{"+0.000000 In: again"}));
    off->trigger();
    t.settle();
    EXPECT_EQ(Window::lines(t.ui.reRowData), (std::vector<std::string>{"In: again"}));
}

TEST(FindBar, KeysFocusAndTheMatchShown)
{
    Window t;
    FindControls f(t.w);
    ASSERT_TRUE(f.bar && f.field && f.mode && f.matchCase);
    for (const char16_t* s : {u"alpha", u"beta OK", u"gamma", u"delta ok", u"epsilon"})
        t.w.AddALine(s, true);
    t.settle();
    EXPECT_FALSE(f.bar->isVisible()) << "hidden until asked for";
    t.ui.meInput->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ui.meInput->hasFocus(); }));

    // Ctrl+F from the memo opens it with the focus in its field.
    QTest::keyClick(t.ui.meInput, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(f.bar->isVisible());
    EXPECT_TRUE(f.field->hasFocus());
    QTest::keyClicks(f.field, "ok");
    ASSERT_TRUE(f.done());
    TrafficView* v = t.ui.reRowData;
    EXPECT_EQ(v->selectedText(), QStringLiteral("OK")) << "any case while Match case is off";
    EXPECT_EQ(v->caretLine(), 1u);
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("match 1 of 2"));
    EXPECT_FALSE(v->isFollowing()) << "a shown match stops following";

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::uint64_t line;
        const char* status;
    } keys[] = {
        {Qt::Key_Return, Qt::NoModifier, 3, "match 2 of 2"},
        {Qt::Key_Return, Qt::NoModifier, 1, "match 1 of 2 (went on from the other end)"},
        {Qt::Key_Return, Qt::ShiftModifier, 3, "match 2 of 2 (went on from the other end)"},
        {Qt::Key_F3, Qt::ShiftModifier, 1, "match 1 of 2"},
        {Qt::Key_F3, Qt::NoModifier, 3, "match 2 of 2"},
    };
    for (const auto& k : keys) {
        QTest::keyClick(f.field, k.key, k.mods);
        ASSERT_TRUE(f.done());
        EXPECT_EQ(v->caretLine(), k.line) << k.status;
        EXPECT_EQ(v->selectedText().toLower(), QStringLiteral("ok")) << k.status;
        EXPECT_EQ(f.bar->statusText().toStdString(), k.status);
    }

    // Match case: only the small letters typed; then a pattern found nowhere.
    QTest::mouseClick(f.matchCase, Qt::LeftButton, {}, QPoint(f.matchCase->height() / 2, f.matchCase->height() / 2));
    ASSERT_TRUE(f.matchCase->isChecked());
    ASSERT_TRUE(f.done());
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("match 1 of 1"));
    EXPECT_EQ(v->caretLine(), 3u);
    EXPECT_EQ(v->selectedText(), QStringLiteral("ok"));
    f.field->setFocus();
    QTest::keyClicks(f.field, "x");
    ASSERT_TRUE(f.done());
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("No match"));

    // Esc closes it; the focus goes back to the memo.
    QTest::keyClick(f.field, Qt::Key_Escape);
    EXPECT_FALSE(f.bar->isVisible());
    EXPECT_TRUE(t.ui.meInput->hasFocus());

    // "Find..." in the views' popup menu opens it too, from the view.
    v->setFocus();
    auto* findAction = t.w.findChild<QAction*>(QStringLiteral("findAction"));
    ASSERT_NE(findAction, nullptr);
    EXPECT_TRUE(t.ui.PopupMenu1->actions().contains(findAction));
    findAction->trigger();
    EXPECT_TRUE(f.bar->isVisible());
    EXPECT_TRUE(f.field->hasFocus());
    EXPECT_EQ(f.field->selectedText(), QStringLiteral("okx")) << "the last pattern, ready to be typed over";
    QTest::keyClick(f.field, Qt::Key_Escape);
    EXPECT_TRUE(v->hasFocus());
}

TEST(FindBar, BytesAcrossReadsInEitherViewAndEscapesThatCannotBeRead)
{
    Window t;
    FindControls f(t.w);
    t.w.AddALine(u"xOK\r", true);
    t.w.AddALine(u"\nAT", true);
    t.w.AddALine(u"AT\r", false);
    t.settle();
    f.bar->open();
    f.mode->setCurrentIndex(1);
    QTest::keyClicks(f.field, "K[$0D0A]A");
    ASSERT_TRUE(f.done());
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("match 1 of 1"));
    // The row view hides the CR LF: the match is K, then the next line's A.
    EXPECT_EQ(t.ui.reRowData->selectedText(), QStringLiteral("K\nIn: A"));

    // The column view shows the lines of the bytes it shows.
    t.ui.spbCol->click();
    ASSERT_TRUE(f.done());
    EXPECT_EQ(t.ui.reColData->selectedText(), QStringLiteral("[0002]\t\tK\t[075]\n[0005]\t\tA\t[065]"));

    // A sent CR is a byte like any other.
    f.field->setText(QStringLiteral("T[$0D]"));
    ASSERT_TRUE(f.done());
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("match 1 of 1"));
    EXPECT_EQ(t.ui.reColData->caretLine(), 6u);

    // An escape that can't be read says so in the bar, in no message box
    // (a box would be up, modal, while the text is set).
    QWidget* modal = nullptr;
    QTimer::singleShot(0, [&] { modal = QApplication::activeModalWidget(); });
    f.field->setText(QStringLiteral("[$ZZ]"));
    QCoreApplication::processEvents();
    EXPECT_EQ(modal, nullptr);
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("Invalid hexadecimal data"));
    EXPECT_FALSE(f.bar->busy());
}

TEST(FindBar, AShownMatchHoldsTheViewUntilItIsBroughtBackToTheEnd)
{
    Window t;
    FindControls f(t.w);
    t.w.AddALine(u"needle", true);
    for (int i = 0; i < 200; ++i)
        t.w.AddALine(u"hay", true);
    t.settle();
    TrafficView* v = t.ui.reRowData;
    ASSERT_TRUE(v->isFollowing());
    f.bar->open();
    QTest::keyClicks(f.field, "needle");
    ASSERT_TRUE(f.done());
    EXPECT_EQ(v->topLine(), 0u);
    EXPECT_FALSE(v->isFollowing());
    // Typing searches from the top of the view, here at the end: on from the start.
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("match 1 of 1 (went on from the other end)"));

    // More traffic: the view stays on the match; the count goes on.
    t.w.AddALine(u"needle again", true);
    t.settle();
    ASSERT_TRUE(f.done());
    EXPECT_EQ(v->topLine(), 0u);
    EXPECT_EQ(f.bar->statusText(), QStringLiteral("match 1 of 2 (went on from the other end)"));

    // Going to the end follows again.
    v->setFocus();
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(v->isFollowing());
    t.w.AddALine(u"newest", true);
    t.settle();
    EXPECT_TRUE(v->showsEnd());
    EXPECT_EQ(v->caretLine(), v->lineCount() - 1);
}
