// The main window's view: Refresh, zoom, shown layer, status bar.
#include <vector>

#include <QApplication>
#include <QTest>

#include "FormFixture.h"

class View : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        MakeForm();
        ShowForm();
    }
    QSize ViewSize(TImage* v) const { return QSize(v->Width(), v->Height()); }
};

TEST_F(View, NothingLoadedRefreshDoesNothingAndItemsOnlyMoveTheirMarks)
{
    form->N13Click(form.get());
    form->N3001Click(form.get());
    form->N8Click(form.get());
    EXPECT_TRUE(form->N3001->isChecked());
    EXPECT_TRUE(form->N8->isChecked());
    EXPECT_TRUE(form->Image3->Visible());
    EXPECT_FALSE(form->Image2->Visible());
    EXPECT_EQ(Panel(0), "");
    EXPECT_EQ(Panel(1), "");
    // The status bar update itself runs without a set.
    form->N15Click(form.get());
    EXPECT_EQ(Panel(0), "Pano size: 0x0");
    EXPECT_EQ(Panel(1), "Scale: 1");
    EXPECT_EQ(Panel(2), "");
    EXPECT_EQ(SCALE, 1.0);
}

TEST_F(View, FixedZoomsSizeTheViewsAndTheStatusBar)
{
    LoadSet(400, 100);
    struct {
        QAction* item;
        int factor;
        const char* scale;
    } cases[] = {{form->N1001, 1, "Scale: 1"}, {form->N2001, 2, "Scale: 2"}, {form->N3001, 3, "Scale: 3"}};
    for (const auto& c : cases) {
        c.item->trigger();
        EXPECT_EQ(ViewSize(form->Image1), QSize(400 * c.factor, 100 * c.factor));
        for (TImage* v : {form->Image2, form->Image3}) {
            EXPECT_EQ(v->geometry(), form->Image1->geometry());
        }
        EXPECT_EQ(form->ScrollBox1->HorzScrollBar->Range(), 400 * c.factor);
        EXPECT_EQ(form->ScrollBox1->VertScrollBar->Range(), 100 * c.factor);
        EXPECT_EQ(Panel(0), "Pano size: 400x100");
        EXPECT_EQ(Panel(1), c.scale);
        EXPECT_EQ(Panel(3), "");
        EXPECT_EQ(Panel(4), "");
    }
}

TEST_F(View, FitToHeightExample)
{
    ASSERT_EQ(form->ScrollBox1->height(), 528);
    LoadSet(4000, 1000);
    MOUSE_X = 100;
    MOUSE_Y = 0;
    form->N12Click(form.get());
    EXPECT_EQ(ViewSize(form->Image1), QSize(2020, 505));
    EXPECT_EQ(Panel(0), "Pano size: 4000x1000");
    EXPECT_EQ(Panel(1), "Scale: 0.505");
    EXPECT_DOUBLE_EQ(SCALE, 0.505);
    // 100 / 0.505 = 198.02, truncated.
    EXPECT_EQ(Panel(2), "Cursor coordinates: (198,0)");
}

// At 100 %, 200 % and 300 % every picture pixel is drawn as a k x k square,
// every row and column of the picture shown, also for sizes whose aspect
// ratio is not exact in floating point.
TEST_F(View, FixedZoomsDrawEveryPixelAsASquare)
{
    const struct {
        int W, H;
        std::vector<int> zooms;
    } cases[] = {
        {2000, 797, {1}},
        {23, 21, {1, 2, 3}},
        {28, 25, {1, 2, 3}},
        {27, 23, {1, 2, 3}},
        {20, 77, {1, 2, 3}},
    };
    QAction* items[4] = {nullptr, form->N1001, form->N2001, form->N3001};
    for (const auto& c : cases) {
        LoadSet(c.W, c.H);
        for (int k : c.zooms) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " at " << k * 100 << " %");
            items[k]->trigger();
            ASSERT_EQ(ViewSize(form->Image1), QSize(k * c.W, k * c.H));
            EXPECT_EQ(form->Image1->DestRect(), QRect(0, 0, k * c.W, k * c.H));
            const QImage shown = RenderView(*form->Image1);
            for (int y = 0; y < k * c.H; ++y)
                for (int x = 0; x < k * c.W; ++x)
                    ASSERT_EQ(shown.pixel(x, y), PatternRgb(0, x / k, y / k)) << x << "," << y;
            // A repaint of part of the view, starting inside a square,
            // draws the same squares.
            const QRect part(k * c.W / 3 + 1, k * c.H / 3 + 1, k * c.W / 2, k * c.H / 2);
            const QImage repainted = RenderView(*form->Image1, part);
            for (int y = part.top(); y <= part.bottom(); ++y)
                for (int x = part.left(); x <= part.right(); ++x)
                    ASSERT_EQ(repainted.pixel(x, y), PatternRgb(0, x / k, y / k)) << "part " << x << "," << y;
        }
    }
}

