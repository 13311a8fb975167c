// The main window: the layer views with their zoom, the tool bar and tool
// pages, the status bar and the menu; and the module state that the whole
// editor shares.
#pragma once

#include <mutex>

#include <QMainWindow>

#include "Controls.h"
#include "LayerView.h"
#include "PointQueue.h"
#include "ScrollBox.h"
#include "Shape.h"
#include "Types.h"
#include "UnicodeString.h"

class QAction;
class QActionGroup;
class QFileDialog;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QToolButton;

class TForm6 : public QMainWindow, public TObject {
public:
    // Builds the window and runs the start-up: settings from "Halvorin.ini"
    // in the executable's folder, the history store, the tool defaults.
    explicit TForm6(QWidget* Owner = nullptr);
    // The same, with `folder` standing for the executable's folder (tests).
    TForm6(QWidget* Owner, const UnicodeString& folder);
    ~TForm6() override;

    // ---- view (Unit6.cpp) ---------------------------------------------------
    void N13Click(TObject* Sender);  // Refresh: lays the views out for the zoom
    void N15Click(TObject* Sender);  // status bar and SCALE
    void N12Click(TObject* Sender);  // Scale: Fit to height
    void N1001Click(TObject* Sender);  // Scale: 100%
    void N2001Click(TObject* Sender);  // Scale: 200%
    void N3001Click(TObject* Sender);  // Scale: 300%
    void N10Click(TObject* Sender);  // Layers: Result
    void N8Click(TObject* Sender);  // Layers: Source
    void N9Click(TObject* Sender);  // Layers: Background
    void FormResize(TObject* Sender);
    void FormShow(TObject* Sender);
    void Timer3Timer(TObject* Sender);
    void N25Click(TObject* Sender);  // Exit

    // ---- Help menu (Unit6_Help.cpp) -----------------------------------------
    void N26Click(TObject* Sender);  // Manual
    void N28Click(TObject* Sender);  // About program

    // ---- files and history (Unit6_Files.cpp) ---------------------------------
    void N22Click(TObject* Sender);  // Open
    void N32Click(TObject* Sender);  // loads the set OpenPictureDialog1 names
    void Timer4Timer(TObject* Sender);  // opens the command line's file, once
    void N2Click(TObject* Sender);  // Save
    void N7Click(TObject* Sender);  // Save as
    void N17Click(TObject* Sender);  // Undo
    void N18Click(TObject* Sender);  // Redo
    // Records the layers as a step under `command` after an edit that was
    // made, the caller holding LAYER_LOCK.  Nothing it meets escapes: it
    // returns the message that tells the user the edit stays but cannot be
    // undone, for the caller to show once the layers are free again, or ""
    // when the step was recorded (or there is no history).
    UnicodeString RecordEdit(const UnicodeString& command);
    void WireFiles();  // dialogs' filter and the commands above; WireEvents calls it

    // ---- tools and their parameters (Unit6.cpp) -----------------------------
    void ToolButton15Click(TObject* Sender);  // eraser
    void ToolButton16Click(TObject* Sender);  // add_column
    void ToolButton17Click(TObject* Sender);  // del_column
    void ToolButton18Click(TObject* Sender);  // v_back_fill
    void ToolButton19Click(TObject* Sender);  // add_row
    void ToolButton20Click(TObject* Sender);  // del_row
    void ToolButton21Click(TObject* Sender);  // h_back_fill
    void ToolButton22Click(TObject* Sender);  // gradient
    void ToolButton23Click(TObject* Sender);  // acceleration
    void PageControl1Change(TObject* Sender);
    void N16Click(TObject* Sender);  // raises the nine tool buttons
    void TrackBar1Change(TObject* Sender);
    void TrackBar2Change(TObject* Sender);
    void TrackBar3Change(TObject* Sender);
    void Edit1Exit(TObject* Sender);
    void Edit2Exit(TObject* Sender);
    void Edit3Exit(TObject* Sender);
    void N21Click(TObject* Sender);  // rebuilds the brush mask

    // ---- mouse over the layer views (Unit6_Mouse.cpp) ------------------------
    void Image1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void Image1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Image1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void Image1MouseLeave(TObject* Sender);
    void N5Click(TObject* Sender);  // Mirror left-right

