// The pixel-editing window: its layout, the view rebuilt around the main
// window's right click, painting in each mode into the view and the Result,
// the delayed refresh, "Save" and "Cancel".
#include <functional>
#include <vector>

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ButtonImages.h"
#include "FormFixture.h"
#include "SaveBitmaps.h"
#include "SysUtils.h"
#include "Unit11.h"
#include "UndoRedo.h"

namespace {

std::vector<unsigned char> BytesOf(const TBitmap& b)
{
    std::vector<unsigned char> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
    return out;
}

class PixelWindow : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        ShowFormWithSnapshots();
        Form11 = new TForm11(form.get());
        oldBeep_ = SetMessageBeepHandler([this](unsigned) { ++beeps; });
    }
    void TearDown() override
    {
        SetMessageBeepHandler(oldBeep_);
        FormFixture::TearDown();
    }

    // A W x H set at 100 %, recorded as the first step as opening does.
    void Load(int W, int H)
    {
        LoadSetAsOpened(W, H);
        form->N1001Click(form.get());
        ASSERT_EQ(SCALE, 1.0);
    }
    TBitmap* Layer(int i) const
    {
        TImage* views[3] = {form->Image1, form->Image2, form->Image3};
        return views[i]->Picture();
    }
    TBitmap* View() const { return Form11->Image1->Picture(); }
    int M() const { return Form11->TrackBar1->Position(); }

    // The main window's right click over picture point (x, y) at 100 %.
    void RightClickAt(int x, int y)
    {
        form->Image1MouseMove(form->Image1, TShiftState(), x, y);
        form->Image1MouseDown(form->Image1, mbRight, TShiftState(), x, y);
        ASSERT_TRUE(Form11->isVisible());
    }
    // Pointer over the centre of view cell (px, py).
    void Press(TShiftState shift, TMouseButton b = mbLeft) { Form11->Image1MouseDown(Form11->Image1, b, shift, 0, 0); }
    void MoveOver(int px, int py) { Form11->Image1MouseMove(Form11->Image1, TShiftState(), px * M() + M() / 2, py * M() + M() / 2); }
    void Release() { Form11->Image1MouseUp(Form11->Image1, mbLeft, TShiftState(), 0, 0); }

    void SetPixel(int layer, int x, int y, unsigned char b, unsigned char g, unsigned char r)
    {
        unsigned char* p = Layer(layer)->ScanLine(y) + 3 * x;
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
    std::vector<unsigned char> PixelOf(const TBitmap* bmp, int x, int y) const
    {
        const unsigned char* p = bmp->ScanLine(y) + 3 * x;
        return {p[0], p[1], p[2]};
    }
    int Steps() const { return Undo->undoList->Count(); }

    int beeps = 0;

private:
    std::function<void(unsigned)> oldBeep_;
};

