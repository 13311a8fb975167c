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
