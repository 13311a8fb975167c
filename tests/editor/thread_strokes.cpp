// Eraser strokes: the blend of one point checked byte for byte against
// hand-worked values and a per-pixel reference, and whole strokes driven
// through the main window's handlers and the real worker, with their
// history step.
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTest>

#include "CopyMirrorSmooth.h"
#include "Dialogs.h"
#include "Eraser.h"
#include "EraserCore.h"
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

void Fill(TBitmap& b, int W, int H, unsigned seed)
{
    std::mt19937 rng(seed);
    b.SetSize(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 3 * W; ++x) b.ScanLine(y)[x] = static_cast<unsigned char>(rng());
}

// Three layers in memory.
struct Set {
    TBitmap r, s, b;
    Set() = default;
    Set(int W, int H, unsigned seed)
    {
        Fill(r, W, H, seed);
        Fill(s, W, H, seed + 1);
        Fill(b, W, H, seed + 2);
    }
    void CopyFrom(TBitmap* layers[3])
    {
        r.Assign(layers[0]);
        s.Assign(layers[1]);
        b.Assign(layers[2]);
    }
};

// The blend of one point written out pixel by pixel, the obvious way.
void ReferencePoint(Set& L, const std::vector<unsigned char>& mask, int side, int m, int mode, int x, int y)
{
    const int R = (side - 1) / 2;
    std::vector<unsigned char> P(3 * side * side);
    if (mode == 4) smooth(&L.r, P.data(), side, side, x, y);
    const int W = std::min({L.r.Width(), L.s.Width(), L.b.Width()});
    const int H = std::min({L.r.Height(), L.s.Height(), L.b.Height()});
    for (int j = 0; j < side; ++j) {
        for (int p = 0; p < side; ++p) {
            const int px = x + p - R, py = y + j - R;
            if (px < 0 || px >= W || py < 0 || py >= H) continue;
            const int A = mask[j * side + p];
            for (int c = 0; c < 3; ++c) {
                unsigned char& r = L.r.ScanLine(py)[3 * px + c];
                const int s = L.s.ScanLine(py)[3 * px + c], b = L.b.ScanLine(py)[3 * px + c];
                const int pp = P[3 * (j * side + p) + c];
                switch (mode) {
                case 1: r = static_cast<unsigned char>((r * A + ((255 - A) * (s * (100 - m) + b * m)) / 100) / 255); break;
                case 2: r = static_cast<unsigned char>((r * A + b * (255 - A)) / 255); break;
                case 3: r = static_cast<unsigned char>((r * A + s * (255 - A)) / 255); break;
                case 4: r = static_cast<unsigned char>((r * A + pp * (255 - A)) / 255); break;
                }
            }
        }
    }
}

void Apply(Set& L, const std::vector<unsigned char>& mask, int side, int m, int mode, int x, int y)
{
    EraserBrush brush{mask.data(), side, side, m, mode};
    std::vector<unsigned char> patch;
    eraserBlendPoint(&L.r, &L.s, &L.b, brush, x, y, patch);
}

// The brush mask for radius R as the main window builds it.
std::vector<unsigned char> MaskFor(int R)
{
    const int side = 2 * R + 1;
    std::vector<unsigned char> mask(side * side, 0);
    for (int i = 0; i < side && R > 0; ++i)
        for (int j = 0; j < side; ++j) {
            const double qx = double(j - R) / R, qy = double(i - R) / R;
            const double v = (qx * qx + qy * qy) * 255.0;
            mask[i * side + j] = v > 255.0 ? 255 : static_cast<unsigned char>(v);
        }
    return mask;
}

