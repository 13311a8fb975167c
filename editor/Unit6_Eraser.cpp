// Eraser strokes: the eraser's branches of the mouse handlers, the two
// timers that wake the worker and show its progress, and the command that
// records the pixel-editing window's painting.
//
// A stroke.  The left press picks the variant and shows the circle; each
// move queues one picture point and moves the circle, nothing more; the
// worker blends the queued points in passes.  The stroke ends with its
// button: at the release, when the pointer leaves the view, or at the first
// move without the button when the release went elsewhere.  At its end the
// points still queued, and those the pass under way has not reached, are
// applied at once, so the recorded step holds the whole stroke and no pass
// overlaps the record.
#include <algorithm>
#include <climits>
#include <cmath>

#include <QTimer>

#include "BusyCursor.h"
#include "Dialogs.h"
#include "Eraser.h"
#include "Unit11.h"
#include "Unit6.h"

#include "UndoRedo.h"

Eraser* eraser = nullptr;

namespace {

// The variant the worker applies: ERASER_MODE as the stroke set it.  The
// GUI thread keeps ERASER_MODE for itself; the worker reads this copy, under
// LAYER_LOCK, so that the two threads never share a plain variable unlocked.
int strokeMode = -1;

// The window whose layers and queue the worker is bound to.
TForm6* eraserOwner = nullptr;

void SetStrokeMode(int mode)
{
    std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
    strokeMode = mode;
}

}  // namespace

// ---- the worker ------------------------------------------------------------------

void TForm6::StartEraser()
{
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(this); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(this); });

    // One worker for the process; a window made after another (tests) takes
    // it over afresh.
    delete eraser;
    eraser = new Eraser(true);
    eraserOwner = this;
    SetStrokeMode(-1);
    eraser->Bind(&LAYER_LOCK, Memo_eraser, [this](int x, int y, EraserTarget& target) {
        ERASER_X1 = x;
        ERASER_Y1 = y;
        if (strokeMode == -1) return false;
        target.result = Image1->Picture();
        target.source = Image2->Picture();
        target.background = Image3->Picture();
        target.brush.mask = ERASER_BUF;
        target.brush.sx = ERASER_SX;
        target.brush.sy = ERASER_SY;
        target.brush.opacity = OPACITY;
        target.brush.mode = strokeMode;
        return true;
    });
}

void TForm6::StopEraser()
{
    if (eraserOwner != this) return;
    // Ends the pass under way (the worker stops between two points) before
    // the layers and the queue go away.
    delete eraser;
    eraser = nullptr;
    eraserOwner = nullptr;
}

void TForm6::Timer1Timer(TObject*)
{
    // Selecting the eraser's tool mid-stroke ended the stroke without its
    // record: the worker stops applying it too.
    if (ERASER_MODE == -1) SetStrokeMode(-1);
    if (eraser && !Memo_eraser->IsEmpty() && eraser->Suspended()) eraser->Resume();
}

void TForm6::Timer2Timer(TObject*)
{
    if (eraser && !eraser->Suspended() && !eraser->Finished()) N13Click(this);
}

// ---- the stroke ------------------------------------------------------------------

void TForm6::EraserMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == mbRight) {
        PIXEL_X = MOUSE_X;
        PIXEL_Y = MOUSE_Y;
        if (Form11) {
            Form11->Show();
            Form11->Redraw1Click(Form11);
        }
        return;
    }
    if (Button != mbLeft) return;

    // A press that finds a stroke under way (its release never came) ends
    // that stroke first, with its record; points left by a stroke that the
    // tool selection cut short belong to none and are dropped.
    if (ERASER_MODE != -1)
        EraserStrokeEnd();
    else if (eraser)
        eraser->Finish(false);

    const int mode = Shift.Contains(ssShift) ? 2 : Shift.Contains(ssCtrl) ? 3 : Shift.Contains(ssAlt) ? 4 : 1;
    SetStrokeMode(mode);
    ERASER_MODE = mode;

    const double size = std::trunc(SCALE * (2.0 * TrackBar1->Position()));
    const int w = size > INT_MAX ? INT_MAX : size > 0 ? static_cast<int>(size) : 0;
    Shape1->Shape = stCircle;
    Shape1->Brush.Style = bsClear;
    Shape1->Pen = TPen();
    Shape1->SetBounds(X - w / 2 - ScrollBox1->HorzScrollBar->Position(),
                      Y - w / 2 - ScrollBox1->VertScrollBar->Position(), w, w);
    Shape1->SetVisible(true);
}

void TForm6::EraserMouseMove(TShiftState, int X, int Y)
{
    if (ERASER_MODE == -1) return;
    const int w = Shape1->Width(), h = Shape1->Height();
    Shape1->SetBounds(X - w / 2 - ScrollBox1->HorzScrollBar->Position(),
                      Y - h / 2 - ScrollBox1->VertScrollBar->Position(), w, h);
    Memo_eraser->Add(eraserPointLine(PictureUnits(X), PictureUnits(Y)));
}

void TForm6::EraserStrokeEnd()
{
    UnicodeString notRecorded;
    {
        struct Idle {
            ~Idle()
            {
                SetStrokeMode(-1);
                ERASER_MODE = -1;
            }
        } idle;
        if (ERASER_MODE == -1) return;
        TBusyCursor busy;
        Shape1->SetVisible(false);
        // The rest of the stroke, taken from the worker rather than awaited:
        // the step then holds all of it, and the end may come while this
        // thread already holds the lock (a Refresh that hides the view
        // reports the pointer leaving it).
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        if (eraser) eraser->Finish(true);
        strokeMode = -1;
        N13Click(this);
        // The eraser's step also when another tool was chosen during the
        // stroke: its snapshot then holds the Result alone, as the stroke
        // changed.  Its pixels are painted already: a step that cannot be
        // recorded leaves them, and the user is told.
        notRecorded = RecordEdit("eraser");
    }
    // Shown with the stroke ended and the layers free again: the message
    // box runs the event loop, whose pointer events must find no stroke.
    if (!notRecorded.empty()) ShowMessage(notRecorded);
}

// ---- the pixel-editing window's record -------------------------------------------

void TForm6::N14Click(TObject*)
{
    if (!LOADED) return;
    N13Click(this);
    UnicodeString notRecorded;
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        // The pixels were painted in that window already: a step that cannot
        // be recorded leaves them, and the user is told.
        notRecorded = RecordEdit(REGIM);
    }
    if (!notRecorded.empty()) ShowMessage(notRecorded);
}
