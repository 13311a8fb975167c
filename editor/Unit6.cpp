/*
 * Runs the main editor window. The constructor builds the menu, the tool bars, the nine tool pages
 * with their help memos, and three stacked picture views in a scroll box, then wires every event
 * and runs the start-up steps. The Scale and Layers items all lead to N13Click, which lays out the
 * views and then calls N15Click to refresh SCALE and the status bar. Every tool button and page
 * change leads to SelectTool. The module state below is shared with other units, and LAYER_LOCK
 * guards the layer pictures and the brush parameters against the eraser worker.
 */
#include "Unit6.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dialogs.h"
#include "IniFiles.h"
#include "SysUtils.h"

#include "ButtonImages.h"
#include "StyleManager.h"
#include "UndoRedo.h"

// ---- module state ------------------------------------------------------------
TForm6* Form6 = nullptr;
// The folder handed to the constructor; ReadSettings looks for "Halvorin.ini" in it.
UnicodeString CurPath;
// The snapshot folder handed to CreateHistory; StartUp never leaves it empty.
UnicodeString TEMP_DIR;
// Set false by StartUp; while it is false, N13Click returns at once and FormResize does nothing.
bool LOADED = false;
// The command name of the current tool, taken from kTools by SelectTool and set to "eraser" by
// StartUp.
UnicodeString REGIM;
// Brush radius in picture pixels, 0..100 by its slider; written under LAYER_LOCK, and N21Click
// builds a mask of side 2*RADIUS+1 from it.
int RADIUS = 0;
// The "Mixing layers" value, 0..100 by its slider, written under LAYER_LOCK.
int OPACITY = 0;
// The "Acceleration" value, 1..10 by its slider; unlike RADIUS and OPACITY it is written without
// the lock.
int ACCELERATION = 0;
// The brush mask that N21Click owns and replaces: ERASER_SX by ERASER_SY bytes, row by row, with
// the centre at (RADIUS, RADIUS).
unsigned char* ERASER_BUF = nullptr;
int ERASER_SX = 0;
int ERASER_SY = 0;
// StartUp sets it to -1, and so does every selection of the eraser page.
int ERASER_MODE = 0;
int ERASER_X1 = 0;
int ERASER_Y1 = 0;
// The shown width over the picture width, set by N15Click; it is 1.0 when the picture has no width
// or the view is empty, so PictureUnits never divides by zero from here.
double SCALE = 0.0;
// A cursor position in view pixels, which PictureUnits turns into picture pixels for the status
// bar.
int MOUSE_X = 0;
int MOUSE_Y = 0;
int X0 = 0;
int Y0 = 0;
int ACCELERATION_LEVEL = 0;
float* ACCEL_BUF = nullptr;
// The picture point that the pixel editor's Redraw1Click centres its view on.
int PIXEL_X = 0;
int PIXEL_Y = 0;
// Recursive because N13Click holds it while calling N15Click, which locks it again. It is also the
// PaintLock of all three views.
std::recursive_mutex LAYER_LOCK;

