// Small controls with the behaviours the editor's handlers rely on: an edit
// with an exit event, a slider whose change event also follows moves made by
// the program, a page control whose change event comes only from the user,
// and a status bar of fixed-width panels.
#pragma once

#include <functional>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>

#include "Types.h"
#include "UnicodeString.h"

class TEdit : public QLineEdit, public TObject {
public:
    explicit TEdit(QWidget* parent = nullptr);
    UnicodeString Text() const;
    void SetText(const UnicodeString& text);
    // Raised when the edit loses the keyboard focus, and only then.
    std::function<void(TObject*)> OnExit;

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

class TTrackBar : public QSlider, public TObject {
public:
    explicit TTrackBar(QWidget* parent = nullptr);
    int Position() const { return value(); }
    // Clamped to Min..Max; a change runs OnChange, a same value nothing.
    void SetPosition(int v) { setValue(v); }
    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    void SetRange(int min, int max) { setRange(min, max); }
    // Raised whenever the position changes, by the user or the program.
    std::function<void(TObject*)> OnChange;
};

class TPageControl : public QTabWidget, public TObject {
public:
    explicit TPageControl(QWidget* parent = nullptr);
    // -1 when there is no page.
    int ActivePageIndex() const { return currentIndex(); }
    // Shows page `index`; raises no change event.
    void SetActivePageIndex(int index);
    // Raised when the user picks another tab.
    std::function<void(TObject*)> OnChange;

private:
    bool setting_ = false;
};

// The panels keep their widths, left to right; those beyond the bar's
// right edge are cut off rather than widening the window.
class TStatusBar : public QStatusBar {
public:
    explicit TStatusBar(QWidget* parent = nullptr);
    // Adds a panel of fixed width; `centred` centres its text.
    void AddPanel(int width, bool centred);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    UnicodeString PanelText(int index) const;
    void SetPanelText(int index, const UnicodeString& text);
    int PanelWidth(int index) const { return panels_.at(index)->width(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanels();
    std::vector<QLabel*> panels_;
};