// In "Fit to height" the view is W * h / H by h, and the picture fills it:
// no row lost to the rounding of its proportions.  Each view pixel shows
// the picture pixel under its centre.
TEST_F(View, FitToHeightDrawsEveryRowOfTheView)
{
    // A scroll box 323 high gives views 300 high.
    form->resize(form->width(), form->height() + 323 - form->ScrollBox1->height());
    QApplication::processEvents();
    ASSERT_EQ(form->ScrollBox1->height(), 323);
    for (auto [W, H] : {std::pair{56, 25}, std::pair{62, 30}, std::pair{84, 75}, std::pair{2000, 797}}) {
        SCOPED_TRACE(testing::Message() << W << "x" << H);
        LoadSet(W, H);
        form->N12Click(form.get());
        const int w = W * 300 / H;
        ASSERT_EQ(ViewSize(form->Image1), QSize(w, 300));
        EXPECT_EQ(form->Image1->DestRect(), QRect(0, 0, w, 300));
        const QImage shown = RenderView(*form->Image1);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(shown.pixel(x, y), PatternRgb(0, (2 * x + 1) * W / (2 * w), (2 * y + 1) * H / 600))
                    << x << "," << y;
    }
}

// A scratch along the picture's last row or column is seen in "Fit to
// height" as one along its first is: a picture reduced less than twice
// shows both in the view's outermost rows and columns.
TEST_F(View, FitToHeightShowsTheLastRowAndColumn)
{
    // A scroll box 323 high gives views 300 high.
    form->resize(form->width(), form->height() + 323 - form->ScrollBox1->height());
    QApplication::processEvents();
    ASSERT_EQ(form->ScrollBox1->height(), 323);
    constexpr QRgb kFirst = 0xFF00FF00, kLast = 0xFFFF00FF;  // colours no test pattern holds at the edges
    for (auto [W, H] : {std::pair{400, 500}, std::pair{457, 333}, std::pair{899, 599}, std::pair{301, 301}}) {
        SCOPED_TRACE(testing::Message() << W << "x" << H);
        LoadSet(W, H);
        TBitmap* result = form->Image1->Picture();
        auto paint = [&](int x, int y, QRgb c) {
            unsigned char* p = result->ScanLine(y) + 3 * x;
            p[0] = static_cast<unsigned char>(qBlue(c));
            p[1] = static_cast<unsigned char>(qGreen(c));
            p[2] = static_cast<unsigned char>(qRed(c));
        };
        for (int x = 0; x < W; ++x) {
            paint(x, 0, kFirst);
            paint(x, H - 1, kLast);
        }
        for (int y = 1; y < H - 1; ++y) {
            paint(0, y, kFirst);
            paint(W - 1, y, kLast);
        }
        form->N12Click(form.get());
        const int w = W * 300 / H;
        ASSERT_EQ(ViewSize(form->Image1), QSize(w, 300));
        const QImage shown = RenderView(*form->Image1);
        for (int x = 1; x < w - 1; ++x) {
            ASSERT_EQ(shown.pixel(x, 0), kFirst) << "top, " << x;
            ASSERT_EQ(shown.pixel(x, 299), kLast) << "bottom, " << x;
            ASSERT_NE(shown.pixel(x, 1), kFirst) << "below the top, " << x;
            ASSERT_NE(shown.pixel(x, 298), kLast) << "above the bottom, " << x;
        }
        for (int y = 1; y < 299; ++y) {
            ASSERT_EQ(shown.pixel(0, y), kFirst) << "left, " << y;
            ASSERT_EQ(shown.pixel(w - 1, y), kLast) << "right, " << y;
        }
    }
}

TEST_F(View, CoordinatesPanel)
{
    LoadSet(400, 100);
    form->N2001Click(form.get());  // SCALE 2
    struct {
        int x, y;
        const char* text;
    } cases[] = {
        {0, 0, "Cursor coordinates: (0,0)"},
        {799, 199, "Cursor coordinates: (399,99)"},
        {-1, -1, "Cursor coordinates: (0,0)"},  // less than a picture pixel outside
        {-2, 0, ""},
        {800, 0, ""},
        {0, 200, ""},
        {0, -2, ""},
    };
    for (const auto& c : cases) {
        form->Image1MouseMove(form->Image1, TShiftState(), c.x, c.y);
        EXPECT_EQ(MOUSE_X, c.x);
        EXPECT_EQ(Panel(2), c.text) << c.x << "," << c.y;
    }
}

