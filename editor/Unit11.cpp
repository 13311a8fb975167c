/*
 * Runs the pixel-editing window: a magnified view of part of Form6's Result layer that the user
 * paints one pixel at a time. Redraw1Click copies a region of the Result into Image1's bitmap at
 * TrackBar1's zoom and records its top-left corner in _X0 and _Y0. Mouse down picks PIXEL_MODE
 * from the modifier keys, and each move into a new cell writes one mixed or smoothed pixel into
 * both the view and the Result under LAYER_LOCK; up and leave end the stroke. A one-second
 * single-shot timer repaints and calls Form6's N13Click after painting, and Save and Cancel call
 * N14Click or N17Click before closing.
 */
#include "Unit11.h"

#include <algorithm>
#include <mutex>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Unit6.h"

#include "ButtonImages.h"
#include "StyleManager.h"

TForm11* Form11 = nullptr;
// _X0 and _Y0 are the picture coordinates of the view's top-left cell; painting adds them to view
// cells.
int _X0 = 0;
int _Y0 = 0;
// -1 means no stroke; 1 to 4 as mouse down sets it.
int PIXEL_MODE = -1;
// The last cell a move handled; mouse down, up and leave set LAST_X to -1 so the next move inside
// the view is not skipped as a repeat.
int LAST_X = 0;
int LAST_Y = 0;

namespace {

QPixmap Glyph(const char* name)
{
    return ButtonImage(name);
}

// A group box holding a slider that fills it.
TTrackBar* SliderBox(QWidget* parent, const char* caption, int width, int min, int max, QGroupBox*& box)
{
    box = new QGroupBox(caption, parent);
    box->setFixedWidth(width);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 2, 4, 4);
    auto* slider = new TTrackBar(box);
    slider->SetRange(min, max);
    row->addWidget(slider);
    return slider;
}

TBitmap* Layer(TImage* view) { return view->Picture(); }

// A button that keeps its size under any visual style: a style's minimum
// width would otherwise win over the fixed size.
class FixedButton : public QPushButton {
public:
    FixedButton(const QIcon& icon, const QString& text, QWidget* parent, QSize size)
        : QPushButton(icon, text, parent), size_(size)
    {
        setFixedSize(size);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return size_; }

private:
    QSize size_;
};

}  // namespace

TForm11::TForm11(QWidget* Owner) : QDialog(Owner)
{
    setWindowTitle("Pixel-editing");
    QFont font("Tahoma");
    font.setPixelSize(11);
    TStyleManager::SetWindowFace(this, font);
    setSizeGripEnabled(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel2 = new QWidget(this);
    Panel2->setMinimumSize(0, 0);
    // Ignored size policies keep the view's contents from driving the layout; Redraw1Click fits
    // the view to whatever size this panel gets.
    Panel2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image1 = new TImage(Panel2);
    // Zero-sized until the first redraw sizes it.
    Image1->setGeometry(0, 0, 0, 0);
    column->addWidget(Panel2, 1);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(55);
    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(0, 4, 4, 4);
    row->setSpacing(0);
    // The zoom is screen pixels per picture pixel; both the redraw and mouse moves divide by it,
    // and the minimum of 5 keeps those divisions away from zero.
    TrackBar1 = SliderBox(Panel1, "Magnify", 173, 5, 10, GroupBox1);
    TrackBar1->SetPosition(5);
    // Background share in tenths for the plain mixing mode.
    TrackBar2 = SliderBox(Panel1, "Mixing layers", 170, 0, 10, GroupBox2);
    TrackBar2->SetPosition(0);
    row->addWidget(GroupBox1);
    row->addWidget(GroupBox2);
    row->addStretch(1);
    ImageList1 = {Glyph("glyph_save"), Glyph("glyph_cancel")};
    BitBtn1 = new FixedButton(QIcon(ImageList1[0]), "Save", Panel1, QSize(120, 47));
    BitBtn2 = new FixedButton(QIcon(ImageList1[1]), "Cancel", Panel1, QSize(120, 47));
    for (QPushButton* button : {BitBtn1, BitBtn2}) {
        button->setIconSize(QSize(16, 16));
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    column->addWidget(Panel1);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setFixedHeight(19);
    StatusBar1->AddPanel(100, true);
    StatusBar1->AddPanel(100, true);
    column->addWidget(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    // A running timer is not restarted by mouse moves, so during painting it fires one second
    // after the first pixel of a burst.
    Timer1->setSingleShot(true);

    PIXEL_MODE = -1;

    // Every event binding of the window, in one place.
    TrackBar1->OnChange = [this](TObject* s) { Redraw1Click(s); };
    Image1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image1MouseDown(s, b, sh, x, y);
    };
    Image1->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { Image1MouseMove(s, sh, x, y); };
    Image1->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image1MouseUp(s, b, sh, x, y);
    };
    Image1->OnMouseLeave = [this](TObject* s) { Image1MouseLeave(s); };
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(this); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(this); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(this); });

    resize(659, 591);
}

