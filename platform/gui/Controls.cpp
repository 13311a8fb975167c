/*
 * Wraps Qt widgets with the editor's callbacks, each forwarding a Qt signal or virtual to its
 * std::function when one is set. The page control hides its own program-made page changes from
 * OnChange through setting_. The status bar places its label panels by hand after every add and
 * resize.
 */
#include "Controls.h"

#include <QResizeEvent>
#include <QTabBar>

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

UnicodeString TEdit::Text() const { return UnicodeString(text().toStdString()); }

void TEdit::SetText(const UnicodeString& text) { setText(QString::fromStdString(text)); }

void TEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Runs after Qt's own handling, so the edit has already lost the focus when OnExit sees it.
    if (OnExit) OnExit(this);
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setTickPosition(QSlider::TicksBelow);
    // valueChanged fires for program changes as well, which is how SetPosition also raises
    // OnChange.
    connect(this, &QSlider::valueChanged, this, [this](int) {
        if (OnChange) OnChange(this);
    });
}

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent)
{
    connect(this, &QTabWidget::currentChanged, this, [this](int) {
        if (!setting_ && OnChange) OnChange(this);
    });
}

void TPageControl::SetActivePageIndex(int index)
{
    // setCurrentIndex emits currentChanged synchronously to this object's own slot, so the flag
    // hides exactly that signal.
    setting_ = true;
    setCurrentIndex(index);
    setting_ = false;
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) { setSizeGripEnabled(false); }

void TStatusBar::AddPanel(int width, bool centred)
{
    // The bar is the label's parent and deletes it, so panels_ only borrows these pointers.
    auto* panel = new QLabel(this);
    panel->setFixedWidth(width);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    panels_.push_back(panel);
    placePanels();
}

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    placePanels();
}

// Placed by hand: a layout would make the bar as wide as all its panels.
void TStatusBar::placePanels()
{
    int left = 0;
    for (QLabel* panel : panels_) {
        // Each panel fills the bar's height with a 2-pixel gap after it: widths 100 and 50 put the
        // second panel at x = 102.
        panel->setGeometry(left, 0, panel->width(), height());
        panel->show();
        left += panel->width() + 2;
    }
}

UnicodeString TStatusBar::PanelText(int index) const
{
    return UnicodeString(panels_.at(index)->text().toStdString());
}

void TStatusBar::SetPanelText(int index, const UnicodeString& text)
{
    panels_.at(index)->setText(QString::fromStdString(text));
}
