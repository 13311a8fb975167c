// The mouse road over the layer views: the four handlers the three views
// share, the drags of the eight tools other than the eraser (whose branches
// live in Unit6_Eraser.cpp), and the Mirror command.
#include "Unit6.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "ColumnsRows.h"
#include "CopyMirrorSmooth.h"
#include "Dialogs.h"
#include "GradientAccel.h"
#include "UndoRedo.h"

namespace {

enum class Band { Columns, Rows, Acceleration };

struct DragTool {
    const char* command;
    Band band;
    TColor color;
};

constexpr DragTool kDragTools[] = {
    {"add_column", Band::Columns, clGreen}, {"del_column", Band::Columns, clRed},
    {"v_back_fill", Band::Columns, clGreen}, {"gradient", Band::Columns, clBlue},
    {"add_row", Band::Rows, clGreen},       {"del_row", Band::Rows, clRed},
    {"h_back_fill", Band::Rows, clGreen},   {"acceleration", Band::Acceleration, clWhite},
};

const DragTool* DragToolOf(const UnicodeString& command)
{
    for (const DragTool& t : kDragTools)
        if (command == t.command) return &t;
    return nullptr;
}

// What a release must find as its press left it.  A band or a set of
// stretch factors was laid over particular layers at a particular zoom; if
// either was replaced meanwhile (undo, redo, open, mirror, the pixel
// window's save, a zoom change), applying it would edit places the user
// never selected.
struct Scene {
    int viewWidth = 0, viewHeight = 0;
    int width[3] = {}, height[3] = {};
    int steps = 0, undone = 0, counter = 0;
    unsigned replaced = 0;
    bool operator==(const Scene&) const = default;
};

struct Drag {
    bool active = false;
    const DragTool* tool = nullptr;
    Scene scene;
    int factorCount = 0;  // entries of ACCEL_BUF
};
Drag drag;

TBitmap* Layer(TImage* view) { return view->Picture(); }

Scene SceneOf(const TForm6& f)
{
    Scene s;
    s.viewWidth = f.Image1->Width();
    s.viewHeight = f.Image1->Height();
    const TImage* views[3] = {f.Image1, f.Image2, f.Image3};
    for (int i = 0; i < 3; ++i) {
        s.width[i] = views[i]->Picture()->Width();
        s.height[i] = views[i]->Picture()->Height();
    }
    if (Undo) {
        s.steps = Undo->undoList->Count();
        s.undone = Undo->redoList->Count();
        s.counter = Undo->counter;
    }
    s.replaced = f.layersReplaced;
    return s;
}

void ReleaseFactors()
{
    delete[] ACCEL_BUF;
    ACCEL_BUF = nullptr;
}

// Back to idle: marker hidden, no stretch factors.
void EndDrag(TForm6& f)
{
    drag.active = false;
    drag.tool = nullptr;
    drag.factorCount = 0;
    ReleaseFactors();
    f.Shape1->SetVisible(false);
}

int Sum(int a, int b)
{
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) + b, INT_MIN, INT_MAX));
}

// The stretch factor of layer-view row y for a press on row L, the view
// being H rows high and the strength k.  Rows above the press widen
// (1 .. k + 1), rows below narrow (1 .. 1/(k + 1)).  Where the rule has no
// row to divide by (a press on the first row and a pointer above it; a view
// no higher than the press row and a pointer below it) the point takes the
// factor of the nearest row that has one: the press row's 1.0.
double FactorOf(long long y, long long L, long long H, long long k)
{
    if (k < 0) k = 0;
    if (y <= L) {
        if (y == L || L <= 0) return 1.0;
        return static_cast<double>((L - y) * k / L) + 1.0;
    }
    if (H - L <= 0) return 1.0;
    return 1.0 / (static_cast<double>((y - L) * k / (H - L)) + 1.0);
}

