// The About box: the product's name and version, a link to its page, and a
// figure whose gaze follows the mouse cursor.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <array>

#include "Types.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The product's page: the caption of the link label and what a click opens.
extern const char* const ProductPageAddress;

// The figure's picture for one of the nine gaze directions, numbered 1 to 9
// in rows: 1 up-left, 2 up, 3 up-right, 4 left, 5 at the viewer, 6 right,
// 7 down-left, 8 down, 9 down-right ("left" is the viewer's left).
// 100 x 100, 24 bits a pixel; an index outside 1..9 gives the picture 5.
QImage AboutPicture(int index);

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* Owner = nullptr);
    ~TAboutBox() override;

    // Shows the box modally, centred on the main window; returns when it is
    // closed, with 1 for "OK" and 0 for the title bar's close button.
    int ShowModal();

    // Opens the product's page with the desktop's default handler; a page
    // that cannot be opened is not reported.
    void CommentsClick(TObject* Sender);

    // Shows the picture whose direction points from the reference rectangle
    // to the cursor and hides the other eight.  The rectangle is 100 x 100
    // at (Left + Image1.Left, Top + Image1.Top): the frame's screen position
    // plus Image1's place in Panel1, so it sits up and to the left of the
    // drawn pictures by the panel's offset and the frame.  The right and
    // bottom edges belong to the outer column and row.
    void Timer1Timer(TObject* Sender);

    QFrame* Panel1 = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Comments = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* Image6 = nullptr;
    QLabel* Image7 = nullptr;
    QLabel* Image8 = nullptr;
    QLabel* Image9 = nullptr;
    QPushButton* OKButton = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    // The cursor's screen position as the timer reads it.
    virtual QPoint CursorPos() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QLabel*, 9> images_{};
};

extern TAboutBox* AboutBox;
