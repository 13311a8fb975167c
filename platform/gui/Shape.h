// TShape: a rectangle or ellipse drawn over other controls, with the
// platform's pen and brush settings.  It lets the mouse through.
#pragma once

#include <QWidget>

// Colours as the platform writes them: 0x00BBGGRR.
using TColor = unsigned int;
constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clYellow = 0x00FFFF;

QColor QColorOf(TColor c);

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

struct TBrush {
    TBrushStyle Style = bsSolid;
    TColor Color = clWhite;
};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};

class TShape : public QWidget {
public:
    explicit TShape(QWidget* parent = nullptr);

    TShapeType Shape = stRectangle;
    TBrush Brush;
    TPen Pen;

    // Bounds in the parent's coordinates.  Width and Height keep the sign
    // they were given (a band dragged leftwards has a negative width); the
    // shape covers the rectangle between Left and Left + Width.
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
    void SetTop(int v) { SetBounds(left_, v, width_, height_); }
    void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
    void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
    void SetBounds(int left, int top, int width, int height);
    bool Visible() const { return !isHidden(); }
    void SetVisible(bool v);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int left_ = 0, top_ = 0, width_ = 65, height_ = 65;
};
