/*
 * Sets up the main window in a temporary folder for each test and puts the shared globals back
 * afterwards, with helpers that show the window, fill its three layers with a fixed pattern and
 * render a view onto a canvas. MakeForm must run before ShowForm, LoadSet or LoadSetAsOpened,
 * which all use `form`. TearDown destroys the window and clears LOADED and the mouse position.
 */
#include "FormFixture.h"

#include <string>

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QPainter>
#include <QTest>

#include "UndoRedo.h"

// The look is taken when the fixture is built, before any window of the test exists.
AppearanceGuard::AppearanceGuard() : sheet_(qApp->styleSheet()), palette_(QApplication::palette()) {}

AppearanceGuard::~AppearanceGuard()
{
    // The sheet is set again only when it differs, which avoids restyling every widget needlessly;
    // the palette is always restored.
    if (qApp->styleSheet() != sheet_) qApp->setStyleSheet(sheet_);
    QApplication::setPalette(palette_);
}

void FormFixture::SetUp() { ASSERT_TRUE(folder.isValid()); }

void FormFixture::TearDown()
{
    form.reset();
    LOADED = false;
    MOUSE_X = MOUSE_Y = 0;
}

void FormFixture::MakeForm(const char* settings)
{
    if (settings) {
        QFile ini(folder.filePath("Halvorin.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
    }
    // One main window at a time, as in the program: an earlier one's timers
    // would otherwise act on the globals while this one starts up.
    form.reset();
    // The window is given the temporary folder as its own folder, so the settings written above
    // are the ones it reads.
    form = std::make_unique<TForm6>(nullptr, folder.path().toStdString());
}

void FormFixture::ShowForm()
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
}

void FormFixture::ShowFormWithSnapshots()
{
    // For a folder "/tmp/q" this gives "[COMMON]\nTEMP_DIR=/tmp/q/snapshots\n".
    const std::string settings = "[COMMON]\nTEMP_DIR=" + folder.path().toStdString() + "/snapshots\n";
    MakeForm(settings.c_str());
    form->resize(560, 380);
    ShowForm();
}

void PatternPixel(int layer, int x, int y, unsigned char bgr[3])
{
    // Example: layer 1 at (2, 3) gives B = 14 + 80 = 94, G = 15 + 40 = 55, R = (2 ^ 3) + 1 = 2;
    // larger values wrap modulo 256.
    bgr[0] = static_cast<unsigned char>(x * 7 + layer * 80);
    bgr[1] = static_cast<unsigned char>(y * 5 + layer * 40);
    bgr[2] = static_cast<unsigned char>((x ^ y) + layer);
}

QRgb PatternRgb(int layer, int x, int y)
{
    unsigned char bgr[3];
    PatternPixel(layer, x, y, bgr);
    // qRgb takes red first, so the stored B, G, R bytes are passed in reverse.
    return qRgb(bgr[2], bgr[1], bgr[0]);
}

bool BusyCursorShown()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

EventSpy::EventSpy(QObject* watched, QEvent::Type type, std::function<void()> seen)
    : watched_(watched), type_(type), seen_(std::move(seen))
{
    watched_->installEventFilter(this);
}

EventSpy::~EventSpy() { watched_->removeEventFilter(this); }

bool EventSpy::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watched_ && event->type() == type_) seen_();
    // Returning false lets every event reach its target unchanged.
    return false;
}

QImage RenderView(QWidget& view, const QRect& area)
{
    const QRect region = area.isNull() ? view.rect() : area;
    QImage canvas(view.size(), QImage::Format_RGB32);
    canvas.fill(kCanvas);
    QPainter painter(&canvas);
    // Drawing at the region's own top left keeps each pixel at its view coordinates; the rest of
    // the canvas stays kCanvas.
    view.render(&painter, region.topLeft(), QRegion(region), QWidget::RenderFlags());
    painter.end();
    return canvas;
}

void FormFixture::LoadSet(int W, int H)
{
    TImage* views[3] = {form->Image1, form->Image2, form->Image3};
    for (int layer = 0; layer < 3; ++layer) {
        TBitmap* bmp = views[layer]->Picture();
        bmp->SetSize(W, H);
        for (int y = 0; y < H; ++y) {
            unsigned char* row = bmp->ScanLine(y);
            for (int x = 0; x < W; ++x) PatternPixel(layer, x, y, row + 3 * x);
        }
    }
    LOADED = true;
}

void FormFixture::LoadSetAsOpened(int W, int H)
{
    LoadSet(W, H);
    Undo->Clear();
    // The history is left holding one "del_row" step, as after a real open.
    Undo->Save("del_row", form->Image1->Picture(), form->Image2->Picture(), form->Image3->Picture());
}
