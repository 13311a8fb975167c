// The platform controls behind the main window's view: the layer view's
// drawing and mouse forwarding, the marker shape, the scroll box, the point
// queue.
#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include "FormFixture.h"
#include "LayerView.h"
#include "PointQueue.h"
#include "ScrollBox.h"
#include "Shape.h"

namespace {

void Fill(TBitmap& bmp, int W, int H)
{
    bmp.SetSize(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) PatternPixel(0, x, y, bmp.ScanLine(y) + 3 * x);
}

}  // namespace

TEST(LayerView, DestRectKeepsProportionsAnchoredTopLeft)
{
    struct {
        int pw, ph, cw, ch;
        QRect dest;
    } cases[] = {
        {400, 100, 2020, 505, QRect(0, 0, 2020, 505)},
        {100, 50, 40, 40, QRect(0, 0, 40, 20)},
        {50, 100, 40, 40, QRect(0, 0, 20, 40)},
        {10, 10, 30, 20, QRect(0, 0, 20, 20)},  // stretched up
        {10, 10, 0, 0, QRect()},
        {0, 10, 30, 20, QRect()},
        // Bounds of the picture's own proportions, whose quotient is not
        // exact in floating point: every row and column is drawn.
        {2000, 797, 2000, 797, QRect(0, 0, 2000, 797)},
        {23, 21, 46, 42, QRect(0, 0, 46, 42)},
        {20, 77, 60, 231, QRect(0, 0, 60, 231)},
        // Fit to height: the width W * h / H truncated, the height h whole.
        {56, 25, 672, 300, QRect(0, 0, 672, 300)},
        {1000, 1001, 504, 505, QRect(0, 0, 504, 505)},
        {1010, 1000, 505, 505, QRect(0, 0, 505, 500)},  // the full height would be too wide
    };
    for (const auto& c : cases) {
        TImage view;
        view.Picture()->SetSize(c.pw, c.ph);
        view.resize(c.cw, c.ch);
        EXPECT_EQ(view.DestRect(), c.dest) << c.pw << "x" << c.ph << " in " << c.cw << "x" << c.ch;
    }
}

// Every drawn pixel is the picture's pixel under the centre of the screen
// pixel (nearest neighbour), for the unscaled, enlarged and reduced cases,
// whole or in part.
TEST(LayerView, PaintsThePixelUnderEachScreenPixel)
{
    struct {
        int pw, ph, cw, ch;
        QRect area;
    } cases[] = {
        {40, 20, 40, 20, QRect(0, 0, 40, 20)},
        {40, 20, 40, 20, QRect(13, 5, 9, 7)},
        {8, 4, 24, 12, QRect(0, 0, 24, 12)},
        {8, 4, 24, 12, QRect(5, 2, 10, 9)},
        {7, 5, 20, 20, QRect(0, 0, 20, 20)},  // enlarged 20/7 times
        {7, 5, 20, 20, QRect(3, 2, 11, 9)},
        {300, 150, 40, 20, QRect(0, 0, 40, 20)},
        {300, 150, 40, 20, QRect(17, 3, 20, 11)},
        {1000, 10, 77, 9, QRect(0, 0, 77, 9)},  // only 77 x 0.77 is covered
        {3000, 3000, 1000, 1000, QRect(0, 0, 1000, 1000)},  // large: sampled in bands on threads
        {3000, 3000, 1000, 1000, QRect(3, 1, 997, 998)},
    };
    for (const auto& c : cases) {
        TImage view;
        Fill(*view.Picture(), c.pw, c.ph);
        view.resize(c.cw, c.ch);
        const QRect dest = view.DestRect();
        const QImage shot = RenderView(view, c.area);
        for (int y = 0; y < c.ch; ++y) {
            for (int x = 0; x < c.cw; ++x) {
                const QPoint p(x, y);
                QRgb want = kCanvas;  // untouched outside the area or the picture
                if (c.area.contains(p) && dest.contains(p))
                    want = PatternRgb(0, (2 * x + 1) * c.pw / (2 * dest.width()),
                                      (2 * y + 1) * c.ph / (2 * dest.height()));
                ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF)
                    << c.pw << "x" << c.ph << " in " << c.cw << "x" << c.ch << " at " << x << "," << y;
            }
        }
    }
}

