// Start-up of the main window: the state it leaves and the settings file.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include "ButtonImages.h"
#include "Dialogs.h"
#include "FormFixture.h"
#include "IniFiles.h"
#include "StyleManager.h"
#include "SysUtils.h"
#include "SaveBitmaps.h"
#include "UndoRedo.h"

using StartUp = FormFixture;

// The eraser is the starting tool, and its three numbers are kept in three places each: as
// globals, as edit texts and as slider positions. All three must agree on radius 10, mixing 80 and
// acceleration 5.
TEST_F(StartUp, StateAfterStartUp)
{
    MakeForm();
    EXPECT_EQ(Form6, form.get());
    EXPECT_EQ(CurPath, folder.path().toStdString());
    EXPECT_FALSE(LOADED);
    EXPECT_EQ(REGIM, "eraser");
    EXPECT_EQ(RADIUS, 10);
    EXPECT_EQ(OPACITY, 80);
    EXPECT_EQ(ACCELERATION, 5);
    EXPECT_EQ(ERASER_MODE, -1);
    // 21 equals 2 × RADIUS + 1 for the radius of 10 checked above, in both directions.
    EXPECT_EQ(ERASER_SX, 21);
    EXPECT_EQ(ERASER_SY, 21);
    ASSERT_NE(ERASER_BUF, nullptr);
    // Index 10 * 21 + 10 = 220 is row 10, column 10 of rows 21 cells wide, the middle cell of the
    // 21 × 21 buffer, which must hold 0.
    EXPECT_EQ(ERASER_BUF[10 * 21 + 10], 0);
    EXPECT_EQ(form->Edit1->Text(), "10");
    EXPECT_EQ(form->Edit2->Text(), "80");
    EXPECT_EQ(form->Edit3->Text(), "5");
    EXPECT_EQ(form->TrackBar1->Position(), 10);
    EXPECT_EQ(form->TrackBar2->Position(), 80);
    EXPECT_EQ(form->TrackBar3->Position(), 5);
    // ToolButton15 is the button the image table below pairs with "eraser", so the checked button,
    // REGIM and page 0 all name the same tool.
    EXPECT_TRUE(form->ToolButton15->isChecked());
    EXPECT_EQ(form->PageControl1->ActivePageIndex(), 0);
    // The menu table below gives N12 as "Fit to height" and N10 as "Result": one checked item in
    // each of the two radio groups.
    EXPECT_TRUE(form->N12->isChecked());
    EXPECT_TRUE(form->N10->isChecked());
    // Before any set the Background view is the shown one, all empty.
    EXPECT_FALSE(form->Image1->Visible());
    EXPECT_FALSE(form->Image2->Visible());
    EXPECT_TRUE(form->Image3->Visible());
    EXPECT_FALSE(form->Shape1->Visible());
    EXPECT_TRUE(form->Memo_eraser->IsEmpty());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Panel(i), "") << i;
    // The history store exists, points at the snapshot folder, holds nothing.
    ASSERT_NE(Undo, nullptr);
    EXPECT_EQ(Undo->undoList->Count(), 0);
    EXPECT_EQ(Undo->redoList->Count(), 0);
    EXPECT_EQ(Undo->maxCount, 10);
    EXPECT_NE(saveBitmaps, nullptr);
    // SAVE_BUSY is read with load(), so it is an atomic flag, and it starts cleared.
    EXPECT_FALSE(SAVE_BUSY.load());
    // Timers with their intervals, Timer4 once.
    EXPECT_EQ(form->Timer1->interval(), 100);
    EXPECT_EQ(form->Timer2->interval(), 300);
    EXPECT_EQ(form->Timer3->interval(), 1000);
    EXPECT_EQ(form->Timer4->interval(), 1000);
    EXPECT_TRUE(form->Timer4->isSingleShot());
    // Only Timer3 is asserted to run right after start-up; whether the other three are running is
    // not checked here.
    EXPECT_TRUE(form->Timer3->isActive());
}