TEST_F(PixelWindow, Layout)
{
    EXPECT_FALSE(Form11->isVisible());
    EXPECT_EQ(Form11->windowTitle(), "Pixel-editing");
    EXPECT_EQ(PIXEL_MODE, -1);
    Load(50, 40);
    RightClickAt(10, 10);
    EXPECT_EQ(Form11->size(), QSize(659, 591));
    EXPECT_EQ(Form11->Panel2->size(), QSize(659, 517));
    EXPECT_EQ(Form11->Panel1->height(), 55);
    EXPECT_EQ(Form11->StatusBar1->height(), 19);
    ASSERT_EQ(Form11->StatusBar1->PanelCount(), 2);
    EXPECT_EQ(Form11->StatusBar1->PanelWidth(0), 100);
    EXPECT_EQ(Form11->StatusBar1->PanelWidth(1), 100);
    EXPECT_EQ(Form11->BitBtn1->text(), "Save");
    EXPECT_EQ(Form11->BitBtn2->text(), "Cancel");
    EXPECT_EQ(Form11->BitBtn1->size(), QSize(120, 47));
    EXPECT_EQ(Form11->BitBtn2->size(), QSize(120, 47));
    EXPECT_LT(Form11->BitBtn1->x(), Form11->BitBtn2->x());
    ASSERT_EQ(Form11->ImageList1.size(), 2);
    EXPECT_EQ(Form11->ImageList1[0].toImage(), ButtonImage("glyph_save").toImage());
    EXPECT_EQ(Form11->ImageList1[1].toImage(), ButtonImage("glyph_cancel").toImage());
    EXPECT_FALSE(Form11->BitBtn1->icon().isNull());
    EXPECT_FALSE(Form11->BitBtn2->icon().isNull());
    EXPECT_EQ(Form11->GroupBox1->title(), "Magnify");
    EXPECT_EQ(Form11->GroupBox2->title(), "Mixing layers");
    EXPECT_EQ(Form11->GroupBox1->width(), 173);
    EXPECT_EQ(Form11->GroupBox2->width(), 170);
    EXPECT_EQ(Form11->TrackBar1->Min(), 5);
    EXPECT_EQ(Form11->TrackBar1->Max(), 10);
    EXPECT_EQ(Form11->TrackBar1->Position(), 5);
    EXPECT_EQ(Form11->TrackBar2->Min(), 0);
    EXPECT_EQ(Form11->TrackBar2->Max(), 10);
    EXPECT_EQ(Form11->TrackBar2->Position(), 0);
    EXPECT_EQ(Form11->Timer1->interval(), 1000);
    EXPECT_TRUE(Form11->Timer1->isSingleShot());
    EXPECT_FALSE(Form11->Timer1->isActive());
}

// The view around the right click, at the worked positions.
TEST_F(PixelWindow, ViewAroundTheRightClick)
{
    Load(1000, 600);
    struct {
        int m, x, y;
        int a, c, x0, y0;
    } cases[] = {
        {5, 500, 300, 131, 103, 435, 249},   // the point in cell (65, 51)
        {10, 500, 300, 65, 51, 468, 275},    // in cell (32, 25)
        {5, 10, 300, 131, 103, 0, 249},      // in view column 10
        {5, 990, 590, 131, 103, 869, 497},   // x = 925, then 869: view column 121
        {7, 3, 2, 94, 73, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.m << " at " << c.x << "," << c.y);
        Form11->TrackBar1->SetPosition(c.m);
        RightClickAt(c.x, c.y);
        EXPECT_EQ(_X0, c.x0);
        EXPECT_EQ(_Y0, c.y0);
        ASSERT_EQ(View()->Width(), c.a);
        ASSERT_EQ(View()->Height(), c.c);
        EXPECT_EQ(Form11->Image1->geometry(), QRect(0, 0, c.a * c.m, c.c * c.m));
        for (int i = 0; i < c.c; ++i)
            ASSERT_TRUE(std::equal(View()->ScanLine(i), View()->ScanLine(i) + 3 * c.a, Layer(0)->ScanLine(_Y0 + i) + 3 * _X0)) << i;
    }
    // A zoom change in the main window moves the point at the next rebuild:
    // at 200 % the same displayed position is picture point (250, 150).
    Form11->TrackBar1->SetPosition(5);
    RightClickAt(500, 300);
    form->N2001Click(form.get());
    ASSERT_EQ(SCALE, 2.0);
    Form11->Redraw1Click(Form11);
    EXPECT_EQ(_X0, 250 - 65);
    EXPECT_EQ(_Y0, 150 - 51);
}

// A picture smaller than the view: the view shrinks to the picture.
TEST_F(PixelWindow, SmallPictureShrinksTheView)
{
    Load(40, 30);
    RightClickAt(20, 15);
    EXPECT_EQ(_X0, 0);
    EXPECT_EQ(_Y0, 0);
    EXPECT_EQ(View()->Width(), 40);
    EXPECT_EQ(View()->Height(), 30);
    EXPECT_EQ(Form11->Image1->geometry(), QRect(0, 0, 200, 150));
    EXPECT_EQ(BytesOf(*View()), BytesOf(*Layer(0)));
    // Moves past the last cell show coordinates and paint nothing.
    const std::vector<unsigned char> before = BytesOf(*Layer(0));
    Press(TShiftState(ssShift));
    MoveOver(45, 3);
    EXPECT_EQ(Form11->StatusBar1->PanelText(0), "(45,3)");
    MoveOver(2, 35);
    EXPECT_EQ(BytesOf(*Layer(0)), before);
    EXPECT_FALSE(Form11->Timer1->isActive());
    Release();
}

