/*
 * Each scope pushes one override cursor onto Qt's cursor stack, and its destructor pops it, so
 * nested scopes restore in reverse order.
 */
#include "BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

TCursorScope::TCursorScope(Shape shape, bool show) : shown_(show && qGuiApp != nullptr)
{
    if (shown_) QGuiApplication::setOverrideCursor(QCursor(shape == Shape::Busy ? Qt::WaitCursor : Qt::ArrowCursor));
}

TCursorScope::~TCursorScope()
{
    if (shown_ && qGuiApp) QGuiApplication::restoreOverrideCursor();
}

TBusyCursor::TBusyCursor() : TCursorScope(Shape::Busy, true) {}

// An arrow is pushed only when some override cursor is already set.
TArrowCursor::TArrowCursor() : TCursorScope(Shape::Arrow, qGuiApp != nullptr && QGuiApplication::overrideCursor())
{
}
