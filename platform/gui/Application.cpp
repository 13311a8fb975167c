/*
 * Connects the Qt application object to the platform's message and cursor helpers. Every event
 * dispatch goes through notify, so an exception that escapes a handler ends in
 * ShowExceptionMessage and the loop keeps running. The platform's message beep is routed to Qt's
 * beep.
 */
#include "Application.h"

#include <QMessageBox>

#include "BusyCursor.h"
#include "SysUtils.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    SetMessageBeepHandler([](unsigned) { QApplication::beep(); });
}

UnicodeString TApplication::ExeName() const
{
    return UnicodeString(applicationFilePath().toStdString());
}

void TApplication::SetTitle(const UnicodeString& title) { setApplicationName(QString::fromStdString(title)); }

void TApplication::ShowException(const std::exception& e) { ShowExceptionMessage(e.what()); }

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        // An exception of unknown type carries no text, so it is shown through an Exception with
        // an empty message.
        ShowException(Exception(""));
    }
    // Reached only after an exception, and the event then counts as unhandled.
    return false;
}

void ShowExceptionMessage(const UnicodeString& message)
{
    // Without this, a busy cursor would keep saying "wait" over a box that asks for a click.
    TArrowCursor arrow;
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    QString::fromStdString(message), QMessageBox::Ok);
    box.exec();
}