namespace {

// The tools in page order: command name, tab caption, image name.
struct ToolInfo {
    // Serves both as the REGIM value and as the image name for the tool button and the tab icon.
    const char* command;
    const char* caption;
};
// Index p is the page, so it matches TabSheet(p+1), Memo(p+1) and ToolButton(15+p).
constexpr ToolInfo kTools[9] = {
    {"eraser", "Eraser"},
    {"add_column", "Add columns"},
    {"del_column", "Delete columns"},
    {"v_back_fill", "Vertical background fill"},
    {"add_row", "Add rows"},
    {"del_row", "Delete rows"},
    {"h_back_fill", "Horizontal background fill"},
    {"gradient", "Gradient fill"},
    {"acceleration", "Accelerated motion"},
};

// Help text of each tool page, one entry per line.
const char* const kHelp[9][11] = {
    {"Hold the left mouse button down and move over the picture: under a round brush of the radius set "
     "above, the Result takes the Source and the Background, mixed as set above.",
     "Shift: the Background alone. Ctrl: the Source alone. Alt: a smoothed Result.",
     "The right mouse button opens the pixel editor at that point.", nullptr},
    {"To insert columns, press the mouse button where they should go and drag sideways: the width of the "
     "band is the number of columns inserted.",
     nullptr},
    {"To delete a group of columns select them ", "with the mouse.", nullptr},
    {"Select the left edge of the area and", "press the left mouse button. Not", "releasing the button, move the cursor",
     "at the right position and the right", "Release the button.", nullptr},
    {"To insert rows, press the mouse button where they should go and drag up or down: the height of the "
     "band is the number of rows inserted.",
     nullptr},
    {"To delete a group of rows select them ", "with the mouse.", nullptr},
    {"Select the upper boundary of the region ", "and press the left mouse button. Not ",
     "releasing the button, move the cursor ", "into position below and Release the ", "button.", nullptr},
    {"If you want to create a smooth color ", "changes in certain field, then this simply ", "select the area.",
     "All pixels are horizontally matter smoothly ", "moving from the left to the border Right.", nullptr},
    {"If you want to show movement, then ", "just slide with the left mouse button from ",
     "the left edge to the right.", "This is the part dedicated the area over ",
     "which you move the mouse over (relative ", "to the initial Y-coordinate values) is ",
     "expanded and that portion, on which you ", "move the mouse cursor below (relative to ",
     "the initial Y-coordinate values) is ", "compressed.", nullptr},
};

// The pages whose help text is broken into lines by hand, each line meant to
// stand on a line of its own.
constexpr bool kHandBroken[9] = {false, false, true, true, false, true, true, true, true};

// Gathers the help lines of the pages flagged in kHandBroken (pages 2, 3, 5, 6, 7 and 8) in page
// order; kHelp rows stop at their nullptr, and the longest row, page 8 with ten lines plus the
// terminator, fills all 11 slots.
const QStringList& HandBrokenLines()
{
    // A function-local static, so the list is built on the first call only and shared by every
    // memo.
    static const QStringList lines = [] {
        QStringList all;
        for (int p = 0; p < 9; ++p)
            if (kHandBroken[p])
                for (const char* const* line = kHelp[p]; *line; ++line) all << QString::fromUtf8(*line);
        return all;
    }();
    return lines;
}

// A help text on a tool page.  The hand-broken lines fit the page in the
// window's face, Tahoma; a wider face standing in for it would break each
// of them once more and leave a word or two on a line of its own.  The memo
// then narrows its face just enough for the longest of those lines to fit,
// to three quarters of its width at most.  Every memo fits the same lines,
// so all pages read in the same face.
class HelpMemo : public QPlainTextEdit {
public:
    explicit HelpMemo(QWidget* parent) : QPlainTextEdit(parent) {}

protected:
    // The room for a line depends on the viewport width, so the face is fitted again after each
    // resize has settled the viewport.
    void resizeEvent(QResizeEvent* event) override
    {
        QPlainTextEdit::resizeEvent(event);
        FitLines();
    }

private:
    static constexpr int kNarrowest = 75;  // stretch, percent of the face's width

    // Steps the stretch down from 100 one percent at a time and stops at the first stretch whose
    // widest hand-broken line fits. The loop never tests 75 itself: when 76 still fails, the
    // stretch falls to 75 and 75 is applied whether it fits or not.
    void FitLines()
    {
        // The line breaker's room, less a pixel for rounding.
        const qreal room = viewport()->width() - 2 * document()->documentMargin() - 1;
        // A viewport with no width yet, before layout, leaves the face as it is.
        if (room <= 0) return;
        QFont face = font();
        int stretch = 100;
        for (; stretch > kNarrowest; --stretch) {
            face.setStretch(stretch);
            if (Widest(QFontMetricsF(face)) <= room) break;
        }
        face.setStretch(stretch);
        // Sets the font only when the stretch changed, so a resize that needs no change leaves the
        // font alone.
        if (face != font()) setFont(face);
    }

    qreal Widest(const QFontMetricsF& metrics) const
    {
        qreal widest = 0;
        // A blank at a line's end hangs past the edge without breaking it.
        for (const QString& line : HandBrokenLines())
            widest = std::max(widest, metrics.horizontalAdvance(line.trimmed()));
        return widest;
    }
};

QIcon ImageOf(const char* name)
{
    return QIcon(ButtonImage(name));
}

// A tool bar: a row of flat 16 x 16 image buttons, left to right.
QWidget* MakeToolBar(QWidget* parent, int width)
{
    auto* bar = new QWidget(parent);
    bar->setFixedSize(width, 22);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The trailing stretch keeps the buttons packed at the left; MakeButton inserts each button
    // just before it.
    row->addStretch(1);
    return bar;
}

QToolButton* MakeButton(QWidget* bar, const char* image, const char* hint)
{
    auto* button = new QToolButton(bar);
    button->setIcon(ImageOf(image));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(23, 22);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    // The bar must come from MakeToolBar, whose layout is the QHBoxLayout this cast assumes.
    auto* row = static_cast<QHBoxLayout*>(bar->layout());
    // Inserting at count()-1 puts the button after the earlier buttons and before the stretch, so
    // buttons appear in call order.
    row->insertWidget(row->count() - 1, button);
    return button;
}

QAction* MakeItem(QMenu* menu, const char* caption, const QKeySequence& shortcut = QKeySequence())
{
    QAction* item = menu->addAction(caption);
    // An empty sequence, the default, leaves the item without a shortcut.
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    return item;
}

QAction* MakeRadioItem(QMenu* menu, QActionGroup* group, const char* caption, const QKeySequence& shortcut)
{
    QAction* item = MakeItem(menu, caption, shortcut);
    item->setCheckable(true);
    // The group is exclusive, so checking one item unchecks the others in its menu.
    group->addAction(item);
    return item;
}

}  // namespace

// ---- construction ------------------------------------------------------------

