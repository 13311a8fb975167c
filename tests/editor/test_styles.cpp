// The nine visual styles and the button images.  Runs under a QApplication
// (offscreen platform).
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QProxyStyle>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <cmath>
#include <string>
#include <vector>

#include "ButtonImages.h"
#include "FormFixture.h"
#include "StyleManager.h"

namespace {

// The order matters: StyleNames is compared with this list index by index.
const std::vector<std::string> kNames = {
    "Aqua Graphite", "Cyan Night", "Emerald Light Slate", "Golden Graphite", "Iceberg Classico",
    "Lavender Classico", "Light", "Luna", "Metropolis UI Black",
};

// Relative luminance as WCAG defines it for sRGB: each channel is made linear, then weighted.
// White gives 1.0 and black gives 0.
double Luminance(const QColor& c)
{
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

// Because of the swap, the order of the arguments does not matter. The result runs from 1 to 21;
// white on black is 1.05 / 0.05 = 21.
double Contrast(const QColor& a, const QColor& b)
{
    double la = Luminance(a), lb = Luminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

std::string Upper(std::string s)
{
    // The cast through unsigned char keeps toupper defined for bytes above 127.
    for (char& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string Lower(std::string s)
{
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Catches the error text instead of a modal box and puts the application's
// look back afterwards, so other tests see what they saw before.
class StyleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(qApp, nullptr);
        // Fails the test if no QApplication exists; the handler collects the texts in messages_
        // for the tests to check.
        TStyleManager::SetMessageHandler([this](const QString& text) { messages_.push_back(text.toStdString()); });
    }
    void TearDown() override
    {
        // Drops the handler, which captures this fixture, before the fixture is destroyed.
        TStyleManager::SetMessageHandler({});
    }

    std::vector<std::string> messages_;

private:
    AppearanceGuard appearance_;
};

TEST_F(StyleTest, StyleNamesAreTheNine)
{
    const auto names = TStyleManager::StyleNames();
    ASSERT_EQ(names.size(), kNames.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], kNames[i]);
}

TEST_F(StyleTest, TrySetStyleAppliesEveryStyleInAnyLetterCase)
{
    for (const std::string& name : kNames) {
        // Each theme is loaded once and serves as the expected sheet and palette for all three
        // spellings of its name.
        TStyleManager::Theme theme;
        ASSERT_TRUE(TStyleManager::LoadTheme(name, theme)) << name;
        for (const std::string& given : {name, Lower(name), Upper(name)}) {
            SCOPED_TRACE(given);
            // Start from another style so that a no-op would show.
            ASSERT_TRUE(TStyleManager::TrySetStyle(name == "Luna" ? "Light" : "Luna"));
            ASSERT_TRUE(TStyleManager::TrySetStyle(given));
            EXPECT_EQ(TStyleManager::ActiveStyleName(), name);
            // The application's sheet must be exactly the theme's, and the palette below must
            // match it role by role.
            EXPECT_EQ(qApp->styleSheet(), theme.styleSheet);
            for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                                             QPalette::Button, QPalette::ButtonText, QPalette::Highlight,
                                             QPalette::HighlightedText})
                EXPECT_EQ(QApplication::palette().color(QPalette::Active, role), theme.palette.color(role));
            // Under the sheet lies Fusion.
            qApp->setStyleSheet(QString());
            // The sheet is cleared first so that style() returns the installed proxy; the next
            // pass's TrySetStyle puts a sheet back.
            const auto* proxy = qobject_cast<QProxyStyle*>(qApp->style());
            ASSERT_NE(proxy, nullptr);
            EXPECT_EQ(proxy->baseStyle()->name().toLower(), "fusion");
        }
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(StyleTest, UnknownNameReportsAndKeepsTheCurrentStyle)
{
    struct Case {
        std::string given;
        std::string text;
    };
    const Case cases[] = {
        {"Nope", "Style 'Nope' not found"},
        {"", "Style '' not found"},
        {"Cyan Night ", "Style 'Cyan Night ' not found"},   // no trimming
        {"CyanNight", "Style 'CyanNight' not found"},
        {"Cyan Nights", "Style 'Cyan Nights' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // Each case starts from Golden Graphite, whose sheet and window colour are captured to
        // prove that nothing changes.
        ASSERT_TRUE(TStyleManager::TrySetStyle("Golden Graphite"));
        const QString sheet = qApp->styleSheet();
        const QColor window = QApplication::palette().color(QPalette::Window);
        messages_.clear();

        // With the default message flag, exactly one message is shown, with the given name quoted
        // as it stands.
        EXPECT_FALSE(TStyleManager::TrySetStyle(c.given));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], c.text);
        EXPECT_EQ(TStyleManager::ActiveStyleName(), "Golden Graphite");
        EXPECT_EQ(qApp->styleSheet(), sheet);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), window);

        // Without the error dialog the failure is silent.
        messages_.clear();
        EXPECT_FALSE(TStyleManager::TrySetStyle(c.given, false));
        EXPECT_TRUE(messages_.empty());
    }
}

