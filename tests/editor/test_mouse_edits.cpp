// Layer edits by mouse and the Mirror command: the real window, driven by
// mouse events through its window (so the pointer is captured by the pressed
// view as on a screen), checked against the picture operations applied to
// copies of the layers, and against the history's snapshot files.
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTest>

#include "AddressSpaceCap.h"
#include "ColumnsRows.h"
#include "CopyMirrorSmooth.h"
#include "Dialogs.h"
#include "FormFixture.h"
#include "GradientAccel.h"
#include "SaveBitmaps.h"
#include "SysUtils.h"
#include "Unit11.h"
#include "UndoRedo.h"
#include "WriterHold.h"

namespace {

struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> bytes;
    bool operator==(const Pixels&) const = default;
};

Pixels PixelsOf(const TBitmap& b)
{
    Pixels p{b.Width(), b.Height(), {}};
    p.bytes.reserve(3 * static_cast<size_t>(b.Width()) * b.Height());
    for (int y = 0; y < b.Height(); ++y) p.bytes.insert(p.bytes.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
    return p;
}

// Printed instead of the bytes when a comparison fails.
void PrintTo(const Pixels& p, std::ostream* os) { *os << p.width << "x" << p.height << " picture"; }

enum Zoom { Z100, Z200, Fit };

// The operation a band tool applies, on copies: the reference.
void ApplyBand(const UnicodeString& tool, TBitmap* layers[3], int start, int count)
{
    TBitmap* result = layers[0];
    TBitmap* background = layers[2];
    for (int i = 0; i < 3; ++i) {
        if (tool == "add_column") bitmapInsertCols(layers[i], start, count);
        if (tool == "del_column") bitmapDeleteCols(layers[i], start, count);
        if (tool == "gradient") bitmapGradientCols(layers[i], start, count);
        if (tool == "add_row") bitmapInsertRows(layers[i], start, count);
        if (tool == "del_row") bitmapDeleteRows(layers[i], start, count);
    }
    if (tool == "v_back_fill")
        bitmapCopyRect(result, start, 0, background, TRect(start, 0, start + count, result->Height()));
    if (tool == "h_back_fill")
        bitmapCopyRect(result, 0, start, background, TRect(0, start, result->Width(), start + count));
}

bool IsRowTool(const UnicodeString& tool) { return tool == "add_row" || tool == "del_row" || tool == "h_back_fill"; }

struct ShortCase;

class MouseEdits : public FormFixture {
public:
    void SetUp() override
    {
        FormFixture::SetUp();
        ShowFormWithSnapshots();
    }

    void SelectTool(const UnicodeString& tool)
    {
        QToolButton* buttons[] = {form->ToolButton15, form->ToolButton16, form->ToolButton17,
                                  form->ToolButton18, form->ToolButton19, form->ToolButton20,
                                  form->ToolButton21, form->ToolButton22, form->ToolButton23};
        const char* names[] = {"eraser",  "add_column", "del_column", "v_back_fill", "add_row",
                               "del_row", "h_back_fill", "gradient",  "acceleration"};
        for (int i = 0; i < 9; ++i)
            if (tool == names[i]) buttons[i]->click();
        ASSERT_EQ(REGIM, tool);
    }

    // A set of W x H layers at the zoom, recorded as the first step as
    // opening does.  "Fit to height" gets a picture 4 times the view's
    // height, so that SCALE is exactly 0.25.
    void Load(Zoom zoom, int W, int H)
    {
        if (zoom == Fit) H = 4 * (form->ScrollBox1->height() - 23);
        LoadSetAsOpened(W, H);
        (zoom == Z100 ? form->N1001 : zoom == Z200 ? form->N2001 : form->N12)->trigger();
        QApplication::processEvents();
        const double scale = zoom == Z100 ? 1.0 : zoom == Z200 ? 2.0 : 0.25;
        ASSERT_EQ(SCALE, scale);
    }

    void Scroll(int h, int v)
    {
        form->ScrollBox1->HorzScrollBar->SetPosition(h);
        form->ScrollBox1->VertScrollBar->SetPosition(v);
        QApplication::processEvents();
        ASSERT_EQ(form->ScrollBox1->HorzScrollBar->Position(), h);
        ASSERT_EQ(form->ScrollBox1->VertScrollBar->Position(), v);
    }

    TImage* Shown() const
    {
        for (TImage* v : {form->Image1, form->Image2, form->Image3})
            if (v->Visible()) return v;
        return form->Image1;
    }

    // A view position in the window's coordinates; events sent there go
    // the way the platform routes a real pointer.
    QPoint At(int x, int y) const { return Shown()->mapTo(form.get(), QPoint(x, y)); }
    QWindow* Window() const { return form->windowHandle(); }
    void Press(int x, int y, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(Window(), b, {}, At(x, y)); }
    void Move(int x, int y) { QTest::mouseMove(Window(), At(x, y)); }
    void Release(int x, int y, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(Window(), b, {}, At(x, y)); }

    std::vector<Pixels> Layers() const
    {
        return {PixelsOf(*form->Image1->Picture()), PixelsOf(*form->Image2->Picture()),
                PixelsOf(*form->Image3->Picture())};
    }

    // Copies of the layers, to apply the reference to.
    struct Copies {
        TBitmap b[3];
        TBitmap* p[3] = {&b[0], &b[1], &b[2]};
        std::vector<Pixels> All() const { return {PixelsOf(b[0]), PixelsOf(b[1]), PixelsOf(b[2])}; }
    };
    void Copy(Copies& c) const
    {
        c.b[0].Assign(form->Image1->Picture());
        c.b[1].Assign(form->Image2->Picture());
        c.b[2].Assign(form->Image3->Picture());
    }

    // What Mirror makes of the layers, each mirrored from a copy of itself.
    static void MirrorEach(Copies& c)
    {
        for (TBitmap* b : c.p) {
            TBitmap copy;
            copy.Assign(b);
            bitmapMirrorVert(&copy, b);
        }
    }

    int Steps() const { return Undo->undoList->Count(); }

    // The last step is `tool`, and its snapshot files hold the layers it
    // changed: all three but for the two fills.
    void ExpectStep(const UnicodeString& tool)
    {
        saveBitmaps->WaitIdle();
        const UnicodeString number = Format("%i", Undo->counter);
        ASSERT_GT(Steps(), 0);
        EXPECT_EQ((*Undo->undoList)[Steps() - 1], tool + "\t" + number);
        const std::vector<Pixels> now = Layers();
        for (int i = 0; i < 3; ++i) {
            const UnicodeString file = Undo->dir + number + Format("-%i.tmp", i + 1);
            if (i > 0 && !UndoRedo::IsAllLayer(tool) && tool != "gradient") {
                EXPECT_FALSE(FileExists(file)) << file;
                continue;
            }
            TBitmap snap;
            snap.LoadFromFile(file);
            EXPECT_EQ(PixelsOf(snap), now[i]) << file;
        }
    }

    void ExpectShortDragChangesNothing(const ShortCase& c, int W, int H, double room);
};

// ---- the band tools ----------------------------------------------------------

struct BandCase {
    const char* name;
    const char* tool;
    Zoom zoom;
    int scroll;  // along the band's axis
    int press;   // along the band's axis, view pixels
    std::vector<int> moves;
    int start, count;  // what the release must apply, picture pixels
    Qt::MouseButton button = Qt::LeftButton;
    bool source = false;  // the Source layer shown
    int W = 600, H = 500;
};

const BandCase kBands[] = {
    {"add_column right, scrolled", "add_column", Z100, 40, 100, {110, 130}, 100, 30},
    {"add_column left inserts at the press", "add_column", Z100, 40, 100, {70}, 100, 30},
    {"add_column 200% right button", "add_column", Z200, 40, 201, {300}, 100, 49, Qt::RightButton},
    {"add_column fit", "add_column", Fit, 40, 100, {90}, 400, 40},
    {"add_column no move 100%", "add_column", Z100, 0, 50, {}, 50, 1},
    {"add_column no move 200%", "add_column", Z200, 0, 50, {}, 25, 0},
    {"add_column no move fit", "add_column", Fit, 0, 50, {}, 200, 4},
    {"add_column back onto the press", "add_column", Z100, 0, 50, {80, 50}, 50, 0},
    {"del_column left from the band's left end", "del_column", Z200, 40, 200, {140}, 70, 30},
    {"del_column fit scrolled", "del_column", Fit, 40, 100, {110}, 400, 40},
    {"del_column past the left edge", "del_column", Z100, 0, 10, {-30}, -30, 40, Qt::MiddleButton},
    {"del_column past the right edge", "del_column", Z100, 0, 150, {260}, 150, 110, Qt::LeftButton, false, 200, 100},
    {"v_back_fill 100%", "v_back_fill", Z100, 40, 100, {150}, 100, 50},
    {"v_back_fill clamped at the client's left edge", "v_back_fill", Z100, 40, 60, {20}, 40, 40},
    {"v_back_fill fit", "v_back_fill", Fit, 0, 30, {20}, 80, 40},
    {"v_back_fill past the right edge", "v_back_fill", Z100, 0, 150, {250}, 150, 100, Qt::LeftButton, false, 200, 100},
    {"v_back_fill 200% scrolled", "v_back_fill", Z200, 40, 100, {150}, 50, 25},
    {"v_back_fill 200% clamped at the client's left edge", "v_back_fill", Z200, 40, 60, {20}, 20, 20},
    {"gradient 200% left", "gradient", Z200, 0, 50, {10}, 5, 20},
    {"gradient fit, Source shown", "gradient", Fit, 40, 60, {90}, 240, 120, Qt::LeftButton, true},
    {"gradient past the left edge changes nothing", "gradient", Z100, 0, 10, {-30}, -30, 40},
    {"gradient past the right edge", "gradient", Z100, 0, 180, {260}, 180, 80, Qt::LeftButton, false, 200, 100},
    {"add_row up, scrolled", "add_row", Z100, 40, 100, {60}, 100, 40},
    {"add_row 200%", "add_row", Z200, 40, 100, {130}, 50, 15, Qt::RightButton},
    {"add_row fit", "add_row", Fit, 0, 20, {25}, 80, 20},
    {"del_row clamped at the client's top edge", "del_row", Z200, 40, 100, {20}, 20, 40},
    {"del_row 100% down", "del_row", Z100, 0, 30, {70}, 30, 40},
    {"del_row past the bottom", "del_row", Z100, 0, 80, {140}, 80, 60, Qt::LeftButton, false, 200, 100},
    {"del_row no move fit", "del_row", Fit, 0, 30, {}, 120, 4},
    {"h_back_fill fit", "h_back_fill", Fit, 0, 20, {30}, 80, 40},
    {"h_back_fill 100% up", "h_back_fill", Z100, 40, 90, {60}, 60, 30, Qt::LeftButton, true},
    {"h_back_fill clamped at the client's top edge", "h_back_fill", Z100, 40, 50, {10}, 40, 40},
    {"h_back_fill 200% down, right button", "h_back_fill", Z200, 40, 100, {160}, 50, 30, Qt::RightButton},
};

TEST_F(MouseEdits, BandToolsApplyTheirOperationAndRecordTheStep)
{
    for (const BandCase& c : kBands) {
        SCOPED_TRACE(c.name);
        Load(c.zoom, c.zoom == Fit ? 1600 : c.W, c.H);
        if (c.source) form->N8->trigger();
        const bool rows = IsRowTool(c.tool);
        Scroll(rows ? 0 : c.scroll, rows ? c.scroll : 0);
        SelectTool(c.tool);
        Copies want;
        Copy(want);
        ApplyBand(c.tool, want.p, c.start, c.count);
        const int steps = Steps();

        auto at = [&](int v, auto f) { rows ? f(10, v) : f(v, 10); };
        at(c.press, [&](int x, int y) { Press(x, y, c.button); });
        EXPECT_TRUE(form->Shape1->Visible());
        for (int m : c.moves) at(m, [&](int x, int y) { Move(x, y); });
        const int last = c.moves.empty() ? c.press : c.moves.back();
        at(last, [&](int x, int y) { Release(x, y, c.button); });

        EXPECT_FALSE(form->Shape1->Visible());
        EXPECT_EQ(Layers(), want.All());
        EXPECT_EQ(Steps(), steps + 1);
        ExpectStep(c.tool);
        if (c.source) form->N10->trigger();
    }
}

// The marker: kind, colour and brush per tool; the band follows the pointer
// with its signed extent.
TEST_F(MouseEdits, MarkerPerTool)
{
    Load(Z100, 600, 500);
    Scroll(40, 40);
    struct {
        const char* tool;
        TColor color;
        TBrushStyle style;
        QRect pressed;  // Left, Top, Width, Height after the press at (100, 100)
        QRect moved;    // after a move to (70, 130)
    } cases[] = {
        {"add_column", clGreen, bsVertical, {60, 0, 1, 500}, {60, 0, -30, 500}},
        {"del_column", clRed, bsVertical, {60, 0, 1, 500}, {60, 0, -30, 500}},
        {"v_back_fill", clGreen, bsVertical, {60, 0, 1, 500}, {60, 0, -30, 500}},
        {"gradient", clBlue, bsVertical, {60, 0, 1, 500}, {60, 0, -30, 500}},
        {"add_row", clGreen, bsHorizontal, {0, 60, 600, 1}, {0, 60, 600, 30}},
        {"del_row", clRed, bsHorizontal, {0, 60, 600, 1}, {0, 60, 600, 30}},
        {"h_back_fill", clGreen, bsHorizontal, {0, 60, 600, 1}, {0, 60, 600, 30}},
        {"acceleration", clWhite, bsVertical, {60, 0, 3, 500}, {30, 0, 3, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        SelectTool(c.tool);
        TShape* s = form->Shape1;
        auto bounds = [s] { return QRect(s->Left(), s->Top(), s->Width(), s->Height()); };
        Press(100, 100);
        EXPECT_TRUE(s->Visible());
        EXPECT_EQ(s->Shape, stRectangle);
        EXPECT_EQ(s->Brush.Color, c.color);
        EXPECT_EQ(s->Brush.Style, c.style);
        EXPECT_EQ(bounds(), c.pressed);
        Move(70, 130);
        EXPECT_EQ(bounds(), c.moved);
        Release(70, 130);
        EXPECT_FALSE(s->Visible());
    }
}

TEST_F(MouseEdits, NothingWithoutALoadedSet)
{
    SelectTool("acceleration");
    form->Image1MouseDown(form.get(), mbLeft, TShiftState(), 5, 5);
    EXPECT_FALSE(form->Shape1->Visible());
    EXPECT_EQ(ACCEL_BUF, nullptr);
    form->Image1MouseMove(form.get(), TShiftState(), 9, 7);
    EXPECT_EQ(MOUSE_X, 9);
    EXPECT_EQ(Panel(0), "Pano size: 0x0");
    form->Image1MouseUp(form.get(), mbLeft, TShiftState(), 9, 7);
    form->N5->trigger();
    EXPECT_EQ(Undo->undoList->Count(), 0);
    EXPECT_EQ(form->Image1->Picture()->Width(), 0);
}

// With two buttons held the second press restarts the drag, the first
// release applies it and the second does nothing.
TEST_F(MouseEdits, SecondPressRestartsFirstReleaseEnds)
{
    Load(Z100, 600, 300);
    SelectTool("add_column");
    Copies want;
    Copy(want);
    ApplyBand("add_column", want.p, 50, 20);
    const int steps = Steps();
    Press(100, 10, Qt::LeftButton);
    Move(120, 10);
    Press(50, 10, Qt::RightButton);
    Move(70, 10);
    Release(70, 10, Qt::LeftButton);
    EXPECT_EQ(Layers(), want.All());
    Release(70, 10, Qt::RightButton);
    EXPECT_EQ(Steps(), steps + 1);
    EXPECT_EQ(Layers(), want.All());
}

// Keyboard commands during a drag: what the band or the factors were laid
// over changed, so the release ends the drag and applies nothing; choosing
// another shown layer changes nothing under the band.
TEST_F(MouseEdits, CommandsDuringADrag)
{
    struct {
        const char* name;
        const char* tool;
        void (*command)(TForm6*);
        bool applies;
        void (*prepare)(TForm6*) = nullptr;  // before the press
    } cases[] = {
        {"undo under a band", "del_column", [](TForm6* f) { f->N17Click(f); }, false},
        {"undo under factors", "acceleration", [](TForm6* f) { f->N17Click(f); }, false},
        {"mirror under a band", "gradient", [](TForm6* f) { f->N5Click(f); }, false},
        {"mirror under factors", "acceleration", [](TForm6* f) { f->N5Click(f); }, false},
        {"zoom under a band", "add_row", [](TForm6* f) { f->N2001Click(f); }, false},
        {"zoom under factors", "acceleration", [](TForm6* f) { f->N2001Click(f); }, false},
        {"another tool", "del_row", [](TForm6* f) { f->ToolButton16Click(f); }, false},
        {"another tool under factors", "acceleration", [](TForm6* f) { f->ToolButton17Click(f); }, false},
        {"the eraser", "add_column", [](TForm6* f) { f->ToolButton15Click(f); }, false},
        {"another shown layer", "del_column", [](TForm6* f) { f->N9Click(f); }, true},
        {"redo under a band", "add_row", [](TForm6* f) { f->N18Click(f); }, false,
         [](TForm6* f) { f->N17Click(f); }},
        {"redo under factors", "acceleration", [](TForm6* f) { f->N18Click(f); }, false,
         [](TForm6* f) { f->N17Click(f); }},
        // A set of the same size opened: other pictures, a new history.
        {"open under a band", "gradient",
         [](TForm6* f) {
             for (TImage* v : {f->Image1, f->Image2, f->Image3}) {
                 TBitmap* b = v->Picture();
                 for (int y = 0; y < b->Height(); ++y)
                     for (int x = 0; x < 3 * b->Width(); ++x) b->ScanLine(y)[x] ^= 0x5a;
             }
             Undo->Clear();
             Undo->Save("del_row", f->Image1->Picture(), f->Image2->Picture(), f->Image3->Picture());
             f->N13Click(f);
         },
         false},
        {"the pixel window's Save under a band", "del_column", [](TForm6* f) { f->N14Click(f); }, false},
        // The history's lists end as they began, but the layers were reloaded.
        {"undo and redo under a band", "del_column",
         [](TForm6* f) {
             f->N17Click(f);
             f->N18Click(f);
         },
         false},
        {"undo and redo under factors", "acceleration",
         [](TForm6* f) {
             f->N17Click(f);
             f->N18Click(f);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(Z100, 300, 200);
        // A recorded step of another width, for the undo to go back over.
        SelectTool("add_column");
        Press(10, 10);
        Move(30, 10);
        Release(30, 10);
        if (c.prepare) c.prepare(form.get());
        SelectTool(c.tool);
        Press(100, 100);
        Move(140, 40);
        c.command(form.get());
        QApplication::processEvents();
        const std::vector<Pixels> before = Layers();
        Copies want;
        Copy(want);
        const int steps = Steps();
        Move(150, 40);
        Release(150, 40);
        EXPECT_FALSE(form->Shape1->Visible());
        EXPECT_EQ(ACCEL_BUF, nullptr);
        if (c.applies) {
            ApplyBand(c.tool, want.p, 100, 50);
            EXPECT_EQ(Layers(), want.All());
            EXPECT_EQ(Steps(), steps + 1);
        } else {
            EXPECT_EQ(Layers(), before);
            EXPECT_EQ(Steps(), steps);
        }
        form->N10Click(form.get());
        form->N1001Click(form.get());
    }
}

// ---- accelerated motion ------------------------------------------------------

// k = 5, a view 400 high, a press on row 200: one column to the right per
// move, each move's row giving its column the factor of that row.
TEST_F(MouseEdits, AccelerationWorkedExample)
{
    form->resize(700, 560);
    QApplication::processEvents();
    Load(Z100, 300, 400);
    ASSERT_EQ(form->Image1->Height(), 400);
    ASSERT_EQ(ACCELERATION, 5);
    SelectTool("acceleration");
    Copies want;
    Copy(want);
    // Column 10 at factor 1 to column 14 at factor 3: 1, 1.5, 2, 2.5, 3.
    Press(10, 200);
    ASSERT_NE(ACCEL_BUF, nullptr);
    Move(14, 100);
    const float segment[] = {1, 1.5f, 2, 2.5f, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ACCEL_BUF[10 + i], segment[i]);
    // Then one column to the right per move: each column takes the factor
    // of its move's row.
    const int rows[] = {0, 100, 199, 200, 201, 250, 399};
    const float factors[] = {6, 3, 1, 1, 1, 0.5f, 0.2f};
    for (int i = 0; i < 7; ++i) {
        Move(15 + i, rows[i]);
        // Within a float's rounding: the entry is the segment's end, B + (D - B).
        EXPECT_FLOAT_EQ(ACCEL_BUF[15 + i], factors[i]) << "row " << rows[i];
    }
    EXPECT_EQ(ACCEL_BUF[14], 3.0f);
    EXPECT_EQ(ACCEL_BUF[9], 1.0f);
    EXPECT_EQ(ACCEL_BUF[22], 1.0f);
    // Leftward moves and moves within one column write nothing.
    Move(5, 0);
    Move(5, 399);
    EXPECT_EQ(ACCEL_BUF[5], 1.0f);

    // Every other entry is 1; the release applies exactly these factors.
    for (int c = 0; c < 300; ++c) {
        if (c < 10 || c > 21) {
            ASSERT_EQ(ACCEL_BUF[c], 1.0f) << c;
        }
    }
    const std::vector<float> applied(ACCEL_BUF, ACCEL_BUF + 300);
    for (TBitmap* b : want.p) bitmapAcceleration(b, const_cast<float*>(applied.data()));
    Release(5, 399);
    EXPECT_EQ(ACCEL_BUF, nullptr);
    EXPECT_EQ(Layers(), want.All());
    ExpectStep("acceleration");
}

// The factor rule where it would divide by zero, and segments beyond the
// picture: the factors stay positive and only the picture's columns are
// written.
TEST_F(MouseEdits, AccelerationEdgeCases)
{
    struct {
        const char* name;
        Zoom zoom;
        int scroll;
        QPoint press;
        std::vector<QPoint> moves;
        std::vector<std::pair<int, float>> entries;  // column, factor after the moves
        bool applies;
        bool zoomOut = false;  // to 100% right after the press
    } cases[] = {
        // On the first row, a pointer above the view has the press row's factor.
        {"above a press on the first row", Z100, 0, {20, 0}, {{25, -50}, {30, -1}}, {{25, 1.0f}, {30, 1.0f}}, true},
        // The press row lies below the view after zooming out: no division by 0.
        {"view no higher than the press row", Z200, 0, {20, 150}, {{30, 170}}, {{30, 1.0f}}, false, true},
        // Beyond the right edge: cut at column W - 1, its factor on the line.
        {"past the right edge", Z100, 0, {90, 50}, {{150, 0}}, {{90, 1.0f}, {99, 1.0f + 9 * (5.0f / 60)}}, true},
        // From left of the picture, 2x zoom: columns from 0 on.
        {"from left of the picture", Z200, 0, {10, 50}, {{-40, 50}, {40, 0}}, {{0, 1.0f + (20 * 5.0f) / 40}, {20, 6}}, true},
        {"moving only up and down", Z100, 0, {50, 50}, {{50, 0}, {40, 99}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.zoom, 100, 100);
        Scroll(c.scroll, 0);
        SelectTool("acceleration");
        Press(c.press.x(), c.press.y());
        if (c.zoomOut) form->N1001Click(form.get());
        for (QPoint m : c.moves) Move(m.x(), m.y());
        ASSERT_NE(ACCEL_BUF, nullptr);
        std::vector<float> factors(ACCEL_BUF, ACCEL_BUF + 100);
        for (auto [column, factor] : c.entries) EXPECT_FLOAT_EQ(factors[column], factor) << column;
        for (float f : factors) EXPECT_GT(f, 0.0f);
        Copies want;
        Copy(want);
        const int steps = Steps();
        if (c.applies) {
            for (TBitmap* b : want.p) bitmapAcceleration(b, factors.data());
        }
        const QPoint last = c.moves.back();
        Release(last.x(), last.y());
        EXPECT_EQ(Layers(), want.All());
        EXPECT_EQ(Steps(), steps + (c.applies ? 1 : 0));
        if (c.applies) ExpectStep("acceleration");
    }
}

// "Fit to height" (SCALE 0.25) with the view scrolled, by the right button:
// view positions give picture columns 4 times as far, the marker sits at the
// client position, and the release resamples with the factors written.
TEST_F(MouseEdits, AccelerationFitScrolled)
{
    Load(Fit, 1600, 0);
    ASSERT_GT(form->Image1->Height(), 100);
    Scroll(40, 0);
    SelectTool("acceleration");
    Press(60, 100, Qt::RightButton);  // picture column 240, the press row 100
    EXPECT_EQ(form->Shape1->Left(), 20);
    ASSERT_NE(ACCEL_BUF, nullptr);
    Move(80, 50);  // column 320; row 50 has the factor (50 * 5) / 100 + 1 = 3
    EXPECT_EQ(form->Shape1->Left(), 40);
    EXPECT_EQ(ACCEL_BUF[239], 1.0f);
    EXPECT_EQ(ACCEL_BUF[240], 1.0f);
    EXPECT_FLOAT_EQ(ACCEL_BUF[280], 2.0f);
    EXPECT_FLOAT_EQ(ACCEL_BUF[320], 3.0f);
    EXPECT_EQ(ACCEL_BUF[321], 1.0f);
    const std::vector<float> factors(ACCEL_BUF, ACCEL_BUF + 1600);
    Copies want;
    Copy(want);
    for (TBitmap* b : want.p) bitmapAcceleration(b, const_cast<float*>(factors.data()));
    const int steps = Steps();
    Release(80, 50, Qt::RightButton);
    EXPECT_EQ(ACCEL_BUF, nullptr);
    EXPECT_GT(form->Image1->Picture()->Width(), 1600);
    EXPECT_EQ(Layers(), want.All());
    EXPECT_EQ(Steps(), steps + 1);
    ExpectStep("acceleration");
}

// The array has the Background's width at the press; a set whose layers
// differ in width is left alone by the release.
TEST_F(MouseEdits, AccelerationNeedsEveryLayerAsWideAsTheArray)
{
    Load(Z100, 100, 80);
    form->Image1->Picture()->SetSize(90, 80);
    SelectTool("acceleration");
    Press(10, 40);
    Move(60, 0);
    const std::vector<Pixels> before = Layers();
    const int steps = Steps();
    Release(60, 0);
    EXPECT_EQ(Layers(), before);
    EXPECT_EQ(Steps(), steps);
    EXPECT_EQ(ACCEL_BUF, nullptr);
}

// A gradient band, then a horizontal background fill: undoing the fill
// brings back the three layers as the gradient left them, band included,
// and redo brings back the fill.
TEST_F(MouseEdits, UndoToAGradientStepKeepsItsBand)
{
    Load(Z100, 200, 100);
    Copies want;
    Copy(want);
    // A drag from `from` to `to`, and its band on the reference.
    auto drag = [&](const char* tool, QPoint from, QPoint to, int start, int count) {
        SelectTool(tool);
        Press(from.x(), from.y());
        Move(to.x(), to.y());
        Release(to.x(), to.y());
        ApplyBand(tool, want.p, start, count);
        EXPECT_EQ(Layers(), want.All());
        return want.All();
    };
    const std::vector<Pixels> gradient = drag("gradient", {40, 10}, {100, 10}, 40, 60);
    const std::vector<Pixels> filled = drag("h_back_fill", {10, 30}, {10, 50}, 30, 20);

    form->N17->trigger();
    EXPECT_EQ(Layers(), gradient);
    form->N18->trigger();
    EXPECT_EQ(Layers(), filled);
    form->N17->trigger();
    EXPECT_EQ(Layers(), gradient);
}

// ---- Mirror and the eraser worker's lock ---------------------------------------

TEST_F(MouseEdits, MirrorTwiceRestoresAndRecordsNothing)
{
    Load(Z100, 37, 20);
    const std::vector<Pixels> original = Layers();
    Copies want;
    Copy(want);
    MirrorEach(want);
    const int steps = Steps();
    form->N5->trigger();
    EXPECT_EQ(Layers(), want.All());
    form->ToolButton24->click();
    EXPECT_EQ(Layers(), original);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(Layers(), want.All());
    EXPECT_EQ(Steps(), steps);
}

// An edit waits while another thread (the eraser worker) holds the layer
// lock: the layers stay as they were for as long as it holds it.
TEST_F(MouseEdits, EditsWaitForTheLayerLock)
{
    struct {
        const char* name;
        std::function<void()> edit;
    } cases[] = {
        {"release", [this] { Release(60, 10); }},
        {"mirror", [this] { form->N5Click(form.get()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(Z100, 200, 100);
        SelectTool("del_column");
        Press(20, 10);
        Move(60, 10);
        const std::vector<Pixels> before = Layers();
        std::atomic<bool> held{false};
        bool unchangedWhileHeld = false;
        std::thread worker([&] {
            std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            unchangedWhileHeld = Layers() == before;
        });
        while (!held) std::this_thread::yield();
        c.edit();
        worker.join();
        EXPECT_TRUE(unchangedWhileHeld);
        EXPECT_NE(Layers(), before);
        Release(60, 10);
    }
}

// ---- edits short of memory ----------------------------------------------------

// The texts that ShowMessage would have shown, for as long as it lives.
class MessageLog {
public:
    MessageLog()
    {
        texts.reserve(8);  // nothing to allocate while memory is short
        old_ = SetShowMessageHandler([this](const UnicodeString& text) { texts.push_back(text); });
    }
    ~MessageLog() { SetShowMessageHandler(old_); }
    std::vector<UnicodeString> texts;

private:
    ShowMessageHandler old_;
};

// A drag through the window's handlers, called as the views call them (view
// pixels at "100%"): the press, one move with the button held, the release
// at the move's point.
struct Drag {
    QPoint press, move;
    void Down(TForm6& f) const { f.Image1MouseDown(&f, mbLeft, TShiftState(), press.x(), press.y()); }
    void Move(TForm6& f) const { f.Image1MouseMove(&f, TShiftState(ssLeft), move.x(), move.y()); }
    void Up(TForm6& f) const { f.Image1MouseUp(&f, mbLeft, TShiftState(), move.x(), move.y()); }
    void All(TForm6& f) const
    {
        Down(f);
        Move(f);
        Up(f);
    }
};

struct ShortCase {
    const char* tool;
    Drag drag;
    int start, count;  // of the band, picture pixels (not for acceleration)
};

// On layers of 1024 x 2048 (6 MiB each).
const ShortCase kShortOfMemory[] = {
    {"add_column", {{100, 10}, {1124, 10}}, 100, 1024},  // twice as wide
    {"add_row", {{10, 100}, {10, 2148}}, 100, 2048},     // twice as tall
    // Factors rising from 1 to 3 across the picture: about twice as wide.
    {"acceleration", {{0, 1000}, {1023, 600}}, 0, 0},
    {"del_column", {{100, 10}, {612, 10}}, 100, 512},    // half as wide
    {"del_row", {{10, 100}, {10, 1124}}, 100, 1024},     // half as tall
};

// Drags `c` over a W x H set with the address space capped at `room` new
// layers (of the size the edit makes), where it must change nothing: every
// layer keeps its size and bytes, no step is recorded, nothing escapes the
// handler, and the user is told that the edit was not made for lack of
// memory.  With the cap lifted the same drag then makes the edit and its
// step.
void MouseEdits::ExpectShortDragChangesNothing(const ShortCase& c, int W, int H, double room)
{
    // Blocks of their own size: a smaller size keeps the larger block a
    // layer or a snapshot slot already holds, which would free more than
    // this case's layers.  The slots are then as opening the set left them.
    saveBitmaps->WaitIdle();
    for (TBitmap* b : {form->Image1->Picture(), form->Image2->Picture(), form->Image3->Picture(), SAVE_BMP1,
                       SAVE_BMP2, SAVE_BMP3})
        b->FreeImage();
    Load(Z100, W, H);
    SelectTool(c.tool);
    const std::vector<Pixels> before = Layers();
    const int steps = Steps();
    const int counter = Undo->counter;

    c.drag.Down(*form);
    c.drag.Move(*form);
    Copies want;
    Copy(want);
    std::vector<float> factors;
    if (c.tool == UnicodeString("acceleration")) {
        ASSERT_NE(ACCEL_BUF, nullptr);
        factors.assign(ACCEL_BUF, ACCEL_BUF + W);
        for (TBitmap* b : want.p) bitmapAcceleration(b, factors.data());
    } else {
        ApplyBand(c.tool, want.p, c.start, c.count);
    }
    const size_t newLayer = want.b[0].Stride() * static_cast<size_t>(want.b[0].Height());
    MessageLog messages;
    {
        AddressSpaceCap cap(static_cast<size_t>(room * static_cast<double>(PixelBlockSpace(newLayer))));
        ASSERT_TRUE(cap.ok());
        EXPECT_NO_THROW(c.drag.Up(*form));
    }
    EXPECT_EQ(Layers(), before);
    EXPECT_EQ(Steps(), steps);
    EXPECT_EQ(Undo->counter, counter);
    EXPECT_FALSE(form->Shape1->Visible());
    EXPECT_EQ(ACCEL_BUF, nullptr);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("Out of memory"), std::string::npos) << messages.texts[0];
    EXPECT_NE(messages.texts[0].find("The edit was not made for lack of memory: the three layers are as they were."),
              std::string::npos)
        << messages.texts[0];

    c.drag.Down(*form);
    c.drag.Move(*form);
    if (!factors.empty()) {
        ASSERT_NE(ACCEL_BUF, nullptr);
        EXPECT_EQ(std::vector<float>(ACCEL_BUF, ACCEL_BUF + W), factors);
    }
    c.drag.Up(*form);
    EXPECT_EQ(Layers(), want.All());
    EXPECT_EQ(Steps(), steps + 1);
    ExpectStep(c.tool);
    EXPECT_EQ(messages.texts.size(), 1u);
}

// An edit of all three layers for which memory runs out changes no layer.
// The cap leaves room for one new layer and a quarter, not for two: changed
// one after another, growing layers got through the first and stopped at
// the second, leaving a set of two sizes.
TEST_F(MouseEdits, EditShortOfMemoryChangesNoLayer)
{
    for (const ShortCase& c : kShortOfMemory) {
        SCOPED_TRACE(c.tool);
        ExpectShortDragChangesNothing(c, 1024, 2048, 1.25);
    }
}

// On layers of 1024 x 1024 (3 MiB each), edits that make them four times as
// large or near it, so that their step needs larger snapshot slots too.
const ShortCase kStepShortOfMemory[] = {
    {"add_column", {{100, 10}, {3172, 10}}, 100, 3072},  // four times as wide
    {"add_row", {{10, 100}, {10, 3172}}, 100, 3072},     // four times as tall
    // Factors rising from 1 to 6 across the picture: 3.5 times as wide.
    {"acceleration", {{0, 1000}, {1023, 0}}, 0, 0},
};

// Room for the edit but not for its step as well: three new layers and a
// quarter.  Made first, the edit got through and its step ran out of memory
// once the layers had changed, which left an edit without a step and the
// fault escaping the handler.  Made ready before the edit, the step runs
// short while nothing has changed yet.
TEST_F(MouseEdits, StepShortOfMemoryChangesNoLayer)
{
    for (const ShortCase& c : kStepShortOfMemory) {
        SCOPED_TRACE(c.tool);
        ExpectShortDragChangesNothing(c, 1024, 1024, 3.25);
    }
}

// Makes every Save of the history fail once its slots are sized, for as long
// as it lives, as an allocation of the log's own lines that runs short
// would: a fault that nothing can make ready before the edit.
class FailingRecord {
public:
    FailingRecord() { Undo->SetSaveFaultForTesting([] { throw std::bad_alloc(); }); }
    ~FailingRecord() { Undo->SetSaveFaultForTesting(nullptr); }
    FailingRecord(const FailingRecord&) = delete;
    FailingRecord& operator=(const FailingRecord&) = delete;
};

// An edit whose step cannot be recorded after the edit was made stays made,
// exactly as when its step is recorded; no step is recorded, nothing escapes
// the handlers, and the user is told that the edit cannot be undone.  Every
// drag tool, an eraser stroke and the pixel window's Save, whose pixels are
// painted before their record.
TEST_F(MouseEdits, EditWhoseStepCannotBeRecordedStays)
{
    const Drag band{{100, 60}, {140, 90}};
    auto dragged = [this, band] { band.All(*form); };
    // Shift-painting one cell in the pixel window, opened by a right click,
    // then its Save.
    auto pixelWindow = [this] {
        if (!Form11) Form11 = new TForm11(form.get());
        form->Image1MouseMove(form.get(), TShiftState(), 50, 50);
        form->Image1MouseDown(form.get(), mbRight, TShiftState(), 50, 50);
        ASSERT_TRUE(Form11->isVisible());
        const int m = Form11->TrackBar1->Position();
        Form11->Image1MouseDown(Form11->Image1, mbLeft, TShiftState(ssShift), 0, 0);
        Form11->Image1MouseMove(Form11->Image1, TShiftState(), 3 * m + m / 2, 3 * m + m / 2);
        Form11->Image1MouseUp(Form11->Image1, mbLeft, TShiftState(), 0, 0);
        Form11->BitBtn1Click(Form11);
    };
    const struct {
        const char* name;
        const char* tool;
        std::function<void()> edit;
    } cases[] = {
        {"add_column", "add_column", dragged},   {"del_column", "del_column", dragged},
        {"v_back_fill", "v_back_fill", dragged}, {"gradient", "gradient", dragged},
        {"add_row", "add_row", dragged},         {"del_row", "del_row", dragged},
        {"h_back_fill", "h_back_fill", dragged}, {"acceleration", "acceleration", dragged},
        {"eraser stroke", "eraser", dragged},    {"pixel window's Save", "eraser", pixelWindow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The edit with its step recorded: what the layers must hold.
        Load(Z100, 300, 200);
        SelectTool(c.tool);
        c.edit();
        const std::vector<Pixels> made = Layers();

        Load(Z100, 300, 200);
        const std::vector<Pixels> before = Layers();
        ASSERT_NE(made, before);
        const int steps = Steps();
        const int counter = Undo->counter;
        MessageLog messages;
        {
            FailingRecord failing;
            EXPECT_NO_THROW(c.edit());
        }
        EXPECT_EQ(Layers(), made);
        EXPECT_EQ(Steps(), steps);
        EXPECT_EQ(Undo->counter, counter);
        EXPECT_FALSE(form->Shape1->Visible());
        EXPECT_EQ(ACCEL_BUF, nullptr);
        EXPECT_EQ(ERASER_MODE, -1);
        EXPECT_EQ(messages.texts.size(), 1u);
        for (const std::string& text : messages.texts)
            EXPECT_EQ(text, "The edit was made, but it could not be recorded in the history: it cannot be undone.\n"
                            "Out of memory");
    }
}

// The mirror and the gradient change the layers where they lie and allocate
// nothing for them: with no room left for even half a layer, both complete
// on all three layers, the gradient with its step, and no message is shown.
TEST_F(MouseEdits, MirrorAndGradientNeedNoMemory)
{
    // Small enough that each runs on this thread alone: under the sanitizers
    // a thread start that the cap refuses would end the process.
    Load(Z100, 1000, 800);
    SelectTool("gradient");
    Copies want;
    Copy(want);
    MirrorEach(want);
    const std::vector<Pixels> mirrored = want.All();
    const Drag band{{100, 10}, {150, 10}};
    ApplyBand("gradient", want.p, 100, 50);
    const size_t halfLayer = want.b[0].Stride() * static_cast<size_t>(want.b[0].Height()) / 2;
    const int steps = Steps();
    MessageLog messages;
    WriterHold writer;
    // Hidden, the window is not painted by the Refresh that follows each
    // edit: painting may start threads of the toolkit, which the cap would
    // refuse.
    form->hide();
    {
        AddressSpaceCap cap(halfLayer);
        ASSERT_TRUE(cap.ok());
        EXPECT_NO_THROW(form->N5Click(form.get()));
    }
    EXPECT_EQ(Layers(), mirrored);
    band.Down(*form);
    band.Move(*form);
    {
        AddressSpaceCap cap(halfLayer);
        ASSERT_TRUE(cap.ok());
        EXPECT_NO_THROW(band.Up(*form));
    }
    writer.Open();
    ShowForm();
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(Layers(), want.All());
    EXPECT_EQ(Steps(), steps + 1);
    ExpectStep("gradient");
}

}  // namespace
