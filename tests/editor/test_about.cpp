// The About box: layout, the gaze that follows the cursor, its closing, the
// link; and the Help menu's two commands.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QLabel>
#include <QFrame>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "ABOUT_Editor.h"
#include "FormFixture.h"

namespace {

// The box with the cursor position fed by the test instead of the screen.
class FedAboutBox : public TAboutBox {
public:
    QPoint cursor;

protected:
    QPoint CursorPos() const override { return cursor; }
};

// Records what the desktop would have been asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Installs the recorder for the given schemes for one test's lifetime.
class UrlCapture {
public:
    explicit UrlCapture(QStringList schemes) : schemes_(std::move(schemes))
    {
        for (const QString& s : schemes_)
            QDesktopServices::setUrlHandler(s, &recorder, "open");
    }
    ~UrlCapture()
    {
        for (const QString& s : schemes_)
            QDesktopServices::unsetUrlHandler(s);
    }
    UrlRecorder recorder;

private:
    QStringList schemes_;
};

std::vector<QLabel*> pictures(TAboutBox& box)
{
    return {box.Image1, box.Image2, box.Image3, box.Image4, box.Image5,
            box.Image6, box.Image7, box.Image8, box.Image9};
}

// 1-based number of the one picture shown, 0 when none is, -1 when several are.
int shownPicture(TAboutBox& box)
{
    int shown = 0;
    const auto all = pictures(box);
    for (size_t i = 0; i < all.size(); ++i) {
        if (!all[i]->isHidden())
            shown = shown ? -1 : static_cast<int>(i) + 1;
    }
    return shown;
}

}  // namespace

TEST(AboutBox, LayoutAsDescribed)
{
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), "About program");
    EXPECT_EQ(box.size(), QSize(320, 232));
    EXPECT_EQ(box.Panel1->geometry(), QRect(8, 8, 304, 185));
    EXPECT_EQ(box.ProductName->text(), "Halvorin Editor");
    EXPECT_EQ(box.ProductName->pos(), QPoint(111, 21));
    EXPECT_TRUE(box.ProductName->font().bold());
    EXPECT_EQ(box.Version->text(), "Version 1.0");
    EXPECT_EQ(box.Version->pos(), QPoint(111, 40));
    EXPECT_TRUE(box.Version->font().bold());
    EXPECT_EQ(box.Comments->text(), QString::fromLatin1(ProductPageAddress));
    EXPECT_EQ(box.Comments->geometry().topLeft(), QPoint(5, 141));
    EXPECT_EQ(box.Comments->width(), 128);
    EXPECT_TRUE(box.Comments->wordWrap());
    EXPECT_EQ(box.Comments->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(box.OKButton->text(), "OK");
    EXPECT_EQ(box.OKButton->geometry(), QRect(110, 199, 75, 25));
    EXPECT_TRUE(box.OKButton->isDefault());
    EXPECT_EQ(box.Timer1->interval(), 100);
    EXPECT_TRUE(box.Timer1->isActive());
    for (QLabel* image : pictures(box)) {
        SCOPED_TRACE(image->objectName().toStdString());
        EXPECT_EQ(image->parentWidget(), box.Panel1);
        EXPECT_EQ(image->geometry(), QRect(5, 16, 100, 100));
        EXPECT_EQ(image->pixmap().size(), QSize(100, 100));
    }
    // Until the first tick nothing shows.
    EXPECT_EQ(shownPicture(box), 0);
}

TEST(AboutPicture, NineDistinctPicturesOfTwentyFourBitsOnALightBackground)
{
    QSet<QByteArray> seen;
    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        const QImage picture = AboutPicture(i);
        ASSERT_EQ(picture.size(), QSize(100, 100));
        EXPECT_EQ(picture.format(), QImage::Format_RGB888);
        EXPECT_EQ(picture.depth(), 24);
        for (QPoint corner : {QPoint(1, 1), QPoint(98, 1)}) {
            const QColor c = picture.pixelColor(corner);
            EXPECT_GT(std::min({c.red(), c.green(), c.blue()}), 180) << "background is light";
        }
        seen.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes()));
    }
    EXPECT_EQ(seen.size(), 9);
}

// The eyes move toward their direction: the dark pupil pixels of the face's
// upper half lie further left in the picture looking left than in the one
// looking right, and higher looking up than looking down.
TEST(AboutPicture, GazeMovesTowardItsDirection)
{
    auto darkCentre = [](const QImage& img) {
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 20; y < 60; ++y)
            for (int x = 20; x < 80; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() < 40 && c.green() < 40 && c.blue() < 40) {
                    sx += x;
                    sy += y;
                    ++n;
                }
            }
        EXPECT_GT(n, 0);
        return QPointF(n ? sx / n : 0, n ? sy / n : 0);
    };
    EXPECT_LT(darkCentre(AboutPicture(4)).x() + 3, darkCentre(AboutPicture(6)).x());
    EXPECT_LT(darkCentre(AboutPicture(2)).y() + 3, darkCentre(AboutPicture(8)).y());
}

