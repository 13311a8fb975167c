/*
 * Implements the string list as bounds-checked operations on a vector of lines, and the worker
 * thread as a std::thread running Run(). Run() sleeps on the condition variable until Resume()
 * clears the suspended flag or WaitFor() sets the terminated flag, then calls Execute() unless
 * terminated first, and marks the thread finished. Resume(), Suspend() and WaitFor() change the
 * flags under the one mutex before notifying, so the sleeper cannot miss a wake-up between its
 * check and its wait.
 */
#include "Classes.h"

#include <stdexcept>

namespace {
void CheckIndex(int index, size_t size) {
    if (index < 0 || static_cast<size_t>(index) >= size) throw std::out_of_range("TStringList index out of range");
}
}  // namespace

int TStringList::Add(const UnicodeString& s) {
    items_.push_back(s);
    return Count() - 1;
}

void TStringList::Insert(int index, const UnicodeString& s) {
    // Unlike CheckIndex, index may equal the size: on three lines, Insert(3, s) appends.
    if (index < 0 || static_cast<size_t>(index) > items_.size()) throw std::out_of_range("TStringList index out of range");
    items_.insert(items_.begin() + index, s);
}

void TStringList::Delete(int index) {
    CheckIndex(index, items_.size());
    items_.erase(items_.begin() + index);
}

void TStringList::Clear() { items_.clear(); }

UnicodeString& TStringList::Strings(int index) {
    CheckIndex(index, items_.size());
    return items_[static_cast<size_t>(index)];
}

const UnicodeString& TStringList::Strings(int index) const {
    CheckIndex(index, items_.size());
    return items_[static_cast<size_t>(index)];
}

UnicodeString TStringList::Text() const {
    UnicodeString out;
    for (const auto& s : items_) {
        out += s;
        out += '\n';
    }
    return out;
}

void TStringList::SetText(const UnicodeString& text) {
    items_.clear();
    size_t start = 0, i = 0, n = text.size();
    while (i < n) {
        if (text[i] == '\r' || text[i] == '\n') {
            items_.emplace_back(text.substr(start, i - start));
            // A \r directly followed by \n is one break, so "a\r\nb" gives "a" and "b", while
            // "a\n\nb" gives "a", "" and "b".
            if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Text after the last break becomes a final line; a trailing break leaves start == n and adds
    // nothing.
    if (start < n) items_.emplace_back(text.substr(start));
}

TThread::TThread(bool CreateSuspended) {
    // Execute() is virtual: the thread must not run before the derived
    // object is complete, so it always waits for the first Resume().
    (void)CreateSuspended;
    thread_ = std::thread([this] { Run(); });
}

TThread::~TThread() { WaitFor(); }

void TThread::Run() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !suspended_.load() || terminated_.load(); });
        // Terminated before it ever ran: Execute() is skipped, but Finished() still turns true.
        if (!started_ && terminated_.load()) {
            finished_.store(true, std::memory_order_release);
            return;
        }
        started_ = true;
    }
    try {
        Execute();
    } catch (...) {
        // A failing worker ends without a message; its owner sees Finished().
    }
    finished_.store(true, std::memory_order_release);
}

void TThread::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (suspended_.load()) {
        suspended_.store(false, std::memory_order_release);
        cv_.notify_all();
    }
}

void TThread::Suspend() {
    std::unique_lock<std::mutex> lock(mutex_);
    suspended_.store(true, std::memory_order_release);
    cv_.wait(lock, [this] { return !suspended_.load() || terminated_.load(); });
    suspended_.store(false, std::memory_order_release);
}

void TThread::WaitFor() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_.store(true, std::memory_order_release);
        cv_.notify_all();
    }
    // Called from Execute() itself, joining its own thread would throw std::system_error, so the
    // thread is detached and ends on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}