TForm11::~TForm11()
{
    // Nothing the controls report while they are taken down reaches the
    // handlers.
    TrackBar1->OnChange = nullptr;
    Image1->OnMouseDown = nullptr;
    Image1->OnMouseMove = nullptr;
    Image1->OnMouseUp = nullptr;
    Image1->OnMouseLeave = nullptr;
    Timer1->stop();
    if (Form11 == this) Form11 = nullptr;
}

void TForm11::Show()
{
    show();
    raise();
    activateWindow();
}

void TForm11::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The view is rebuilt on every show and every resize.
    FormShow(this);
}

void TForm11::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize(this);
}

void TForm11::FormShow(TObject*) { Redraw1Click(this); }
void TForm11::FormResize(TObject*) { Redraw1Click(this); }

// ---- the view ------------------------------------------------------------------

void TForm11::Redraw1Click(TObject*)
{
    const int m = TrackBar1->Position();
    // With a 640 x 480 panel at zoom 5 the view holds 128 x 96 cells.
    int a = Panel2->width() / m;
    int c = Panel2->height() / m;
    const int cx = PictureUnits(PIXEL_X);
    const int cy = PictureUnits(PIXEL_Y);

    // The lock is held through the copy so that the Result is not replaced while it is read; with
    // no Result, W and H are 0 and nothing is copied.
    std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
    TBitmap* result = Form6 ? Layer(Form6->Image1) : nullptr;
    const long long W = result ? result->Width() : 0;
    const long long H = result ? result->Height() : 0;
    // The clamp to the right and bottom edges first, the one to 0 second.
    long long x = static_cast<long long>(cx) - a / 2;
    if (x + a > W) x = W - a;
    // Centred on (100, 30) in a 1000 x 800 picture, y = 30 - 48 = -18, which the clamp below
    // raises to _Y0 = 0.
    long long y = static_cast<long long>(cy) - c / 2;
    if (y + c > H) y = H - c;
    _X0 = static_cast<int>(std::max(x, 0LL));
    _Y0 = static_cast<int>(std::max(y, 0LL));
    // A picture smaller than the view: the view shrinks to it.
    a = static_cast<int>(std::clamp<long long>(W - _X0, 0, a));
    // A picture 60 wide with a = 128 gives x = -68, so _X0 = 0 and the view is 60 cells wide.
    c = static_cast<int>(std::clamp<long long>(H - _Y0, 0, c));

    TBitmap* view = Layer(Image1);
    view->SetSize(a, c);
    view->SetPixelFormat(pf24bit);
    // The widget is sized to the cells times the zoom, so mouse positions divided by the zoom give
    // cell indices.
    Image1->setGeometry(0, 0, a * m, c * m);
    for (int i = 0; i < c; ++i)
        std::copy_n(result->ScanLine(_Y0 + i) + 3 * static_cast<size_t>(_X0), 3 * static_cast<size_t>(a),
                    view->ScanLine(i));
    Image1->repaint();
}

// ---- painting ------------------------------------------------------------------

void TForm11::Image1MouseDown(TObject*, TMouseButton Button, TShiftState Shift, int, int)
{
    // Shift takes precedence over Ctrl, and Ctrl over Alt; any button other than the left ends the
    // stroke.
    if (Button == mbLeft)
        PIXEL_MODE = Shift.Contains(ssShift) ? 2 : Shift.Contains(ssCtrl) ? 3 : Shift.Contains(ssAlt) ? 4 : 1;
    else
        PIXEL_MODE = -1;
    LAST_X = -1;
}