// Every view cell is drawn as an m x m square, whatever the view's
// proportions; the last row and column of cells included.
TEST_F(PixelWindow, EveryCellIsAnMByMSquare)
{
    const struct {
        int W, H, m;
    } cases[] = {{3, 11, 5}, {5, 39, 6}, {7, 55, 7}, {3, 47, 8}, {3, 11, 9}, {3, 22, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " magnified " << c.m);
        Load(c.W, c.H);
        RightClickAt(1, 1);
        Form11->TrackBar1->SetPosition(c.m);
        ASSERT_EQ(View()->Width(), c.W);
        ASSERT_EQ(View()->Height(), c.H);
        ASSERT_EQ(Form11->Image1->geometry(), QRect(0, 0, c.W * c.m, c.H * c.m));
        const QImage shown = RenderView(*Form11->Image1);
        for (int y = 0; y < c.H * c.m; ++y)
            for (int x = 0; x < c.W * c.m; ++x)
                ASSERT_EQ(shown.pixel(x, y), PatternRgb(0, x / c.m, y / c.m)) << x << "," << y;
        Form11->hide();
    }
}

// The three layer modes, each byte into the view cell and the Result.
TEST_F(PixelWindow, LayerModes)
{
    Load(200, 150);
    RightClickAt(100, 80);  // view from (35, 29)
    const int px = 10, py = 7, col = _X0 + px, row = _Y0 + py;
    struct {
        const char* name;
        TShiftState shift;
        int k;
        unsigned char bg[3], src[3], want[3];
    } cases[] = {
        {"mix 3", TShiftState(), 3, {0, 0, 0}, {255, 255, 255}, {179, 179, 179}},
        {"mix 5", TShiftState(), 5, {100, 101, 0}, {101, 100, 0}, {101, 101, 0}},
        {"mix 0 is the Source", TShiftState(), 0, {9, 8, 7}, {1, 2, 3}, {1, 2, 3}},
        {"mix 10 is the Background", TShiftState(), 10, {9, 8, 7}, {1, 2, 3}, {9, 8, 7}},
        {"Shift", TShiftState(ssShift) << ssCtrl, 4, {9, 8, 7}, {1, 2, 3}, {9, 8, 7}},
        {"Ctrl", TShiftState(ssCtrl) << ssAlt, 4, {9, 8, 7}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Form11->TrackBar2->SetPosition(c.k);
        SetPixel(2, col, row, c.bg[0], c.bg[1], c.bg[2]);
        SetPixel(1, col, row, c.src[0], c.src[1], c.src[2]);
        SetPixel(0, col, row, 50, 50, 50);
        const std::vector<unsigned char> want(c.want, c.want + 3);
        Press(c.shift);
        MoveOver(px, py);
        EXPECT_EQ(PixelOf(Layer(0), col, row), want);
        EXPECT_EQ(PixelOf(View(), px, py), want);
        EXPECT_EQ(Form11->StatusBar1->PanelText(0), Format("(%i,%i)", col, row));
        Release();
        EXPECT_EQ(PIXEL_MODE, -1);
    }
}

// The 3x3 mean reads the view; outside it the centre row or column counts
// again.
TEST_F(PixelWindow, MeanOfTheView)
{
    Load(300, 200);
    RightClickAt(0, 0);  // view from (0, 0)
    ASSERT_EQ(_X0, 0);
    ASSERT_EQ(_Y0, 0);
    const int a = View()->Width(), c = View()->Height();
    // The view keeps its copy: later changes of the Result are not read.
    auto setView = [&](int x, int y, unsigned char v) {
        unsigned char* p = View()->ScanLine(y) + 3 * x;
        p[0] = p[1] = p[2] = v;
    };
    setView(0, 0, 10);
    setView(1, 0, 20);
    setView(0, 1, 30);
    setView(1, 1, 41);
    // Top-left cell: (4*10 + 2*20 + 2*30 + 41 + 5) / 9 = 186 / 9 = 20.
    Press(TShiftState(ssAlt));
    MoveOver(0, 0);
    EXPECT_EQ(PixelOf(Layer(0), 0, 0), std::vector<unsigned char>(3, 20));
    EXPECT_EQ(PixelOf(View(), 0, 0), std::vector<unsigned char>(3, 20));

    // Bottom edge: rows c-2, c-1, c-1.  Sum 9q + 4 gives q + 1, 9q + 3 gives q.
    for (auto [extra, want] : {std::pair{4, 12}, std::pair{3, 11}}) {
        const int x = 50, y = c - 1;
        MoveOver(x, 10);  // away, so that the cell is painted again
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 0; ++dy) setView(x + dx, y + dy, 11);
        setView(x - 1, y - 1, static_cast<unsigned char>(11 + extra));  // counted once
        MoveOver(x, y);
        EXPECT_EQ(PixelOf(Layer(0), x, y), std::vector<unsigned char>(3, want)) << extra;
    }
    // Right edge, an inner cell of nine equal bytes.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 0; ++dx) setView(a - 1 + dx, 20 + dy, 77);
    MoveOver(a - 1, 20);
    EXPECT_EQ(PixelOf(Layer(0), a - 1, 20), std::vector<unsigned char>(3, 77));
    Release();
}