// Ends the test program with `what` if it is still alive after a minute: for
// code that would otherwise hang for ever.
class Watchdog {
public:
    explicit Watchdog(const char* what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> hold(mutex_);
              if (!done_.wait_for(hold, std::chrono::minutes(1), [this] { return over_; })) {
                  std::fprintf(stderr, "Deadlock: %s\n", what);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            over_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

// ---- the blend of one point ------------------------------------------------------

// One pixel, a 1 x 1 brush of weight A: R 200, S 10, B 250, mixing 80,
// worked by hand.
TEST(EraserBlend, OnePixelByHand)
{
    struct {
        int mode, A, m;
        unsigned char R, S, B, want;
    } cases[] = {
        {1, 0, 80, 200, 10, 250, 202},   // (255*20200/100)/255 = 51510/255
        {1, 128, 80, 200, 10, 250, 200},  // (25600 + 127*20200/100)/255 = 51254/255
        {1, 255, 80, 200, 10, 250, 200},  // weight 255 leaves the pixel
        {2, 0, 80, 200, 10, 250, 250},
        {2, 128, 80, 200, 10, 250, 224},  // (25600 + 31750)/255
        {3, 0, 80, 200, 10, 250, 10},
        {3, 128, 80, 200, 10, 250, 105},  // (25600 + 1270)/255
        {1, 60, 37, 13, 77, 201, 97},     // (780 + 195*12288/100)/255 = (780 + 23961)/255
        {1, 100, 0, 0, 255, 0, 155},      // mixing 0: the Source alone
        {1, 100, 100, 0, 255, 0, 0},      // mixing 100: the Background alone
        {7, 0, 80, 200, 10, 250, 200},    // no variant: unchanged
        {-1, 0, 80, 200, 10, 250, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " A " << c.A << " m " << c.m);
        Set L;
        for (TBitmap* b : {&L.r, &L.s, &L.b}) b->SetSize(1, 1);
        for (int k = 0; k < 3; ++k) {
            L.r.ScanLine(0)[k] = c.R;
            L.s.ScanLine(0)[k] = c.S;
            L.b.ScanLine(0)[k] = c.B;
        }
        Apply(L, {static_cast<unsigned char>(c.A)}, 1, c.m, c.mode, 0, 0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(L.r.ScanLine(0)[k], c.want);
    }
}

// The smoothing variant on a 2 x 2 picture: the patch over the corner
// pixel (0, 0) averages the four pixels, (100 + 2) / 4 = 25.
TEST(EraserBlend, SmoothedCornerByHand)
{
    for (auto [A, want] : {std::pair{0, 25}, std::pair{128, 17}}) {  // (10*128 + 25*127)/255 = 17
        Set L;
        for (TBitmap* b : {&L.r, &L.s, &L.b}) b->SetSize(2, 2);
        const unsigned char v[4] = {10, 20, 30, 40};
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) L.r.ScanLine(i / 2)[3 * (i % 2) + k] = v[i];
        Apply(L, {static_cast<unsigned char>(A)}, 1, 80, 4, 0, 0);
        EXPECT_EQ(L.r.ScanLine(0)[0], want) << "A " << A;
        EXPECT_EQ(L.r.ScanLine(0)[3], 20);  // the neighbours stay
        EXPECT_EQ(L.r.ScanLine(1)[3], 40);
    }
}

// Every variant, every mixing in a spread, overlapping points near and
// across all four borders: the same bytes as the per-pixel reference.
TEST(EraserBlend, OverlappingPointsMatchTheReference)
{
    struct Point {
        int x, y;
    };
    const std::vector<Point> stroke = {{0, 0}, {3, 2}, {5, 5}, {5, 6}, {38, 1}, {39, 29}, {-4, 12},
                                       {20, 33}, {20, 15}, {21, 15}, {-30, -30}, {1000, 5}};
    for (int R : {0, 1, 3, 7}) {
        const std::vector<unsigned char> mask = MaskFor(R);
        for (int mode = 1; mode <= 4; ++mode) {
            for (int m : {0, 1, 50, 80, 99, 100}) {
                SCOPED_TRACE(testing::Message() << "R " << R << " mode " << mode << " m " << m);
                Set got(40, 30, 7 * R + mode), want(40, 30, 7 * R + mode);
                for (const Point& p : stroke) {
                    Apply(got, mask, 2 * R + 1, m, mode, p.x, p.y);
                    ReferencePoint(want, mask, 2 * R + 1, m, mode, p.x, p.y);
                }
                ASSERT_EQ(BytesOf(got.r), BytesOf(want.r));
                ASSERT_EQ(BytesOf(got.s), BytesOf(want.s));  // read only
                ASSERT_EQ(BytesOf(got.b), BytesOf(want.b));
            }
        }
    }
}

TEST(EraserBlend, MixingZeroIsCtrlAndHundredIsShift)
{
    const std::vector<unsigned char> mask = MaskFor(6);
    for (auto [m, same] : {std::pair{0, 3}, std::pair{100, 2}}) {
        Set plain(30, 20, 11), other(30, 20, 11);
        for (int p = 0; p < 8; ++p) {
            Apply(plain, mask, 13, m, 1, 3 * p, 2 * p);
            Apply(other, mask, 13, 80, same, 3 * p, 2 * p);
        }
        EXPECT_EQ(BytesOf(plain.r), BytesOf(other.r)) << "mixing " << m;
    }
}

// The centre cell takes the blend source exactly; radius 0 touches one
// pixel only.
TEST(EraserBlend, CentreCellAndRadiusZero)
{
    for (int R : {0, 10}) {
        const std::vector<unsigned char> mask = MaskFor(R);
        Set L(25, 25, 3);
        const Set before(25, 25, 3);
        Apply(L, mask, 2 * R + 1, 80, 2, 12, 12);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(L.r.ScanLine(12)[36 + k], L.b.ScanLine(12)[36 + k]);
        Set P(25, 25, 3);
        Apply(P, mask, 2 * R + 1, 30, 1, 12, 12);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(P.r.ScanLine(12)[36 + k], (P.s.ScanLine(12)[36 + k] * 70 + P.b.ScanLine(12)[36 + k] * 30) / 100);
        if (R == 0) {
            std::vector<unsigned char> a = BytesOf(L.r), b = BytesOf(before.r);
            int changed = 0;
            for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
            EXPECT_LE(changed, 3);
            for (int k = 0; k < 3; ++k) b[12 * 75 + 36 + k] = a[12 * 75 + 36 + k];
            EXPECT_EQ(a, b);
        }
    }
}

// A point at (0, 0) with radius 10 can change only the pixels with
// x^2 + y^2 < 100.
TEST(EraserBlend, CornerPointStaysInsideTheCircle)
{
    Set L(30, 30, 5);
    const Set before(30, 30, 5);
    // A Background far from the Result, so that every weight below 255
    // shows.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 90; ++x) L.b.ScanLine(y)[x] = static_cast<unsigned char>(before.r.ScanLine(y)[x] ^ 0x80);
    Apply(L, MaskFor(10), 21, 80, 2, 0, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool same = std::equal(L.r.ScanLine(y) + 3 * x, L.r.ScanLine(y) + 3 * x + 3, before.r.ScanLine(y) + 3 * x);
            EXPECT_EQ(same, x * x + y * y >= 100) << x << "," << y;
        }
}

// Layers of unequal size: only the region all three hold changes, and
// nothing is read past any layer (the sanitizer build checks the reads).
TEST(EraserBlend, UnequalLayersClipToTheSmallest)
{
    for (int mode = 1; mode <= 4; ++mode) {
        Set L;
        Fill(L.r, 20, 20, 1);
        Fill(L.s, 12, 20, 2);
        Fill(L.b, 20, 9, 3);
        const std::vector<unsigned char> before = BytesOf(L.r);
        Apply(L, MaskFor(8), 17, 50, mode, 19, 17);
        EXPECT_EQ(BytesOf(L.r), before) << "mode " << mode;  // the brush lies wholly outside 12 x 9
        Apply(L, MaskFor(8), 17, 50, mode, 11, 8);
        const std::vector<unsigned char> after = BytesOf(L.r);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (x >= 12 || y >= 9) {
                    for (int k = 0; k < 3; ++k) EXPECT_EQ(after[(y * 20 + x) * 3 + k], before[(y * 20 + x) * 3 + k]);
                }
        EXPECT_NE(after, before);
    }
}

TEST(EraserQueueLine, ParsesAndFormats)
{
    struct {
        const char* line;
        int x, y;
    } cases[] = {
        {"12\t34", 12, 34}, {"-3\t-7", -3, -7}, {"5", 5, 0},     {"\t7", 0, 7},
        {"abc\tdef", 0, 0}, {"", 0, 0},          {"x1\t2", 0, 2}, {"99999999999\t1", 0, 1},
    };
    for (const auto& c : cases) {
        int x = -1, y = -1;
        eraserParsePoint(c.line, x, y);
        EXPECT_EQ(x, c.x) << c.line;
        EXPECT_EQ(y, c.y) << c.line;
    }
    EXPECT_EQ(eraserPointLine(-4, 1234), "-4\t1234");
}

// ---- strokes through the main window ---------------------------------------------

class EraserStrokes : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        ShowFormWithSnapshots();
        Form11 = new TForm11(form.get());
    }
    void TearDown() override
    {
        if (eraser) eraser->Finish(false);
        ERASER_MODE = -1;
        FormFixture::TearDown();
    }

    // A W x H set at 200 %, recorded as the first step as opening does.
    void Load(int W, int H)
    {
        LoadSetAsOpened(W, H);
        form->N2001Click(form.get());
        ASSERT_EQ(SCALE, 2.0);
    }
    TBitmap* Layer(int i) const
    {
        TImage* views[3] = {form->Image1, form->Image2, form->Image3};
        return views[i]->Picture();
    }
    void Down(TShiftState shift, int X, int Y, TMouseButton b = mbLeft)
    {
        form->Image1MouseDown(form->Image1, b, shift, X, Y);
    }
    // A move with the left button held, as every move of a stroke is.
    void MoveTo(int X, int Y) { form->Image1MouseMove(form->Image1, TShiftState(ssLeft), X, Y); }
    void Up() { form->Image1MouseUp(form->Image1, mbLeft, TShiftState(), 0, 0); }

    // A Shift stroke of radius 4 pressed at (20, 20), with six moves along
    // view row 30; `want` becomes the layers as its points leave them.
    void StartShiftStroke(Set& want)
    {
        form->TrackBar1->SetPosition(4);
        TBitmap* layers[3] = {Layer(0), Layer(1), Layer(2)};
        want.CopyFrom(layers);
        Down(TShiftState(ssShift), 20, 20);
        for (int i = 0; i < 6; ++i) {
            MoveTo(20 + 8 * i, 30);
            ReferencePoint(want, MaskFor(4), 9, 80, 2, (20 + 8 * i) / 2, 15);
        }
    }

    // Lets the 100 ms timer wake the worker until the queue is applied.
    void LetWorkerRun()
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return Form6->Memo_eraser->IsEmpty() && eraser->Suspended() && !eraser->Busy(); }, 5000));
    }
    int Steps() const { return Undo->undoList->Count(); }
    void ExpectLastStep(const char* command)
    {
        saveBitmaps->WaitIdle();
        const UnicodeString number = Format("%i", Undo->counter);
        EXPECT_EQ((*Undo->undoList)[Steps() - 1], UnicodeString(command) + "\t" + number);
        TBitmap snap;
        snap.LoadFromFile(Undo->dir + number + "-1.tmp");
        EXPECT_EQ(BytesOf(snap), BytesOf(*Layer(0)));
        EXPECT_FALSE(FileExists(Undo->dir + number + "-2.tmp"));
    }
};

