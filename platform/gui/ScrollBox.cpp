/*
 * TControlScrollBar exposes one axis of a TScrollBox. Its position is the Qt scroll bar's value.
 * Its range is the content widget's size along that axis, so setting the range resizes the content
 * and Qt recomputes the bar's maximum from it.
 */
#include "ScrollBox.h"

TControlScrollBar::TControlScrollBar(QScrollBar* bar, QWidget* content, Qt::Orientation orientation)
    : bar_(bar), content_(content), orientation_(orientation)
{
}

int TControlScrollBar::Position() const { return bar_->value(); }

// The scroll bar clamps the value to what the range and the visible size
// allow.
void TControlScrollBar::SetPosition(int value) { bar_->setValue(value); }

int TControlScrollBar::Range() const
{
    // This is the full content extent, not the scroll bar's maximum, which is the extent minus the
    // visible size.
    return orientation_ == Qt::Horizontal ? content_->width() : content_->height();
}

void TControlScrollBar::SetRange(int value)
{
    if (value < 0) value = 0;
    if (orientation_ == Qt::Horizontal)
        content_->resize(value, content_->height());
    else
        content_->resize(content_->width(), value);
}

TScrollBox::TScrollBox(QWidget* parent) : QScrollArea(parent), content_(new QWidget)
{
    content_->resize(0, 0);
    // Not resizable, so the content keeps the size SetRange gives it instead of following the
    // viewport.
    setWidgetResizable(false);
    setWidget(content_);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Owned here and deleted in the destructor; the content widget itself belongs to the scroll
    // area through setWidget.
    HorzScrollBar = new TControlScrollBar(horizontalScrollBar(), content_, Qt::Horizontal);
    VertScrollBar = new TControlScrollBar(verticalScrollBar(), content_, Qt::Vertical);
}

TScrollBox::~TScrollBox()
{
    delete HorzScrollBar;
    delete VertScrollBar;
}
