#include "BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

TBusyCursor::TBusyCursor() : shown_(qGuiApp != nullptr)
{
    if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

TBusyCursor::~TBusyCursor()
{
    if (shown_ && qGuiApp) QGuiApplication::restoreOverrideCursor();
}

TArrowCursor::TArrowCursor() : shown_(qGuiApp != nullptr && QGuiApplication::overrideCursor() != nullptr)
{
    if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
}

TArrowCursor::~TArrowCursor()
{
    if (shown_ && qGuiApp) QGuiApplication::restoreOverrideCursor();
}
