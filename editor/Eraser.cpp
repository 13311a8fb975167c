#include "Eraser.h"

Eraser::Eraser(bool CreateSuspended) : TThread(CreateSuspended) {}

Eraser::~Eraser() { WaitFor(); }

void Eraser::Bind(std::recursive_mutex* lock, TPointQueue* queue, EraserFetch fetch)
{
    std::lock_guard<std::mutex> hold(passMutex_);
    lock_ = lock;
    queue_ = queue;
    fetch_ = std::move(fetch);
}

bool Eraser::Busy()
{
    std::lock_guard<std::mutex> hold(passMutex_);
    return busy_;
}

void Eraser::ApplyText(const UnicodeString& text, std::vector<unsigned char>& patch, bool checkTerminated)
{
    TStringList batch;
    batch.SetText(text);
    for (int i = 0; i < batch.Count(); ++i) {
        if (checkTerminated && Terminated()) return;
        int x, y;
        eraserParsePoint(batch[i], x, y);
        std::lock_guard<std::recursive_mutex> hold(*lock_);
        EraserTarget target;
        if (!fetch_(x, y, target)) continue;
        eraserBlendPoint(target.result, target.source, target.background, target.brush, x, y, patch);
    }
}

void Eraser::RunPass(std::vector<unsigned char>& patch)
{
    UnicodeString text;
    {
        std::lock_guard<std::mutex> hold(passMutex_);
        if (queue_) text = queue_->TakeText();
        busy_ = true;
    }
    // However the pass ends, a failure included, Finish() must not wait
    // for it for ever.
    struct PassEnd {
        Eraser& self;
        ~PassEnd()
        {
            std::lock_guard<std::mutex> hold(self.passMutex_);
            self.busy_ = false;
            self.passDone_.notify_all();
        }
    } end{*this};
    if (!text.empty() && lock_ && fetch_) ApplyText(text, patch, true);
}

void Eraser::Execute()
{
    // The Alt variant's patch is kept from point to point rather than made
    // afresh for each: the same bytes, without an allocation per point.
    std::vector<unsigned char> patch;
    while (!Terminated()) {
        RunPass(patch);
        if (Terminated()) break;
        Suspend();
    }
}

void Eraser::Finish(bool apply)
{
    UnicodeString text;
    {
        std::unique_lock<std::mutex> hold(passMutex_);
        passDone_.wait(hold, [this] { return !busy_; });
        if (queue_) text = queue_->TakeText();
    }
    if (apply && !text.empty() && lock_ && fetch_) {
        std::vector<unsigned char> patch;
        ApplyText(text, patch, false);
    }
}
