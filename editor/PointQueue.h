// The eraser's point queue: lines of text, one point a line (the picture
// column with "%i", a tab, the picture row with "%i"), oldest first.  The GUI
// thread appends, the eraser worker takes everything at once; both may do so
// at any time.
#pragma once

#include <mutex>

#include "UnicodeString.h"

class TPointQueue {
public:
    // Appends one line.
    void Add(const UnicodeString& line);
    // The whole text, each line followed by "\r\n", and the queue emptied, as
    // one step.
    UnicodeString TakeText();
    // The whole text, the queue kept.
    UnicodeString Text() const;
    int Count() const;
    bool IsEmpty() const { return Count() == 0; }
    void Clear();

private:
    mutable std::mutex mutex_;
    UnicodeString text_;
    int count_ = 0;
};
