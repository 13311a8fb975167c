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

// A cursor over every window while the scope lasts, or nothing.
class TCursorScope {
public:
    ~TCursorScope();
    TCursorScope(const TCursorScope&) = delete;
    TCursorScope& operator=(const TCursorScope&) = delete;

protected:
    enum class Shape { Busy, Arrow };
    TCursorScope(Shape shape, bool show);

private:
    bool shown_;
};

class TBusyCursor : public TCursorScope {
public:
    TBusyCursor();
};

// The ordinary arrow while a message box waits for the user in the middle
// of a long command: the box asks for a click, so the pointer must not say
// "wait".  Outside a busy scope it does nothing.
class TArrowCursor : public TCursorScope {
public:
    TArrowCursor();
};