TForm6::TForm6(QWidget* Owner) : TForm6(Owner, ExtractFileDir(QCoreApplication::applicationFilePath().toStdString()))
{
}

TForm6::TForm6(QWidget* Owner, const UnicodeString& folder) : QMainWindow(Owner)
{
    // The window variable names the window while it is built, as the
    // application's form creation does.
    Form6 = this;
    try {
        // BuildWindow must run first: StartUp and the timer use the controls it creates.
        BuildWindow();
        // CurPath must be set before StartUp, which reads the settings from it.
        CurPath = folder;
        StartUp();
        // A message box during start-up runs the event loop: had the timer
        // run meanwhile, it could open the command line's set before the
        // history exists, and the set would be no step of it.
        Timer4->start();
    } catch (...) {
        // No destructor runs for a window that was never built: the worker
        // must not outlive it, and nobody may reach it through Form6.
        StopEraser();
        Form6 = nullptr;
        throw;
    }
}

TForm6::~TForm6()
{
    // The worker is stopped before anything it might use is taken down.
    StopEraser();
    // The controls outlive this part of the window: nothing they report
    // while they are taken down (a focus loss, a page removed) may reach the
    // handlers.
    PageControl1->OnChange = nullptr;
    // Clearing the callbacks first means that no slider, edit or view handler runs while the
    // controls are destroyed.
    for (TTrackBar* slider : {TrackBar1, TrackBar2, TrackBar3}) slider->OnChange = nullptr;
    for (TEdit* edit : {Edit1, Edit2, Edit3}) edit->OnExit = nullptr;
    for (TImage* view : {Image1, Image2, Image3}) {
        view->OnMouseDown = nullptr;
        view->OnMouseMove = nullptr;
        view->OnMouseUp = nullptr;
        view->OnMouseLeave = nullptr;
    }
    // Blocking signals also silences the menu actions, the tool buttons and the timers wired
    // through connect.
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
    // Memo_eraser was made with plain new in BuildWindow and is released here, after the worker
    // has stopped.
    delete Memo_eraser;
    // Form6 is cleared only if it still names this window, so a newer window is not forgotten.
    if (Form6 == this) Form6 = nullptr;
}

void TForm6::BuildWindow()
{
    setWindowTitle("Halvorin  Editor");
    // The 11-pixel Tahoma face is the one the hand-broken help lines were fitted to; HelpMemo
    // narrows it only when a wider face stands in.
    QFont font("Tahoma");
    font.setPixelSize(11);
    TStyleManager::SetWindowFace(this, font);

    BuildMenu();

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The tool bars, pages and view are built before WireEvents, which connects to their members.
    BuildToolBars();
    column->addWidget(ToolBar2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    BuildToolPages();
    row->addWidget(PageControl1);
    BuildView();
    row->addWidget(ScrollBox1, 1);
    column->addLayout(row, 1);
    setCentralWidget(central);

    StatusBar1 = new TStatusBar(this);
    StatusBar1->setFixedHeight(19);
    // Panels 0 to 2 take the picture size, the scale and the cursor point from N15Click.
    StatusBar1->AddPanel(250, true);
    StatusBar1->AddPanel(250, true);
    StatusBar1->AddPanel(250, true);
    StatusBar1->AddPanel(200, true);
    StatusBar1->AddPanel(50, false);
    setStatusBar(StatusBar1);

    // Created before StartUp, which starts the eraser worker.
    Memo_eraser = new TPointQueue;

    OpenPictureDialog1 = new QFileDialog(this);
    OpenPictureDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    SavePictureDialog1 = new QFileDialog(this);
    SavePictureDialog1->setAcceptMode(QFileDialog::AcceptSave);

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    Timer2 = new QTimer(this);
    Timer2->setInterval(300);
    Timer3 = new QTimer(this);
    // Timer3 polls the frame size once a second for the fit-to-height layout.
    Timer3->setInterval(1000);
    Timer4 = new QTimer(this);
    Timer4->setInterval(1000);
    // Timer4 fires once and is started only by the constructor, after StartUp.
    Timer4->setSingleShot(true);

    WireEvents();

    // Timer4 is left out here on purpose; see the constructor.
    Timer1->start();
    Timer2->start();
    Timer3->start();

    // The client area (below the menu) is 959 x 576.
    resize(959, 576 + menuBar()->sizeHint().height());
    // primaryScreen can be null when there is no screen, and then the window keeps its position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        move(free.center() - QPoint(width() / 2, height() / 2));
    }
}

