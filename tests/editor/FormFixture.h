// A main window built in a folder of its own (standing for the executable's
// folder), with helpers to load a layer set of a given size.
#pragma once

#include <functional>
#include <memory>

#include <QAction>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "Unit6.h"

// Keeps the application's look (its style sheet and palette) as it found
// it: a test that applies a style, or builds a window whose settings apply
// one, leaves the tests after it what they saw before.
class AppearanceGuard {
public:
    AppearanceGuard();
    ~AppearanceGuard();
    AppearanceGuard(const AppearanceGuard&) = delete;
    AppearanceGuard& operator=(const AppearanceGuard&) = delete;

private:
    QString sheet_;
    QPalette palette_;
};

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window in `folder` (CurPath), writing `settings` there as
    // "Halvorin.ini" first unless it is null.
    void MakeForm(const char* settings = nullptr);
    // Shows the window and lays it out, as the running program would.
    void ShowForm();
    // Builds the window with its snapshots in "snapshots" under `folder`,
    // sizes it to 560 x 380 and shows it.
    void ShowFormWithSnapshots();
    // Gives the three layers W x H pictures (Result, Source, Background each
    // with its own pattern) and marks the set loaded.
    void LoadSet(int W, int H);
    // LoadSet, then the set recorded as the history's first step, as opening
    // a set does.
    void LoadSetAsOpened(int W, int H);
    UnicodeString Panel(int i) const { return form->StatusBar1->PanelText(i); }

    AppearanceGuard appearance;
    QTemporaryDir folder;
    std::unique_ptr<TForm6> form;
};

// The pixel the test sets give layer `layer` (0, 1, 2) at (x, y), in B, G, R.
void PatternPixel(int layer, int x, int y, unsigned char bgr[3]);
// The same pixel as drawn on the screen.
QRgb PatternRgb(int layer, int x, int y);

// True while the busy cursor shows over the application's windows.
bool BusyCursorShown();

// Calls `seen` for every event of `type` that reaches `watched`, for as long
// as it lives.
class EventSpy : public QObject {
public:
    EventSpy(QObject* watched, QEvent::Type type, std::function<void()> seen);
    ~EventSpy() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* watched_;
    QEvent::Type type_;
    std::function<void()> seen_;
};

// What `view` draws in its region `area` (all of it by default), on a canvas
// of the view's size filled with kCanvas, a colour that no test set holds
// where the view draws nothing.
constexpr QRgb kCanvas = 0xFF010203;
QImage RenderView(QWidget& view, const QRect& area = QRect());