TEST_F(StartUp, WindowLayout)
{
    // Sizes are read only after ShowForm, once the window has been shown and its layouts have
    // placed the widgets.
    MakeForm();
    ShowForm();
    EXPECT_EQ(form->windowTitle(), "Halvorin  Editor");
    EXPECT_EQ(form->centralWidget()->width(), 959);
    // The central widget and the status bar together come to 576; with StatusBar1 at 19, that
    // leaves 557 for the central widget.
    EXPECT_EQ(form->centralWidget()->height() + form->StatusBar1->height(), 576);
    EXPECT_EQ(form->ToolBar2->height(), 29);
    EXPECT_EQ(form->PageControl1->width(), 225);
    EXPECT_EQ(form->StatusBar1->height(), 19);
    EXPECT_EQ(form->ScrollBox1->height(), 528);
    // ScrollBox1 takes the central width left beside PageControl1: 959 − 225 = 734.
    EXPECT_EQ(form->ScrollBox1->width(), 959 - 225);
    const int widths[5] = {250, 250, 250, 200, 50};
    ASSERT_EQ(form->StatusBar1->PanelCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(form->StatusBar1->PanelWidth(i), widths[i]);
    EXPECT_EQ(form->ToolBar3->width(), 63);
    EXPECT_EQ(form->ToolBar4->width(), 63);
    EXPECT_EQ(form->ToolBar5->width(), 225);
    EXPECT_EQ(form->ToolBar6->width(), 150);
    const char* captions[9] = {"Eraser",   "Add columns", "Delete columns", "Vertical background fill",
                               "Add rows", "Delete rows", "Horizontal background fill", "Gradient fill",
                               "Accelerated motion"};
    // There are nine pages, one per tool, and their captions follow the order of the tool buttons
    // on ToolBar5 in the next test.
    ASSERT_EQ(form->PageControl1->count(), 9);
    for (int p = 0; p < 9; ++p) EXPECT_EQ(form->PageControl1->tabText(p).toStdString(), captions[p]);
}

namespace {

// Maps page 0–8 to Memo1–Memo9. The index is not range-checked, so callers pass only 0 to 8.
QPlainTextEdit* HelpMemo(TForm6& form, int page)
{
    QPlainTextEdit* const memos[9] = {form.Memo1, form.Memo2, form.Memo3, form.Memo4, form.Memo5,
                                      form.Memo6, form.Memo7, form.Memo8, form.Memo9};
    return memos[page];
}

// Same mapping for the sheets: page p gives TabSheet p+1, so page 0 is TabSheet1.
QWidget* Sheet(TForm6& form, int page)
{
    QWidget* const sheets[9] = {form.TabSheet1, form.TabSheet2, form.TabSheet3, form.TabSheet4, form.TabSheet5,
                                form.TabSheet6, form.TabSheet7, form.TabSheet8, form.TabSheet9};
    return sheets[page];
}

// The help texts whose wording is fixed, line by line (a blank at a line's
// end belongs to it).
const struct {
    // Index into PageControl1; for example, 2 is the "Delete columns" page.
    int page;
    // Joined with '\n', these lines must equal the memo's whole plain text, so the count of lines
    // and every trailing blank matter.
    std::vector<const char*> lines;
} kFixedHelp[] = {
    {2, {"To delete a group of columns select them ", "with the mouse."}},
    {3, {"Select the left edge of the area and", "press the left mouse button. Not",
         "releasing the button, move the cursor", "at the right position and the right", "Release the button."}},
    {5, {"To delete a group of rows select them ", "with the mouse."}},
    {6, {"Select the upper boundary of the region ", "and press the left mouse button. Not ",
         "releasing the button, move the cursor ", "into position below and Release the ", "button."}},
    {7, {"If you want to create a smooth color ", "changes in certain field, then this simply ", "select the area.",
         "All pixels are horizontally matter smoothly ", "moving from the left to the border Right."}},
    {8, {"If you want to show movement, then ", "just slide with the left mouse button from ",
         "the left edge to the right.", "This is the part dedicated the area over ",
         "which you move the mouse over (relative ", "to the initial Y-coordinate values) is ",
         "expanded and that portion, on which you ", "move the mouse cursor below (relative to ",
         "the initial Y-coordinate values) is ", "compressed."}},
};

// Converts both sides to ARGB32 so that two images compare equal by their pixels alone, whatever
// format each pixmap was stored in.
QImage Pixels(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

TEST_F(StartUp, ToolPagesHoldTheirParametersAndHelpTexts)
{
    MakeForm();
    for (int p = 0; p < 9; ++p) {
        EXPECT_EQ(form->PageControl1->widget(p), Sheet(*form, p)) << p;
        QPlainTextEdit* memo = HelpMemo(*form, p);
        ASSERT_NE(memo, nullptr) << p;
        EXPECT_TRUE(Sheet(*form, p)->isAncestorOf(memo)) << p;
        EXPECT_TRUE(memo->isReadOnly()) << p;
        // WidgetWidth wrapping is what could break a hand-broken line a second time;
        // HelpTextLinesStayWholeOnThePage checks that this does not happen.
        EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth) << p;
        // Pages without an entry in kFixedHelp (0, 1 and 4) are only checked for holding some text
        // that is not all blanks.
        EXPECT_FALSE(memo->toPlainText().trimmed().isEmpty()) << p;
    }
    for (const auto& help : kFixedHelp) {
        QStringList lines;
        for (const char* line : help.lines) lines << line;
        // For example, page 2 must read exactly "To delete a group of columns select them \nwith
        // the mouse.", with the blank before the break kept.
        EXPECT_EQ(HelpMemo(*form, help.page)->toPlainText(), lines.join('\n')) << help.page;
    }

    // One row per numeric parameter: its group box, the page that holds it, its title, and the
    // slider and edit pair with the slider's range.
    const struct {
        QGroupBox* box;
        int page;
        const char* caption;
        TTrackBar* slider;
        TEdit* edit;
        int min, max;
    } parameters[] = {
        {form->GroupBox1, 0, "Radius", form->TrackBar1, form->Edit1, 0, 100},
        {form->GroupBox2, 0, "Mixing layers", form->TrackBar2, form->Edit2, 0, 100},
        {form->GroupBox3, 8, "Acceleration", form->TrackBar3, form->Edit3, 1, 10},
    };
    for (const auto& c : parameters) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.box->title().toStdString(), c.caption);
        EXPECT_TRUE(Sheet(*form, c.page)->isAncestorOf(c.box));
        EXPECT_EQ(c.slider->parentWidget(), c.box);
        EXPECT_EQ(c.edit->parentWidget(), c.box);
        // Every edit is 40 wide. The acceleration slider runs 1–10, the other two 0–100, and each
        // start value from StateAfterStartUp lies inside its range.
        EXPECT_EQ(c.edit->width(), 40);
        EXPECT_EQ(c.slider->Min(), c.min);
        EXPECT_EQ(c.slider->Max(), c.max);
    }
    // The other pages hold no parameter.
    for (int p = 1; p < 8; ++p) EXPECT_TRUE(Sheet(*form, p)->findChildren<QGroupBox*>().isEmpty()) << p;
}

