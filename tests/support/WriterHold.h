// Holding the history's snapshot writer back while a test caps the address
// space: the writer's file buffers are not what such a test measures.  For
// test programs that link the history.
#pragma once

#include <condition_variable>
#include <mutex>

#include "SaveBitmaps.h"

// Keeps the snapshot writer from starting on a file until Open() or the end
// of its life.
class WriterHold {
public:
    WriterHold() {
        saveBitmaps->SetTestHook([this](int at) {
            if (at == 0) return;
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return open_; });
        });
    }
    ~WriterHold() {
        Open();
        saveBitmaps->SetTestHook(nullptr);
    }
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};
