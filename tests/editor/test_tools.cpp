// Tools, tool parameters and the brush mask.
#include <vector>

#include <QApplication>
#include <QTabBar>
#include <QTest>

#include "FormFixture.h"

class Tools : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        MakeForm();
    }
    // Maps page index p to its tool button: ToolButton15 is page 0 and ToolButton23 is page 8.
    // Nothing checks p, so it must be in 0..8.
    QToolButton* Button(int p) const
    {
        QToolButton* const b[9] = {form->ToolButton15, form->ToolButton16, form->ToolButton17,
                                   form->ToolButton18, form->ToolButton19, form->ToolButton20,
                                   form->ToolButton21, form->ToolButton22, form->ToolButton23};
        return b[p];
    }
    // Checks that the three views of the current tool agree: REGIM holds the command, the page
    // control shows page p, and only button p is down.
    void ExpectTool(int p, const char* command)
    {
        EXPECT_EQ(REGIM, command);
        EXPECT_EQ(form->PageControl1->ActivePageIndex(), p);
        for (int q = 0; q < 9; ++q) EXPECT_EQ(Button(q)->isChecked(), q == p) << command << " button " << q;
    }
};

// Indexed by page, the same index as Button(): page 7 is "gradient", page 8 "acceleration".
const char* const kCommands[9] = {"eraser",  "add_column", "del_column",  "v_back_fill", "add_row",
                                  "del_row", "h_back_fill", "gradient", "acceleration"};

TEST_F(Tools, ButtonSelectsToolAndPage)
{
    // A shuffled order, so each click switches away from a different earlier tool rather than only
    // a neighbour.
    for (int p : {2, 8, 5, 0, 7, 1, 3, 6, 4}) {
        Button(p)->click();
        ExpectTool(p, kCommands[p]);
        EXPECT_EQ(Panel(1), "Scale: 1");  // the status bar is brought up to date
    }
    // Clicking the tool that is already current keeps its button down.
    Button(4)->click();
    ExpectTool(4, "add_row");
}

TEST_F(Tools, TabSelectsToolAndButton)
{
    for (int p : {5, 2, 8, 0, 6}) {
        form->PageControl1->tabBar()->setCurrentIndex(p);
        ExpectTool(p, kCommands[p]);
    }
}

// A page changed by code, not by the user, must leave the tool at its starting state: "eraser"
// with ToolButton15 down.
TEST_F(Tools, PageSetByTheProgramRaisesNoChange)
{
    form->PageControl1->SetActivePageIndex(3);
    EXPECT_EQ(REGIM, "eraser");
    EXPECT_TRUE(form->ToolButton15->isChecked());
}

// Page 5 (del_row) keeps ERASER_MODE at 3. Only choosing page 0 sets it to -1.
TEST_F(Tools, OnlyTheEraserResetsTheStroke)
{
    ERASER_MODE = 3;
    form->ToolButton20Click(form.get());
    EXPECT_EQ(ERASER_MODE, 3);
    form->PageControl1->tabBar()->setCurrentIndex(0);
    EXPECT_EQ(ERASER_MODE, -1);
}

TEST_F(Tools, SliderChangeStoresShowsAndRebuildsTheMask)
{
    // Radius 3 gives a mask side of 2 * 3 + 1 = 7, so the mask has 49 cells, which are copied
    // below.
    form->TrackBar1->SetPosition(3);
    EXPECT_EQ(RADIUS, 3);
    EXPECT_EQ(form->Edit1->Text(), "3");
    EXPECT_EQ(ERASER_SX, 7);
    const std::vector<unsigned char> before(ERASER_BUF, ERASER_BUF + 49);
    form->TrackBar2->SetPosition(20);
    EXPECT_EQ(OPACITY, 20);
    EXPECT_EQ(form->Edit2->Text(), "20");
    // Rebuilt (a new array) with the same cells: the mask ignores the mixing.
    EXPECT_EQ(std::vector<unsigned char>(ERASER_BUF, ERASER_BUF + 49), before);
    // The slider's top is 10, so 11 arrives as 10 in both the global and the edit.
    form->TrackBar3->SetPosition(11);  // clamped by the slider
    EXPECT_EQ(ACCELERATION, 10);
    EXPECT_EQ(form->Edit3->Text(), "10");
}

struct EditCase {
    int which;  // 1, 2, 3
    const char* text;
    int value;
};

