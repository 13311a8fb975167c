// The pixel-editing window: a small rectangle of the Result layer,
// magnified, in which the user repaints single pixels from the Source, the
// Background, a mix of the two, or the 3x3 mean of the view.  Every pixel
// goes straight into the Result; "Save" records the painting as a step,
// "Cancel" undoes one step.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>

#include "Controls.h"
#include "LayerView.h"
#include "Types.h"

class QGroupBox;
class QPushButton;
class QTimer;

class TForm11 : public QDialog, public TObject {
public:
    // Built hidden, 659 x 591 client pixels, no painting under way.
    explicit TForm11(QWidget* Owner = nullptr);
    ~TForm11() override;

    // Shows the window, or brings it forward when it is open.
    void Show();

    // Rebuilds the view around the main window's right click (PIXEL_X,
    // PIXEL_Y): a = Panel2's width div m by c = its height div m picture
    // pixels, m the magnification, moved left and up to stay inside the
    // picture and then to start at 0 or later.  A picture smaller than the
    // view gives a view of the picture's size.
    void Redraw1Click(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormResize(TObject* Sender);

    // Painting: a left press fixes the mode (Shift the Background, else Ctrl
    // the Source, else Alt the 3x3 mean, else the mix), each move onto a new
    // cell paints it into the view and the Result, any release stops.
    void Image1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void Image1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void Image1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void Image1MouseLeave(TObject* Sender);
    // Repaints both views a second after the first pixel of a burst.
    void Timer1Timer(TObject* Sender);
    void BitBtn1Click(TObject* Sender);  // "Save": records a step, closes
    void BitBtn2Click(TObject* Sender);  // "Cancel": one Undo, closes

    QWidget* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "Save"
    QPushButton* BitBtn2 = nullptr;  // "Cancel"
    QGroupBox* GroupBox1 = nullptr;  // "Magnify"
    TTrackBar* TrackBar1 = nullptr;  // magnification, 5..10
    QGroupBox* GroupBox2 = nullptr;  // "Mixing layers"
    TTrackBar* TrackBar2 = nullptr;  // Background weight in tenths, 0..10
    QWidget* Panel2 = nullptr;
    TImage* Image1 = nullptr;  // the view: its picture is a x c, drawn m times
    TStatusBar* StatusBar1 = nullptr;
    QTimer* Timer1 = nullptr;  // 1000 ms, once
    QList<QPixmap> ImageList1;  // 0 the "Save" glyph, 1 the "Cancel" glyph

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// ---- module state ------------------------------------------------------------
extern TForm11* Form11;
extern int _X0;  // picture point of the view's top-left cell, never negative
extern int _Y0;
extern int PIXEL_MODE;  // -1 not painting, 1 mix, 2 Background, 3 Source, 4 3x3 mean
extern int LAST_X;  // the cell painted last; -1: none
extern int LAST_Y;