TEST_F(StyleTest, EveryStyleSheetIsFullyResolvedAndCoversTheEditorsWidgets)
{
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        TStyleManager::Theme theme;
        ASSERT_TRUE(TStyleManager::LoadTheme(name, theme));
        // The final sheet must have no '@' left in it, and it must style each widget class the
        // editor uses.
        EXPECT_FALSE(theme.styleSheet.contains('@'));
        for (const char* selector : {"QMainWindow", "QMenuBar", "QMenu::item:selected", "QToolButton:checked",
                                     "QTabBar::tab:selected", "QGroupBox::title", "QLineEdit", "QPushButton",
                                     "QScrollBar::handle", "QStatusBar", "QPlainTextEdit", "QMessageBox"})
            EXPECT_TRUE(theme.styleSheet.contains(QLatin1String(selector))) << selector;
        // Active and Inactive colours match for every role, so losing focus does not recolour the
        // window.
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            if (role == QPalette::NoRole)
                continue;
            const auto r = static_cast<QPalette::ColorRole>(role);
            EXPECT_EQ(theme.palette.color(QPalette::Active, r), theme.palette.color(QPalette::Inactive, r)) << role;
        }
    }
}

// Dark styles have dark windows, light ones light windows.
TEST_F(StyleTest, DarkAndLightStylesAreWhatTheirNamesPromise)
{
    // Styles not listed here are light, and their windows must have a luminance above 0.6.
    const std::vector<std::string> dark = {"Aqua Graphite", "Cyan Night", "Golden Graphite", "Metropolis UI Black"};
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        TStyleManager::Theme theme;
        ASSERT_TRUE(TStyleManager::LoadTheme(name, theme));
        const double l = Luminance(theme.palette.color(QPalette::Window));
        if (std::find(dark.begin(), dark.end(), name) != dark.end())
            EXPECT_LT(l, 0.05);
        else
            EXPECT_GT(l, 0.6);
    }
}

// Text against its ground in every style, palette and sheet alike: at least
// 4.5:1 (WCAG AA for normal text).  Disabled text is exempt from AA but must
// still be readable and look different from enabled text.
TEST_F(StyleTest, TextContrastIsSufficientInEveryStyle)
{
    struct Pair {
        const char* ink;
        const char* ground;
    };
    const Pair text[] = {
        {"WindowText", "Window"},        {"Text", "Base"},
        {"ButtonText", "Button"},        {"HighlightedText", "Highlight"},
        {"ToolTipText", "ToolTipBase"},  {"Text", "AlternateBase"},
        {"ButtonText", "buttonTop"},     {"ButtonText", "buttonBottom"},
        {"ButtonText", "buttonHoverTop"}, {"ButtonText", "buttonHoverBottom"},
        {"ButtonText", "pressed"},       {"ButtonText", "hover"},
        {"menuBarText", "menuBarBg"},    {"menuBarItemSelText", "menuBarItemSel"},
        {"menuText", "menuBg"},          {"HighlightedText", "Highlight"},
        {"tabText", "tabBg"},            {"tabSelText", "tabSelBg"},
        {"WindowText", "hover"},         {"groupTitle", "Window"},
        {"statusText", "statusBg"},      {"checkedText", "checkedBg"},
        {"ButtonText", "toolBarBg"},
    };
    const Pair disabled[] = {
        {"DisabledWindowText", "Window"},
        {"DisabledText", "DisabledBase"},
        {"DisabledButtonText", "DisabledButton"},
    };
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        TStyleManager::Theme theme;
        ASSERT_TRUE(TStyleManager::LoadTheme(name, theme));
        // A missing key records a failure and yields an invalid QColor, so the rest of the pairs
        // are still checked.
        const auto colour = [&](const char* key) {
            const auto it = theme.colours.find(key);
            EXPECT_NE(it, theme.colours.end()) << key;
            return it == theme.colours.end() ? QColor() : it->second;
        };
        for (const Pair& p : text)
            EXPECT_GE(Contrast(colour(p.ink), colour(p.ground)), 4.5) << p.ink << " on " << p.ground;
        for (const Pair& p : disabled) {
            EXPECT_GE(Contrast(colour(p.ink), colour(p.ground)), 2.0) << p.ink << " on " << p.ground;
            // mid(8) strips "Disabled": "DisabledWindowText" becomes "WindowText", so each
            // disabled ink must differ from its enabled ink.
            EXPECT_NE(colour(p.ink), colour(QString(p.ink).mid(8).toLatin1().constData())) << p.ink;
        }
        // The tool button that is down: its rim must stand out from the bar
        // (3:1, WCAG for graphics) and its fill must differ from the bar.
        EXPECT_GE(Contrast(colour("checkedBorder"), colour("toolBarBg")), 3.0);
        EXPECT_NE(colour("checkedBg"), colour("toolBarBg"));
        // Slider rims and tick marks against the window.
        EXPECT_GE(Contrast(colour("sliderOutline"), colour("Window")), 2.5);
        // The palette's disabled Text must come from the same DisabledText colour that was checked
        // for contrast.
        EXPECT_EQ(theme.palette.color(QPalette::Disabled, QPalette::Text), colour("DisabledText"));
    }
}

