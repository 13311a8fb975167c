// TScrollBox: a scrolling area whose scroll ranges and positions are set in
// view pixels, as the editor's layer views need them.
#pragma once

#include <QScrollArea>
#include <QScrollBar>

// One scroll bar of a TScrollBox.  Range is the size of the scrolled area
// along this axis; Position is the offset of the visible part, kept by the
// scroll box between 0 and Range less the visible size.
class TControlScrollBar {
public:
    TControlScrollBar(QScrollBar* bar, QWidget* content, Qt::Orientation orientation);
    int Position() const;
    void SetPosition(int value);
    int Range() const;
    void SetRange(int value);

private:
    QScrollBar* bar_;
    QWidget* content_;
    Qt::Orientation orientation_;
};

class TScrollBox : public QScrollArea {
public:
    explicit TScrollBox(QWidget* parent = nullptr);
    ~TScrollBox() override;

    // The scrolled area: children placed here scroll with the positions.
    QWidget* Content() const { return content_; }
    // The visible area: children placed here stay put while scrolling
    // ("client" positions).
    QWidget* Client() const { return viewport(); }

    TControlScrollBar* HorzScrollBar;
    TControlScrollBar* VertScrollBar;

private:
    QWidget* content_;
};
