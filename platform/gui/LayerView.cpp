#include "LayerView.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include "Processors.h"

namespace {

TMouseButton ButtonOf(Qt::MouseButton b)
{
    switch (b) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
    }
}

}  // namespace

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    TShiftState s;
    if (modifiers & Qt::ShiftModifier) s << ssShift;
    if (modifiers & Qt::ControlModifier) s << ssCtrl;
    if (modifiers & Qt::AltModifier) s << ssAlt;
    if (buttons & Qt::LeftButton) s << ssLeft;
    if (buttons & Qt::RightButton) s << ssRight;
    if (buttons & Qt::MiddleButton) s << ssMiddle;
    return s;
}

int ViewSampleIndex(int i, int size, int drawn)
{
    // Below 2^63 for any int arguments with i < drawn.
    return static_cast<int>((2 * static_cast<long long>(i) + 1) * size / (2 * static_cast<long long>(drawn)));
}

TImage::TImage(QWidget* parent) : QWidget(parent), picture_(new TBitmap)
{
    setMouseTracking(true);
    // Paints cover only the picture's part of the bounds; the parent shows
    // through elsewhere.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TImage::~TImage()
{
    if (keepingPointer_ && qApp) qApp->removeEventFilter(this);
    delete picture_;
}

QRect TImage::DestRect() const
{
    const long long pw = picture_->Width(), ph = picture_->Height();
    const long long cw = width(), ch = height();
    if (pw <= 0 || ph <= 0 || cw <= 0 || ch <= 0) return QRect();
    long long w = pw, h = ph;
    const bool scaled = Stretch || (Proportional && (pw > cw || ph > ch));
    if (scaled) {
        if (!Proportional) {
            w = cw;
            h = ch;
        } else {
            // In integers: a quotient taken in floating point can fall just
            // short of a whole number and lose the last row or column to the
            // truncation.  The full height wins whenever the width it gives
            // fits, so that bounds made from the picture's proportions with
            // a truncated width (Fit to height) are filled to the last row.
            const long long widthAtFullHeight = ch * pw / ph;
            if (widthAtFullHeight <= cw) {
                w = widthAtFullHeight;
                h = ch;
            } else {
                w = cw;
                h = cw * ph / pw;
            }
        }
    }
    return QRect(0, 0, static_cast<int>(w), static_cast<int>(h));
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (PaintLock) {
        std::lock_guard<std::recursive_mutex> hold(*PaintLock);
        paintPicture(painter, event->rect());
    } else {
        paintPicture(painter, event->rect());
    }
}

// Draws the part of the picture under `exposed`, so that a paint costs time
// in proportion to the screen pixels drawn, whatever the picture's size.
void TImage::paintPicture(QPainter& painter, const QRect& exposed)
{
    const QRect dest = DestRect();
    const QRect area = exposed & dest;
    if (area.isEmpty()) return;
    const int pw = picture_->Width(), ph = picture_->Height();
    const int dw = dest.width(), dh = dest.height();

    if (dw == pw && dh == ph) {
        // Unscaled: the bitmap's own rows under the exposed area, no copy.
        const QImage rows(picture_->ScanLine(area.top()) + static_cast<size_t>(area.left()) * 3, area.width(),
                          area.height(), static_cast<qsizetype>(picture_->Stride()), QImage::Format_BGR888);
        painter.drawImage(area.topLeft(), rows);
        return;
    }

    // Scaled: nearest-neighbour sampling of the exposed screen pixels, from
    // the view's own coordinates, so that a partial repaint draws what the
    // whole one would.
    std::vector<int> column(area.width());
    for (int i = 0; i < area.width(); ++i) column[i] = ViewSampleIndex(area.left() + i, pw, dw) * 3;
    QImage out(area.size(), QImage::Format_RGB32);
    auto sampleRows = [&](int j0, int j1) {
        int previousRow = -1;
        for (int j = j0; j < j1; ++j) {
            const int sy = ViewSampleIndex(area.top() + j, ph, dh);
            auto* dst = reinterpret_cast<quint32*>(out.scanLine(j));
            if (sy == previousRow) {
                std::memcpy(dst, out.constScanLine(j - 1), static_cast<size_t>(area.width()) * 4);
                continue;
            }
            previousRow = sy;
            const unsigned char* src = picture_->ScanLine(sy);
            for (int i = 0; i < area.width(); ++i) {
                const unsigned char* p = src + column[i];
                dst[i] = 0xFF000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
            }
        }
    };
    // A strongly reduced picture spreads the samples of a screen row over a
    // long source row: the reads then wait on memory, and bands of rows on a
    // few threads overlap those waits.  Small pictures stay in the cache and
    // on this thread.
    const long long touched =
        static_cast<long long>(area.height()) * std::min<long long>(static_cast<long long>(pw) * 3,
                                                                    static_cast<long long>(area.width()) * pw / dw * 3);
    const int threads = touched > (8 << 20) ? static_cast<int>(std::min(4u, UsableCpuCount())) : 1;
    const int rows = area.height();
    runSideBySide(threads, [&](int t) { sampleRows(rows * t / threads, rows * (t + 1) / threads); });
    painter.drawImage(area.topLeft(), out);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    held_ = event->buttons();
    const QPoint p = event->position().toPoint();
    if (OnMouseDown)
        OnMouseDown(this, ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), p.x(),
                    p.y());
}