// The row a view row shows is the one under its centre: checked against
// the rational number itself (exact in long double at these sizes), at the
// edges, at whole zoom factors, and at the largest sizes.
TEST(LayerView, ViewSampleIndexTakesThePixelUnderTheCentre)
{
    for (int size = 1; size <= 40; ++size)
        for (int drawn = 1; drawn <= 40; ++drawn)
            for (int i = 0; i < drawn; ++i) {
                const long double centre = (i + 0.5L) * size / drawn;
                ASSERT_EQ(ViewSampleIndex(i, size, drawn), static_cast<int>(std::floor(centre)))
                    << i << " of " << drawn << " for " << size;
            }
    const struct {
        const char* name;
        int i, size, drawn, row;
    } cases[] = {
        {"first row, reduced 5/3", 0, 500, 300, 0},
        {"last row, reduced 5/3", 299, 500, 300, 499},
        {"last row, reduced 797/300", 299, 797, 300, 795},  // 797/600 rows from the edge, as the first
        {"first row, reduced 797/300", 0, 797, 300, 1},
        {"unscaled", 17, 40, 40, 17},
        {"200 %", 7, 40, 80, 3},
        {"300 %, last", 119, 40, 120, 39},
        {"largest", INT_MAX - 1, INT_MAX, INT_MAX, INT_MAX - 1},
        {"largest reduced", 0, INT_MAX, 1, INT_MAX / 2},
        {"largest enlarged", INT_MAX - 1, 1, INT_MAX, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ViewSampleIndex(c.i, c.size, c.drawn), c.row) << c.name;
    // At a whole factor m every picture row is drawn as m view rows.
    for (int m = 1; m <= 10; ++m)
        for (int i = 0; i < 37 * m; ++i) ASSERT_EQ(ViewSampleIndex(i, 37, 37 * m), i / m) << i << " at " << m;
}

// A picture that is its own mirror image left to right and top to bottom is
// drawn so: the view's first and last rows and columns show alike.  (Odd
// sizes: no centre of a view pixel falls between two picture pixels.)
TEST(LayerView, SymmetricPictureIsDrawnSymmetrically)
{
    struct {
        int pw, ph, cw, ch;
    } cases[] = {
        {301, 201, 200, 200},  // reduced 1.5 times
        {1001, 333, 300, 300},  // reduced 3.3 times
        {7, 5, 20, 20},  // enlarged 20/7 times
        {25, 499, 25, 300},  // a tall picture, reduced 5/3 times
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " in " << c.cw << "x" << c.ch);
        TImage view;
        TBitmap& bmp = *view.Picture();
        bmp.SetSize(c.pw, c.ph);
        for (int y = 0; y < c.ph; ++y)
            for (int x = 0; x < c.pw; ++x) {
                unsigned char* p = bmp.ScanLine(y) + 3 * x;
                const int dx = std::min(x, c.pw - 1 - x), dy = std::min(y, c.ph - 1 - y);
                p[0] = static_cast<unsigned char>(dx);
                p[1] = static_cast<unsigned char>(dy);
                p[2] = static_cast<unsigned char>(dx * 3 + dy * 7);
            }
        view.resize(c.cw, c.ch);
        const QRect dest = view.DestRect();
        ASSERT_FALSE(dest.isEmpty());
        const QImage shot = RenderView(view);
        const int w = dest.width(), h = dest.height();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(shot.pixel(x, y), shot.pixel(w - 1 - x, y)) << x << "," << y;
                ASSERT_EQ(shot.pixel(x, y), shot.pixel(x, h - 1 - y)) << x << "," << y;
            }
        // The outermost rows and columns show the picture's own edges
        // wherever it is reduced less than twice.
        if (c.pw < 2 * w) {
            EXPECT_EQ(qBlue(shot.pixel(0, 0)), 0);
        }
        if (c.ph < 2 * h) {
            EXPECT_EQ(qGreen(shot.pixel(0, h - 1)), 0);
        }
    }
}

TEST(LayerView, PaintHoldsTheLayerLock)
{
    std::recursive_mutex lock;
    TImage view;
    view.PaintLock = &lock;
    Fill(*view.Picture(), 10, 10);
    view.resize(10, 10);
    bool painted = false;
    std::thread other([&] {
        lock.lock();
        // The view cannot draw while another thread holds the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        painted = true;
        lock.unlock();
    });
    while (lock.try_lock() ? (lock.unlock(), true) : false) std::this_thread::yield();
    RenderView(view);
    EXPECT_TRUE(painted);
    other.join();
}