// One segment of the acceleration drag from the previous point (X0, Y0) to
// (X, Y): entries c0 .. c1 take factors running linearly from the previous
// point's to this one's, in single precision.  Only rightward segments
// write; the parts beyond the picture's edges are cut off.  Allocates
// nothing and costs time in proportion to the columns crossed.
void AddSegment(const TForm6& f, int X, int Y)
{
    if (!ACCEL_BUF || !(SCALE > 0)) return;
    const long long c0 = PictureUnits(X0), c1 = PictureUnits(X);
    if (c0 >= c1) return;
    const long long L = ACCELERATION_LEVEL, H = f.Image1->Height();
    const float B = static_cast<float>(FactorOf(Y0, L, H, ACCELERATION));
    const float D = static_cast<float>(FactorOf(Y, L, H, ACCELERATION));
    const float n = static_cast<float>(c1 - c0);
    const float delta = D - B;
    const long long first = std::max<long long>(c0, 0);
    const long long last = std::min<long long>(c1, drag.factorCount - 1L);
    for (long long c = first; c <= last; ++c) {
        const float i = static_cast<float>(c - c0);
        ACCEL_BUF[c] = (i * delta) / n + B;
    }
}

void StartDrag(TForm6& f, const DragTool* tool, int X, int Y)
{
    std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
    EndDrag(f);
    const int h = f.ScrollBox1->HorzScrollBar->Position();
    const int v = f.ScrollBox1->VertScrollBar->Position();
    TShape* marker = f.Shape1;
    marker->Shape = stRectangle;
    marker->Brush.Color = tool->color;
    switch (tool->band) {
    case Band::Columns:
        X0 = X;
        marker->Brush.Style = bsVertical;
        marker->SetBounds(X0 - h, 0, 1, f.Image1->Height());
        break;
    case Band::Rows:
        Y0 = Y;
        marker->Brush.Style = bsHorizontal;
        marker->SetBounds(0, Y0 - v, f.Image1->Width(), 1);
        break;
    case Band::Acceleration: {
        X0 = X;
        Y0 = Y;
        marker->Brush.Style = bsVertical;
        marker->SetBounds(X0 - h, 0, 3, f.Image1->Height());
        const int W = std::max(0, f.Image3->Picture()->Width());
        ACCEL_BUF = new float[static_cast<size_t>(W)];
        std::fill(ACCEL_BUF, ACCEL_BUF + W, 1.0f);
        drag.factorCount = W;
        ACCELERATION_LEVEL = Y;
        break;
    }
    }
    marker->SetVisible(true);
    drag.tool = tool;
    drag.scene = SceneOf(f);
    drag.active = true;
}

void MoveDrag(TForm6& f, int X, int Y)
{
    TShape* marker = f.Shape1;
    switch (drag.tool->band) {
    case Band::Columns: marker->SetWidth(X - X0); break;
    case Band::Rows: marker->SetHeight(Y - Y0); break;
    case Band::Acceleration:
        marker->SetLeft(X - f.ScrollBox1->HorzScrollBar->Position());
        AddSegment(f, X, Y);
        X0 = X;
        Y0 = Y;
        break;
    }
}

using LayerSizes = UndoRedo::LayerSize[3];

void SizesOf(TBitmap* const (&layers)[3], LayerSizes& sizes)
{
    for (int i = 0; i < 3; ++i) sizes[i] = {layers[i]->Width(), layers[i]->Height()};
}

// Applies a column or row operation to the three layers, all or none: the
// new pictures of all three are allocated before any layer changes, so that
// memory running out (EOutOfMemory) leaves the set as it was, at one size.
// `ready(sizes, false)` is told the sizes the plans give the layers before
// that; what it throws also leaves every layer as it was.
template <class Plan, class Ready>
void RemapLayers(TBitmap* const (&layers)[3], const Plan& plan, const Ready& ready)
{
    const imaging::Remap plans[3] = {plan(*layers[0]), plan(*layers[1]), plan(*layers[2])};
    LayerSizes sizes;
    SizesOf(layers, sizes);
    for (int i = 0; i < 3; ++i)
        if (plans[i].changes) sizes[i] = {plans[i].width, plans[i].height};
    ready(sizes, false);
    imaging::applyRemaps(layers, plans, 3);
}