TEST_F(View, LayersShowOneViewAndKeepTheScale)
{
    LoadSet(400, 100);
    form->N2001Click(form.get());
    struct {
        QAction* item;
        TImage* shown;
    } cases[] = {{form->N8, form->Image2}, {form->N9, form->Image3}, {form->N10, form->Image1}};
    for (const auto& c : cases) {
        c.item->trigger();
        for (TImage* v : {form->Image1, form->Image2, form->Image3}) EXPECT_EQ(v->Visible(), v == c.shown);
        EXPECT_EQ(Panel(1), "Scale: 2");
    }
}

// A Result without rows, or a scroll box too low for any, gives empty views
// and a scale of 1 rather than a division by zero or a meaningless point.
TEST_F(View, FitToHeightWithoutRoomOrRowsGivesEmptyViews)
{
    LoadSet(50, 0);
    form->N12Click(form.get());
    EXPECT_EQ(ViewSize(form->Image1), QSize(0, 0));
    EXPECT_EQ(Panel(0), "Pano size: 50x0");
    EXPECT_EQ(Panel(1), "Scale: 1");
    EXPECT_EQ(Panel(2), "");

    LoadSet(400, 100);
    form->ScrollBox1->setMaximumHeight(23);
    QApplication::processEvents();
    ASSERT_LE(form->ScrollBox1->height(), 23);
    MOUSE_X = MOUSE_Y = 5;
    form->N12Click(form.get());
    EXPECT_EQ(ViewSize(form->Image1), QSize(0, 0));
    EXPECT_EQ(Panel(0), "Pano size: 400x100");
    EXPECT_EQ(Panel(1), "Scale: 1");
    EXPECT_EQ(Panel(2), "");
}

TEST_F(View, ZoomingOutPullsTheScrollPositionsBack)
{
    LoadSet(2000, 1000);
    form->N3001Click(form.get());
    form->ScrollBox1->HorzScrollBar->SetPosition(5000);
    form->ScrollBox1->VertScrollBar->SetPosition(2500);
    ASSERT_EQ(form->ScrollBox1->HorzScrollBar->Position(), 5000);
    form->N12Click(form.get());
    EXPECT_LE(form->ScrollBox1->HorzScrollBar->Position(), form->Image1->Width());
    EXPECT_LE(form->ScrollBox1->VertScrollBar->Position(), form->Image1->Height());
}

TEST_F(View, ResizeRefreshesOnlyInFitToHeight)
{
    LoadSet(4000, 1000);
    form->N12Click(form.get());
    const int before = form->Image1->Height();
    form->resize(form->width(), form->height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(form->Image1->Height(), before + 100);

    form->N1001Click(form.get());
    form->resize(form->width(), form->height() - 100);
    QApplication::processEvents();
    EXPECT_EQ(form->Image1->Height(), 1000);
}

TEST_F(View, Timer3RefreshesWhenTheWindowSizeChanged)
{
    // The ticks are driven by hand; a real tick in between (a slow run
    // passes the timer's second) would remember the size too early.
    form->Timer3->stop();
    LoadSet(4000, 1000);
    form->N12Click(form.get());
    form->Timer3Timer(form.get());  // first tick: the size is new
    // A change to the picture that no refresh has laid out yet.
    form->Image1->Picture()->SetSize(2000, 1000);
    form->Timer3Timer(form.get());  // same window size: nothing
    EXPECT_EQ(form->Image1->Width(), 2020);
    LOADED = false;
    form->resize(form->width() + 10, form->height());  // no refresh: not loaded
    QApplication::processEvents();
    LOADED = true;
    form->N1001Click(form.get());
    form->Image1->Picture()->SetSize(1000, 1000);
    form->Timer3Timer(form.get());  // not "Fit to height": nothing
    EXPECT_EQ(form->Image1->Width(), 2000);
    form->N12->setChecked(true);
    form->Timer3Timer(form.get());  // new size since the last tick
    EXPECT_EQ(form->Image1->Width(), 505);
}

TEST_F(View, ExitClosesTheWindow)
{
    form->N25Click(form.get());
    EXPECT_FALSE(form->isVisible());
}