void TForm6::BuildMenu()
{
    QMenuBar* bar = menuBar();
    File1 = bar->addMenu("File");
    N22 = MakeItem(File1, "Open", QKeySequence(Qt::CTRL | Qt::Key_O));
    File1->addSeparator();
    N2 = MakeItem(File1, "Save", QKeySequence(Qt::CTRL | Qt::Key_S));
    N7 = MakeItem(File1, "Save as");
    File1->addSeparator();
    N25 = MakeItem(File1, "Exit");

    Edit4 = bar->addMenu("Edit");
    N17 = MakeItem(Edit4, "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z));
    Edit4->addSeparator();
    N18 = MakeItem(Edit4, "Redo", QKeySequence(Qt::CTRL | Qt::Key_Y));

    View1 = bar->addMenu("View");
    N13 = MakeItem(View1, "Refresh");

    Scale1 = bar->addMenu("Scale");
    ScaleGroup = new QActionGroup(this);
    ScaleGroup->setExclusive(true);
    // F1 to F4 choose the scale and F5 to F7 choose the shown layer; each group allows one checked
    // item.
    N12 = MakeRadioItem(Scale1, ScaleGroup, "Fit to height", QKeySequence(Qt::Key_F1));
    N1001 = MakeRadioItem(Scale1, ScaleGroup, "100%", QKeySequence(Qt::Key_F2));
    N2001 = MakeRadioItem(Scale1, ScaleGroup, "200%", QKeySequence(Qt::Key_F3));
    N3001 = MakeRadioItem(Scale1, ScaleGroup, "300%", QKeySequence(Qt::Key_F4));
    // Fit to height is the starting scale, and N13Click reads it from this check.
    N12->setChecked(true);

    Layers1 = bar->addMenu("Layers");
    LayersGroup = new QActionGroup(this);
    LayersGroup->setExclusive(true);
    N10 = MakeRadioItem(Layers1, LayersGroup, "Result", QKeySequence(Qt::Key_F5));
    N8 = MakeRadioItem(Layers1, LayersGroup, "Source", QKeySequence(Qt::Key_F6));
    N9 = MakeRadioItem(Layers1, LayersGroup, "Background", QKeySequence(Qt::Key_F7));
    // Result is the starting layer; N13Click shows the view matching the checked item.
    N10->setChecked(true);

    Panorama1 = bar->addMenu("Panorama");
    N5 = MakeItem(Panorama1, "Mirror left-right", QKeySequence(Qt::CTRL | Qt::Key_M));

    Help1 = bar->addMenu("Help");
    N26 = MakeItem(Help1, "Manual");
    Help1->addSeparator();
    N28 = MakeItem(Help1, "About program");
}

void TForm6::BuildToolBars()
{
    ToolBar2 = new QWidget(this);
    ToolBar2->setFixedHeight(29);
    auto* row = new QHBoxLayout(ToolBar2);
    row->setContentsMargins(0, 2, 0, 5);
    row->setSpacing(0);

    ToolBar3 = MakeToolBar(ToolBar2, 63);
    ToolButton11 = MakeButton(ToolBar3, "open", "Open");
    ToolButton12 = MakeButton(ToolBar3, "save", "Save");
    ToolBar4 = MakeToolBar(ToolBar2, 63);
    ToolButton13 = MakeButton(ToolBar4, "undo", "Undo");
    ToolButton14 = MakeButton(ToolBar4, "redo", "Redo");
    ToolBar5 = MakeToolBar(ToolBar2, 225);
    // Pointers to the members let the loop fill ToolButton15..ToolButton23 in page order.
    QToolButton** tools[9] = {&ToolButton15, &ToolButton16, &ToolButton17, &ToolButton18, &ToolButton19,
                              &ToolButton20, &ToolButton21, &ToolButton22, &ToolButton23};
    for (int p = 0; p < 9; ++p) {
        *tools[p] = MakeButton(ToolBar5, kTools[p].command, kTools[p].caption);
        // Down only when the program says so: see SelectTool.
        (*tools[p])->setCheckable(true);
    }
    // The eraser button starts down, to match the eraser tool chosen by StartUp.
    ToolButton15->setChecked(true);
    ToolBar6 = MakeToolBar(ToolBar2, 150);
    ToolButton24 = MakeButton(ToolBar6, "mirror", "Mirror left-right");

    for (QWidget* bar : {ToolBar3, ToolBar4, ToolBar5, ToolBar6}) row->addWidget(bar);
    row->addStretch(1);
}

void TForm6::BuildToolPages()
{
    PageControl1 = new TPageControl(this);
    // The same 225 pixels as ToolBar5, which holds the nine tool buttons.
    PageControl1->setFixedWidth(225);
    PageControl1->setIconSize(QSize(16, 16));
    PageControl1->setUsesScrollButtons(true);
    PageControl1->setElideMode(Qt::ElideNone);

    QWidget** sheets[9] = {&TabSheet1, &TabSheet2, &TabSheet3, &TabSheet4, &TabSheet5,
                           &TabSheet6, &TabSheet7, &TabSheet8, &TabSheet9};
    QPlainTextEdit** memos[9] = {&Memo1, &Memo2, &Memo3, &Memo4, &Memo5, &Memo6, &Memo7, &Memo8, &Memo9};

    // A group box holding a slider that fills it and a 40-pixel edit at its
    // right.
    auto parameter = [](QWidget* page, const char* caption, int min, int max, int position, QGroupBox*& box,
                        TTrackBar*& slider, TEdit*& edit) {
        box = new QGroupBox(caption, page);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(4, 2, 4, 4);
        slider = new TTrackBar(box);
        slider->SetRange(min, max);
        slider->SetPosition(position);
        edit = new TEdit(box);
        edit->setFixedWidth(40);
        row->addWidget(slider, 1);
        row->addWidget(edit);
    };

    for (int p = 0; p < 9; ++p) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(4, 4, 4, 4);
        if (p == 0) {
            // These starting positions hold only until StartUp sets radius 10, mixing 80 and
            // acceleration 5.
            parameter(page, "Radius", 0, 100, 1, GroupBox1, TrackBar1, Edit1);
            parameter(page, "Mixing layers", 0, 100, 0, GroupBox2, TrackBar2, Edit2);
            column->addWidget(GroupBox1);
            column->addWidget(GroupBox2);
        } else if (p == 8) {
            parameter(page, "Acceleration", 1, 10, 1, GroupBox3, TrackBar3, Edit3);
            column->addWidget(GroupBox3);
        }
        auto* memo = new HelpMemo(page);
        memo->setReadOnly(true);
        memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        QStringList lines;
        // Copies a row up to its nullptr; joining with newlines makes each hand-broken line begin
        // a paragraph of its own.
        for (const char* const* line = kHelp[p]; *line; ++line) lines << QString::fromUtf8(*line);
        memo->setPlainText(lines.join('\n'));
        column->addWidget(memo, 1);
        *sheets[p] = page;
        *memos[p] = memo;
        // The tab icon uses the same image name as the tool button.
        PageControl1->addTab(page, ImageOf(kTools[p].command), kTools[p].caption);
    }
    PageControl1->SetActivePageIndex(0);
}