// Mean absolute difference per colour channel over the overlapping area, on a 0–255 scale; an
// empty overlap gives 0.
double MeanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return w > 0 && h > 0 ? sum / (3.0 * w * h) : 0.0;
}

// Rendered for real: the tool button that is down and the selected radio
// item of a menu must look different from their neighbours in every style.
TEST_F(StyleTest, CheckedToolButtonAndRadioItemAreVisibleInEveryStyle)
{
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(TStyleManager::TrySetStyle(name));

        QToolBar bar;
        QActionGroup tools(&bar);
        QAction* down = bar.addAction(QIcon(ButtonImage("eraser")), "a");
        QAction* up = bar.addAction(QIcon(ButtonImage("eraser")), "b");
        for (QAction* a : {down, up}) {
            a->setCheckable(true);
            tools.addAction(a);
        }
        down->setChecked(true);
        bar.adjustSize();
        // ensurePolished applies the style sheet before the buttons are grabbed; without it, the
        // grabs could show the unstyled look.
        bar.ensurePolished();
        const QImage downImage = bar.widgetForAction(down)->grab().toImage();
        const QImage upImage = bar.widgetForAction(up)->grab().toImage();
        // The down button must differ from the up one by more than 8 on average per channel.
        EXPECT_GT(MeanDifference(downImage, upImage), 8.0);

        QMenu menu;
        QActionGroup scale(&menu);
        // Both items carry the same text, so only the check state can make them differ.
        QAction* on = menu.addAction("100%");
        QAction* off = menu.addAction("100%");
        for (QAction* a : {on, off}) {
            a->setCheckable(true);
            scale.addAction(a);
        }
        on->setChecked(true);
        menu.adjustSize();
        const QImage menuImage = menu.grab().toImage();
        const QRect r1 = menu.actionGeometry(on), r2 = menu.actionGeometry(off);
        // The two rectangles must be the same size for the copies to line up pixel for pixel.
        ASSERT_EQ(r1.size(), r2.size());
        EXPECT_GT(MeanDifference(menuImage.copy(r1), menuImage.copy(r2)), 1.0);
    }
}

// Sixteen names: the fourteen used on the toolbars and two glyph images.
const char* const kImages[] = {
    "open", "save", "undo", "redo", "mirror", "eraser", "add_column", "del_column", "v_back_fill",
    "add_row", "del_row", "h_back_fill", "gradient", "acceleration", "glyph_save", "glyph_cancel",
};

TEST(ButtonImage, EveryImageIs16x16WithInkAndTransparency)
{
    for (const char* name : kImages) {
        SCOPED_TRACE(name);
        const QPixmap pixmap = ButtonImage(name);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(16, 16));
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(pixmap.hasAlphaChannel());
        // Out of 256 pixels, counts the fully opaque and the fully clear ones.
        int opaque = 0, clear = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int a = qAlpha(image.pixel(x, y));
                opaque += a == 255;
                clear += a == 0;
            }
        EXPECT_GE(opaque, 20);
        EXPECT_GE(clear, 1);   // drawn on a transparent ground, not a box
    }
}

// Pixels that differ clearly between two images; each pair must differ in
// more than a few, so no image is a near-copy of another.
int DifferentPixels(const QImage& a, const QImage& b)
{
    // A pixel counts when its four channel differences add up to more than 48; for example, one
    // channel off by 50 counts.
    int n = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                     std::abs(qAlpha(p) - qAlpha(q)) >
                 48;
        }
    return n;
}

TEST(ButtonImage, ImagesDifferFromEachOther)
{
    // Every pair is checked once: 16 images give 120 pairs.
    for (size_t i = 0; i < std::size(kImages); ++i)
        for (size_t j = i + 1; j < std::size(kImages); ++j) {
            const QImage a = ButtonImage(kImages[i]).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage b = ButtonImage(kImages[j]).toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_GE(DifferentPixels(a, b), 12) << kImages[i] << " and " << kImages[j];
        }
}

TEST(ButtonImage, UnknownNameGivesNullAndKnownNamesAreCached)
{
    EXPECT_TRUE(ButtonImage("nope").isNull());
    EXPECT_TRUE(ButtonImage("").isNull());
    EXPECT_TRUE(ButtonImage(nullptr).isNull());
    EXPECT_TRUE(ButtonImage("Open").isNull());   // names are exact
    // The same cacheKey on two calls shows that the same cached pixmap is returned.
    EXPECT_EQ(ButtonImage("open").cacheKey(), ButtonImage("open").cacheKey());
}

}  // namespace
