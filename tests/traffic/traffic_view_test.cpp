// The traffic view on its own: navigation, selection and copying, wrapping,
// very long lines.
#include "traffic/traffic_lines.h"
#include "traffic/traffic_record.h"
#include "traffic/traffic_view.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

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
        rec.append(s, bIn, st);
        view.linesAppended();
    }
    static void settle() { QTest::qWait(60); }
    int rowHeight() const { return view.viewport()->height() / view.visibleRows(); }
};

} // namespace

TEST(TrafficView, KeyboardNavigation)
{
    View t;
    for (int i = 0; i < 100; ++i)
        t.add({u'n', char16_t(u'0' + i % 10)});
    View::settle();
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

TEST(TrafficView, SelectingLinesWithTheMouseAndCopying)
{
    View t(nullptr, QSize(400, 300));
    t.view.setSource(&t.cols);
    t.add(u"AB\r\n");
    t.add(u"C\t", false);
    View::settle();
    QTest::keyClick(&t.view, Qt::Key_Home, Qt::ControlModifier);
    const int h = t.rowHeight();
    QWidget* vp = t.view.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(10, h / 2));
    QTest::mouseMove(vp, QPoint(30, h * 2 + h / 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(30, h * 2 + h / 2));
    ASSERT_FALSE(t.view.selection().empty());
    EXPECT_EQ(t.view.selection().first(), 0u);
    EXPECT_EQ(t.view.selection().last(), 2u);
    QTest::keyClick(&t.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("[0000]\t\tA\t[065]\n[0001]\t\tB\t[066]\n[0004]\t[067]\tC"));
    // Shift and a click extend the selection to the last line.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, h * 3 + h / 2));
    EXPECT_EQ(t.view.selection().last(), 3u);
    EXPECT_EQ(t.view.selectedText().split(QLatin1Char('\n')).size(), 4);
    // Copying changes no line.
    EXPECT_EQ(t.view.lineCount(), 4u);
}

TEST(TrafficView, LongLinesWrapAtTheViewsWidth)
{
    View t(nullptr, QSize(200, 200));
    t.add(std::u16string(600, u'w')); // one line many rows long
    t.add(u"short");
    View::settle();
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
    View::settle();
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
    View::settle();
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
    View::settle();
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
    View::settle();
    EXPECT_TRUE(t.view.showsEnd());
}
