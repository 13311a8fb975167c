/*
 * Keeps the queued points as one CRLF-joined text with a separate line count; every method holds
 * mutex_, so an append from the GUI thread and TakeText from the worker never interleave.
 */
#include "PointQueue.h"

#include <utility>

void TPointQueue::Add(const UnicodeString& line)
{
    std::lock_guard<std::mutex> hold(mutex_);
    text_ += line;
    text_ += "\r\n";
    ++count_;
}

UnicodeString TPointQueue::TakeText()
{
    std::lock_guard<std::mutex> hold(mutex_);
    UnicodeString taken;
    taken.swap(text_);
    count_ = 0;
    return taken;
}

UnicodeString TPointQueue::Text() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
}

int TPointQueue::Count() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
}

void TPointQueue::Clear()
{
    std::lock_guard<std::mutex> hold(mutex_);
    text_.clear();
    count_ = 0;
}