TEST_F(EraserStrokes, PressPicksTheVariantAndShowsTheCircle)
{
    Load(100, 80);
    form->TrackBar1->SetPosition(7);
    form->ScrollBox1->HorzScrollBar->SetPosition(30);
    form->ScrollBox1->VertScrollBar->SetPosition(10);
    const int h = form->ScrollBox1->HorzScrollBar->Position(), v = form->ScrollBox1->VertScrollBar->Position();
    struct {
        TShiftState shift;
        int mode;
    } cases[] = {
        {TShiftState(), 1},
        {TShiftState() << ssShift << ssCtrl << ssAlt, 2},
        {TShiftState() << ssCtrl << ssAlt, 3},
        {TShiftState(ssAlt), 4},
    };
    for (const auto& c : cases) {
        Down(c.shift, 101, 60);
        EXPECT_EQ(ERASER_MODE, c.mode);
        EXPECT_EQ(form->Shape1->Shape, stCircle);
        EXPECT_EQ(form->Shape1->Brush.Style, bsClear);
        EXPECT_TRUE(form->Shape1->Visible());
        EXPECT_EQ(form->Shape1->Width(), 28);  // 2.0 * (2 * 7)
        EXPECT_EQ(form->Shape1->Height(), 28);
        EXPECT_EQ(form->Shape1->Left(), 101 - 14 - h);
        EXPECT_EQ(form->Shape1->Top(), 60 - 14 - v);
        EXPECT_TRUE(form->Memo_eraser->IsEmpty());  // the press queues nothing
        MoveTo(121, 81);
        EXPECT_EQ(form->Shape1->Left(), 121 - 14 - h);  // centred on the cursor, same size
        EXPECT_EQ(form->Shape1->Top(), 81 - 14 - v);
        EXPECT_EQ(form->Shape1->Width(), 28);
        Up();
        EXPECT_FALSE(form->Shape1->Visible());
        EXPECT_EQ(ERASER_MODE, -1);
    }
}