TEST_F(StartUp, ButtonsAndTabsShowTheirImages)
{
    MakeForm();
    // Each small toolbar, with its buttons in left-to-right order and the ButtonImage name that
    // each button must show.
    const struct {
        QWidget* bar;
        std::vector<std::pair<QToolButton*, const char*>> buttons;
    } bars[] = {
        {form->ToolBar3, {{form->ToolButton11, "open"}, {form->ToolButton12, "save"}}},
        {form->ToolBar4, {{form->ToolButton13, "undo"}, {form->ToolButton14, "redo"}}},
        {form->ToolBar5,
         {{form->ToolButton15, "eraser"}, {form->ToolButton16, "add_column"}, {form->ToolButton17, "del_column"},
          {form->ToolButton18, "v_back_fill"}, {form->ToolButton19, "add_row"}, {form->ToolButton20, "del_row"},
          {form->ToolButton21, "h_back_fill"}, {form->ToolButton22, "gradient"},
          {form->ToolButton23, "acceleration"}}},
        {form->ToolBar6, {{form->ToolButton24, "mirror"}}},
    };
    for (const auto& bar : bars) {
        // All four small bars sit inside ToolBar2, each 22 high.
        EXPECT_EQ(bar.bar->parentWidget(), form->ToolBar2);
        EXPECT_EQ(bar.bar->height(), 22);
        int previousX = -1;
        for (const auto& [button, image] : bar.buttons) {
            SCOPED_TRACE(image);
            EXPECT_EQ(button->parentWidget(), bar.bar);
            EXPECT_EQ(button->iconSize(), QSize(16, 16));
            // The icon's 16 × 16 pixmap must match the named ButtonImage pixel for pixel.
            EXPECT_EQ(Pixels(button->icon().pixmap(16, 16)), Pixels(ButtonImage(image)));
            // Left to right in the order of the table.
            bar.bar->layout()->activate();
            // activate() runs the bar's layout so that x() gives the placed position; previousX
            // starts at -1, so a first button at x 0 passes.
            EXPECT_GT(button->x(), previousX);
            previousX = button->x();
        }
    }
    // A tool's tab shows the image of its button.
    const char* const tools[9] = {"eraser",  "add_column", "del_column", "v_back_fill", "add_row",
                                  "del_row", "h_back_fill", "gradient",  "acceleration"};
    // The tab icons use the same names as ToolBar5's buttons: page p shows tools[p].
    EXPECT_EQ(form->PageControl1->iconSize(), QSize(16, 16));
    for (int p = 0; p < 9; ++p)
        EXPECT_EQ(Pixels(form->PageControl1->tabIcon(p).pixmap(16, 16)), Pixels(ButtonImage(tools[p]))) << tools[p];
}