    // ---- eraser strokes and the pixel-editing window (Unit6_Eraser.cpp) -----
    // The eraser's branches of the four mouse handlers above.
    void EraserMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    void EraserMouseMove(TShiftState Shift, int X, int Y);
    void EraserStrokeEnd();  // mouse-up and mouse-leave with the eraser
    void Timer1Timer(TObject* Sender);  // wakes the eraser worker while points are queued
    void Timer2Timer(TObject* Sender);  // refreshes the view while the worker runs
    // Refreshes the view and records the layers as a step under REGIM (the
    // pixel-editing window's "Save").
    void N14Click(TObject* Sender);
    void StartEraser();  // the constructor: the worker, bound to this window, and the timers
    void StopEraser();  // the destructor: ends the worker before the layers go
    // Counts the commands that replace the layers' contents wholesale (open,
    // undo, redo, mirror): a drag laid over the layers before one of them
    // applies nothing at its release.
    unsigned layersReplaced = 0;

    // ---- components ---------------------------------------------------------
    QWidget* ToolBar2 = nullptr;
    QWidget* ToolBar3 = nullptr;
    QWidget* ToolBar4 = nullptr;
    QWidget* ToolBar5 = nullptr;
    QWidget* ToolBar6 = nullptr;
    QToolButton* ToolButton11 = nullptr;  // Open
    QToolButton* ToolButton12 = nullptr;  // Save
    QToolButton* ToolButton13 = nullptr;  // Undo
    QToolButton* ToolButton14 = nullptr;  // Redo
    QToolButton* ToolButton15 = nullptr;  // the nine tools, page order
    QToolButton* ToolButton16 = nullptr;
    QToolButton* ToolButton17 = nullptr;
    QToolButton* ToolButton18 = nullptr;
    QToolButton* ToolButton19 = nullptr;
    QToolButton* ToolButton20 = nullptr;
    QToolButton* ToolButton21 = nullptr;
    QToolButton* ToolButton22 = nullptr;
    QToolButton* ToolButton23 = nullptr;
    QToolButton* ToolButton24 = nullptr;  // Mirror left-right

    TPageControl* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;  // the nine tool pages, page order
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QWidget* TabSheet5 = nullptr;
    QWidget* TabSheet6 = nullptr;
    QWidget* TabSheet7 = nullptr;
    QWidget* TabSheet8 = nullptr;
    QWidget* TabSheet9 = nullptr;
    QGroupBox* GroupBox1 = nullptr;  // "Radius"
    QGroupBox* GroupBox2 = nullptr;  // "Mixing layers"
    QGroupBox* GroupBox3 = nullptr;  // "Acceleration"
    TTrackBar* TrackBar1 = nullptr;
    TTrackBar* TrackBar2 = nullptr;
    TTrackBar* TrackBar3 = nullptr;
    TEdit* Edit1 = nullptr;
    TEdit* Edit2 = nullptr;
    TEdit* Edit3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;  // the help texts, page order
    QPlainTextEdit* Memo2 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;
    QPlainTextEdit* Memo4 = nullptr;
    QPlainTextEdit* Memo5 = nullptr;
    QPlainTextEdit* Memo6 = nullptr;
    QPlainTextEdit* Memo7 = nullptr;
    QPlainTextEdit* Memo8 = nullptr;
    QPlainTextEdit* Memo9 = nullptr;

    TScrollBox* ScrollBox1 = nullptr;
    TImage* Image1 = nullptr;  // Result
    TImage* Image2 = nullptr;  // Source
    TImage* Image3 = nullptr;  // Background
    TShape* Shape1 = nullptr;  // marker over the view, in ScrollBox1's client area
    TPointQueue* Memo_eraser = nullptr;  // the eraser's point queue
    TStatusBar* StatusBar1 = nullptr;