// Moves queue picture points as text: trunc(X / SCALE), a tab, trunc(Y /
// SCALE), also beyond the picture.
TEST_F(EraserStrokes, MovesQueuePicturePoints)
{
    Load(100, 80);
    MoveTo(50, 50);  // no stroke yet: nothing queued
    EXPECT_TRUE(form->Memo_eraser->IsEmpty());
    // No event is processed below, so the worker is not woken.
    Down(TShiftState(), 10, 10);
    for (auto [X, Y] : {std::pair{21, 9}, std::pair{-3, 1}, std::pair{-5, 400}}) MoveTo(X, Y);
    EXPECT_EQ(form->Memo_eraser->Text(), "10\t4\r\n-1\t0\r\n-2\t200\r\n");
}

// A whole stroke through the handlers and the real worker: the Result is
// the points applied in order, each once; the step "eraser" holds it and
// Undo takes it back.
TEST_F(EraserStrokes, StrokeIsAppliedInOrderAndRecorded)
{
    for (int variant = 1; variant <= 4; ++variant) {
        SCOPED_TRACE(variant);
        Load(90, 70);
        form->TrackBar1->SetPosition(6);
        form->TrackBar2->SetPosition(35);
        const TShiftState shifts[5] = {TShiftState(), TShiftState(), TShiftState(ssShift), TShiftState(ssCtrl),
                                       TShiftState(ssAlt)};
        TBitmap* layers[3] = {Layer(0), Layer(1), Layer(2)};
        Set want;
        want.CopyFrom(layers);
        const std::vector<unsigned char> original = BytesOf(*Layer(0));
        const int steps = Steps();

        Down(shifts[variant], 40, 40);
        const std::vector<unsigned char> mask = MaskFor(6);
        for (int i = 0; i < 30; ++i) {
            const int X = 20 + 5 * i, Y = 40 + (i % 7) * 3;
            MoveTo(X, Y);
            ReferencePoint(want, mask, 13, 35, variant, X / 2, Y / 2);
            if (i == 10) LetWorkerRun();  // part of it applied by the worker mid-stroke
        }
        Up();
        EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
        EXPECT_TRUE(form->Memo_eraser->IsEmpty());
        EXPECT_EQ(Steps(), steps + 1);
        ExpectLastStep("eraser");

        form->N17Click(form.get());
        EXPECT_EQ(BytesOf(*Layer(0)), original);
        form->N18Click(form.get());
        EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
    }
}

