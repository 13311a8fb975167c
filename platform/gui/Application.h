// TApplication: the application object.  An exception that escapes an event
// handler ends here and is shown in one message box.
#pragma once

#include <exception>

#include <QApplication>

#include "UnicodeString.h"

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    // The executable's path.
    UnicodeString ExeName() const;
    void SetTitle(const UnicodeString& title);
    // Shows the exception's message in a message box.
    void ShowException(const std::exception& e);
    // Ends the message loop.
    void Terminate() { quit(); }

    bool notify(QObject* receiver, QEvent* event) override;
};

// The exception dialog, shared by TApplication and code that runs outside
// the message loop.  Stand-alone so that it works without a TApplication.
void ShowExceptionMessage(const UnicodeString& message);