void TForm6::BuildView()
{
    ScrollBox1 = new TScrollBox(this);
    TImage** views[3] = {&Image1, &Image2, &Image3};
    // The three views share position and size, and N13Click shows only the one for the checked
    // layer; 0 x 0 until a layout is made.
    for (TImage** view : views) {
        *view = new TImage(ScrollBox1->Content());
        (*view)->setGeometry(0, 0, 0, 0);
        (*view)->PaintLock = &LAYER_LOCK;
    }
    Image1->hide();
    Image2->hide();
    Image3->show();
    Shape1 = new TShape(ScrollBox1->Client());
    Shape1->hide();
}

// Every event binding of the window, in one place.
void TForm6::WireEvents()
{
    connect(N13, &QAction::triggered, this, [this] { N13Click(this); });
    connect(N12, &QAction::triggered, this, [this] { N12Click(this); });
    connect(N1001, &QAction::triggered, this, [this] { N1001Click(this); });
    connect(N2001, &QAction::triggered, this, [this] { N2001Click(this); });
    connect(N3001, &QAction::triggered, this, [this] { N3001Click(this); });
    connect(N10, &QAction::triggered, this, [this] { N10Click(this); });
    connect(N8, &QAction::triggered, this, [this] { N8Click(this); });
    connect(N9, &QAction::triggered, this, [this] { N9Click(this); });
    connect(N25, &QAction::triggered, this, [this] { N25Click(this); });
    connect(N26, &QAction::triggered, this, [this] { N26Click(this); });
    connect(N28, &QAction::triggered, this, [this] { N28Click(this); });
    connect(N5, &QAction::triggered, this, [this] { N5Click(this); });
    // The mirror button and the Panorama item share one handler.
    connect(ToolButton24, &QToolButton::clicked, this, [this] { N5Click(this); });
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(this); });
    WireFiles();

    using Handler = void (TForm6::*)(TObject*);
    const Handler select[9] = {&TForm6::ToolButton15Click, &TForm6::ToolButton16Click, &TForm6::ToolButton17Click,
                               &TForm6::ToolButton18Click, &TForm6::ToolButton19Click, &TForm6::ToolButton20Click,
                               &TForm6::ToolButton21Click, &TForm6::ToolButton22Click, &TForm6::ToolButton23Click};
    for (int p = 0; p < 9; ++p) {
        QToolButton* button = ToolButton(p);
        // Each lambda captures its own handler by value, so each button calls its own tool's
        // handler.
        const Handler h = select[p];
        connect(button, &QToolButton::clicked, this, [this, h] { (this->*h)(this); });
    }
    PageControl1->OnChange = [this](TObject* s) { PageControl1Change(s); };
    TrackBar1->OnChange = [this](TObject* s) { TrackBar1Change(s); };
    TrackBar2->OnChange = [this](TObject* s) { TrackBar2Change(s); };
    TrackBar3->OnChange = [this](TObject* s) { TrackBar3Change(s); };
    Edit1->OnExit = [this](TObject* s) { Edit1Exit(s); };
    Edit2->OnExit = [this](TObject* s) { Edit2Exit(s); };
    Edit3->OnExit = [this](TObject* s) { Edit3Exit(s); };

    // All three views feed the same Image1 handlers, so whichever layer is visible takes the same
    // mouse behaviour.
    for (TImage* view : {Image1, Image2, Image3}) {
        view->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
            Image1MouseDown(s, b, sh, x, y);
        };
        view->OnMouseMove = [this](TObject* s, TShiftState sh, int x, int y) { Image1MouseMove(s, sh, x, y); };
        view->OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
            Image1MouseUp(s, b, sh, x, y);
        };
        view->OnMouseLeave = [this](TObject* s) { Image1MouseLeave(s); };
    }
}