// Per field, unparsable or overflowing text is expected to give 10, 80 or 5. Numbers outside the
// range take its nearer end, for example 101 gives 100 and -3 gives 1.
TEST_F(Tools, EditExitReadsClampsAndWritesBack)
{
    const EditCase cases[] = {
        {1, "abc", 10}, {1, "", 10},    {1, " 42 ", 42}, {1, "99999999999", 10}, {1, "101", 100},
        {2, "250", 100}, {2, "-1", 0},  {2, "1.5", 80},  {3, "-3", 1},          {3, "0", 1},
        {3, "7", 7},     {3, "x7", 5},
    };
    for (const EditCase& c : cases) {
        TEdit* edit = c.which == 1 ? form->Edit1 : c.which == 2 ? form->Edit2 : form->Edit3;
        TTrackBar* slider = c.which == 1 ? form->TrackBar1 : c.which == 2 ? form->TrackBar2 : form->TrackBar3;
        int* global = c.which == 1 ? &RADIUS : c.which == 2 ? &OPACITY : &ACCELERATION;
        // Start from another value so that the slider moves (or not) visibly.
        slider->SetPosition(c.value == slider->Min() ? slider->Max() : slider->Min());
        edit->SetText(c.text);
        EXPECT_NE(*global, c.value);  // typing alone changes nothing
        edit->OnExit(edit);
        EXPECT_EQ(*global, c.value) << c.which << " '" << c.text << "'";
        EXPECT_EQ(edit->Text(), Format("%i", c.value));
        EXPECT_EQ(slider->Position(), c.value);
        if (c.which == 1) {
            // A new radius also rebuilds the mask, with side 2R + 1.
            EXPECT_EQ(ERASER_SX, 2 * c.value + 1);
        }
    }
}

// Uses real focus changes. Typing "55" leaves RADIUS at its earlier 10 until focus moves to Edit2;
// then the side is 2 * 55 + 1 = 111.
TEST_F(Tools, EditTakesEffectOnFocusLoss)
{
    ShowForm();
    QApplication::setActiveWindow(form.get());
    form->Edit1->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(form->Edit1->hasFocus());
    form->Edit1->selectAll();
    QTest::keyClicks(form->Edit1, "55");
    EXPECT_EQ(RADIUS, 10);
    form->Edit2->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(RADIUS, 55);
    EXPECT_EQ(form->TrackBar1->Position(), 55);
    EXPECT_EQ(ERASER_SX, 111);
}

// Brush masks: radius, then the expected cells row by row (full masks for
// the small radii, the row through the centre for the larger ones).
TEST(BrushMask, SmallRadiiWholeMask)
{
    // Each cell fits min(255, 255 * d / (R * R)), where d is the squared distance from the centre.
    // For R = 2, d = 1 gives 63 and d = 2 gives 127. Radius 0 gives the single cell 0.
    struct {
        int radius;
        std::vector<int> cells;
    } cases[] = {
        {0, {0}},
        {1, {255, 255, 255, 255, 0, 255, 255, 255, 255}},
        {2, {255, 255, 255, 255, 255,  //
             255, 127, 63,  127, 255,  //
             255, 63,  0,   63,  255,  //
             255, 127, 63,  127, 255,  //
             255, 255, 255, 255, 255}},
    };
    // Builds the form directly, without the fixture, with a temporary directory path.
    QTemporaryDir dir;
    TForm6 form(nullptr, dir.path().toStdString());
    for (const auto& c : cases) {
        RADIUS = c.radius;
        form.N21Click(&form);
        ASSERT_EQ(ERASER_SX, 2 * c.radius + 1);
        ASSERT_EQ(ERASER_SY, 2 * c.radius + 1);
        EXPECT_EQ(std::vector<int>(ERASER_BUF, ERASER_BUF + ERASER_SX * ERASER_SY), c.cells) << c.radius;
    }
}

TEST(BrushMask, CentreRowsAndEdges)
{
    // The same formula for R = 3: d = 1 gives 255 / 9 = 28 and d = 4 gives 113. For R = 10, d = 1
    // gives 2.
    struct {
        int radius;
        std::vector<int> centreRow;
    } cases[] = {
        {3, {255, 113, 28, 0, 28, 113, 255}},
        {10, {255, 206, 163, 124, 91, 63, 40, 22, 10, 2, 0, 2, 10, 22, 40, 63, 91, 124, 163, 206, 255}},
    };
    QTemporaryDir dir;
    TForm6 form(nullptr, dir.path().toStdString());
    for (const auto& c : cases) {
        RADIUS = c.radius;
        form.N21Click(&form);
        const int side = 2 * c.radius + 1;
        ASSERT_EQ(ERASER_SX, side);
        // Row R, the middle of a side-by-side mask stored row by row.
        const unsigned char* centre = ERASER_BUF + c.radius * side;
        EXPECT_EQ(std::vector<int>(centre, centre + side), c.centreRow) << c.radius;
        // The mask is symmetric: the column through the centre reads the same.
        for (int i = 0; i < side; ++i) EXPECT_EQ(ERASER_BUF[i * side + c.radius], c.centreRow[i]);
        // First and last rows, corners included, are all 255.
        for (int j = 0; j < side; ++j) {
            EXPECT_EQ(ERASER_BUF[j], 255);
            EXPECT_EQ(ERASER_BUF[(side - 1) * side + j], 255);
        }
    }
}
