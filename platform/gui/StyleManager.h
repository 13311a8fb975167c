// The editor's visual styles: nine themes of its own, each a palette and a
// style sheet drawn over Qt's "Fusion" style, embedded as resources
// (resources/styles/<name>.palette and .qss over the shared base.qss).
//
//   TStyleManager::TrySetStyle("Cyan Night");        // applies it, true
//   TStyleManager::TrySetStyle("cyan night");        // same style, true
//   TStyleManager::TrySetStyle("Nope");              // error box, false
//
// Everything here runs on the GUI thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <functional>
#include <map>
#include <vector>

#include "UnicodeString.h"

class QWidget;

class TStyleManager {
public:
    // Looks `name` up among the embedded styles without regard to case and
    // applies the match to the running QApplication (Fusion, the palette,
    // the style sheet); true when applied.  No match (the empty name
    // included): when `showErrorDialog` is set, a critical message box with
    // the text "Style 'NAME' not found" (NAME as given), the current style
    // stays, false.  Without a QApplication nothing is applied and the result
    // is false.
    static bool TrySetStyle(const UnicodeString& name, bool showErrorDialog = true);

    // The canonical name of the style applied last; "" before any.
    static UnicodeString ActiveStyleName();

    // The nine style names, in alphabetical order.
    static std::vector<UnicodeString> StyleNames();

    // Where the "not found" text goes.  Unset (the default, or after passing
    // an empty function), TrySetStyle shows a modal QMessageBox::critical;
    // set, the handler receives the text instead and no box appears, which
    // keeps tests and headless runs from blocking.
    static void SetMessageHandler(std::function<void(const QString&)> handler);

    // Gives `window` and every widget in it, its menus and child dialogs
    // included, the family and pixel size of `face`.  A window's font set
    // alone never reaches its widgets while the application has a style
    // sheet (they keep the application's font); a sheet of the window's own
    // carries it, whatever style is applied before or after.  A face that a
    // widget sets for itself (bold, a narrower stretch) still applies.
    static void SetWindowFace(QWidget* window, const QFont& face);

    // A style as it would be applied, for inspection (tests, previews).
    struct Theme {
        UnicodeString name;     // canonical name
        QPalette palette;       // all roles, Active = Inactive, own Disabled group
        QString styleSheet;     // base rules plus the style's own, resolved
        // Every colour the style sheet uses, by its name in the style files:
        // the palette roles ("Window"), the disabled ones ("DisabledText")
        // and the sheet's own ("accent", "checkedBg", "menuBarText", ...).
        std::map<QString, QColor> colours;
    };
    // Loads the style `name` (any letter case) into `theme`; false when no
    // style has that name or its files cannot be read.  Applies nothing.
    static bool LoadTheme(const UnicodeString& name, Theme& theme);
};
