#include "SaveBitmaps.h"

#include "BmpFormat.h"
#include "SysUtils.h"

SaveBitmaps* saveBitmaps = nullptr;
TBitmap* SAVE_BMP1 = nullptr;
TBitmap* SAVE_BMP2 = nullptr;
TBitmap* SAVE_BMP3 = nullptr;
UnicodeString SAVE_NAME1;
UnicodeString SAVE_NAME2;
UnicodeString SAVE_NAME3;
std::atomic<bool> SAVE_BUSY{false};

SaveBitmaps::SaveBitmaps(bool CreateSuspended) : TThread(CreateSuspended) {}

SaveBitmaps::~SaveBitmaps() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wakeCv_.notify_all();
    WaitFor();
}

void SaveBitmaps::HandOver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SAVE_BUSY.store(true, std::memory_order_release);
        wakePending_ = true;
    }
    wakeCv_.notify_one();
    // Starts the thread on the first hand-over; later it is already running
    // and the remembered wake-up above is what counts.
    Resume();
}

void SaveBitmaps::WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idleCv_.wait(lock, [] { return !SAVE_BUSY.load(std::memory_order_acquire); });
}

std::vector<SaveBitmaps::Failure> SaveBitmaps::TakeFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Failure> out;
    out.swap(failures_);
    return out;
}

void SaveBitmaps::SetTestHook(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook_ = std::move(hook);
}

// Holding hookMutex_ through the call means that once SetTestHook() has
// returned, the old hook is neither running nor called again.
void SaveBitmaps::CallHook(int at) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    if (hook_) hook_(at);
}

void SaveBitmaps::Execute() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wakeCv_.wait(lock, [this] { return wakePending_ || stop_; });
        if (!wakePending_) return;  // asked to stop with nothing handed over
        wakePending_ = false;
        lock.unlock();
        WritePass();
        lock.lock();
        SAVE_BUSY.store(false, std::memory_order_release);
        idleCv_.notify_all();
        lock.unlock();
        CallHook(0);
        lock.lock();
    }
}

void SaveBitmaps::WritePass() {
    TBitmap* const bitmaps[3] = {SAVE_BMP1, SAVE_BMP2, SAVE_BMP3};
    UnicodeString* const names[3] = {&SAVE_NAME1, &SAVE_NAME2, &SAVE_NAME3};
    for (int i = 0; i < 3; ++i) {
        UnicodeString& name = *names[i];
        if (name.IsEmpty()) continue;
        CallHook(i + 1);
        DeleteFile(name);  // a stale file of an earlier run
        UnicodeString error;
        try {
            // The snapshots hold the user's pictures.  The folder is
            // owner-only when this program made it, but one the user chose
            // may be open to others: the file is owner-only from its
            // creation on, so nobody can open it while it is written.
            WriteBmpFile(name, *bitmaps[i], FileAccess::OwnerOnly);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Cannot write file '" + name + "'";
        }
        if (!error.IsEmpty()) {
            // A cut-short file must never be read back as a snapshot.
            DeleteFile(name);
            std::lock_guard<std::mutex> lock(mutex_);
            failures_.push_back({name, error});
        }
        name.clear();
    }
}