TEST(AboutBoxTimer, ChoosesPictureByReferenceRectangle)
{
    FedAboutBox box;
    box.move(300, 200);
    // The rectangle is the frame's position plus Image1's place in Panel1,
    // without the panel's own offset: L = 305, T = 216, R = 405, B = 316.
    const int L = 305, T = 216, R = 405, B = 316;
    struct Case {
        const char* name;
        QPoint cursor;
        int picture;
    };
    const Case cases[] = {
        {"top left corner is inside", {L, T}, 5},
        {"bottom right corner belongs outside", {R, B}, 9},
        {"just left, just above the bottom", {L - 1, B - 1}, 4},
        {"last pixel inside", {R - 1, B - 1}, 5},
        {"far above the middle column", {(L + R) / 2, T - 1000}, 2},
        {"far below and right", {R + 800, B + 600}, 9},
        {"above and left", {L - 1, T - 1}, 1},
        {"above, right edge", {R, T - 1}, 3},
        {"right, top row", {R, T}, 6},
        {"below, left of it", {L - 1, B}, 7},
        {"below the middle", {L, B}, 8},
        // Where Image1 is drawn the panel's offset of 8 adds on: its last
        // drawn pixel lies beyond the reference rectangle.
        {"last drawn pixel of the picture", {L + 8 + 99, T + 8 + 99}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.cursor = c.cursor;
        box.Timer1Timer(nullptr);
        EXPECT_EQ(shownPicture(box), c.picture);
    }
}

TEST(AboutBoxTimer, RectangleFollowsTheBox)
{
    FedAboutBox box;
    box.move(300, 200);
    box.cursor = QPoint(305, 216);
    box.Timer1Timer(nullptr);
    ASSERT_EQ(shownPicture(box), 5);

    box.move(420, 330);
    box.Timer1Timer(nullptr);
    EXPECT_EQ(shownPicture(box), 1) << "the cursor is now above and left of the box";
    box.cursor = QPoint(425 + 50, 346 + 99);
    box.Timer1Timer(nullptr);
    EXPECT_EQ(shownPicture(box), 5);
}

TEST(AboutBoxTimer, RunsWhileHidden)
{
    FedAboutBox box;
    box.move(0, 0);
    box.cursor = QPoint(2000, -500);
    ASSERT_TRUE(box.isHidden());
    // The timer's own ticks choose the picture before the box is ever shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownPicture(box) == 3; }, 5000));
}

TEST(AboutBox, ClosesWithOkResult)
{
    struct Case {
        const char* name;
        std::function<void(TAboutBox&)> close;
    };
    const Case cases[] = {
        {"OK clicked", [](TAboutBox& b) { QTest::mouseClick(b.OKButton, Qt::LeftButton); }},
        {"Enter pressed", [](TAboutBox& b) { QTest::keyClick(&b, Qt::Key_Return); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FedAboutBox box;
        bool wasModal = false;
        QTimer::singleShot(0, &box, [&] {
            wasModal = QApplication::activeModalWidget() == &box && box.isVisible();
            c.close(box);
        });
        EXPECT_EQ(box.ShowModal(), 1);
        EXPECT_TRUE(wasModal);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST(AboutBox, LinkOpensProductPage)
{
    UrlCapture capture({"http", "https"});
    TAboutBox box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    QTest::mouseClick(box.Comments, Qt::LeftButton);
    ASSERT_EQ(capture.recorder.opened.size(), 1);
    EXPECT_EQ(capture.recorder.opened[0], QUrl(QString::fromLatin1(ProductPageAddress)));
    EXPECT_TRUE(capture.recorder.opened[0].isValid());

    // A right click is no click on the link.
    QTest::mouseClick(box.Comments, Qt::RightButton);
    EXPECT_EQ(capture.recorder.opened.size(), 1);
}

using HelpMenu = FormFixture;

TEST_F(HelpMenu, ManualOpensTheHelpFileElseTheHtmlManual)
{
    struct Case {
        const char* name;
        QStringList present;
        const char* opened;
    };
    const Case cases[] = {
        {"nothing installed", {}, "Halvorin.html"},
        {"the HTML manual", {"Halvorin.html"}, "Halvorin.html"},
        {"a compiled help file", {"Halvorin.chm"}, "Halvorin.chm"},
        {"both", {"Halvorin.chm", "Halvorin.html"}, "Halvorin.chm"},
    };
    MakeForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString& name : c.present) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        CurPath = dir.path().toStdString();
        UrlCapture capture({"file"});
        form->N26->trigger();  // through the menu item
        ASSERT_EQ(capture.recorder.opened.size(), 1);
        EXPECT_EQ(capture.recorder.opened[0], QUrl::fromLocalFile(dir.filePath(c.opened)));
        // Nothing is reported, whether or not the file is there.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
    }
}

TEST_F(HelpMenu, AboutProgramShowsTheBoxModally)
{
    MakeForm();
    AboutBox = new TAboutBox(form.get());
    bool shownModal = false;
    QTimer::singleShot(0, AboutBox, [&] {
        shownModal = QApplication::activeModalWidget() == AboutBox && AboutBox->isVisible();
        AboutBox->OKButton->click();
    });
    form->N28->trigger();
    EXPECT_TRUE(shownModal);
    EXPECT_FALSE(AboutBox->isVisible());
    delete AboutBox;
    EXPECT_EQ(AboutBox, nullptr);
}

#include "test_about.moc"
