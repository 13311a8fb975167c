// The picture dialogs and the message box of the platform layer.
#pragma once

#include <functional>

#include "UnicodeString.h"

class QFileDialog;

// A picture dialog over a QFileDialog that its window owns.  The dialog's
// file name and filter index live on the QFileDialog itself, so any number
// of TPictureDialog views of one dialog see the same state:
//
//   TPictureDialog open(OpenPictureDialog1);
//   open.SetFilter("JPEG Image File (*.jpg)|*.jpg|Bitmaps (*.bmp)|*.bmp");
//   if (open.Execute()) Load(open.FileName(), open.FilterIndex());
class TPictureDialog {
public:
    explicit TPictureDialog(QFileDialog* dialog) : dialog_(dialog) {}

    // Entries from a filter of description|pattern pairs separated by '|';
    // a description that does not already show its pattern in parentheses
    // gets " (pattern)" appended.
    void SetFilter(const UnicodeString& filter);

    // Shows the dialog modally, offering the current file name and the
    // entry of FilterIndex.  True when the user confirms: FileName is then
    // the chosen file and FilterIndex the 1-based index of the chosen entry.
    // False when the user cancels; nothing changes.
    bool Execute();

    // Empty until set or chosen.
    UnicodeString FileName() const;
    void SetFileName(const UnicodeString& name);
    // 1-based index of the selected entry; 1 until set or chosen.  Any value
    // is kept as given; the dialog shows the nearest entry.
    int FilterIndex() const;
    void SetFilterIndex(int index);

    QFileDialog* Dialog() const { return dialog_; }

    // Tests answer Execute() without showing a dialog: the handler plays the
    // user (it may call SetFileName and SetFilterIndex) and returns whether
    // the user confirmed.  An empty handler restores the real dialog.
    // Returns the previous handler.
    using ExecuteHandler = std::function<bool(TPictureDialog&)>;
    static ExecuteHandler SetExecuteHandler(ExecuteHandler handler);

private:
    QFileDialog* dialog_;
};

// A modal message box with one text and an OK button, titled with the
// application's name.
void ShowMessage(const UnicodeString& text);
// Installs a handler that ShowMessage calls instead of showing the box
// (tests collect the texts); an empty handler restores the box.  Returns
// the previous handler.
using ShowMessageHandler = std::function<void(const UnicodeString&)>;
ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler);