// Moves within one cell paint it once; leaving it and coming back paints
// it again (which for the mean smooths once more).
TEST_F(PixelWindow, SameCellRule)
{
    Load(100, 100);
    RightClickAt(0, 0);
    unsigned char* centre = View()->ScanLine(5) + 15;
    for (int y = 3; y <= 7; ++y)
        for (int x = 3; x <= 8; ++x) std::fill_n(View()->ScanLine(y) + 3 * x, 3, static_cast<unsigned char>(0));
    // Mean (90 + 5) / 9 = 10; its neighbour then (10 + 5) / 9 = 1; back on
    // it (10 + 1 + 5) / 9 = 1; once more (1 + 1 + 5) / 9 = 0.
    centre[0] = centre[1] = centre[2] = 90;
    Press(TShiftState(ssAlt));
    const int m = M();
    for (int dx : {0, 1, m - 1}) Form11->Image1MouseMove(Form11->Image1, TShiftState(), 5 * m + dx, 5 * m);
    EXPECT_EQ(PixelOf(Layer(0), 5, 5), std::vector<unsigned char>(3, 10));
    MoveOver(6, 5);
    MoveOver(5, 5);
    EXPECT_EQ(PixelOf(Layer(0), 5, 5), std::vector<unsigned char>(3, 1));
    // After a release and a new press the remembered cell is forgotten.
    Release();
    Press(TShiftState(ssAlt));
    MoveOver(5, 5);
    EXPECT_EQ(PixelOf(Layer(0), 5, 5), std::vector<unsigned char>(3, 0));
    Release();
}

// Without a press nothing is painted; any other button stops painting;
// leaving clears the coordinates but keeps the mode.
TEST_F(PixelWindow, PressReleaseAndLeave)
{
    Load(100, 100);
    RightClickAt(0, 0);
    const std::vector<unsigned char> before = BytesOf(*Layer(0));
    MoveOver(3, 4);
    EXPECT_EQ(Form11->StatusBar1->PanelText(0), "(3,4)");
    Press(TShiftState(ssShift), mbRight);
    EXPECT_EQ(PIXEL_MODE, -1);
    MoveOver(5, 5);
    EXPECT_EQ(BytesOf(*Layer(0)), before);
    Press(TShiftState(ssShift));
    EXPECT_EQ(PIXEL_MODE, 2);
    EXPECT_EQ(BytesOf(*Layer(0)), before);  // the press paints nothing
    Form11->Image1MouseLeave(Form11->Image1);
    EXPECT_EQ(Form11->StatusBar1->PanelText(0), "");
    EXPECT_EQ(PIXEL_MODE, 2);
    MoveOver(5, 5);  // coming back with the button held paints
    EXPECT_EQ(PixelOf(Layer(0), 5, 5), PixelOf(Layer(2), 5, 5));
    Release();
}

