// String list and thread classes of the platform layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "UnicodeString.h"

// A plain list of strings.  Indexes count from 0; an index out of range
// throws std::out_of_range.
class TStringList {
public:
    int Add(const UnicodeString& s);  // returns the new line's index
    void Insert(int index, const UnicodeString& s);  // 0 <= index <= Count()
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    UnicodeString& Strings(int index);
    const UnicodeString& Strings(int index) const;
    UnicodeString& operator[](int index) { return Strings(index); }
    const UnicodeString& operator[](int index) const { return Strings(index); }
    // The lines joined, each followed by "\n".
    UnicodeString Text() const;
    // Replaces the lines by those of `text`, split at "\r\n", "\n" or "\r";
    // a final line break does not make an empty last line.
    void SetText(const UnicodeString& text);

private:
    std::vector<UnicodeString> items_;
};

// A worker thread that runs Execute() on its own std::thread.  It is created
// suspended and starts at the first Resume().  Only the thread itself calls
// Suspend(); a Resume() given while it is running is lost, as on the
// platform this layer stands in for.  An exception escaping Execute() ends
// the thread silently (Finished() then turns true).  The destructor asks the
// thread to terminate, resumes it and joins it.
class TThread {
public:
    explicit TThread(bool CreateSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Resume();
    void Suspend();  // from the thread itself: sleeps until the next Resume()
    bool Suspended() const { return suspended_.load(std::memory_order_acquire); }
    void Terminate() { terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Terminates, wakes and joins the thread (safe to call more than once).
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> suspended_{true};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
    std::thread thread_;
};
