// The traffic view on its own: navigation, selection and copying, wrapping,
// very long lines.
#include "common/program_font.h"
#include "traffic/traffic_lines.h"
#include "traffic/traffic_painter.h"
#include "traffic/traffic_record.h"
#include "traffic/traffic_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QEventLoop>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace tarvel;

namespace {

struct View {
    MonitorState st;
    TrafficRecord rec;
    RowLines rows{rec};
    ColumnLines cols{rec};
    TrafficView view;

    explicit View(const LineSource* src = nullptr, QSize size = QSize(300, 200))
    {
        st.bSuppressCRLF = true;
        view.setSource(src ? src : &rows);
        view.resize(size);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void add(const std::u16string& s, bool bIn = true)
    {
        rec.append(s, bIn, st, 0);
        view.linesAppended();
    }
    // Waits until the view has taken in the lines added so far.
    void settle() { EXPECT_TRUE(QTest::qWaitFor([this] { return !view.framePending(); })); }
    int rowHeight() const { return view.viewport()->height() / view.visibleRows(); }
};

} // namespace

TEST(TrafficView, KeyboardNavigation)
{
    View t;
    for (int i = 0; i < 100; ++i)
        t.add({u'n', char16_t(u'0' + i % 10)});
    t.settle();
    QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(t.view.topLine(), 0u);
    EXPECT_EQ(t.view.caretLine(), 0u);
    EXPECT_FALSE(t.view.isFollowing());
    QTest::keyClick(&t.view, Qt::Key_Down);
    QTest::keyClick(&t.view, Qt::Key_Down);
    EXPECT_EQ(t.view.caretLine(), 2u);
    QTest::keyClick(&t.view, Qt::Key_Up);
    EXPECT_EQ(t.view.caretLine(), 1u);
    const int page = t.view.visibleRows() - 1;
    QTest::keyClick(&t.view, Qt::Key_PageDown);
    EXPECT_EQ(t.view.caretLine(), std::uint64_t(1 + page));
    EXPECT_EQ(t.view.topLine(), std::uint64_t(page));
    QTest::keyClick(&t.view, Qt::Key_PageUp);
    EXPECT_EQ(t.view.caretLine(), 1u);
    EXPECT_EQ(t.view.topLine(), 0u);
    QTest::keyClick(&t.view, Qt::Key_Up);
    QTest::keyClick(&t.view, Qt::Key_Up); // stays on the first line
    EXPECT_EQ(t.view.caretLine(), 0u);
    // Home and End stay on the caret's row.
    QTest::keyClick(&t.view, Qt::Key_End);
    EXPECT_EQ(t.view.caretLine(), 0u);
    QTest::keyClick(&t.view, Qt::Key_Right); // past the end of the line: the next one
    EXPECT_EQ(t.view.caretLine(), 1u);
    QTest::keyClick(&t.view, Qt::Key_Left);
    EXPECT_EQ(t.view.caretLine(), 0u);
    QTest::keyClick(&t.view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(t.view.caretLine(), 99u);
    EXPECT_TRUE(t.view.showsEnd());
    EXPECT_TRUE(t.view.isFollowing());
    // Moving the caret up while the end stays in sight keeps following.
    QTest::keyClick(&t.view, Qt::Key_Up);
    EXPECT_TRUE(t.view.isFollowing());
}

TEST(TrafficView, SelectingWithTheMouseAndCopying)
{
    View t(nullptr, QSize(400, 300));
    t.view.setSource(&t.cols);
    t.add(u"AB\r\n");
    t.add(u"C\t", false);
    t.settle();
    QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
    const int h = t.rowHeight();
    const int right = t.view.viewport()->width() - 1;
    QWidget* vp = t.view.viewport();
    // From the start of the first line to the end of the third.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(0, h / 2));
    QTest::mouseMove(vp, QPoint(right, h * 2 + h / 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(right, h * 2 + h / 2));
    EXPECT_EQ(t.view.selectedText(), QStringLiteral("[0000]\t\tA\t[065]\n[0001]\t\tB\t[066]\n[0004]\t[067]\tC"));
    QTest::keyClick(&t.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("[0000]\t\tA\t[065]\n[0001]\t\tB\t[066]\n[0004]\t[067]\tC"));
    // Shift and a click extend the selection to the end of the last line.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(right, h * 3 + h / 2));
    EXPECT_EQ(t.view.selectedText().split(QLatin1Char('\n')).size(), 4);
    EXPECT_TRUE(t.view.selectedText().endsWith(QStringLiteral("[0005]\t[009]")));
    // A click without Shift starts again: nothing is selected.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(0, h / 2));
    EXPECT_TRUE(t.view.selection().empty());
    // Copying changes no line.
    EXPECT_EQ(t.view.lineCount(), 4u);
}

TEST(TrafficView, SelectingWithTheKeyboard)
{
    View t(nullptr, QSize(400, 300));
    t.add(u"abc");
    t.add(u"defg");
    t.add(u"hi");
    using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
    const Qt::KeyboardModifiers S = Qt::ShiftModifier, CS = Qt::ShiftModifier | Qt::ControlModifier,
                                C = Qt::ControlModifier;
    const struct {
        const char* what;
        Keys keys;
        const char* selected;
    } cases[] = {
        {"Shift+Right twice", {{Qt::Key_Right, S}, {Qt::Key_Right, S}}, "In"},
        {"Shift+Right, back with Shift+Left", {{Qt::Key_Right, S}, {Qt::Key_Right, S}, {Qt::Key_Left, S}}, "I"},
        {"Shift+End", {{Qt::Key_End, S}}, "In: abc"},
        {"Shift+Down, Shift+Home", {{Qt::Key_Down, S}, {Qt::Key_Home, S}}, "In: abc\n"},
        {"Shift+Page Down", {{Qt::Key_PageDown, S}}, "In: abc\nIn: defg\n"},
        {"Ctrl+Shift+End", {{Qt::Key_End, CS}}, "In: abc\nIn: defg\nIn: hi"},
        {"from the end: Shift+Home, Shift+Up", {{Qt::Key_End, C}, {Qt::Key_Home, S}, {Qt::Key_Up, S}}, "In: defg\nIn: hi"},
        {"from the last line's start: Shift+Page Up", {{Qt::Key_End, C}, {Qt::Key_Home, {}}, {Qt::Key_PageUp, S}},
         "In: abc\nIn: defg\n"},
        {"from the end: Ctrl+Shift+Home", {{Qt::Key_End, C}, {Qt::Key_Home, CS}}, "In: abc\nIn: defg\nIn: hi"},
        {"a move without Shift ends the selection", {{Qt::Key_End, S}, {Qt::Key_Left, {}}}, ""},
        {"Shift again after that starts a new one", {{Qt::Key_End, S}, {Qt::Key_Left, {}}, {Qt::Key_Left, S}}, "b"},
        {"Ctrl+A", {{Qt::Key_Down, {}}, {Qt::Key_A, C}}, "In: abc\nIn: defg\nIn: hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
        for (const auto& [key, mods] : c.keys)
            QTest::keyClick(&t.view, key, mods);
        EXPECT_EQ(t.view.selectedText().toStdString(), c.selected);
        EXPECT_EQ(t.view.selection().empty(), *c.selected == 0);
    }
    // Typing with Shift is typing: it selects nothing and changes nothing.
    QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&t.view, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_TRUE(t.view.selection().empty());
    EXPECT_EQ(t.view.lineCount(), 3u);
}

namespace {

// The row lines of a record, counting the lines it renders whole (what
// copying and saving ask for; painting asks for segments).
class CountingLines final : public LineSource {
public:
    explicit CountingLines(const LineSource& lines) : src(lines) {}
    mutable std::uint64_t rendered = 0;
    std::uint64_t lineCount() const override { return src.lineCount(); }
    std::uint64_t segmentCount() const override { return src.segmentCount(); }
    std::uint64_t lineOfSegment(std::uint64_t seg) const override { return src.lineOfSegment(seg); }
    std::uint64_t firstSegmentOf(std::uint64_t line) const override { return src.firstSegmentOf(line); }
    void appendSegment(std::uint64_t seg, std::string& out) const override { src.appendSegment(seg, out); }
    LineColour colourOf(std::uint64_t line) const override { return src.colourOf(line); }
    void forEachLine(std::uint64_t first, std::uint64_t count, const LineSink& sink) const override
    {
        src.forEachLine(first, count, [&](LineColour c, std::string_view text) {
            ++rendered;
            sink(c, text);
        });
    }

private:
    const LineSource& src;
};

} // namespace

TEST(TrafficView, CopyingMakesTheTextOnlyWhenPasted)
{
    View t(nullptr, QSize(300, 200));
    CountingLines counting(t.rows);
    t.view.setSource(&counting);
    QString expected;
    for (int i = 0; i < 5000; ++i) {
        const std::u16string line = u"line " + std::u16string(1, char16_t('a' + i % 26));
        t.add(line);
        expected += (i ? QStringLiteral("\nIn: ") : QStringLiteral("In: ")) + QString::fromStdU16String(line);
    }
    QTest::keyClick(&t.view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&t.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(counting.rendered, 0u) << "the copy was made before anyone asked for it";
    // Traffic after the copy is not in it, nor in the selection.
    t.add(u"later");
    QTest::keyClick(&t.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    EXPECT_GE(counting.rendered, 4998u);
    // Emptying the lines in place loses a copy not yet pasted, rather than
    // making it from lines that are gone.
    QTest::keyClick(&t.view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&t.view, Qt::Key_C, Qt::ControlModifier);
    t.rec.clear();
    t.view.contentCleared();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

// Lines that come faster than the frame rate, with no pause between them: the
// view still takes them in and repaints, once a frame, while they keep coming.
TEST(TrafficView, KeepsRepaintingWhileLinesComeFasterThanFrames)
{
    View t;
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.view.framesPainted() > 0; }));
    const int before = t.view.framesPainted();
    auto caughtUp = [&] { return t.view.framesPainted() >= before + 3 && t.view.caretLine() > 0; };
    QEventLoop loop;
    QTimer feed; // a line at every turn of the event loop
    feed.setInterval(0);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        t.add(u"more");
        if (caughtUp())
            loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    feed.start();
    loop.exec();
    feed.stop();
    EXPECT_TRUE(caughtUp()) << "frames painted while lines kept coming: " << t.view.framesPainted() - before
                            << ", caret on line " << t.view.caretLine() << " of " << t.view.lineCount();
}

TEST(TrafficView, LongLinesWrapAtTheViewsWidth)
{
    View t(nullptr, QSize(200, 200));
    t.add(std::u16string(600, u'w')); // one line many rows long
    t.add(u"short");
    t.settle();
    QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
    // Down moves through the rows of the first line before reaching the second.
    int downs = 0;
    while (t.view.caretLine() == 0 && downs < 1000) {
        QTest::keyClick(&t.view, Qt::Key_Down);
        ++downs;
    }
    EXPECT_GT(downs, 5);
    const int narrowRows = downs;
    // Wider, the same line takes fewer rows.
    t.view.resize(600, 200);
    QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
    downs = 0;
    while (t.view.caretLine() == 0 && downs < 1000) {
        QTest::keyClick(&t.view, Qt::Key_Down);
        ++downs;
    }
    EXPECT_LT(downs, narrowRows);
    EXPECT_GE(downs, 2);
    // No horizontal scroll bar.
    EXPECT_EQ(t.view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(TrafficView, AVeryLongLineScrollsAndPaints)
{
    View t(nullptr, QSize(300, 200));
    // 4 MiB of binary traffic in one transfer: some 16 million characters rendered.
    std::u16string big(4 << 20, u'\x01');
    t.add(big, false);
    t.add(u"after");
    t.settle();
    EXPECT_TRUE(t.view.showsEnd());
    EXPECT_EQ(t.view.caretLine(), 1u);
    // The scroll bar reaches inside the long line: half way down is still line 0.
    QScrollBar* bar = t.view.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 1000);
    bar->setValue(bar->maximum() / 2);
    EXPECT_EQ(t.view.topLine(), 0u);
    EXPECT_FALSE(t.view.isFollowing());
    const QImage shot = t.view.viewport()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    QTest::keyClick(&t.view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(t.view.caretLine(), 1u);
    EXPECT_TRUE(t.view.isFollowing());
}

TEST(TrafficView, JumpingToALine)
{
    View t;
    t.view.setSource(&t.cols);
    t.add(std::u16string(5000, u'z'));
    t.settle();
    t.view.scrollToLine(1234);
    EXPECT_EQ(t.view.topLine(), 1234u);
    EXPECT_EQ(t.view.caretLine(), 1234u);
    EXPECT_FALSE(t.view.isFollowing());
    t.view.scrollToLine(4999); // as far as the end allows
    EXPECT_TRUE(t.view.showsEnd());
    EXPECT_EQ(t.view.topLine(), std::uint64_t(5000 - t.view.visibleRows()));
}

TEST(TrafficView, ClearedContentStartsAgainFollowing)
{
    View t;
    for (int i = 0; i < 50; ++i)
        t.add(u"x");
    t.settle();
    QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_FALSE(t.view.isFollowing());
    t.view.selectLines(2, 4);
    t.rec.clear();
    t.view.contentCleared();
    EXPECT_TRUE(t.view.isFollowing());
    EXPECT_TRUE(t.view.selection().empty());
    EXPECT_EQ(t.view.lineCount(), 0u);
    QTest::keyClick(&t.view, Qt::Key_Down); // nothing to move over
    for (int i = 0; i < 50; ++i)
        t.add(u"y");
    t.settle();
    EXPECT_TRUE(t.view.showsEnd());
}

namespace {

// The number of pixels in which two images of one size differ.
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            n += x.pixel(c, r) != y.pixel(c, r);
    return n;
}

} // namespace

// Times that start lines are copied from the pixels kept of them once they
// were drawn. What that paints must be what drawing the text gives, pixel for
// pixel: in both forms, in both views, at two font sizes, at one and two
// device pixels per pixel, in each line's colour, and whatever part of a
// line is selected.
TEST(TrafficPainter, TimesFromKeptPixelsLookExactlyAsDrawnText)
{
    MonitorState st;
    TrafficRecord rec;
    const std::int64_t t0 = 1'700'000'000'123'456;
    // Two transfers in one millisecond (their row lines share a time), one in
    // the next second, glyphs with ink near the edges of their rows.
    rec.append(u"Hello", true, st, t0);
    rec.append(u"[]{}$", false, st, t0 + 300);
    rec.append(u"Wqg_|j", true, st, t0 + 1'001'000);
    rec.append(u"\x01\x02\x7f", false, st, t0 + 1'001'500);
    RowLines rows(rec);
    ColumnLines cols(rec);

    // One cache at each ratio for all: what it keeps of one font must not
    // come back in another.
    StampCache caches[2];
    for (const int points : {8, 11}) {
        QFont font = programFont(points);
        font.setKerning(false);
        const QFontMetricsF fm(font);
        TextMetrics m;
        for (int c = 32; c < 127; ++c)
            m.advance[std::size_t(c)] = fm.horizontalAdvance(QChar(c));
        m.tabStop = 48;
        PaintStyle style;
        style.colours = {QColor(Qt::red), QColor(Qt::darkBlue), QColor(Qt::magenta), QColor(Qt::darkGreen)};
        style.base = Qt::white;
        style.highlight = QColor(48, 140, 198);
        style.highlightedText = Qt::white;
        style.rowHeight = int(std::ceil(fm.lineSpacing()));
        style.ascent = fm.ascent();
        const QSize size(400, style.rowHeight * 20);
        for (const Timestamps mode : {Timestamps::Absolute, Timestamps::Relative})
            for (LineSource* src : {static_cast<LineSource*>(&cols), static_cast<LineSource*>(&rows)}) {
                src->setTimestamps(mode);
                WrapLayout layout;
                layout.setSource(src);
                layout.setMetrics(m, size.width() - 5);
                const struct {
                    const char* what;
                    TextPos from, to;
                } selections[] = {
                    {"nothing selected", {}, {}},
                    {"everything selected", {0, 0}, layout.end()},
                    {"from inside a time", {1, 4}, {2, 3}},
                    {"from just after a time", {1, layout.segment(1)->stamp}, {3, 2}},
                    {"up to inside a time", {0, 20}, {2, 2}},
                };
                for (const auto& s : selections) {
                    TextSelection sel;
                    sel.start(s.from);
                    sel.extendTo(s.to);
                    for (const int ratio : {1, 2}) {
                        auto paint = [&](StampCache* cache) {
                            QImage img(size * ratio, QImage::Format_RGB32);
                            img.setDevicePixelRatio(ratio);
                            QPainter p(&img);
                            p.setFont(font);
                            paintRows(p, layout, RowPos{}, QRect(QPoint(0, 0), size), style, sel, std::nullopt,
                                      cache);
                            return img;
                        };
                        const QImage drawn = paint(nullptr);
                        // A new time is noted when first painted, kept when next, and then copied.
                        for (int k = 0; k < 3; ++k)
                            EXPECT_EQ(differingPixels(paint(&caches[ratio - 1]), drawn), 0)
                                << points << " pt, " << ratio << "x, " << (src == &rows ? "rows, " : "columns, ")
                                << int(mode) << ", " << s.what << ", paint " << k;
                    }
                }
            }
    }
    EXPECT_GT(caches[0].copies(), 0u);
    EXPECT_GT(caches[1].copies(), 0u);
}

// The same in the window: the view paints into the window's image at the
// viewport's place in it, and must copy kept pixels to where they belong
// there as it does into an image of its own (the grab, at no offset).
TEST(TrafficView, TimesFromKeptPixelsOnScreenMatchDrawnText)
{
    View t(nullptr, QSize(300, 200));
    t.cols.setTimestamps(Timestamps::Relative);
    t.view.setSource(&t.cols);
    for (int i = 0; i < 10; ++i)
        t.add(u"0123456789");
    t.settle();
    t.view.viewport()->repaint();
    EXPECT_GT(t.view.stampsCopied(), 0u);
    const QImage drawn = t.view.viewport()->grab().toImage();
    const QPoint at = t.view.viewport()->mapTo(t.view.window(), QPoint(0, 0));
    const QImage shown = t.view.screen()
                             ->grabWindow(t.view.window()->winId(), at.x(), at.y(), drawn.width(), drawn.height())
                             .toImage();
    EXPECT_EQ(differingPixels(shown, drawn), 0);
}