// The hand-broken lines of the help texts stay whole on the page: none of
// them breaks once more into a stray word, whatever face stands in for the
// window's own; every page uses the same face, the window's, also under the
// style that the entry applies before the window is built (an application
// style sheet keeps a window's font from its widgets unless the window
// passes it on).
TEST_F(StartUp, HelpTextLinesStayWholeOnThePage)
{
    // The first pass, with the empty name, sets no style; the second applies Cyan Night first,
    // passing false so that a failure shows no message.
    for (const char* style : {"", "Cyan Night"}) {
        SCOPED_TRACE(style);
        if (*style) {
            ASSERT_TRUE(TStyleManager::TrySetStyle(style, false));
        }
        MakeForm();
        ShowForm();
        const QFont face = form->Memo1->font();
        for (const auto& help : kFixedHelp) {
            // processEvents lets the page switch take effect, so the memo is visible and laid out
            // at its real width before its lines are counted.
            form->PageControl1->SetActivePageIndex(help.page);
            QApplication::processEvents();
            QPlainTextEdit* memo = HelpMemo(*form, help.page);
            ASSERT_TRUE(memo->isVisible());
            EXPECT_EQ(memo->font(), face) << help.page;
            auto* layout = qobject_cast<QPlainTextDocumentLayout*>(memo->document()->documentLayout());
            ASSERT_NE(layout, nullptr);
            for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
                // ensureBlockLayout lays out a block that may not have been laid out yet; a line
                // count of 1 means the block did not wrap.
                layout->ensureBlockLayout(block);
                EXPECT_EQ(block.layout()->lineCount(), 1) << help.page << ": '" << block.text().toStdString() << "'";
            }
        }
        // Narrowed at most to three quarters, at the window's height of text.
        EXPECT_TRUE(face.stretch() == QFont::AnyStretch || face.stretch() >= 75) << face.stretch();
        // With the face fixed, the pixel size must come to 11 and the family must be the window's
        // own, under both passes.
        EXPECT_EQ(QFontInfo(face).pixelSize(), 11);
        EXPECT_EQ(face.family().toStdString(), form->font().family().toStdString());
        // Destroys this pass's window so that the next pass builds a fresh one under the newly set
        // style.
        form.reset();
    }
}

TEST_F(StartUp, MenuItemsShortcutsAndRadioGroups)
{
    MakeForm();
    // The expected caption and shortcut text of each menu action; an empty shortcut means none is
    // bound, since an empty QKeySequence prints as "".
    struct Item {
        QAction* action;
        const char* caption;
        const char* shortcut;
    } items[] = {
        {form->N22, "Open", "Ctrl+O"},   {form->N2, "Save", "Ctrl+S"},       {form->N7, "Save as", ""},
        {form->N25, "Exit", ""},         {form->N17, "Undo", "Ctrl+Z"},      {form->N18, "Redo", "Ctrl+Y"},
        {form->N13, "Refresh", ""},      {form->N12, "Fit to height", "F1"}, {form->N1001, "100%", "F2"},
        {form->N2001, "200%", "F3"},     {form->N3001, "300%", "F4"},        {form->N10, "Result", "F5"},
        {form->N8, "Source", "F6"},      {form->N9, "Background", "F7"},     {form->N5, "Mirror left-right", "Ctrl+M"},
        {form->N26, "Manual", ""},       {form->N28, "About program", ""},
    };
    for (const Item& item : items) {
        ASSERT_NE(item.action, nullptr) << item.caption;
        EXPECT_EQ(item.action->text().toStdString(), item.caption);
        EXPECT_EQ(item.action->shortcut().toString().toStdString(), item.shortcut) << item.caption;
    }
    // Picking an item of a radio group clears the others of that group only.
    form->N2001->trigger();
    EXPECT_TRUE(form->N2001->isChecked());
    EXPECT_FALSE(form->N12->isChecked());
    EXPECT_TRUE(form->N10->isChecked());
    // The reverse case: N9 replaces N10 in the view group and leaves the zoom choice N2001 alone.
    form->N9->trigger();
    EXPECT_TRUE(form->N9->isChecked());
    EXPECT_FALSE(form->N10->isChecked());
    EXPECT_TRUE(form->N2001->isChecked());
}

