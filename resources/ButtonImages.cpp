/*
 * Paints the editor's 16 x 16 toolbar and dialog icons from QPainter paths instead of image files.
 * Each Draw function works in the image's own pixel space, with half-pixel coordinates so 1-pixel
 * ink outlines fall on pixel centres under antialiasing, and shared helpers set the ink pen and
 * the fills. ButtonImage looks a name up in kDrawings, renders it once into a transparent image
 * and keeps the pixmap in a static cache for later calls.
 */
#include "ButtonImages.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstring>
#include <map>
#include <string>

namespace {

// Mid-tone ink: about 3.5:1 against the darkest styles and 4:1 against the
// lightest, so outlines hold on both.
const QColor kInk(0x6c, 0x7a, 0x89);
// Fill and stroke colours shared by the drawings; outlines use kInk through InkPen.
const QColor kPaper(0xe6, 0xec, 0xf2);
const QColor kBlue(0x3d, 0x8b, 0xe0);
const QColor kPaleBlue(0xa9, 0xd0, 0xf7);
const QColor kGreen(0x2f, 0xa8, 0x4f);
const QColor kRed(0xe0, 0x4b, 0x44);
const QColor kPaleRed(0xf4, 0xa8, 0xa3);
const QColor kAmber(0xf4, 0xbd, 0x45);
const QColor kDarkAmber(0xd6, 0x95, 0x1e);
const QColor kSky(0x7c, 0xc6, 0xf2);
const QColor kGrass(0x58, 0xb5, 0x4c);
const QColor kWhite(0xf7, 0xf9, 0xfb);
const QColor kPink(0xf0, 0x86, 0x9e);

QPen InkPen(qreal width = 1.0)
{
    return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void FillOutlined(QPainter& p, const QPainterPath& path, const QColor& fill)
{
    // Pen and brush stay set after the call, so later drawing in the same function inherits them
    // unless it sets its own.
    p.setPen(InkPen());
    p.setBrush(fill);
    p.drawPath(path);
}

void FillOutlinedRect(QPainter& p, const QRectF& r, const QColor& fill)
{
    QPainterPath path;
    path.addRect(r);
    FillOutlined(p, path, fill);
}

// A thick coloured stroke with an ink rim.
void OutlinedStroke(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width)
{
    p.setBrush(Qt::NoBrush);
    // The ink line is two pixels wider and drawn first, so the coloured line on top leaves a
    // one-pixel rim on each side: width 2.2 gives a 4.2 ink line.
    p.setPen(QPen(kInk, width + 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

// The picture the band tools work on: a pale frame, 12 x 13 pixels.
const QRectF kFrame(1.5, 1.5, 11.0, 12.0);

void Frame(QPainter& p)
{
    FillOutlinedRect(p, kFrame, kPaper);
}

// A round badge in the lower right corner with a white plus or minus.
void Badge(QPainter& p, const QColor& colour, bool plus)
{
    // Centred at (11.5, 11.5) with radius 4, it covers the frame's lower right corner; each white
    // bar spans 4.6 pixels.
    const QPointF c(11.5, 11.5);
    p.setPen(InkPen());
    p.setBrush(colour);
    p.drawEllipse(c, 4.0, 4.0);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(c.x() - 2.3, c.y()), QPointF(c.x() + 2.3, c.y()));
    if (plus)
        p.drawLine(QPointF(c.x(), c.y() - 2.3), QPointF(c.x(), c.y() + 2.3));
}

// Sky over a green hill: what the background layer stands for.
void Landscape(QPainter& p, const QRectF& r)
{
    // save and restore keep the clip and the empty pen from reaching later drawing.
    p.save();
    p.setClipRect(r);
    p.setPen(Qt::NoPen);
    p.fillRect(r, kSky);
    QPainterPath hill;
    // The hill edge starts at 62% of the height on the left, bulges toward 30% in the middle and
    // ends at 58% on the right; in the vertical fill band (top 1.5, height 12) the left end lies
    // at 8.94.
    hill.moveTo(r.left(), r.top() + r.height() * 0.62);
    hill.quadTo(r.center().x(), r.top() + r.height() * 0.30, r.right(), r.top() + r.height() * 0.58);
    hill.lineTo(r.right(), r.bottom());
    hill.lineTo(r.left(), r.bottom());
    hill.closeSubpath();
    p.setBrush(kGrass);
    p.drawPath(hill);
    p.restore();
}

// Both bands are 3 pixels thick; the column is centred across kFrame at x 7.0, and the row spans y
// 5.5 to 8.5.
const QRectF kColumnBand(5.5, 1.5, 3.0, 12.0);
const QRectF kRowBand(1.5, 5.5, 11.0, 3.0);

void Band(QPainter& p, const QRectF& band, const QColor& fill)
{
    FillOutlinedRect(p, band, fill);
}

void DrawOpen(QPainter& p)
{
    QPainterPath back;
    back.moveTo(1.5, 13.5);
    back.lineTo(1.5, 2.5);
    back.lineTo(6.0, 2.5);
    back.lineTo(7.5, 4.5);
    back.lineTo(13.5, 4.5);
    back.lineTo(13.5, 13.5);
    back.closeSubpath();
    // The back panel with its tab goes first so the lighter front flap overlaps it.
    FillOutlined(p, back, kDarkAmber);
    QPainterPath flap;
    flap.moveTo(1.5, 13.5);
    flap.lineTo(4.0, 7.5);
    flap.lineTo(15.0, 7.5);
    flap.lineTo(13.5, 13.5);
    flap.closeSubpath();
    FillOutlined(p, flap, kAmber);
}

void DrawSave(QPainter& p)
{
    QPainterPath body;
    body.moveTo(1.5, 1.5);
    body.lineTo(12.0, 1.5);
    body.lineTo(14.5, 4.0);
    body.lineTo(14.5, 14.5);
    body.lineTo(1.5, 14.5);
    body.closeSubpath();
    FillOutlined(p, body, kBlue);
    // Shutter, a dark slot in it, then a white label with two ruled lines.
    FillOutlinedRect(p, QRectF(4.5, 1.5, 7.0, 4.0), kPaper);
    p.fillRect(QRectF(9.0, 2.5, 1.5, 2.0), kInk);
    FillOutlinedRect(p, QRectF(3.5, 8.5, 9.0, 6.0), kWhite);
    p.setPen(QPen(kPaleBlue, 1.0));
    p.drawLine(QPointF(5.0, 10.5), QPointF(11.0, 10.5));
    p.drawLine(QPointF(5.0, 12.5), QPointF(11.0, 12.5));
}

// A hooked arrow turning back to the left.
void DrawUndo(QPainter& p)
{
    QPainterPath curve;
    curve.moveTo(12.5, 13.0);
    curve.cubicTo(14.0, 7.5, 11.0, 5.5, 6.0, 5.5);
    // The curve ends at x 6.0, under the head's base at 6.5, so the filled head drawn afterwards
    // hides the join.
    OutlinedStroke(p, curve, kBlue, 2.2);
    QPainterPath head;
    head.moveTo(1.0, 5.5);
    head.lineTo(6.5, 1.0);
    head.lineTo(6.5, 10.0);
    head.closeSubpath();
    FillOutlined(p, head, kBlue);
}

void DrawRedo(QPainter& p)
{
    // Maps x to 16 - x: the undo head's tip at x 1.0 lands at 15.0. The transform is not undone,
    // and the painter is discarded after this drawing.
    p.translate(16.0, 0.0);
    p.scale(-1.0, 1.0);
    DrawUndo(p);
}

// A solid shape and its pale mirror image across a dashed axis.
void DrawMirror(QPainter& p)
{
    QPainterPath left;
    left.moveTo(1.5, 13.5);
    left.lineTo(6.5, 13.5);
    left.lineTo(6.5, 3.5);
    left.closeSubpath();
    FillOutlined(p, left, kBlue);
    QPainterPath right;
    right.moveTo(14.5, 13.5);
    right.lineTo(9.5, 13.5);
    right.lineTo(9.5, 3.5);
    right.closeSubpath();
    FillOutlined(p, right, kPaleBlue);
    QPen axis(kInk, 1.0, Qt::CustomDashLine, Qt::FlatCap);
    // Dash lengths are in pen widths: two on, one off.
    axis.setDashPattern({2.0, 1.0});
    p.setPen(axis);
    p.drawLine(QPointF(8.0, 0.5), QPointF(8.0, 15.5));
}

// A tilted eraser: rubber tip below left, sleeve above right.
void DrawEraser(QPainter& p)
{
    p.save();
    p.translate(8.5, 7.0);
    // A negative angle turns counter-clockwise on screen, lowering the tip that lies left of the
    // pivot.
    p.rotate(-40.0);
    QPainterPath tip;
    tip.addRoundedRect(QRectF(-7.0, -3.0, 6.0, 6.0), 1.0, 1.0);
    FillOutlined(p, tip, kPink);
    QPainterPath sleeve;
    sleeve.addRoundedRect(QRectF(-1.0, -3.0, 8.0, 6.0), 1.0, 1.0);
    FillOutlined(p, sleeve, kBlue);
    p.restore();
    p.setPen(InkPen());
    // Drawn after restore, so the ground line stays level.
    p.drawLine(QPointF(1.5, 14.5), QPointF(7.5, 14.5));
}

void DrawAddColumn(QPainter& p)
{
    Frame(p);
    // Add tools pair a blue band with a green plus; the delete tools below use a pale red band and
    // a red minus.
    Band(p, kColumnBand, kBlue);
    Badge(p, kGreen, true);
}

void DrawDelColumn(QPainter& p)
{
    Frame(p);
    Band(p, kColumnBand, kPaleRed);
    Badge(p, kRed, false);
}

void DrawAddRow(QPainter& p)
{
    Frame(p);
    Band(p, kRowBand, kBlue);
    Badge(p, kGreen, true);
}

void DrawDelRow(QPainter& p)
{
    Frame(p);
    Band(p, kRowBand, kPaleRed);
    Badge(p, kRed, false);
}

// The frame with a band of it showing the background picture.
void DrawBackFill(QPainter& p, const QRectF& band)
{
    Frame(p);
    // The picture covers the frame's outline inside the band, so the band is outlined in ink again
    // on top.
    Landscape(p, band);
    p.setBrush(Qt::NoBrush);
    p.setPen(InkPen());
    p.drawRect(band);
}

void DrawVBackFill(QPainter& p)
{
    DrawBackFill(p, QRectF(4.5, 1.5, 7.0, 12.0));
    // Arrows on both sides: the band is dragged out sideways.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPolygon(QPolygonF({QPointF(1.5, 7.5), QPointF(3.8, 5.5), QPointF(3.8, 9.5)}));
    p.drawPolygon(QPolygonF({QPointF(14.5, 7.5), QPointF(12.2, 5.5), QPointF(12.2, 9.5)}));
}

void DrawHBackFill(QPainter& p)
{
    DrawBackFill(p, QRectF(1.5, 4.5, 11.0, 6.0));
    p.setPen(Qt::NoPen);
    // The same arrows as the vertical fill, turned to point up and down.
    p.setBrush(kInk);
    p.drawPolygon(QPolygonF({QPointF(7.0, 1.0), QPointF(5.0, 3.3), QPointF(9.0, 3.3)}));
    p.drawPolygon(QPolygonF({QPointF(7.0, 15.0), QPointF(5.0, 12.7), QPointF(9.0, 12.7)}));
}

// A band whose colour runs smoothly from left to right.
void DrawGradient(QPainter& p)
{
    const QRectF band(1.5, 2.5, 13.0, 11.0);
    // The gradient runs along the top edge, so the colour changes only with x: amber at the left,
    // blue at the right.
    QLinearGradient g(band.topLeft(), band.topRight());
    g.setColorAt(0.0, kAmber);
    g.setColorAt(1.0, kBlue);
    p.setPen(InkPen());
    p.setBrush(g);
    p.drawRect(band);
}

// Columns that widen to the right, above an arrow to the right.
void DrawAcceleration(QPainter& p)
{
    const qreal edges[] = {1.5, 3.0, 5.0, 7.5, 10.5, 14.5};
    // Six edges give five columns, 1.5, 2, 2.5, 3 and 4 pixels wide, alternating blue and pale
    // blue.
    for (int i = 0; i + 1 < 6; ++i)
        FillOutlinedRect(p, QRectF(edges[i], 1.5, edges[i + 1] - edges[i], 8.0), i % 2 ? kPaleBlue : kBlue);
    QPainterPath shaft;
    shaft.moveTo(1.5, 13.0);
    shaft.lineTo(10.5, 13.0);
    // The shaft stops where the head's base starts, at x 10.5.
    OutlinedStroke(p, shaft, kGreen, 1.6);
    QPainterPath head;
    head.moveTo(15.0, 13.0);
    head.lineTo(10.5, 10.0);
    head.lineTo(10.5, 16.0);
    head.closeSubpath();
    FillOutlined(p, head, kGreen);
}

void DrawGlyphSave(QPainter& p)
{
    QPainterPath tick;
    tick.moveTo(2.5, 8.5);
    tick.lineTo(6.0, 12.0);
    tick.lineTo(13.5, 3.5);
    OutlinedStroke(p, tick, kGreen, 2.6);
}

void DrawGlyphCancel(QPainter& p)
{
    QPainterPath cross;
    cross.moveTo(3.5, 3.5);
    cross.lineTo(12.5, 12.5);
    // Both arms share one path, so all the ink is drawn before any red and the crossing shows no
    // rim between them.
    cross.moveTo(12.5, 3.5);
    cross.lineTo(3.5, 12.5);
    OutlinedStroke(p, cross, kRed, 2.6);
}

struct Drawing {
    const char* name;
    void (*draw)(QPainter&);
};

// Looked up by exact, case-sensitive name.
constexpr Drawing kDrawings[] = {
    {"open", DrawOpen},
    {"save", DrawSave},
    {"undo", DrawUndo},
    {"redo", DrawRedo},
    {"mirror", DrawMirror},
    {"eraser", DrawEraser},
    {"add_column", DrawAddColumn},
    {"del_column", DrawDelColumn},
    {"v_back_fill", DrawVBackFill},
    {"add_row", DrawAddRow},
    {"del_row", DrawDelRow},
    {"h_back_fill", DrawHBackFill},
    {"gradient", DrawGradient},
    {"acceleration", DrawAcceleration},
    {"glyph_save", DrawGlyphSave},
    {"glyph_cancel", DrawGlyphCancel},
};

}  // namespace

QPixmap ButtonImage(const char* name)
{
    // A null name or no GUI application gives a null pixmap, since pixmaps need a QGuiApplication.
    if (!name || !QGuiApplication::instance())
        return QPixmap();
    // Each name is drawn once and later calls return the cached pixmap; an unknown name is never
    // cached and gives a null pixmap each time.
    static std::map<std::string, QPixmap> cache;
    const auto cached = cache.find(name);
    if (cached != cache.end())
        return cached->second;
    for (const Drawing& d : kDrawings) {
        if (std::strcmp(d.name, name) != 0)
            continue;
        // Premultiplied ARGB filled transparent, so whatever is not painted stays transparent in
        // the icon.
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            d.draw(painter);
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        cache.emplace(name, pixmap);
        return pixmap;
    }
    return QPixmap();
}
