// TImage: a view that draws the bitmap it owns scaled into its bounds and
// forwards mouse events, as the editor's layer views need them.
#pragma once

#include <functional>
#include <mutex>

#include <QWidget>

#include "Graphics.h"
#include "Types.h"

class TImage : public QWidget, public TObject {
public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    // The bitmap this view shows; owned by the view, never null.
    TBitmap* Picture() const { return picture_; }

    // Stretch: the picture is scaled to the bounds.  Proportional: its
    // proportions are kept.  The picture is always anchored top-left.
    bool Stretch = true;
    bool Proportional = true;

    // Taken while drawing, so that another thread may write the bitmap
    // between paints; nullptr: no lock.
    std::recursive_mutex* PaintLock = nullptr;

    // Bounds, in the parent's coordinates.
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int v) { move(v, y()); }
    void SetTop(int v) { move(x(), v); }
    void SetWidth(int v) { resize(v < 0 ? 0 : v, height()); }
    void SetHeight(int v) { resize(width(), v < 0 ? 0 : v); }
    bool Visible() const { return !isHidden(); }
    void SetVisible(bool v) { setVisible(v); }

    // The part of the bounds the picture covers: scaled to fit with the
    // picture's proportions (or the whole bounds without them), in exact
    // integers.  With them, the full height H' of the bounds and the width
    // W * H' / H (truncated) when that fits, else the full width W' and the
    // height H * W' / W: a picture in bounds that are k times its size is
    // drawn k times its size, and one in bounds W * H' / H by H' fills them.
    QRect DestRect() const;

    // Mouse events, positions in the view's own pixels.  While a button is
    // held the view keeps the pointer, so moves and the release keep coming
    // with positions outside the view; leaving the view is reported once
    // (also while a button is held), after the move that left it.
    std::function<void(TObject*, TMouseButton, TShiftState, int, int)> OnMouseDown;
    std::function<void(TObject*, TShiftState, int, int)> OnMouseMove;
    std::function<void(TObject*, TMouseButton, TShiftState, int, int)> OnMouseUp;
    std::function<void(TObject*)> OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintPicture(QPainter& painter, const QRect& exposed);
    void reportLeave();

    TBitmap* picture_;
    bool hover_ = false;
    Qt::MouseButtons held_;  // buttons held since a press on this view
    bool keepingPointer_ = false;  // hidden during a drag: see hideEvent
};

// The picture row (or column) that view row (or column) `i` shows when a
// picture `size` rows high is drawn `drawn` rows high: the one under the
// centre of the view's pixel, floor((i + 1/2) * size / drawn), in exact
// integers.  A reduced picture thus shows its first and its last rows alike
// (rows 0 and size - 1 whenever it is reduced less than twice), and a
// picture drawn m times its size (m whole) shows row i div m, every row an
// m-pixel square.  A centre falling exactly between two rows takes the
// lower one.  For 0 <= i < drawn the result lies in [0, size).
//   size 5, drawn 3:  view 0 1 2  ->  picture 0 2 4
//   size 2, drawn 6:  view 0 1 2 3 4 5  ->  picture 0 0 0 1 1 1
int ViewSampleIndex(int i, int size, int drawn);

// Shift state of a Qt mouse event in the platform's terms.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