// Applies the band the marker holds: start and count in picture units, the
// operation on the layers.  Before any layer changes it calls
// `ready(sizes, sourceBackground)` with the sizes the edit leaves the layers
// at and whether it changes the Source and Background although its step is
// Result-only by name.  Throws EOutOfMemory, with no layer changed, when
// memory runs out, and lets what `ready` throws through likewise.
template <class Ready>
void ReleaseBand(TForm6& f, const DragTool* tool, const Ready& ready)
{
    const int h = f.ScrollBox1->HorzScrollBar->Position();
    const int v = f.ScrollBox1->VertScrollBar->Position();
    const bool columns = tool->band == Band::Columns;
    const long long extent = columns ? f.Shape1->Width() : f.Shape1->Height();
    const long long pressed = columns ? f.Shape1->Left() : f.Shape1->Top();
    const long long nearEnd = extent < 0 ? pressed + extent : pressed;
    const long long scroll = columns ? h : v;
    const int count = PictureUnits(std::llabs(extent));
    const UnicodeString command = tool->command;

    TBitmap* result = Layer(f.Image1);
    TBitmap* source = Layer(f.Image2);
    TBitmap* background = Layer(f.Image3);
    TBitmap* const layers[3] = {result, source, background};
    // The gradient and the fills change the layers where they lie.
    LayerSizes unchanged;
    SizesOf(layers, unchanged);
    if (command == "add_column") {
        const int start = PictureUnits(pressed + scroll);
        RemapLayers(layers, [&](const TBitmap& b) { return imaging::planInsertCols(b, start, count); }, ready);
    } else if (command == "del_column") {
        const int start = PictureUnits(nearEnd + scroll);
        RemapLayers(layers, [&](const TBitmap& b) { return imaging::planDeleteCols(b, start, count); }, ready);
    } else if (command == "gradient") {
        const int start = PictureUnits(nearEnd + scroll);
        // Its step is Result-only by name: the history must be told that
        // the Source and Background change too, or an undo to a later step
        // would bring them back without the band.
        ready(unchanged, true);
        if (Undo) Undo->SourceBackgroundChanged();
        for (TBitmap* b : layers) bitmapGradientCols(b, start, count);
    } else if (command == "v_back_fill") {
        const int start = PictureUnits(std::max(nearEnd, 0LL) + scroll);
        const int bottom = result->Height();
        ready(unchanged, false);
        bitmapCopyRect(result, start, 0, background, TRect(start, 0, Sum(start, count), bottom));
    } else if (command == "add_row") {
        const int start = PictureUnits(pressed + scroll);
        RemapLayers(layers, [&](const TBitmap& b) { return imaging::planInsertRows(b, start, count); }, ready);
    } else if (command == "del_row") {
        const int start = PictureUnits(std::max(nearEnd, 0LL) + scroll);
        RemapLayers(layers, [&](const TBitmap& b) { return imaging::planDeleteRows(b, start, count); }, ready);
    } else if (command == "h_back_fill") {
        const int start = PictureUnits(std::max(nearEnd, 0LL) + scroll);
        const int right = result->Width();
        ready(unchanged, false);
        bitmapCopyRect(result, 0, start, background, TRect(0, start, right, Sum(start, count)));
    }
}