void TForm11::Image1MouseUp(TObject*, TMouseButton, TShiftState, int, int)
{
    PIXEL_MODE = -1;
    LAST_X = -1;
}

void TForm11::Image1MouseLeave(TObject*)
{
    StatusBar1->SetPanelText(0, "");
    LAST_X = -1;
}

void TForm11::Image1MouseMove(TObject*, TShiftState, int X, int Y)
{
    const int m = TrackBar1->Position();
    const int px = X / m, py = Y / m;
    // Moves within the same cell are skipped, so each cell is painted once per entry.
    if (px == LAST_X && py == LAST_Y) return;
    // The status bar shows picture coordinates even when no stroke is under way.
    StatusBar1->SetPanelText(0, Format("(%i,%i)", _X0 + px, _Y0 + py));
    if (PIXEL_MODE == -1) return;

    TBitmap* view = Layer(Image1);
    const int a = view->Width(), c = view->Height();
    if (px < 0 || px >= a || py < 0 || py >= c || !Form6) return;
    const long long col = static_cast<long long>(_X0) + px, row = static_cast<long long>(_Y0) + py;
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        TBitmap* result = Layer(Form6->Image1);
        const TBitmap* source = Layer(Form6->Image2);
        const TBitmap* background = Layer(Form6->Image3);
        // Checked again under the lock against the Result's current size.
        if (col < 0 || col >= result->Width() || row < 0 || row >= result->Height()) return;
        // The mixes read the other two layers, which may be smaller than
        // the Result after a set of unequal files.
        const bool others = col < source->Width() && row < source->Height() && col < background->Width() &&
                            row < background->Height();
        // Smoothing reads only the view, so it goes ahead where the other two layers are smaller.
        if (PIXEL_MODE != 4 && !others) return;

        unsigned char pixel[3];
        const size_t at = 3 * static_cast<size_t>(col);
        if (PIXEL_MODE == 4) {
            // At an edge the missing neighbour repeats the centre: for py = 0 the rows are 0, 0
            // and 1, so row 0 counts twice.
            const int rows[3] = {py > 0 ? py - 1 : py, py, py + 1 < c ? py + 1 : py};
            const int cols[3] = {px > 0 ? px - 1 : px, px, px + 1 < a ? px + 1 : px};
            for (int b = 0; b < 3; ++b) {
                int sum = 0;
                for (int r : rows)
                    for (int q : cols) sum += view->ScanLine(r)[3 * q + b];
                // Integer division: a sum of 1000 gives 1005 / 9 = 111.
                pixel[b] = static_cast<unsigned char>((sum + 5) / 9);
            }
        } else {
            const unsigned char* s = source->ScanLine(static_cast<int>(row)) + at;
            const unsigned char* g = background->ScanLine(static_cast<int>(row)) + at;
            const int k = TrackBar2->Position();
            for (int b = 0; b < 3; ++b)
                pixel[b] = PIXEL_MODE == 2   ? g[b]
                           : PIXEL_MODE == 3 ? s[b]
                                             : static_cast<unsigned char>((k * g[b] + (10 - k) * s[b] + 5) / 10);
        }
        unsigned char* cell = view->ScanLine(py) + 3 * static_cast<size_t>(px);
        unsigned char* target = result->ScanLine(static_cast<int>(row)) + at;
        // Writing the view cell too keeps the view in step with the Result without another redraw.
        for (int b = 0; b < 3; ++b) cell[b] = target[b] = pixel[b];
    }
    if (!Timer1->isActive()) Timer1->start();
    LAST_X = px;
    LAST_Y = py;
}

void TForm11::Timer1Timer(TObject*)
{
    // Stopping first lets the next painted pixel start a fresh second.
    Timer1->stop();
    Image1->repaint();
    if (Form6) Form6->N13Click(Form6);
}

// ---- the buttons ---------------------------------------------------------------

void TForm11::BitBtn1Click(TObject*)
{
    if (Form6) Form6->N14Click(Form6);
    close();
}

void TForm11::BitBtn2Click(TObject*)
{
    if (Form6) Form6->N17Click(Form6);
    close();
}