void TImage::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const bool inside = rect().contains(p);
    if (inside) hover_ = true;
    if (OnMouseMove) OnMouseMove(this, ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    // A held button keeps the pointer here, so the platform would not say
    // that it left; report it as soon as a move lies outside.
    if (!inside) reportLeave();
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    held_ = event->buttons();
    const QPoint p = event->position().toPoint();
    if (OnMouseUp)
        OnMouseUp(this, ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), p.x(),
                  p.y());
}

void TImage::enterEvent(QEnterEvent*) { hover_ = true; }

// A view hidden while a button is held (another layer shown from the
// keyboard during a drag) would lose the rest of the drag: the platform
// drops the pointer's events for a hidden widget.  The view keeps the
// pointer instead, taking its events from its window until the last button
// is released.
void TImage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if ((held_ & QGuiApplication::mouseButtons()) && !keepingPointer_) {
        keepingPointer_ = true;
        qApp->installEventFilter(this);
    }
}

bool TImage::eventFilter(QObject* watched, QEvent* event)
{
    // Taken where they enter the window: the window would otherwise drop
    // them for want of a visible receiver.
    if (!keepingPointer_ || !watched->isWindowType() || watched != window()->windowHandle()) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        // The release went elsewhere: the drag is over.
        keepingPointer_ = false;
        qApp->removeEventFilter(this);
        return false;
    }
    // A second press in quick succession also comes as a double click, after
    // the press itself.
    if (type == QEvent::MouseButtonDblClick) return true;
    const QPoint p = mapFromGlobal(mouse->globalPosition()).toPoint();
    const TShiftState shift = ShiftStateOf(mouse->modifiers(), mouse->buttons());
    held_ = mouse->buttons();
    if (type == QEvent::MouseMove) {
        if (OnMouseMove) OnMouseMove(this, shift, p.x(), p.y());
    } else if (type == QEvent::MouseButtonRelease) {
        if (held_ == Qt::NoButton) {
            keepingPointer_ = false;
            qApp->removeEventFilter(this);
        }
        if (OnMouseUp) OnMouseUp(this, ButtonOf(mouse->button()), shift, p.x(), p.y());
    } else if (OnMouseDown) {
        OnMouseDown(this, ButtonOf(mouse->button()), shift, p.x(), p.y());
    }
    return true;
}

void TImage::leaveEvent(QEvent*) { reportLeave(); }

void TImage::reportLeave()
{
    if (!hover_) return;
    hover_ = false;
    if (OnMouseLeave) OnMouseLeave(this);
}