// The snapshots of an earlier run go; whatever else the user keeps in the
// folder stays, "*.tmp" files of other names among it.
TEST_F(StartUp, StartUpClearsSnapshotsInTheSettingsFolder)
{
    const QString snapshots = folder.filePath("snaps");
    ASSERT_TRUE(QDir().mkpath(snapshots));
    // Deleted: names of the form number-number.tmp, and such a name followed by a ".part-" suffix.
    // Kept: names that only look similar, such as one with a word before the dash, a ".bak" ending
    // or a leading dot.
    const char* gone[] = {"1-1.tmp", "2-3.tmp", "17-2.tmp.part-0a1b2c"};
    const char* kept[] = {"keep.bmp", ".hidden.tmp", "notes.tmp", "old-1.tmp", "1-1.tmp.bak"};
    for (const char* name : gone) ASSERT_TRUE(QFile(snapshots + "/" + name).open(QIODevice::WriteOnly)) << name;
    for (const char* name : kept) ASSERT_TRUE(QFile(snapshots + "/" + name).open(QIODevice::WriteOnly)) << name;
    // TEMP_DIR under [COMMON] points start-up at this folder; it is the only line in the file.
    const QByteArray ini = "[COMMON]\nTEMP_DIR=" + snapshots.toLocal8Bit() + "\n";
    MakeForm(ini.constData());
    EXPECT_EQ(TEMP_DIR, snapshots.toStdString());
    for (const char* name : gone) EXPECT_FALSE(QFile::exists(snapshots + "/" + name)) << name;
    for (const char* name : kept) EXPECT_TRUE(QFile::exists(snapshots + "/" + name)) << name;
}

// A folder name of 250 characters, as long as a name may be.
#define LONG_NAME                                                                                              \
    "a123456789b123456789c123456789d123456789e123456789f123456789g123456789h123456789i123456789j123456789" \
    "k123456789l123456789m123456789n123456789o123456789p123456789q123456789r123456789s123456789t123456789" \
    "u123456789v123456789w123456789x123456789y123456789"

// Settings: which snapshot folder and style each file gives.
struct SettingsCase {
    const char* name;
    const char* ini;  // nullptr: no settings file
    const char* tempDir;  // nullptr: the default, TEMP + "/Tolm/"
    const char* style;  // the style the window ends in
    int messages;  // "not found" boxes shown
    // The name quoted in the single message when messages is 1; it defaults to empty for cases
    // with no message.
    const char* styleInMessage = "";
};

// Adds the settings case as a test parameter to the window fixture, so each case gets its own
// folder.
class Settings : public FormFixture, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(Settings, FolderAndStyle)
{
    const SettingsCase& c = GetParam();
    std::vector<QString> messages;
    TStyleManager::SetMessageHandler([&messages](const QString& text) { messages.push_back(text); });
    // Every case starts under Cyan Night, so a file without a usable STYLE leaves the window in
    // Cyan Night.
    ASSERT_TRUE(TStyleManager::TrySetStyle("Cyan Night", false));
    // "$F" stands for the test's own folder.
    const auto inFolder = [this](const char* text) {
        // For example, "$F/snaps" becomes the test folder's path followed by "/snaps".
        return QString(text).replace("$F", folder.path()).toStdString();
    };
    const std::string ini = c.ini ? inFolder(c.ini) : std::string();
    // Passing nullptr writes no settings file, which the check below relies on.
    MakeForm(c.ini ? ini.c_str() : nullptr);
    // Dropped at once, because the lambda holds a reference to the local messages vector, which
    // ends with this test.
    TStyleManager::SetMessageHandler({});
    // Read, never written: the file is as it was, or still absent.
    QFile settings(folder.filePath("Halvorin.ini"));
    if (c.ini) {
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_EQ(settings.readAll().toStdString(), ini);
    } else {
        EXPECT_FALSE(settings.exists());
    }
    // Without a tempDir in the case, the expected folder is the TEMP environment value plus
    // "/Tolm/".
    const UnicodeString expectedDir = c.tempDir ? inFolder(c.tempDir) : GetEnvironmentVariable("TEMP") + "/Tolm/";
    EXPECT_EQ(TEMP_DIR, expectedDir);
    EXPECT_EQ(TStyleManager::ActiveStyleName(), c.style);
    EXPECT_EQ(static_cast<int>(messages.size()), c.messages);
    if (c.messages == 1) {
        EXPECT_EQ(messages[0].toStdString(), Format("Style '%s' not found", c.styleInMessage));
    }
}

