/*
 * Draws a platform-style shape as a mouse-transparent child widget. SetBounds keeps the signed
 * bounds the caller gave and moves the widget to their normalised rectangle, and paintEvent maps
 * the TPen and TBrush settings onto a QPainter and fits the outline inside that widget.
 */
#include "Shape.h"

#include <algorithm>
#include <cstdlib>

#include <QPainter>

// Reads the 0x00BBGGRR layout low byte first: clRed, 0x0000FF, gives QColor(255, 0, 0). The top
// byte is dropped.
QColor QColorOf(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TShape::TShape(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(left_, top_, width_, height_);
}

void TShape::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    // A negative extent starts at the far edge instead: left 100 with width -30 puts the widget at
    // x 70, 30 wide.
    const int l = std::min(left, left + width), t = std::min(top, top + height);
    setGeometry(l, t, std::abs(width), std::abs(height));
    update();
}

void TShape::SetVisible(bool v)
{
    setVisible(v);
    // Raising on show keeps the shape above its sibling widgets.
    if (v) raise();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPen pen(QColorOf(Pen.Color));
    pen.setWidth(Pen.Width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(Pen.Width > 0 ? pen : QPen(Qt::NoPen));
    Qt::BrushStyle style = Qt::SolidPattern;
    switch (Brush.Style) {
    case bsSolid: style = Qt::SolidPattern; break;
    case bsClear: style = Qt::NoBrush; break;
    case bsHorizontal: style = Qt::HorPattern; break;
    case bsVertical: style = Qt::VerPattern; break;
    case bsFDiagonal: style = Qt::FDiagPattern; break;
    case bsBDiagonal: style = Qt::BDiagPattern; break;
    case bsCross: style = Qt::CrossPattern; break;
    case bsDiagCross: style = Qt::DiagCrossPattern; break;
    }
    painter.setBrush(QBrush(QColorOf(Brush.Color), style));

    // The pen lies inside the bounds, as the platform draws shapes.
    const int inset = Pen.Width / 2;
    // With a pen, the far edges come in one pixel more, as a stroked rectangle covers its size
    // plus the pen width: width 3 gives an inset of 1 on the left and top and 2 on the right and
    // bottom.
    QRect r = rect().adjusted(inset, inset, -inset - (Pen.Width > 0 ? 1 : 0), -inset - (Pen.Width > 0 ? 1 : 0));
    if (Shape == stSquare || Shape == stRoundSquare || Shape == stCircle) {
        // Square, rounded square and circle use the largest centred square: a 40 x 20 rect becomes
        // 20 x 20, moved 10 to the right.
        const int side = std::min(r.width(), r.height());
        r = QRect(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
    }
    switch (Shape) {
    case stRectangle:
    case stSquare: painter.drawRect(r); break;
    case stRoundRect:
    case stRoundSquare: painter.drawRoundedRect(r, 25, 25, Qt::RelativeSize); break;
    case stEllipse:
    case stCircle: painter.drawEllipse(r); break;
    }
}
