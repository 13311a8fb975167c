/*
 * Turns the embedded style resources into a Theme and applies it to the application. TrySetStyle
 * calls LoadTheme, which finds the style in kStyles and has LoadStyle read its palette file and
 * two sheets, parse the palette as INI sections, fill in the colours a file omits, put colour and
 * size values in place of the sheet's @names and build a QPalette. Only a complete load reaches
 * TrySetStyle's apply step: a ThemeStyle over Fusion, the palette, then the sheet. The message
 * handler and the last applied name live in function-local statics shared by every call.
 */
#include "StyleManager.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QWidget>

#include <array>
#include <optional>

// Outside any namespace, as the resource initialiser must be: naming it also
// keeps the linker from dropping the compiled-in resources from a static
// library that nothing else references them through.
static void InitStyleResources()
{
    // The static initialiser runs once, so the resources are registered on the first load only,
    // however often styles change.
    static const bool done = [] {
        Q_INIT_RESOURCE(halvorin);
        return true;
    }();
    (void)done;
}

namespace {

struct StyleFile {
    const char* name;   // canonical name
    const char* slug;   // resource file stem under :/styles/
};

// Kept alphabetical, since StyleNames returns this order unchanged. FindStyle matches only the
// name column; the slug only builds the resource paths.
constexpr std::array<StyleFile, 9> kStyles{{
    {"Aqua Graphite", "aqua-graphite"},
    {"Cyan Night", "cyan-night"},
    {"Emerald Light Slate", "emerald-light-slate"},
    {"Golden Graphite", "golden-graphite"},
    {"Iceberg Classico", "iceberg-classico"},
    {"Lavender Classico", "lavender-classico"},
    {"Light", "light"},
    {"Luna", "luna"},
    {"Metropolis UI Black", "metropolis-ui-black"},
}};

struct RoleName {
    const char* name;
    QPalette::ColorRole role;
};

// The names are the keys of the palette files and of Theme::colours. Eight come from LoadStyle's
// required list and DeriveColours supplies the other twelve, so BuildPalette finds every one.
constexpr std::array<RoleName, 20> kRoles{{
    {"Window", QPalette::Window},
    {"WindowText", QPalette::WindowText},
    {"Base", QPalette::Base},
    {"AlternateBase", QPalette::AlternateBase},
    {"Text", QPalette::Text},
    {"Button", QPalette::Button},
    {"ButtonText", QPalette::ButtonText},
    {"Highlight", QPalette::Highlight},
    {"HighlightedText", QPalette::HighlightedText},
    {"BrightText", QPalette::BrightText},
    {"Light", QPalette::Light},
    {"Midlight", QPalette::Midlight},
    {"Mid", QPalette::Mid},
    {"Dark", QPalette::Dark},
    {"Shadow", QPalette::Shadow},
    {"ToolTipBase", QPalette::ToolTipBase},
    {"ToolTipText", QPalette::ToolTipText},
    {"PlaceholderText", QPalette::PlaceholderText},
    {"Link", QPalette::Link},
    {"LinkVisited", QPalette::LinkVisited},
}};

// Sheet values that are lengths, not colours.
const std::map<QString, QString> kSizeDefaults{
    {"radius", "3px"},
    {"scrollRadius", ""},   // empty: same as radius
};

// Fusion draws a slider's groove rim and tick marks in its window colour
// made darker, which vanishes on a dark window.  This keeps everything of
// Fusion but hands the slider a window colour from which that rule yields the
// style's own rim colour ("sliderOutline").  Sliders get no style sheet rule:
// one on the groove would drop the tick marks.
class ThemeStyle : public QProxyStyle {
public:
    ThemeStyle(QStyle* fusion, const QColor& outline) : QProxyStyle(fusion), outline_(outline) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        // Only slider options are altered; every other control goes to Fusion unchanged.
        if (control == CC_Slider) {
            if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
                // A copy, so the caller's option keeps its palette; only its window colour, the
                // lightened outline, differs.
                QStyleOptionSlider copy(*slider);
                copy.palette.setColor(QPalette::Window, outline_.lighter(140));
                QProxyStyle::drawComplexControl(control, &copy, painter, widget);
                return;
            }
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    QColor outline_;
};

std::function<void(const QString&)>& MessageHandler()
{
    // Empty until SetMessageHandler sets it; ReportMissing tests it to choose between the handler
    // and a message box.
    static std::function<void(const QString&)> handler;
    return handler;
}

UnicodeString& ActiveName()
{
    // Written only by a successful TrySetStyle.
    static UnicodeString name;
    return name;
}

const StyleFile* FindStyle(const UnicodeString& name)
{
    // The name is read as UTF-8 and compared without case, so "cyan night" finds "Cyan Night". No
    // entry has an empty name, so the empty name finds nothing. The pointer refers into the static
    // table.
    const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const StyleFile& s : kStyles)
        if (wanted.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

std::optional<QString> ReadResource(const QString& path)
{
    QFile file(path);
    // An unopenable resource gives nullopt rather than an empty text, so LoadStyle can tell an
    // absent file from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

using Section = std::map<QString, QString>;

// INI-like: "[Section]" lines, "key = value" lines, '#' or ';' comments.
std::map<QString, Section> ParseIni(const QString& text)
{
    std::map<QString, Section> sections;
    QString current;
    // Trimming also drops a trailing carriage return. Keys before any header are stored under an
    // empty section name, which LoadStyle never reads; a repeated key keeps its last value.
    for (QString line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Lines without '=' or with nothing before it are dropped; "radius = 4px" stores key
        // "radius" with value "4px".
        if (eq > 0)
            sections[current][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return sections;
}

// t parts of a, 1 - t parts of b.
QColor Mix(const QColor& a, const QColor& b, double t)
{
    // Adding 0.5 rounds to nearest: Mix(black, white, 0.25) gives 255 * 0.75 + 0.5 = 191.75, so
    // 191 per channel. Alpha is ignored and the result is opaque.
    auto channel = [t](int x, int y) { return static_cast<int>(x * t + y * (1.0 - t) + 0.5); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()));
}

bool ParseColours(const Section& section, const QString& prefix, std::map<QString, QColor>& colours)
{
    for (const auto& [key, value] : section) {
        // Length keys such as radius are left for LoadStyle, which copies them as text.
        if (kSizeDefaults.count(key))
            continue;
        const QColor c = QColor::fromString(value);
        // One unreadable value fails the whole style, not just that key.
        if (!c.isValid())
            return false;
        // A later call overwrites keys from an earlier one, so a [Sheet] colour named like a
        // palette role wins over [Palette].
        colours[prefix + key] = c;
    }
    return true;
}

// Fills in every colour a style file may leave out.  Later entries may use
// earlier ones, so the order of the table matters.
void DeriveColours(std::map<QString, QColor>& c)
{
    // The maker runs only when the key is missing, so a colour the file gives is kept, and each
    // result can feed the defaults after it.
    auto setDefault = [&c](const char* key, const std::function<QColor()>& make) {
        if (!c.count(key))
            c[key] = make();
    };
    const QColor button = c["Button"];
    setDefault("Light", [&] { return button.lighter(150); });
    setDefault("Midlight", [&] { return button.lighter(125); });
    setDefault("Mid", [&] { return button.darker(130); });
    setDefault("Dark", [&] { return button.darker(200); });
    setDefault("Shadow", [&] { return QColor(Qt::black); });
    setDefault("AlternateBase", [&] { return Mix(c["Text"], c["Base"], 0.04); });
    setDefault("BrightText", [&] { return QColor(Qt::white); });
    setDefault("ToolTipBase", [&] { return c["Base"]; });
    setDefault("ToolTipText", [&] { return c["Text"]; });
    setDefault("PlaceholderText", [&] { return Mix(c["Text"], c["Base"], 0.55); });
    setDefault("Link", [&] { return c["Highlight"]; });
    setDefault("LinkVisited", [&] { return c["Highlight"]; });

    // Disabled text sits halfway between its ink and its ground: clearly
    // greyed, still readable.
    setDefault("DisabledWindow", [&] { return c["Window"]; });
    // With WindowText black and Window white, each channel is 255 * 0.5 + 0.5 = 128.
    setDefault("DisabledWindowText", [&] { return Mix(c["WindowText"], c["Window"], 0.5); });
    setDefault("DisabledBase", [&] { return Mix(c["Window"], c["Base"], 0.5); });
    // Uses DisabledBase, from the file or from the line above, which is why that line comes first.
    setDefault("DisabledText", [&] { return Mix(c["Text"], c["DisabledBase"], 0.5); });
    setDefault("DisabledButton", [&] { return Mix(c["Window"], c["Button"], 0.5); });
    setDefault("DisabledButtonText", [&] { return Mix(c["ButtonText"], c["DisabledButton"], 0.5); });
    setDefault("DisabledHighlight", [&] { return Mix(c["Highlight"], c["Window"], 0.35); });
    setDefault("DisabledHighlightedText", [&] { return Mix(c["HighlightedText"], c["DisabledHighlight"], 0.6); });
    setDefault("DisabledPlaceholderText", [&] { return c["DisabledText"]; });

    setDefault("accent", [&] { return c["Highlight"]; });
    // For black text on white, 255 * 0.75 + 0.5 rounds down to 191, so #bfbfbf.
    setDefault("border", [&] { return Mix(c["WindowText"], c["Window"], 0.25); });
    setDefault("buttonBorder", [&] { return c["border"]; });
    setDefault("buttonTop", [&] { return c["Button"]; });
    setDefault("buttonBottom", [&] { return c["Button"]; });
    // buttonTop and buttonBottom are settled just above, so the hover tints follow a file's own
    // button gradient.
    setDefault("buttonHoverTop", [&] { return Mix(c["accent"], c["buttonTop"], 0.12); });
    setDefault("buttonHoverBottom", [&] { return Mix(c["accent"], c["buttonBottom"], 0.12); });
    setDefault("hover", [&] { return Mix(c["accent"], c["Window"], 0.15); });
    setDefault("pressed", [&] { return Mix(c["accent"], c["Button"], 0.30); });
    setDefault("checkedBg", [&] { return Mix(c["accent"], c["Window"], 0.30); });
    setDefault("checkedBorder", [&] { return c["accent"]; });
    setDefault("checkedText", [&] { return c["WindowText"]; });
    setDefault("menuBarBg", [&] { return c["Window"]; });
    setDefault("menuBarText", [&] { return c["WindowText"]; });
    setDefault("menuBarEdge", [&] { return c["border"]; });
    setDefault("menuBarItemSel", [&] { return c["Highlight"]; });
    setDefault("menuBarItemSelText", [&] { return c["HighlightedText"]; });
    setDefault("menuBg", [&] { return c["Base"]; });
    setDefault("menuText", [&] { return c["Text"]; });
    setDefault("toolBarBg", [&] { return c["Window"]; });
    setDefault("tabBg", [&] { return Mix(c["WindowText"], c["Window"], 0.07); });
    setDefault("tabText", [&] { return c["WindowText"]; });
    setDefault("tabSelBg", [&] { return c["Window"]; });
    setDefault("tabSelText", [&] { return c["WindowText"]; });
    setDefault("groupTitle", [&] { return c["WindowText"]; });
    setDefault("statusBg", [&] { return c["Window"]; });
    setDefault("statusText", [&] { return c["WindowText"]; });
    setDefault("scrollTrack", [&] { return Mix(c["WindowText"], c["Window"], 0.04); });
    setDefault("scrollHandle", [&] { return Mix(c["WindowText"], c["Window"], 0.28); });
    // TrySetStyle reads this key with at() for ThemeStyle; this default guarantees it is present.
    setDefault("sliderOutline", [&] { return Mix(c["WindowText"], c["Window"], 0.45); });
    setDefault("scrollHandleHover", [&] { return Mix(c["WindowText"], c["Window"], 0.42); });
}

QPalette BuildPalette(const std::map<QString, QColor>& c)
{
    QPalette palette;
    for (const RoleName& r : kRoles) {
        // at() cannot miss: the eight required roles plus the twelve DeriveColours fills cover all
        // of kRoles.
        const QColor& colour = c.at(r.name);
        palette.setColor(QPalette::Active, r.role, colour);
        palette.setColor(QPalette::Inactive, r.role, colour);
        // The disabled group starts as the active one; the roles below that
        // carry text or fields get their own greyed colours.
        palette.setColor(QPalette::Disabled, r.role, colour);
    }
    for (const RoleName& r : kRoles) {
        // A disabled override exists only where [Disabled] gave it or DeriveColours derived it;
        // other roles keep the active colour.
        const auto it = c.find(QStringLiteral("Disabled") + r.name);
        if (it != c.end())
            palette.setColor(QPalette::Disabled, r.role, it->second);
    }
    return palette;
}

// Replaces every @name by its value; false on a name the style lacks, so a
// typing slip in a style file cannot pass unseen.
bool Resolve(QString& sheet, const std::map<QString, QString>& values)
{
    // A token is @, a letter, then letters or digits, matched case-sensitively against the keys.
    // With border "#bfbfbf", "border: 1px solid @border;" becomes "border: 1px solid #bfbfbf;".
    static const QRegularExpression token(QStringLiteral("@([A-Za-z][A-Za-z0-9]*)"));
    QString out;
    out.reserve(sheet.size());
    qsizetype last = 0;
    auto it = token.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const auto value = values.find(m.captured(1));
        // Returning here leaves sheet as it was, since the result is built in out and only copied
        // at the end.
        if (value == values.end())
            return false;
        out += QStringView(sheet).mid(last, m.capturedStart() - last);
        out += value->second;
        last = m.capturedEnd();
    }
    out += QStringView(sheet).mid(last);
    sheet = out;
    return true;
}

bool LoadStyle(const StyleFile& style, TStyleManager::Theme& theme)
{
    InitStyleResources();
    const QString stem = QStringLiteral(":/styles/") + QLatin1String(style.slug);
    const auto paletteText = ReadResource(stem + ".palette");
    const auto baseSheet = ReadResource(QStringLiteral(":/styles/base.qss"));
    const auto ownSheet = ReadResource(stem + ".qss");
    if (!paletteText || !baseSheet || !ownSheet)
        return false;

    auto sections = ParseIni(*paletteText);
    std::map<QString, QColor> colours;
    // [Palette] is read plain, [Disabled] with a "Disabled" prefix, [Sheet] last so its colours
    // override same-named keys. An absent section reads as empty.
    if (!ParseColours(sections["Palette"], QString(), colours) ||
        !ParseColours(sections["Disabled"], QStringLiteral("Disabled"), colours) ||
        !ParseColours(sections["Sheet"], QString(), colours))
        return false;
    // These eight are the inputs DeriveColours builds all the others from.
    for (const char* required : {"Window", "WindowText", "Base", "Text", "Button", "ButtonText", "Highlight",
                                 "HighlightedText"})
        if (!colours.count(required))
            return false;
    DeriveColours(colours);

    std::map<QString, QString> values;
    for (const auto& [key, colour] : colours)
        values[key] = colour.name(QColor::HexRgb);
    const Section& sheetSection = sections["Sheet"];
    // Sizes come from [Sheet] as raw text, else from kSizeDefaults.
    for (const auto& [key, fallback] : kSizeDefaults) {
        const auto given = sheetSection.find(key);
        values[key] = given != sheetSection.end() ? given->second : fallback;
    }
    // With neither given, radius is "3px" and scrollRadius becomes "3px" too.
    if (values["scrollRadius"].isEmpty())
        values["scrollRadius"] = values["radius"];

    // Base rules first, so the style's own rules follow them and win among equally specific
    // selectors.
    QString sheet = *baseSheet + QLatin1Char('\n') + *ownSheet;
    if (!Resolve(sheet, values))
        return false;

    // theme is written only after every check passed, so a false result leaves it as passed in.
    theme.name = style.name;
    theme.palette = BuildPalette(colours);
    theme.styleSheet = sheet;
    theme.colours = std::move(colours);
    return true;
}

void ReportMissing(const UnicodeString& name, QApplication* app)
{
    const QString text = QStringLiteral("Style '") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                         QStringLiteral("' not found");
    // A set handler takes the text and no box appears; without one, a box appears only when a
    // QApplication exists, parented to the active window if there is one.
    if (MessageHandler()) {
        MessageHandler()(text);
        return;
    }
    if (app)
        QMessageBox::critical(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(), text);
}

}  // namespace

bool TStyleManager::LoadTheme(const UnicodeString& name, Theme& theme)
{
    const StyleFile* style = FindStyle(name);
    // Short-circuits: with no match LoadStyle never runs.
    return style && LoadStyle(*style, theme);
}

bool TStyleManager::TrySetStyle(const UnicodeString& name, bool showErrorDialog)
{
    // Null when there is no application or only a core one.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    Theme theme;
    // Loading comes before the application check, so a missing style is still reported without a
    // QApplication.
    if (!LoadTheme(name, theme)) {
        if (showErrorDialog)
            ReportMissing(name, app);
        return false;
    }
    if (!app)
        return false;

    // Fusion draws the same on every desktop, so the palette and the sheet
    // give the same result everywhere.  Set afresh each time: once a sheet is
    // applied, the application's style is a wrapper that does not say what
    // it wraps.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new ThemeStyle(fusion, theme.colours.at("sliderOutline")));
    QApplication::setPalette(theme.palette);
    app->setStyleSheet(theme.styleSheet);
    ActiveName() = theme.name;
    return true;
}

void TStyleManager::SetWindowFace(QWidget* window, const QFont& face)
{
    window->setFont(face);
    // Replaces any sheet the window already had; the family is quoted so names with spaces hold.
    window->setStyleSheet(QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2px; }")
                              .arg(face.family())
                              .arg(face.pixelSize()));
}

UnicodeString TStyleManager::ActiveStyleName()
{
    return ActiveName();
}

std::vector<UnicodeString> TStyleManager::StyleNames()
{
    std::vector<UnicodeString> names;
    for (const StyleFile& s : kStyles)
        names.emplace_back(s.name);
    return names;
}

void TStyleManager::SetMessageHandler(std::function<void(const QString&)> handler)
{
    MessageHandler() = std::move(handler);
}