// Settings, history and tool defaults, in start-up order.
void TForm6::StartUp()
{
    LOADED = false;
    UnicodeString style, settingsFault;
    // A style is applied only when the settings file exists; without it the current style stays.
    if (ReadSettings(CurPath, TEMP_DIR, style, &settingsFault)) ChangeStyle(style);
    if (!settingsFault.IsEmpty()) ShowMessage(settingsFault);
    // An empty "TEMP_DIR" would make the root folder the snapshot folder,
    // whose "*.tmp" files every start and every open deletes: take the
    // default folder instead.
    if (TEMP_DIR.IsEmpty()) TEMP_DIR = GetEnvironmentVariable("TEMP") + "/Tolm/";

    // StartEraser comes before CreateHistory, as its comment says.
    StartEraser();  // the eraser worker, suspended, before the history

    CreateHistory(TEMP_DIR);

    // Each value is set both in its variable and on its slider, so the two agree from the start.
    RADIUS = 10;
    TrackBar1->SetPosition(10);
    OPACITY = 80;
    TrackBar2->SetPosition(80);
    ACCELERATION = 5;
    TrackBar3->SetPosition(5);
    REGIM = "eraser";
    ERASER_MODE = -1;
    // Builds the first brush mask: RADIUS 10 gives a 21 x 21 mask.
    N21Click(this);
}

// Returns false when the folder has no "Halvorin.ini": tempDir then gets the default and style and
// fault are left untouched. Otherwise the file supplies TEMP_DIR (default "$TEMP/Tolm/") and STYLE
// (default "Cyan Night").
bool ReadSettings(const UnicodeString& folder, UnicodeString& tempDir, UnicodeString& style, UnicodeString* fault)
{
    const UnicodeString defaultDir = GetEnvironmentVariable("TEMP") + "/Tolm/";
    const UnicodeString settings = folder + "/Halvorin.ini";
    if (!FileExists(settings)) {
        tempDir = defaultDir;
        return false;
    }
    TIniFile ini(settings);
    tempDir = ini.ReadString("COMMON", "TEMP_DIR", defaultDir);
    style = ini.ReadString("FORM", "STYLE", "Cyan Night");
    // The fault text is copied only for a caller that asked for it with a non-null pointer.
    if (fault) *fault = ini.Fault();
    return true;
}

void ChangeStyle(const UnicodeString& name)
{
    try {
        // Exceptions are swallowed so that a bad style name cannot stop start-up.
        TStyleManager::TrySetStyle(name, true);
    } catch (...) {
        // A style that cannot be applied leaves the current one.
    }
}

// ---- view --------------------------------------------------------------------

void TForm6::N13Click(TObject*)
{
    // Does nothing until a picture set is loaded.
    if (!LOADED) return;
    std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
    const long long W = Image1->Picture()->Width();
    const long long H = Image1->Picture()->Height();
    long long w = 0, h = 0;
    // Fit to height keeps the aspect ratio: a 4000 x 1000 picture in a 523-pixel box gives h = 500
    // and w = 4000*500/1000 = 2000.
    if (N12->isChecked()) {
        // A picture without rows, or a box too low to show one, gives empty
        // views rather than a division by zero.
        h = ScrollBox1->height() - 23;
        if (H <= 0 || h <= 0)
            w = h = 0;
        else
            w = W * h / H;
    } else {
        // When Fit to height is not checked, 300% wins over 200%, and 100% is the fallback.
        const int factor = N3001->isChecked() ? 3 : N2001->isChecked() ? 2 : 1;
        w = W * factor;
        h = H * factor;
    }
    // The clamp keeps the int casts below in range.
    w = std::min<long long>(w, INT_MAX);
    h = std::min<long long>(h, INT_MAX);

    // The scroll positions are pulled back before the range shrinks, so neither is left past the
    // new end.
    if (ScrollBox1->HorzScrollBar->Position() > w) ScrollBox1->HorzScrollBar->SetPosition(static_cast<int>(w));
    if (ScrollBox1->VertScrollBar->Position() > h) ScrollBox1->VertScrollBar->SetPosition(static_cast<int>(h));
    ScrollBox1->HorzScrollBar->SetRange(static_cast<int>(w));
    ScrollBox1->VertScrollBar->SetRange(static_cast<int>(h));
    ScrollBox1->repaint();

    Image1->SetLeft(0);
    Image1->SetTop(0);
    Image1->SetHeight(static_cast<int>(h));
    Image1->SetWidth(static_cast<int>(w));
    // Image2 and Image3 copy Image1's geometry, so all three layers stay stacked cell for cell.
    for (TImage* view : {Image2, Image3}) {
        view->SetHeight(Image1->Height());
        view->SetWidth(Image1->Width());
        view->SetLeft(Image1->Left());
        view->SetTop(Image1->Top());
    }

    Image1->SetVisible(N10->isChecked());
    Image2->SetVisible(N8->isChecked());
    Image3->SetVisible(N9->isChecked());
    // The checked layer's view alone is repainted.
    TImage* shown = N10->isChecked() ? Image1 : N8->isChecked() ? Image2 : Image3;
    shown->repaint();

    // The new view width changes SCALE, so the status bar is refreshed last.
    N15Click(this);
}