// Each case is named after its name field, so a failure reads, for example,
// StartUp/Settings.FolderAndStyle/EmptyStyle.
INSTANTIATE_TEST_SUITE_P(
    StartUp, Settings,
    ::testing::Values(
        SettingsCase{"NoFile", nullptr, nullptr, "Cyan Night", 0},
        SettingsCase{"OnlyStyle", "[FORM]\nSTYLE=Luna\n", nullptr, "Luna", 0},
        SettingsCase{"StyleInOtherCase", "[FORM]\nSTYLE=metropolis ui black\n", nullptr, "Metropolis UI Black", 0},
        SettingsCase{"NoStyleKey", "[COMMON]\nTEMP_DIR=$F/snaps\n", "$F/snaps",
                     "Cyan Night", 0},
        SettingsCase{"UnknownStyle", "[FORM]\nSTYLE=Nope\n", nullptr, "Cyan Night", 1, "Nope"},
        SettingsCase{"EmptyStyle", "[FORM]\nSTYLE=\n", nullptr, "Cyan Night", 1, ""},
        // An empty folder would be the root folder: the default serves.
        SettingsCase{"EmptySnapshotFolder", "[COMMON]\nTEMP_DIR=\n", nullptr, "Cyan Night", 0},
        // Read whole, however long the line: a value cut short would name
        // another folder, which start-up would then clear.
        SettingsCase{"LongSnapshotFolder", "[COMMON]\nTEMP_DIR=$F/" LONG_NAME "/snaps\n[FORM]\nSTYLE=Luna\n",
                     "$F/" LONG_NAME "/snaps", "Luna", 0},
        SettingsCase{"LongLineEndingInCrLf", "[COMMON]\r\nTEMP_DIR=$F/" LONG_NAME "\r\n", "$F/" LONG_NAME, "Cyan Night",
                     0}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// A settings file too large to be settings is not read: the defaults apply
// and the user is told.
TEST_F(StartUp, OversizedSettingsFileIsRefusedWithAMessage)
{
    std::vector<UnicodeString> messages;
    // The previous handler is kept and put back right after the window is built.
    const ShowMessageHandler old = SetShowMessageHandler([&messages](const UnicodeString& t) { messages.push_back(t); });
    std::string ini = "[COMMON]\nTEMP_DIR=" + folder.path().toStdString() + "/snaps\n[FORM]\nSTYLE=Luna\n";
    // The comment line alone holds kMaxSize dashes plus "; " and the newline, so with the settings
    // lines before it the file goes past the limit.
    ini += "; " + std::string(TIniFile::kMaxSize, '-') + "\n";
    MakeForm(ini.c_str());
    SetShowMessageHandler(old);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The settings file '" + folder.filePath("Halvorin.ini").toStdString() +
                               "' is larger than 1 MiB and was not read: the default settings apply.");
    // Although the file names a snaps folder and Luna, neither is applied.
    EXPECT_EQ(TEMP_DIR, GetEnvironmentVariable("TEMP") + "/Tolm/");
    EXPECT_EQ(TStyleManager::ActiveStyleName(), "Cyan Night");
}

// The reader gives an empty value as it stands; start-up then takes the
// default folder (the EmptySnapshotFolder case above).
TEST(ReadSettings, EmptyValueIsEmptyAbsentKeyIsDefault)
{
    QTemporaryDir dir;
    QFile ini(dir.filePath("Halvorin.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The section and key are in lower case, yet tempDir comes back empty rather than defaulted,
    // so both are looked up regardless of case.
    ini.write("[common]\ntemp_dir=\n[FORM]\n");
    ini.close();
    UnicodeString tempDir = "x", style = "x";
    EXPECT_TRUE(ReadSettings(dir.path().toStdString(), tempDir, style));
    EXPECT_EQ(tempDir, "");
    // [FORM] has no STYLE key, so style gets the default Cyan Night even though it was "x".
    EXPECT_EQ(style, "Cyan Night");

    QTemporaryDir empty;
    tempDir = "x";
    style = "unchanged";
    // With no file at all, ReadSettings returns false and sets tempDir to the default, but it
    // leaves style as the caller gave it.
    EXPECT_FALSE(ReadSettings(empty.path().toStdString(), tempDir, style));
    EXPECT_EQ(tempDir, GetEnvironmentVariable("TEMP") + "/Tolm/");
    EXPECT_EQ(style, "unchanged");
}
