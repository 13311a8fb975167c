// The editor's texts under a locale that writes a decimal comma.  The
// application object sets the C library's locale from the environment, so a
// user under de_DE.UTF-8 or fr_FR.UTF-8 runs the editor in such a locale;
// every number the editor writes into a text must read as it does under C.
#include <clocale>
#include <cstdio>
#include <string>

#include <QApplication>

#include "FormFixture.h"
#include "SysUtils.h"
#include "UndoRedo.h"

namespace {

class DecimalComma : public FormFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        previous_ = std::setlocale(LC_ALL, nullptr);
        // As the application object does with LANG or LC_ALL set to it.
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
            << "The locale " << GetParam()
            << " is not installed here, so this test cannot check anything: scripts/install-deps.sh "
               "generates it (Debian package locales).";
        // The fault this guards against shows in this locale.
        char text[16];
        std::snprintf(text, sizeof text, "%g", 0.505);
        ASSERT_STREQ(text, "0,505") << GetParam() << " does not write a decimal comma";
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        std::setlocale(LC_ALL, previous_.c_str());
    }

private:
    std::string previous_;
};

}  // namespace

TEST_P(DecimalComma, TextsReadAsUnderC)
{
    EXPECT_EQ(Format("%g|%i|%g", 0.505, 1234567, -2.5e-7), "0.505|1234567|-2.5e-07");

    const std::string settings = "[COMMON]\nTEMP_DIR=" + folder.path().toStdString() + "/snapshots\n";
    MakeForm(settings.c_str());
    ShowForm();
    // The window's fonts may follow the locale: the scroll box is made 528
    // high, for views 505 high.
    form->resize(form->width(), form->height() + 528 - form->ScrollBox1->height());
    QApplication::processEvents();
    ASSERT_EQ(form->ScrollBox1->height(), 528);
    LoadSetAsOpened(4000, 1000);
    MOUSE_X = 100;
    MOUSE_Y = 3;
    form->N12Click(form.get());
    EXPECT_EQ(Panel(0), "Pano size: 4000x1000");
    EXPECT_EQ(Panel(1), "Scale: 0.505");
    EXPECT_EQ(Panel(2), "Cursor coordinates: (198,5)");

    // A stroke: its queued points and its history step.
    form->N1001Click(form.get());
    EXPECT_EQ(Panel(1), "Scale: 1");
    form->Timer1->stop();  // the points stay queued to be read
    form->Image1MouseDown(form->Image1, mbLeft, TShiftState(), 1500, 20);
    form->Image1MouseMove(form->Image1, TShiftState(ssLeft), 1500, 20);
    form->Image1MouseMove(form->Image1, TShiftState(ssLeft), -1234, 999);
    EXPECT_EQ(form->Memo_eraser->Text(), "1500\t20\r\n-1234\t999\r\n");
    form->Image1MouseUp(form->Image1, mbLeft, TShiftState(ssLeft), -1234, 999);
    ASSERT_EQ(Undo->undoList->Count(), 2);
    EXPECT_EQ(Undo->undoList->Strings(1), Format("eraser\t%i", Undo->counter));
    EXPECT_EQ(Undo->undoList->Strings(1), "eraser\t" + std::to_string(Undo->counter));
    // The tool parameters' edits.
    form->TrackBar1->SetPosition(37);
    EXPECT_EQ(form->Edit1->Text(), "37");
}

INSTANTIATE_TEST_SUITE_P(Locales, DecimalComma, ::testing::Values("de_DE.UTF-8", "fr_FR.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, 5);
                         });