// Truncates toward zero and clamps to int; a NaN gives INT_MIN, which N15Click treats as off the
// picture. With SCALE 0.5, 101 view pixels give 202; with SCALE 2, 7 give 3.
int PictureUnits(double distance)
{
    const double v = std::trunc(distance / SCALE);
    if (std::isnan(v) || v <= INT_MIN) return INT_MIN;
    if (v >= INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

void TForm6::N15Click(TObject*)
{
    int W, H;
    {
        // The lock is held only while the sizes are read.
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        W = Image1->Picture()->Width();
        H = Image1->Picture()->Height();
    }
    const int shownWidth = Image1->Width();
    // An empty view (no rows, or no room for them) has no meaningful factor.
    const bool empty = shownWidth <= 0;
    // For example, a 4000-pixel picture shown 2000 pixels wide gives SCALE 0.5.
    SCALE = (W != 0 && !empty) ? static_cast<double>(shownWidth) / W : 1.0;

    StatusBar1->SetPanelText(0, Format("Pano size: %ix%i", W, H));
    StatusBar1->SetPanelText(1, Format("Scale: %g", SCALE));
    const int px = PictureUnits(MOUSE_X);
    const int py = PictureUnits(MOUSE_Y);
    // The cursor panel is cleared unless the cursor maps inside the picture.
    if (empty || px < 0 || px >= W || py < 0 || py >= H)
        StatusBar1->SetPanelText(2, "");
    else
        StatusBar1->SetPanelText(2, Format("Cursor coordinates: (%i,%i)", px, py));
}

void TForm6::N12Click(TObject*)
{
    // Each Scale and Layers handler checks its own item and relays the view; the action group
    // unchecks the rest.
    N12->setChecked(true);
    N13Click(this);
}

void TForm6::N1001Click(TObject*)
{
    N1001->setChecked(true);
    N13Click(this);
}

void TForm6::N2001Click(TObject*)
{
    N2001->setChecked(true);
    N13Click(this);
}

void TForm6::N3001Click(TObject*)
{
    N3001->setChecked(true);
    N13Click(this);
}

void TForm6::N10Click(TObject*)
{
    N10->setChecked(true);
    N13Click(this);
}

void TForm6::N8Click(TObject*)
{
    N8->setChecked(true);
    N13Click(this);
}

void TForm6::N9Click(TObject*)
{
    N9->setChecked(true);
    N13Click(this);
}

void TForm6::FormResize(TObject*)
{
    // Only fit to height depends on the window size, so the other scales need no new layout.
    if (LOADED && N12->isChecked()) N13Click(this);
}

// A set opened while the window was still hidden (the command line's, when a
// message box at start-up held the window back) was laid out for the size of
// a window not yet laid out itself.
void TForm6::FormShow(TObject*) { FormResize(this); }

void TForm6::Timer3Timer(TObject*)
{
    // Only fit to height depends on the frame size; the last size seen is kept in lastWidth_ and
    // lastHeight_.
    if (!N12->isChecked()) return;
    const QRect outer = frameGeometry();
    // An unchanged frame causes no relayout.
    if (outer.width() == lastWidth_ && outer.height() == lastHeight_) return;
    lastWidth_ = outer.width();
    lastHeight_ = outer.height();
    N13Click(this);
}

void TForm6::N25Click(TObject*)
{
    close();
    // Quits even if close() was refused.
    QApplication::quit();
}

void TForm6::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize(this);
}

void TForm6::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow(this);
}

// Closing the main window ends the application, whatever other windows
// are open.
void TForm6::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // A close that some handler ignored leaves the application running.
    if (event->isAccepted()) QApplication::quit();
}

// ---- tools -------------------------------------------------------------------

QToolButton* TForm6::ToolButton(int page) const
{
    QToolButton* const buttons[9] = {ToolButton15, ToolButton16, ToolButton17, ToolButton18, ToolButton19,
                                     ToolButton20, ToolButton21, ToolButton22, ToolButton23};
    // Returns null outside 0..8.
    return (page >= 0 && page < 9) ? buttons[page] : nullptr;
}

// Makes tool `page` current: command name, button, status bar, page.
void TForm6::SelectTool(int page)
{
    // kTools has no bounds check, so page must be 0..8.
    REGIM = kTools[page].command;
    if (page == 0) ERASER_MODE = -1;
    // All buttons are unchecked first, so only the chosen one stays down.
    N16Click(this);
    ToolButton(page)->setChecked(true);
    // Refreshes the status bar for the new tool.
    N15Click(this);
    PageControl1->SetActivePageIndex(page);
}