    // Main menu: menus, then items in menu order.
    QMenu* File1 = nullptr;
    QMenu* Edit4 = nullptr;
    QMenu* View1 = nullptr;
    QMenu* Scale1 = nullptr;
    QMenu* Layers1 = nullptr;
    QMenu* Panorama1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* N22 = nullptr;  // Open
    QAction* N2 = nullptr;  // Save
    QAction* N7 = nullptr;  // Save as
    QAction* N25 = nullptr;  // Exit
    QAction* N17 = nullptr;  // Undo
    QAction* N18 = nullptr;  // Redo
    QAction* N13 = nullptr;  // Refresh
    QAction* N12 = nullptr;  // Fit to height
    QAction* N1001 = nullptr;  // 100%
    QAction* N2001 = nullptr;  // 200%
    QAction* N3001 = nullptr;  // 300%
    QAction* N10 = nullptr;  // Result
    QAction* N8 = nullptr;  // Source
    QAction* N9 = nullptr;  // Background
    QAction* N5 = nullptr;  // Mirror left-right
    QAction* N26 = nullptr;  // Manual
    QAction* N28 = nullptr;  // About program
    QActionGroup* ScaleGroup = nullptr;
    QActionGroup* LayersGroup = nullptr;

    QFileDialog* OpenPictureDialog1 = nullptr;
    QFileDialog* SavePictureDialog1 = nullptr;

    QTimer* Timer1 = nullptr;  // 100 ms
    QTimer* Timer2 = nullptr;  // 300 ms
    QTimer* Timer3 = nullptr;  // 1000 ms
    QTimer* Timer4 = nullptr;  // 1000 ms, once

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void BuildMenu();
    void BuildToolBars();
    void BuildToolPages();
    void BuildView();
    void WireEvents();
    void StartUp();
    void SelectTool(int page);
    QToolButton* ToolButton(int page) const;
    int ParameterFromEdit(TEdit* edit, TTrackBar* slider, int defaultValue);

    int lastWidth_ = -1;  // the window's outer size as Timer3 last saw it
    int lastHeight_ = -1;
};

// ---- module state ------------------------------------------------------------
extern TForm6* Form6;
extern UnicodeString CurPath;  // the executable's folder, no trailing separator
extern UnicodeString TEMP_DIR;  // snapshot folder
extern bool LOADED;  // a panorama set is loaded
extern UnicodeString REGIM;  // command name of the current tool
extern int RADIUS;  // eraser radius, 0..100
extern int OPACITY;  // "Mixing layers", 0..100
extern int ACCELERATION;  // 1..10
extern unsigned char* ERASER_BUF;  // brush mask, ERASER_SX x ERASER_SY, row by row
extern int ERASER_SX;
extern int ERASER_SY;
extern int ERASER_MODE;  // variant of the eraser stroke under way, -1: none
extern int ERASER_X1;
extern int ERASER_Y1;
extern double SCALE;  // width of Image1 / width of the Result picture
extern int MOUSE_X;  // last mouse position over a layer view, view pixels
extern int MOUSE_Y;
extern int X0;  // start, or previous point, of a drag, view pixels
extern int Y0;
extern int ACCELERATION_LEVEL;
extern float* ACCEL_BUF;
extern int PIXEL_X;
extern int PIXEL_Y;

// Guards the three layer bitmaps and the brush settings (RADIUS, OPACITY,
// ERASER_*): held by the views while they draw, by Refresh, by every edit of
// the layers and by the eraser worker while it applies a point.
extern std::recursive_mutex LAYER_LOCK;

// A distance on a layer view (view pixels) in picture pixels, by the one
// rule that every conversion of the editor follows: divided by SCALE in
// double precision and truncated toward zero, 10 / 2.0 = 5 and -3 / 2.0 =
// -1; a quotient beyond int is clamped to INT_MIN or INT_MAX.  A quotient
// that is no number (SCALE 0 or not a number) names no picture point and
// gives INT_MIN, left of and above every picture, so that nothing is
// edited there.
int PictureUnits(double distance);

// Applies a visual style by name; a failure never ends start-up.
void ChangeStyle(const UnicodeString& name);

// Reads "Halvorin.ini" in `folder` once: the snapshot folder ("COMMON",
// "TEMP_DIR", default TEMP + "/Tolm/") and the style name ("FORM", "STYLE",
// default "Cyan Night").  An absent key gives its default, a key present
// with an empty value the empty string.  False, with only `tempDir` set to
// its default, when there is no such file.  A file too large to read gives
// the defaults, and `fault` (when given) says so for the user.
bool ReadSettings(const UnicodeString& folder, UnicodeString& tempDir, UnicodeString& style,
                  UnicodeString* fault = nullptr);
