/*
 * Draws nine versions of one figure with QPainter, one for each gaze direction, and builds the
 * About dialog that stacks them as hidden labels in one panel. A 100 ms timer, started in the
 * constructor, reads the cursor through the overridable CursorPos, sorts it into a 3 x 3 grid
 * around a 100 x 100 rectangle and shows only the matching picture. A left-button release on the
 * link label, caught by the dialog's own event filter, opens the product page. ShowModal centres
 * the box on a main window before running it, and the destructor clears the global AboutBox when
 * it names this box.
 */
#include "ABOUT_Editor.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "StyleManager.h"

// The destructor resets this to null when it points at the box being destroyed.
TAboutBox* AboutBox = nullptr;

// The product has no web site of its own yet: this reserved name keeps the
// link from ever leading to somebody else's site until it gets one.
const char* const ProductPageAddress = "https://halvorin.example/";

namespace {

// The figure's colours: one character in every picture.
const QColor kBackgroundTop(238, 243, 248);
const QColor kBackgroundBottom(212, 224, 236);
const QColor kSkin(243, 204, 172);
const QColor kSkinShade(224, 172, 138);
const QColor kOutline(168, 110, 82);
const QColor kHair(92, 58, 36);
const QColor kHairLight(132, 90, 58);
const QColor kSweater(52, 124, 138);
const QColor kSweaterShade(36, 96, 108);
const QColor kEyeWhite(252, 252, 250);
const QColor kIris(64, 108, 160);
const QColor kMouth(158, 72, 66);
const QColor kBlush(236, 140, 128, 80);

// Wraps an ellipse in a path so that drawEye can both fill it and clip to it.
QPainterPath ellipsePath(QPointF centre, double rx, double ry)
{
    QPainterPath path;
    path.addEllipse(centre, rx, ry);
    return path;
}

// One eye on side s (-1 the viewer's left, +1 the right).  The eye on the
// side away from the turn is drawn narrower, which reads as the head turning.
void drawEye(QPainter& p, QPointF centre, int s, int dx, int dy)
{
    // With dx = 1 the eye with s = -1 is the away one and gets rx 4.3 instead of 5.2; with dx = 0
    // neither eye matches, so both are 5.2 wide.
    const bool away = (s == -dx);
    const double rx = away ? 4.3 : 5.2;
    // Looking up makes the eye slightly taller.
    const double ry = dy < 0 ? 4.6 : 4.2;
    const QPainterPath eye = ellipsePath(centre, rx, ry);

    // The save and restore limit the eye clip to the iris and lid fill, so the lid line, brow and
    // cheek below are drawn unclipped.
    p.save();
    p.setPen(Qt::NoPen);
    p.fillPath(eye, kEyeWhite);
    p.setClipPath(eye);
    // The iris shifts with the gaze, 2.4 units across and 1.8 down per step, and the clip keeps it
    // inside the white.
    const QPointF iris(centre.x() + dx * 2.4, centre.y() + dy * 1.8);
    p.setBrush(kIris);
    p.drawEllipse(iris, 3.0, 3.0);
    p.setBrush(Qt::black);
    p.drawEllipse(iris, 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(iris.x() - 1.0, iris.y() - 1.1), 0.85, 0.85);
    if (dy > 0) {
        // Looking down lowers the upper lid over the eye.
        p.fillRect(QRectF(centre.x() - rx, centre.y() - ry, 2 * rx, ry * 0.85), kSkin);
    }
    p.restore();

    QPen lid(QColor(70, 44, 30), 1.3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(lid);
    p.setBrush(Qt::NoBrush);
    if (dy > 0) {
        // The lid line sits on the lower edge of the lid fill above: for a centre at y 45 and ry
        // 4.2 it is 45 - 4.2 + 3.57 = 44.37.
        const double y = centre.y() - ry + ry * 0.85;
        QPainterPath line;
        line.moveTo(centre.x() - rx + 0.4, y + 0.3);
        line.quadTo(centre.x(), y - 0.6, centre.x() + rx - 0.4, y + 0.3);
        p.drawPath(line);
    } else {
        // Qt arcs take sixteenths of a degree, so this is the upper rim from 15 through 165
        // degrees.
        p.drawArc(QRectF(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry), 15 * 16, 150 * 16);
    }

    // Eyebrow: raised when looking up.
    const double by = centre.y() - 7.6 - (dy < 0 ? 1.4 : 0.0);
    // The brow on the away side is narrower, matching the narrower eye.
    const double bw = away ? 3.8 : 4.6;
    QPainterPath brow;
    brow.moveTo(centre.x() - bw, by + 1.0);
    brow.quadTo(centre.x(), by - 1.8, centre.x() + bw, by + 0.6);
    p.setPen(QPen(kHair, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(brow);

    // Cheek.
    p.setPen(Qt::NoPen);
    p.setBrush(kBlush);
    // The cheek sits under the eye, shifted outward by s and smaller on the away side.
    p.drawEllipse(QPointF(centre.x() + s * 1.5, centre.y() + 7.0), away ? 2.6 : 3.3, 2.0);
}

// The figure looking toward (dx, dy), each -1, 0 or 1.
QImage drawFigure(int dx, int dy)
{
    // The gradient fill below covers every pixel, so the image's initial contents never show.
    QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient background(0, 0, 0, 100);
    background.setColorAt(0, kBackgroundTop);
    background.setColorAt(1, kBackgroundBottom);
    p.fillRect(QRectF(0, 0, 100, 100), background);
    // Drawn a little larger than its plan, so that head and shoulders fill the frame.
    p.translate(50, 44);
    // Scaling by 1.1 about (50, 44) keeps that point fixed: a plan point 10 units right of it
    // lands 11 units right.
    p.scale(1.1, 1.1);
    p.translate(-50, -44);

    // The head turns a little and tilts; the face's features move further
    // than the head itself, so the turn reads without a second drawing.
    const double cx = 50 + dx * 2.0;
    // For dx = dy = 1 the head centre moves to (52, 42.5) while the features shift by (5, 4), more
    // than the head.
    const double cy = 41 + dy * 1.5;
    const double fx = dx * 5.0;
    const double fy = dy * 4.0;

    // Hair behind the head, seen around its sides.
    p.save();
    // Clipping at cy + 8 keeps the back hair from being drawn below that level, over the neck and
    // shoulders.
    p.setClipRect(QRectF(0, 0, 100, cy + 8));
    p.setPen(Qt::NoPen);
    p.setBrush(kHair);
    // Subtracting dx * 2 cancels the head's turn offset, so the back hair stays centred at x = 50
    // whichever way the head turns.
    p.drawEllipse(QPointF(cx - dx * 2.0, cy - 4.0), 24.0, 22.5);
    p.restore();

    // Shoulders in a sweater, a neck and a V collar.
    const double bodyX = 50 + dx * 0.6;
    p.setPen(QPen(kSweaterShade, 1.0));
    p.setBrush(kSweater);
    p.drawEllipse(QPointF(bodyX, 102), 44.0, 30.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kSkinShade);
    // The neck runs from 12 below the head centre down to y = 77, under the collar; with cy = 41
    // it is 24 units tall.
    p.drawRect(QRectF(bodyX + dx * 0.6 - 8, cy + 12, 16, 77 - (cy + 12)));
    QPolygonF collar;
    collar << QPointF(bodyX - 9.0, 72.6) << QPointF(bodyX + 9.0, 72.6) << QPointF(bodyX, 83.5);
    p.setPen(QPen(kSweaterShade, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolygon(collar);

    // Ears: the one on the side away from the turn shows more of itself.
    p.setPen(QPen(kOutline, 0.9));
    p.setBrush(kSkin);
    const double earY = cy + 2 + fy * 0.3;
    // Each ear's width changes by 0.9 per step of dx in opposite directions, so for dx = 1 the
    // left ear is 4.9 wide and the right 3.1.
    p.drawEllipse(QPointF(cx - 20.0 + dx * 1.2, earY), 4.0 + dx * 0.9, 5.6);
    p.drawEllipse(QPointF(cx + 20.0 + dx * 1.2, earY), 4.0 - dx * 0.9, 5.6);

    // Head: rounder above, narrowing to a soft chin that follows the turn.
    const double chinX = cx + fx * 0.5;
    const double chinY = cy + 24 + dy * 0.5;
    QPainterPath head;
    head.moveTo(cx - 20.5, cy - 2);
    head.cubicTo(cx - 20.5, cy - 31, cx + 20.5, cy - 31, cx + 20.5, cy - 2);
    // The two lower curves meet at the chin, which moves half as far as the features, giving the
    // jaw a slant toward the turn.
    head.cubicTo(cx + 20.5, cy + 15, chinX + 10, chinY, chinX, chinY);
    head.cubicTo(chinX - 10, chinY, cx - 20.5, cy + 15, cx - 20.5, cy - 2);
    p.setPen(QPen(kOutline, 1.0));
    p.setBrush(kSkin);
    p.drawPath(head);

    // Hair on top with a fringe that swings with the face.
    QPainterPath hair;
    hair.moveTo(cx - 21.8, cy + 3);
    hair.cubicTo(cx - 24, cy - 33, cx + 24, cy - 33, cx + 21.8, cy + 3);
    // The fringe's inner control points carry fx and part of fy, so its line swings and dips with
    // the gaze while its ends stay at the head's sides.
    hair.lineTo(cx + 19.5, cy - 5);
    hair.cubicTo(cx + 15 + fx, cy - 9, cx + 9 + fx, cy - 16 + fy * 0.4, cx + 2 + fx, cy - 13 + fy * 0.4);
    hair.cubicTo(cx - 5 + fx, cy - 19 + fy * 0.4, cx - 13 + fx, cy - 12, cx - 19.5, cy - 5);
    hair.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kHair);
    p.drawPath(hair);
    QPainterPath shine;
    shine.moveTo(cx - 11 + fx * 0.4, cy - 21);
    shine.quadTo(cx - 3 + fx * 0.4, cy - 26, cx + 6 + fx * 0.4, cy - 23);
    p.setPen(QPen(kHairLight, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shine);

    // Eyes, nose and mouth.
    const double ex = cx + fx;
    const double ey = cy + fy;
    drawEye(p, QPointF(ex - 8.5, ey), -1, dx, dy);
    drawEye(p, QPointF(ex + 8.5, ey), +1, dx, dy);

    // The nose moves 1.25 times as far as the eyes and the mouth 1.1 times, so the turn reads as
    // depth.
    const double nx = cx + fx * 1.25;
    const double ny = ey + 7.5;
    QPainterPath nose;
    nose.moveTo(nx - dx * 0.5, ny - 4.5);
    nose.quadTo(nx + 1.8 + dx * 1.6, ny + 0.5, nx - 1.2 + dx * 0.6, ny + 1.4);
    p.setPen(QPen(kOutline, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(nose);

    const double mx = cx + fx * 1.1;
    const double my = ey + 13.5 - (dy > 0 ? 0.8 : 0.0);
    QPainterPath mouth;
    mouth.moveTo(mx - 6.2, my - 1.0);
    mouth.quadTo(mx, my + 6.0, mx + 6.2, my - 1.0);
    mouth.quadTo(mx, my + 1.4, mx - 6.2, my - 1.0);
    p.setPen(QPen(kMouth, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kMouth);
    p.drawPath(mouth);

    p.end();
    // Converting drops the alpha channel and gives the 24-bit pixels the header states.
    return canvas.convertToFormat(QImage::Format_RGB888);
}

}  // namespace

// Index 1 to 9 maps to dx = (index - 1) % 3 - 1 and dy = (index - 1) / 3 - 1: index 4 gives (-1,
// 0), index 9 gives (1, 1).
QImage AboutPicture(int index)
{
    if (index < 1 || index > 9)
        index = 5;
    return drawFigure((index - 1) % 3 - 1, (index - 1) / 3 - 1);
}

// Places every control at a fixed position, renders all nine pictures once into hidden labels,
// then starts the timer that keeps one of them visible.
TAboutBox::TAboutBox(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName("AboutBox");
    setWindowTitle("About program");
    setFixedSize(320, 232);
    QFont boxFont("MS Sans Serif");
    boxFont.setPixelSize(11);
    TStyleManager::SetWindowFace(this, boxFont);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setGeometry(8, 8, 304, 185);

    QFont bold = font();
    bold.setBold(true);
    ProductName = new QLabel("Halvorin Editor", Panel1);
    ProductName->setObjectName("ProductName");
    ProductName->setFont(bold);
    ProductName->move(111, 21);
    ProductName->adjustSize();
    Version = new QLabel("Version 1.0", Panel1);
    Version->setObjectName("Version");
    Version->setFont(bold);
    Version->move(111, 40);
    Version->adjustSize();

    Comments = new QLabel(ProductPageAddress, Panel1);
    Comments->setObjectName("Comments");
    Comments->setWordWrap(true);
    Comments->setCursor(Qt::PointingHandCursor);
    Comments->setForegroundRole(QPalette::Link);
    // With word wrap on, heightForWidth gives the height the wrapped caption needs at 128 pixels.
    Comments->setGeometry(5, 141, 128, Comments->heightForWidth(128));
    // The dialog filters this label's events so that a click on it reaches eventFilter and
    // CommentsClick.
    Comments->installEventFilter(this);

    // The table of member addresses lets one loop fill both the named Image fields and images_,
    // which the timer indexes.
    QLabel** members[9] = {&Image1, &Image2, &Image3, &Image4, &Image5, &Image6, &Image7, &Image8, &Image9};
    for (int i = 0; i < 9; ++i) {
        QLabel* image = new QLabel(Panel1);
        image->setObjectName(QString("Image%1").arg(i + 1));
        // All nine share one geometry, so at most one visible label fills the place.
        image->setGeometry(5, 16, 100, 100);
        image->setPixmap(QPixmap::fromImage(AboutPicture(i + 1)));
        // None shows until the first timer tick, 100 ms after the constructor, picks one.
        image->hide();
        *members[i] = image;
        images_[i] = image;
    }
    // The link lies below the pictures, so it stays on top where they meet.
    Comments->raise();

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(110, 199, 75, 25);
    OKButton->setDefault(true);
    // done(1) makes exec, and so ShowModal, return 1.
    connect(OKButton, &QPushButton::clicked, this, [this] { done(1); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);
    // Timer1Timer ignores its sender, so nullptr is passed.
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(nullptr); });
    Timer1->start();
}

TAboutBox::~TAboutBox()
{
    if (AboutBox == this)
        AboutBox = nullptr;
}

int TAboutBox::ShowModal()
{
    // Prefers the owner's top-level window; without an owner, takes the first visible QMainWindow
    // among the top-level widgets; with neither the box keeps its position.
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!main) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
                main = w;
                break;
            }
        }
    }
    if (main) {
        const QRect frame = frameGeometry();
        // A main window centred at (600, 400) and a 330 x 260 frame put the box's corner at (435,
        // 270).
        move(main->frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    return exec();
}

void TAboutBox::CommentsClick(TObject*)
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(ProductPageAddress)));
}

void TAboutBox::Timer1Timer(TObject*)
{
    const QPoint cursor = CursorPos();
    const int L = x() + Image1->x();
    const int T = y() + Image1->y();
    const int R = L + Image1->width();
    const int B = T + Image1->height();
    // With L = 200 and R = 300, a cursor at x = 300 lands in column 2 and x = 199 in column 0.
    const int column = cursor.x() < L ? 0 : (cursor.x() < R ? 1 : 2);
    const int row = cursor.y() < T ? 0 : (cursor.y() < B ? 1 : 2);
    // Row 1, column 1 gives chosen 4, which is Image5, the look at the viewer; row 0, column 2
    // gives 2, Image3, up-right.
    const int chosen = row * 3 + column;
    // Every tick sets all nine, so exactly one label is visible after it, whatever was shown
    // before.
    for (int i = 0; i < 9; ++i)
        images_[i]->setVisible(i == chosen);
}

// Being virtual, a subclass can supply positions other than the real cursor's.
QPoint TAboutBox::CursorPos() const
{
    return QCursor::pos();
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Comments && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The release must fall inside the label, so pressing on the link and dragging off does
        // nothing; returning true keeps the release from the label.
        if (mouse->button() == Qt::LeftButton && Comments->rect().contains(mouse->position().toPoint())) {
            CommentsClick(nullptr);
            return true;
        }
    }
    // Every other event, and every other watched object, goes on to QDialog's normal handling.
    return QDialog::eventFilter(watched, event);
}