// Ends the drag under way and applies it, unless what it was laid over
// changed since its press.  Nothing escapes.  An edit is made together with
// its step: what the step needs is made ready (UndoRedo::PrepareSave) after
// the edit is planned and before any layer changes, so an edit that memory
// does not suffice for, or whose step memory does not suffice for, is not
// made at all: every layer stays as it was, no step is recorded, and the
// user is told so.  A step that still cannot be recorded after the edit
// leaves the edit made, and the user is told that it cannot be undone.
void ReleaseDrag(TForm6& f)
{
    UnicodeString notMade, notRecorded;
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        const DragTool* tool = drag.tool;
        const int factorCount = drag.factorCount;
        const bool unchanged = drag.scene == SceneOf(f) && REGIM == tool->command;
        // The factors belong to this release alone, whatever happens below.
        std::unique_ptr<float[]> factors(ACCEL_BUF);
        ACCEL_BUF = nullptr;
        f.Shape1->SetVisible(false);
        drag.active = false;
        drag.tool = nullptr;
        drag.factorCount = 0;
        if (!unchanged) return;

        // The step's slots are sized before the edit allocates: an edit that
        // grows the three layers then claims address space for the old set,
        // the new set and the slots at once, and is refused for lack of
        // memory where that is more than can be had, rather than made
        // without a step (the cost in full: UndoRedo::PrepareSave).
        const UnicodeString command = tool->command;
        auto ready = [&command](const LayerSizes& sizes, bool sourceBackground) {
            if (Undo) Undo->PrepareSave(command, sizes, sourceBackground);
        };
        try {
            if (tool->band == Band::Acceleration) {
                TBitmap* const layers[3] = {Layer(f.Image1), Layer(f.Image2), Layer(f.Image3)};
                for (TBitmap* b : layers)
                    if (!factors || b->Width() != factorCount) return;
                const float* applied = factors.get();
                RemapLayers(
                    layers, [applied](const TBitmap& b) { return imaging::planAcceleration(b, applied); }, ready);
                factors.reset();
            } else {
                ReleaseBand(f, tool, ready);
            }
        } catch (const EOutOfMemory& e) {
            notMade = e.Message();
        } catch (const std::bad_alloc&) {
            notMade = "Out of memory";
        }
        if (notMade.empty()) {
            f.N13Click(&f);
            notRecorded = f.RecordEdit(command);
        }
    }
    // Shown with the layers free again: the message box runs the event loop.
    if (!notMade.empty())
        ShowMessage(notMade + "\nThe edit was not made for lack of memory: the three layers are as they were.");
    if (!notRecorded.empty()) ShowMessage(notRecorded);
}

}  // namespace

void TForm6::Image1MouseDown(TObject*, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (!LOADED) return;
    if (REGIM == "eraser") {
        if (drag.active) EndDrag(*this);
        EraserMouseDown(Button, Shift, X, Y);
        return;
    }
    // A stroke that the choice of another tool cut short ends first.
    if (ERASER_MODE != -1) EraserStrokeEnd();
    if (const DragTool* tool = DragToolOf(REGIM)) StartDrag(*this, tool, X, Y);
}

void TForm6::Image1MouseMove(TObject*, TShiftState Shift, int X, int Y)
{
    MOUSE_X = X;
    MOUSE_Y = Y;
    N15Click(this);
    // A stroke ends with its button, also when the release went elsewhere (a
    // modal dialog opened from the keyboard took it): at the latest here.
    if (ERASER_MODE != -1 && !Shift.Contains(ssLeft)) EraserStrokeEnd();
    if (REGIM == "eraser") {
        EraserMouseMove(Shift, X, Y);
        return;
    }
    // A drag follows the tool that started it; after a switch of tools its
    // release only ends it.
    if (drag.active && REGIM == drag.tool->command) MoveDrag(*this, X, Y);
}

void TForm6::Image1MouseUp(TObject*, TMouseButton, TShiftState, int, int)
{
    if (REGIM == "eraser") {
        if (drag.active) EndDrag(*this);
        EraserStrokeEnd();
        return;
    }
    // Another tool chosen from the keyboard while the button was held: the
    // stroke still ends as the eraser's, with its rest applied and its step,
    // rather than leaving its pixels in the Result without one.
    if (ERASER_MODE != -1) EraserStrokeEnd();
    if (drag.active) ReleaseDrag(*this);
}

void TForm6::Image1MouseLeave(TObject*)
{
    if (REGIM == "eraser" || ERASER_MODE != -1) EraserStrokeEnd();
}

void TForm6::N5Click(TObject*)
{
    if (!LOADED) return;
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        // No step of its own: the next step snapshots the Source and
        // Background too, so that undoing back to it mirrors all three.
        if (Undo) Undo->SourceBackgroundChanged();
        // In place: the same picture as mirroring a copy back, without
        // making the copy.
        for (TImage* view : {Image1, Image2, Image3}) bitmapMirrorVert(Layer(view), Layer(view));
        ++layersReplaced;
    }
    N13Click(this);
}