// Mouse events reach the handlers with the view's own positions; a move out
// of the view with a button held still comes, followed by one leave.
TEST(LayerView, ForwardsMouseEventsAndReportsLeavingOnce)
{
    TImage view;
    view.resize(50, 40);
    std::vector<std::string> log;
    view.OnMouseDown = [&](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        EXPECT_EQ(s, static_cast<TObject*>(&view));
        log.push_back("down " + std::to_string(b) + " " + std::to_string(sh.Contains(ssShift)) + " " +
                      std::to_string(x) + "," + std::to_string(y));
    };
    view.OnMouseMove = [&](TObject*, TShiftState, int x, int y) {
        log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    };
    view.OnMouseUp = [&](TObject*, TMouseButton b, TShiftState, int x, int y) {
        log.push_back("up " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    view.OnMouseLeave = [&](TObject*) { log.push_back("leave"); };

    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, QPointF(p), QPointF(view.mapToGlobal(p)), button, buttons, mods);
        QApplication::sendEvent(&view, &e);
    };
    send(QEvent::MouseMove, {3, 4}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {5, 6}, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
    send(QEvent::MouseMove, {-7, 6}, Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseMove, {-9, 60}, Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, {-9, 60}, Qt::RightButton, Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);  // already reported
    const std::vector<std::string> want = {"move 3,4",   "down 1 1 5,6", "move -7,6", "leave",
                                           "move -9,60", "up 1 -9,60"};
    EXPECT_EQ(log, want);
}

TEST(Shape, KeepsSignedExtentAndCoversTheBand)
{
    QWidget parent;
    TShape shape(&parent);
    shape.SetBounds(100, 0, 1, 300);
    shape.SetWidth(-40);
    EXPECT_EQ(shape.Left(), 100);
    EXPECT_EQ(shape.Width(), -40);
    EXPECT_EQ(shape.geometry(), QRect(60, 0, 40, 300));
    shape.SetWidth(0);
    EXPECT_EQ(shape.geometry().width(), 0);
    EXPECT_TRUE(shape.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(ScrollBox, RangesAndPositionsInViewPixels)
{
    TScrollBox box;
    box.resize(300, 200);
    box.show();
    QApplication::processEvents();
    box.HorzScrollBar->SetRange(1000);
    box.VertScrollBar->SetRange(150);
    EXPECT_EQ(box.HorzScrollBar->Range(), 1000);
    EXPECT_EQ(box.VertScrollBar->Range(), 150);
    box.HorzScrollBar->SetPosition(400);
    EXPECT_EQ(box.HorzScrollBar->Position(), 400);
    // Kept within the range less the visible width.
    box.HorzScrollBar->SetPosition(5000);
    EXPECT_EQ(box.HorzScrollBar->Position(), 1000 - box.viewport()->width());
    box.HorzScrollBar->SetRange(100);
    EXPECT_EQ(box.HorzScrollBar->Position(), 0);
    EXPECT_EQ(box.VertScrollBar->Position(), 0);
}

TEST(PointQueue, LinesInOrderTakenAtOnce)
{
    TPointQueue q;
    EXPECT_TRUE(q.IsEmpty());
    q.Add("12\t-3");
    q.Add("7\t8");
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.Text(), "12\t-3\r\n7\t8\r\n");
    EXPECT_EQ(q.TakeText(), "12\t-3\r\n7\t8\r\n");
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.TakeText(), "");
}

TEST(PointQueue, ConcurrentTakesLoseNothing)
{
    TPointQueue q;
    constexpr int kPoints = 20000;
    std::string taken;
    std::thread producer([&] {
        for (int i = 0; i < kPoints; ++i) q.Add(Format("%i\t%i", i, -i));
    });
    for (int spins = 0; spins < 1000000 && taken.size() < 1; ++spins) taken += q.TakeText();
    producer.join();
    taken += q.TakeText();
    int lines = 0, expect = 0;
    size_t pos = 0;
    while (pos < taken.size()) {
        const size_t end = taken.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(taken.substr(pos, end - pos), Format("%i\t%i", expect, -expect));
        ++expect;
        ++lines;
        pos = end + 2;
    }
    EXPECT_EQ(lines, kPoints);
}