// Mirror (Ctrl+M) after opening, then two strokes: undoing the second
// brings back the layers of the first, all three mirrored, and redo the
// second; the strokes after the undo blend in the matching side of the
// Source and Background.
TEST_F(EraserStrokes, UndoAfterAMirrorKeepsTheLayersTogether)
{
    Load(90, 70);
    form->TrackBar1->SetPosition(5);
    TBitmap* layers[3] = {Layer(0), Layer(1), Layer(2)};
    Set want;  // the reference: the opened set mirrored, then the strokes
    want.CopyFrom(layers);
    for (TBitmap* b : {&want.r, &want.s, &want.b}) {
        TBitmap copy;
        copy.Assign(b);
        bitmapMirrorVert(&copy, b);
    }
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_M, Qt::ControlModifier);
    ASSERT_EQ(BytesOf(*Layer(1)), BytesOf(want.s));

    using Bytes = std::vector<std::vector<unsigned char>>;
    auto bytesOf = [](TBitmap* r, TBitmap* s, TBitmap* b) { return Bytes{BytesOf(*r), BytesOf(*s), BytesOf(*b)}; };
    auto now = [&] { return bytesOf(Layer(0), Layer(1), Layer(2)); };
    // A stroke along picture row y / 2, through the window and on `ref`.
    auto stroke = [&](Set& ref, TShiftState shift, int mode, int y) {
        Down(shift, 20, y);
        for (int X = 20; X < 170; X += 18) {
            MoveTo(X, y);
            ReferencePoint(ref, MaskFor(5), 11, 80, mode, X / 2, y / 2);
        }
        Up();
    };

    stroke(want, TShiftState(), 1, 40);
    const Bytes first = bytesOf(&want.r, &want.s, &want.b);
    Set later;  // the reference for the strokes after the undo
    TBitmap* firstLayers[3] = {&want.r, &want.s, &want.b};
    later.CopyFrom(firstLayers);
    stroke(want, TShiftState(), 1, 90);
    const Bytes second = bytesOf(&want.r, &want.s, &want.b);
    ASSERT_EQ(now(), second);

    form->N17->trigger();
    EXPECT_EQ(now(), first);
    form->N18->trigger();
    EXPECT_EQ(now(), second);
    form->N17->trigger();
    EXPECT_EQ(now(), first);

    stroke(later, TShiftState(ssShift), 2, 100);
    stroke(later, TShiftState(ssCtrl), 3, 120);
    EXPECT_EQ(now(), bytesOf(&later.r, &later.s, &later.b));
}

TEST_F(EraserStrokes, PressAndReleaseRecordsAnUnchangedStep)
{
    Load(40, 30);
    const std::vector<unsigned char> before = BytesOf(*Layer(0));
    const int steps = Steps();
    Down(TShiftState(ssShift), 20, 20);
    Up();
    EXPECT_EQ(BytesOf(*Layer(0)), before);
    EXPECT_EQ(Steps(), steps + 1);
    ExpectLastStep("eraser");
    // A release without a stroke records nothing.
    Up();
    EXPECT_EQ(Steps(), steps + 1);
}

