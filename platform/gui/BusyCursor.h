// The busy cursor over every window of the application, for as long as a
// command blocks the window:
//
//   void TForm6::N17Click(TObject*)
//   {
//       TBusyCursor busy;  // the arrow comes back however the scope ends
//       ...
//   }
//
// Scopes nest: the cursor comes back when the outermost ends, also when an
// exception leaves it.  Without an application object it does nothing.
#pragma once

class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    bool shown_;
};

// The ordinary arrow while a message box waits for the user in the middle
// of a long command: the box asks for a click, so the pointer must not say
// "wait".  Outside a busy scope it does nothing.
class TArrowCursor {
public:
    TArrowCursor();
    ~TArrowCursor();
    TArrowCursor(const TArrowCursor&) = delete;
    TArrowCursor& operator=(const TArrowCursor&) = delete;

private:
    bool shown_;
};