// After the Result became smaller, cells beyond its edge show their
// coordinates and paint nothing.
TEST_F(PixelWindow, ResultShrunkSinceTheRebuild)
{
    Load(300, 200);
    RightClickAt(150, 100);
    LoadSet(_X0 + 5, 200);
    Press(TShiftState(ssCtrl));
    MoveOver(8, 8);
    EXPECT_EQ(Form11->StatusBar1->PanelText(0), Format("(%i,%i)", _X0 + 8, _Y0 + 8));
    EXPECT_FALSE(Form11->Timer1->isActive());
    MoveOver(4, 8);
    EXPECT_EQ(PixelOf(Layer(0), _X0 + 4, _Y0 + 8), PixelOf(Layer(1), _X0 + 4, _Y0 + 8));
    Release();
}

// The first pixel of a burst starts the one-second refresh; further pixels
// do not postpone it; it fires once and refreshes the main view.
TEST_F(PixelWindow, DelayedRefresh)
{
    Load(100, 100);
    RightClickAt(0, 0);
    Press(TShiftState(ssShift));
    MoveOver(1, 1);
    ASSERT_TRUE(Form11->Timer1->isActive());
    const int left = Form11->Timer1->remainingTime();
    QTest::qWait(50);
    MoveOver(2, 1);
    EXPECT_LE(Form11->Timer1->remainingTime(), left);
    Release();
    // Firing stops it and brings both views up to date.
    form->N3001Click(form.get());
    Form11->Timer1Timer(Form11);
    EXPECT_FALSE(Form11->Timer1->isActive());
    EXPECT_EQ(form->Image1->Width(), 300);  // the main view laid out again
}

TEST_F(PixelWindow, SaveRecordsAStepAndCloses)
{
    Load(100, 100);
    RightClickAt(50, 50);
    Press(TShiftState(ssShift));
    MoveOver(3, 3);
    Release();
    const int steps = Steps();
    Form11->BitBtn1->click();
    EXPECT_FALSE(Form11->isVisible());
    ASSERT_EQ(Steps(), steps + 1);
    saveBitmaps->WaitIdle();
    const UnicodeString number = Format("%i", Undo->counter);
    EXPECT_EQ((*Undo->undoList)[steps], "eraser\t" + number);
    TBitmap snap;
    snap.LoadFromFile(Undo->dir + number + "-1.tmp");
    EXPECT_EQ(BytesOf(snap), BytesOf(*Layer(0)));

    // Without painting, and under another tool, whose snapshot holds all
    // three layers.
    RightClickAt(50, 50);
    form->ToolButton16Click(form.get());
    Form11->BitBtn1Click(Form11);
    EXPECT_EQ(Steps(), steps + 2);
    saveBitmaps->WaitIdle();
    EXPECT_EQ((*Undo->undoList)[steps + 1], Format("add_column\t%i", Undo->counter));
    EXPECT_TRUE(FileExists(Undo->dir + Format("%i-3.tmp", Undo->counter)));
}

TEST_F(PixelWindow, CancelUndoesOneStep)
{
    Load(100, 100);
    const std::vector<unsigned char> opened = BytesOf(*Layer(0));
    // Right after opening there is nothing to undo: a beep, the painting
    // stays.
    RightClickAt(50, 50);
    Press(TShiftState(ssCtrl));
    MoveOver(3, 3);
    Release();
    const std::vector<unsigned char> painted = BytesOf(*Layer(0));
    ASSERT_NE(painted, opened);
    Form11->BitBtn2->click();
    EXPECT_FALSE(Form11->isVisible());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(BytesOf(*Layer(0)), painted);

    // With a recorded step before: the painting and that step are undone.
    Form11->BitBtn1Click(Form11);  // the painting as a step
    RightClickAt(50, 50);
    Press(TShiftState(ssShift));
    MoveOver(6, 6);
    Release();
    Form11->BitBtn2Click(Form11);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(BytesOf(*Layer(0)), opened);
}

}  // namespace