// Leaving the picture ends the stroke like a release; moves after coming
// back queue nothing until the next press.
TEST_F(EraserStrokes, LeavingEndsTheStroke)
{
    Load(60, 40);
    const int steps = Steps();
    Down(TShiftState(ssCtrl), 20, 20);
    MoveTo(30, 20);
    form->Image1MouseLeave(form->Image1);
    EXPECT_EQ(ERASER_MODE, -1);
    EXPECT_FALSE(form->Shape1->Visible());
    EXPECT_EQ(Steps(), steps + 1);
    const std::vector<unsigned char> after = BytesOf(*Layer(0));
    for (int X = 10; X < 100; X += 9) MoveTo(X, 30);
    EXPECT_TRUE(form->Memo_eraser->IsEmpty());
    LetWorkerRun();
    EXPECT_EQ(BytesOf(*Layer(0)), after);
    form->Image1MouseLeave(form->Image1);  // a second leave records nothing
    EXPECT_EQ(Steps(), steps + 1);
}

// The Background rebuilt with one colour per row: the Shift variant paints
// each brush row in its row's colour.
TEST_F(EraserStrokes, ShiftPaintsTheBackgroundRows)
{
    Load(40, 40);
    form->TrackBar1->SetPosition(0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            for (int k = 0; k < 3; ++k) Layer(2)->ScanLine(y)[3 * x + k] = static_cast<unsigned char>(y * 5 + k);
    Down(TShiftState(ssShift), 0, 0);
    for (int y = 0; y < 40; ++y) MoveTo(2 * y, 2 * y);
    Up();
    for (int y = 0; y < 40; ++y)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(Layer(0)->ScanLine(y)[3 * y + k], y * 5 + k);
}

// A right press opens the pixel-editing window at the last move's point and
// starts no stroke; a middle press does nothing.
TEST_F(EraserStrokes, RightPressOpensThePixelWindow)
{
    Load(300, 200);
    MoveTo(81, 47);
    ASSERT_FALSE(Form11->isVisible());
    Down(TShiftState(), 5, 5, mbMiddle);
    EXPECT_FALSE(Form11->isVisible());
    EXPECT_EQ(ERASER_MODE, -1);
    EXPECT_FALSE(form->Shape1->Visible());
    Down(TShiftState(), 5, 5, mbRight);
    EXPECT_EQ(PIXEL_X, 81);
    EXPECT_EQ(PIXEL_Y, 47);
    EXPECT_TRUE(Form11->isVisible());
    EXPECT_EQ(ERASER_MODE, -1);
    EXPECT_FALSE(form->Shape1->Visible());
    // The view is centred on picture point (40, 23).
    const int a = Form11->Image1->Picture()->Width(), c = Form11->Image1->Picture()->Height();
    EXPECT_EQ(_X0, std::max(0, 40 - a / 2));
    EXPECT_EQ(_Y0, std::max(0, 23 - c / 2));
    Form11->hide();
}

// Timer1 wakes the worker only while points wait; Timer2 refreshes only
// while it runs.
TEST_F(EraserStrokes, TimersWakeAndFollowTheWorker)
{
    Load(60, 40);
    form->Timer1->stop();
    ASSERT_TRUE(eraser->Suspended());
    form->Timer1Timer(form.get());
    EXPECT_TRUE(eraser->Suspended());  // nothing queued: stays asleep
    Down(TShiftState(ssShift), 20, 20);
    MoveTo(30, 20);
    form->Timer1Timer(form.get());
    EXPECT_TRUE(QTest::qWaitFor([] { return Form6->Memo_eraser->IsEmpty() && eraser->Suspended(); }, 5000));
    // The point is applied: its centre pixel is the Background's.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Layer(0)->ScanLine(10)[45 + k], Layer(2)->ScanLine(10)[45 + k]);

    // Timer2's refresh lays the view out again (120 wide at 200 %), and
    // only while the worker runs.
    form->Image1->SetWidth(7);
    form->Timer2Timer(form.get());
    EXPECT_EQ(form->Image1->Width(), 7);  // asleep: no refresh
    {
        // Held by this thread, the lock keeps the worker inside its pass;
        // the refresh may take it again.
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        MoveTo(40, 20);
        form->Timer1Timer(form.get());
        for (int i = 0; i < 5000 && !eraser->Busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(eraser->Busy());
        form->Timer2Timer(form.get());
        EXPECT_EQ(form->Image1->Width(), 120);
    }
    Up();
    form->Timer1->start();
}

// Another tool chosen during a stroke (from the keyboard, the button still
// held): the release or the leave still ends the stroke as the eraser's,
// with the rest of its points applied, the marker hidden and one step
// "eraser"; the other tool applies nothing.
TEST_F(EraserStrokes, AnotherToolChosenMidStrokeStillEndsIt)
{
    struct {
        const char* name;
        void (*end)(TForm6*);
        bool bandDrag;  // the end also starts the other tool's drag
    } cases[] = {
        {"release", [](TForm6* f) { f->Image1MouseUp(f->Image1, mbLeft, TShiftState(), 0, 0); }, false},
        {"leave", [](TForm6* f) { f->Image1MouseLeave(f->Image1); }, false},
        {"press of another button",
         [](TForm6* f) { f->Image1MouseDown(f->Image1, mbRight, TShiftState(), 0, 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(60, 40);
        form->ToolButton15Click(form.get());
        const int steps = Steps();
        Set want;
        StartShiftStroke(want);
        form->ToolButton16Click(form.get());
        MoveTo(90, 30);  // not queued: the tool is no longer the eraser
        c.end(form.get());
        EXPECT_EQ(ERASER_MODE, -1);
        EXPECT_TRUE(form->Memo_eraser->IsEmpty());
        EXPECT_EQ(Layer(0)->Width(), 60);
        EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
        EXPECT_EQ(Steps(), steps + 1);
        ExpectLastStep("eraser");
        EXPECT_EQ(form->Shape1->Visible(), c.bandDrag);
        // The band drag that the press started ends as usual: its count 0
        // at 200 % changes nothing, and records its own step.
        form->Image1MouseUp(form->Image1, mbRight, TShiftState(), 0, 0);
        EXPECT_FALSE(form->Shape1->Visible());
        EXPECT_EQ(Steps(), steps + 1 + (c.bandDrag ? 1 : 0));
        EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
    }
}

// Choosing the eraser again during a stroke ends it without a step, as a
// fresh choice of the tool does; the points it left queued belong to no
// stroke and are dropped.
TEST_F(EraserStrokes, ChoosingTheEraserMidStrokeDropsTheRest)
{
    Load(60, 40);
    form->Timer1->stop();  // the worker is woken below only
    const std::vector<unsigned char> before = BytesOf(*Layer(0));
    const int steps = Steps();
    Down(TShiftState(ssShift), 20, 20);
    for (int X = 20; X < 100; X += 10) MoveTo(X, 30);
    ASSERT_FALSE(form->Memo_eraser->IsEmpty());
    form->ToolButton15Click(form.get());
    EXPECT_EQ(ERASER_MODE, -1);
    form->Timer1Timer(form.get());
    LetWorkerRun();
    EXPECT_EQ(BytesOf(*Layer(0)), before);
    Up();
    EXPECT_EQ(Steps(), steps);
    form->Timer1->start();
}

// A modal dialog opened from the keyboard mid-stroke takes the release, which
// then never reaches the view.  The stroke still ends, as one step with all
// its points: the Open command ends it before its dialog, any other at the
// latest at the next move that comes without the left button.
TEST_F(EraserStrokes, AReleaseThatNeverComesStillEndsTheStroke)
{
    const auto oldExecute = TPictureDialog::SetExecuteHandler([](TPictureDialog&) { return false; });
    const struct {
        const char* name;
        QAction* TForm6::*command;
        bool endsAtTheDialog;
    } cases[] = {{"Open", &TForm6::N22, true}, {"Save as", &TForm6::N7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(60, 40);
        const int steps = Steps();
        Set want;
        StartShiftStroke(want);
        (form.get()->*c.command)->trigger();  // cancelled
        EXPECT_EQ(ERASER_MODE == -1, c.endsAtTheDialog);
        form->Image1MouseMove(form->Image1, TShiftState(), 70, 30);
        EXPECT_EQ(ERASER_MODE, -1);
        EXPECT_FALSE(form->Shape1->Visible());
        EXPECT_TRUE(form->Memo_eraser->IsEmpty());
        EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
        EXPECT_EQ(Steps(), steps + 1);
        ExpectLastStep("eraser");
        // Later moves paint nothing.
        for (int X = 10; X < 110; X += 9) form->Image1MouseMove(form->Image1, TShiftState(), X, 30);
        EXPECT_TRUE(form->Memo_eraser->IsEmpty());
        LetWorkerRun();
        EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
        EXPECT_EQ(Steps(), steps + 1);
    }
    TPictureDialog::SetExecuteHandler(oldExecute);
}

// A Refresh that hides the shown view (another layer chosen) reports the
// pointer leaving it while it holds the layer lock; the stroke that the
// leave ends must not wait for a pass of the worker, which needs that lock
// for its next point.  The rest of the pass is applied here instead, each
// point once, and the step holds the whole stroke.
TEST_F(EraserStrokes, EndingUnderTheLayerLockNeverWaitsForTheWorker)
{
    Load(60, 40);
    form->Timer1->stop();  // the worker is woken below only
    form->TrackBar1->SetPosition(5);
    TBitmap* layers[3] = {Layer(0), Layer(1), Layer(2)};
    Set want;
    want.CopyFrom(layers);
    const int steps = Steps();
    // The pointer rests over the view; the stroke's release went elsewhere.
    QTest::mouseMove(form->Image1, QPoint(40, 30));
    Down(TShiftState(ssCtrl), 40, 30);
    for (int i = 0; i < 40; ++i) {
        MoveTo(10 + 2 * i, 20 + i % 9);
        ReferencePoint(want, MaskFor(5), 11, 80, 3, (10 + 2 * i) / 2, (20 + i % 9) / 2);
    }
    // A wait for the worker here would never end: fail instead of hanging.
    Watchdog watchdog("the end of the stroke waited for the eraser worker while holding the layer lock");
    {
        // Held here, the lock keeps the woken worker inside its pass, before
        // its first point, as a Refresh under way would.
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        form->Timer1Timer(form.get());
        for (int i = 0; i < 5000 && !eraser->Busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(eraser->Busy());
        form->N8Click(form.get());  // Layers: Source
        EXPECT_FALSE(form->Image1->isVisible());
        EXPECT_EQ(ERASER_MODE, -1);
        EXPECT_EQ(Steps(), steps + 1);
    }
    LetWorkerRun();
    EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
    ExpectLastStep("eraser");
}

// The end of a stroke blocks the window (the rest of the points, the
// refresh, the step's copy): the busy cursor shows meanwhile, and the arrow
// is back after it.
TEST_F(EraserStrokes, TheEndOfAStrokeShowsTheBusyCursor)
{
    Load(60, 40);
    std::vector<bool> busyAtPaint;
    EventSpy spy(form->Image1, QEvent::Paint, [&busyAtPaint] { busyAtPaint.push_back(BusyCursorShown()); });
    Down(TShiftState(), 20, 20);
    MoveTo(30, 30);
    ASSERT_TRUE(busyAtPaint.empty());
    Up();
    ASSERT_FALSE(busyAtPaint.empty());  // the refresh painted the view
    for (bool busy : busyAtPaint) EXPECT_TRUE(busy);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The eraser's points are picture points by the one rule of the editor,
// also where SCALE gives no number (no point of any picture) or one beyond
// int.
TEST_F(EraserStrokes, PointsFollowTheOneRuleOfConversion)
{
    Load(60, 40);
    form->Timer1->stop();
    const struct {
        double scale;
        int X, Y;
        int x, y;
    } cases[] = {
        {2.0, -41, 201, -20, 100},
        {2.0, -3, 7, -1, 3},
        {0.0, 0, 0, INT_MIN, INT_MIN},  // 0 / 0
        {0.0, 7, -7, INT_MAX, INT_MIN},
        {std::nan(""), 5, 5, INT_MIN, INT_MIN},
        {1e-12, 3, -3, INT_MAX, INT_MIN},
    };
    Down(TShiftState(ssShift), 20, 20);
    for (const auto& c : cases) {
        SCALE = c.scale;
        // The eraser's branch of a move: a whole move would compute SCALE
        // afresh.
        form->EraserMouseMove(TShiftState(ssLeft), c.X, c.Y);
        EXPECT_EQ(form->Memo_eraser->Text(), eraserPointLine(c.x, c.y) + "\r\n") << c.scale;
        EXPECT_EQ(PictureUnits(c.X), c.x) << c.scale;
        EXPECT_EQ(PictureUnits(c.Y), c.y) << c.scale;
        form->Memo_eraser->Clear();
    }
    SCALE = 2.0;
    Up();
}

// Changing the radius between moves: each point uses the brush of its
// moment, centred on it.
TEST_F(EraserStrokes, RadiusChangeMidStroke)
{
    Load(80, 60);
    form->TrackBar1->SetPosition(3);
    TBitmap* layers[3] = {Layer(0), Layer(1), Layer(2)};
    Set want;
    want.CopyFrom(layers);
    Down(TShiftState(), 40, 40);
    MoveTo(40, 40);
    ReferencePoint(want, MaskFor(3), 7, 80, 1, 20, 20);
    LetWorkerRun();
    form->TrackBar1->SetPosition(9);
    MoveTo(60, 50);
    ReferencePoint(want, MaskFor(9), 19, 80, 1, 30, 25);
    Up();
    EXPECT_EQ(BytesOf(*Layer(0)), BytesOf(want.r));
}

}  // namespace