void TForm6::ToolButton15Click(TObject*) { SelectTool(0); }
void TForm6::ToolButton16Click(TObject*) { SelectTool(1); }
void TForm6::ToolButton17Click(TObject*) { SelectTool(2); }
void TForm6::ToolButton18Click(TObject*) { SelectTool(3); }
void TForm6::ToolButton19Click(TObject*) { SelectTool(4); }
void TForm6::ToolButton20Click(TObject*) { SelectTool(5); }
void TForm6::ToolButton21Click(TObject*) { SelectTool(6); }
void TForm6::ToolButton22Click(TObject*) { SelectTool(7); }
void TForm6::ToolButton23Click(TObject*) { SelectTool(8); }

void TForm6::PageControl1Change(TObject*)
{
    const int page = PageControl1->ActivePageIndex();
    // The active index can fall outside 0..8, for instance -1 with no page, and is then ignored.
    if (page >= 0 && page < 9) SelectTool(page);
}

void TForm6::N16Click(TObject*)
{
    // ToolButton(p) is never null for 0..8.
    for (int p = 0; p < 9; ++p) ToolButton(p)->setChecked(false);
}

void TForm6::TrackBar1Change(TObject*)
{
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        // Under the lock because the worker reads RADIUS.
        RADIUS = TrackBar1->Position();
    }
    Edit1->SetText(Format("%i", TrackBar1->Position()));
    // The mask depends on RADIUS, so it is rebuilt at once.
    N21Click(this);
}

void TForm6::TrackBar2Change(TObject*)
{
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        OPACITY = TrackBar2->Position();
    }
    Edit2->SetText(Format("%i", TrackBar2->Position()));
    N21Click(this);
}

void TForm6::TrackBar3Change(TObject*)
{
    // Unlike the radius and mixing handlers, this one writes without the lock and rebuilds no
    // mask.
    ACCELERATION = TrackBar3->Position();
    Edit3->SetText(Format("%i", TrackBar3->Position()));
}

// The edit's value as an integer within the slider's range; a text that is
// no integer gives `defaultValue`.  Writes the value back into the edit.
int TForm6::ParameterFromEdit(TEdit* edit, TTrackBar* slider, int defaultValue)
{
    // A non-integer text gives defaultValue, and the result is clamped to the slider range: "abc"
    // on the radius gives 10, and "250" gives 100. Callers write the value back themselves.
    int v = edit->Text().ToIntDef(defaultValue);
    if (v < slider->Min()) v = slider->Min();
    if (v > slider->Max()) v = slider->Max();
    return v;
}

void TForm6::Edit1Exit(TObject*)
{
    const int v = ParameterFromEdit(Edit1, TrackBar1, 10);
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        // Under the lock, as in TrackBar1Change.
        RADIUS = v;
    }
    Edit1->SetText(Format("%i", v));
    // Moving the slider keeps it in step with the edit.
    TrackBar1->SetPosition(v);
}

void TForm6::Edit2Exit(TObject*)
{
    const int v = ParameterFromEdit(Edit2, TrackBar2, 80);
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        OPACITY = v;
    }
    Edit2->SetText(Format("%i", v));
    TrackBar2->SetPosition(v);
}

void TForm6::Edit3Exit(TObject*)
{
    // Without the lock, like TrackBar3Change.
    const int v = ParameterFromEdit(Edit3, TrackBar3, 5);
    ACCELERATION = v;
    Edit3->SetText(Format("%i", v));
    TrackBar3->SetPosition(v);
}

// The brush mask: the Result's own weight under each cell, growing with the
// square of the distance from the centre, 255 on and outside the circle.
void TForm6::N21Click(TObject*)
{
    // Held for the whole rebuild so the worker never sees the old mask freed or sizes that do not
    // match it.
    std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
    const int R = RADIUS;
    const int side = 2 * R + 1;
    auto* mask = new unsigned char[static_cast<size_t>(side) * side];
    // A radius of 0 gives a one-cell mask of weight 0.
    if (R == 0) {
        mask[0] = 0;
    } else {
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                const double qx = static_cast<double>(j - R) / static_cast<double>(R);
                const double qy = static_cast<double>(i - R) / static_cast<double>(R);
                // With R = 10, cell (i 10, j 15) gives qx 0.5, qy 0, 0.25*255 = 63.75, stored as
                // 63; corner (0, 0) gives 510, stored as 255.
                const double v = (qx * qx + qy * qy) * 255.0;
                mask[i * side + j] = v > 255.0 ? 255 : static_cast<unsigned char>(v);
            }
        }
    }
    // The old mask is freed and the new one takes its place, with its sizes, while the lock is
    // still held.
    delete[] ERASER_BUF;
    ERASER_BUF = mask;
    ERASER_SX = side;
    ERASER_SY = side;
}
