/*
 * Runs the eraser worker's passes: Execute alternates RunPass with suspending itself, RunPass
 * moves the queue into batch_ and hands out one line at a time under both locks, and Finish takes
 * over what is left on the caller's thread. passMutex_ guards busy_, batch_ and next_, so Finish
 * and a running pass agree on which lines are already taken.
 */
#include "Eraser.h"

Eraser::Eraser(bool CreateSuspended) : TThread(CreateSuspended) {}

// Waits for Execute to return before the members it uses are destroyed.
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

void Eraser::ApplyLine(const UnicodeString& line, std::vector<unsigned char>& patch)
{
    int x, y;
    eraserParsePoint(line, x, y);
    EraserTarget target;
    if (!fetch_(x, y, target)) return;
    eraserBlendPoint(target.result, target.source, target.background, target.brush, x, y, patch);
}

void Eraser::RunPass(std::vector<unsigned char>& patch)
{
    {
        std::lock_guard<std::mutex> hold(passMutex_);
        // TakeText empties the queue in one step; an unbound queue gives an empty pass.
        batch_.SetText(queue_ ? queue_->TakeText() : UnicodeString());
        next_ = 0;
        busy_ = true;
    }
    // However the pass ends, a failure included, it leaves nothing behind.
    struct PassEnd {
        Eraser& self;
        ~PassEnd()
        {
            std::lock_guard<std::mutex> hold(self.passMutex_);
            self.batch_.Clear();
            self.next_ = 0;
            self.busy_ = false;
        }
    } end{*this};
    // Unbound, the pass ends at once, and PassEnd still clears busy_.
    if (!lock_ || !fetch_) return;
    while (!Terminated()) {
        // The layer lock is held across taking a line and applying it, so Finish, holding the same
        // lock, only ever sees next_ between points.
        std::lock_guard<std::recursive_mutex> hold(*lock_);
        UnicodeString line;
        {
            std::lock_guard<std::mutex> pass(passMutex_);
            if (next_ >= batch_.Count()) return;
            line = batch_[next_++];
        }
        ApplyLine(line, patch);
    }
}

void Eraser::Execute()
{
    // The Alt variant's patch is kept from point to point rather than made
    // afresh for each: the same bytes, without an allocation per point.
    std::vector<unsigned char> patch;
    while (!Terminated()) {
        RunPass(patch);
        if (Terminated()) break;
        // A resume after new points arrive starts the next pass.
        Suspend();
    }
}

void Eraser::Finish(bool apply)
{
    if (!lock_) {
        // Without a lock nothing can be applied, so queued points are dropped.
        if (queue_) queue_->Clear();
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    TStringList rest;
    {
        std::lock_guard<std::mutex> pass(passMutex_);
        for (int i = next_; i < batch_.Count(); ++i) rest.Add(batch_[i]);
        // Moving next_ to the batch's end leaves the running pass nothing more to take at its next
        // check.
        next_ = batch_.Count();
        TStringList queued;
        if (queue_) queued.SetText(queue_->TakeText());
        for (int i = 0; i < queued.Count(); ++i) rest.Add(queued[i]);
    }
    if (!apply || !fetch_) return;
    std::vector<unsigned char> patch;
    for (int i = 0; i < rest.Count(); ++i) ApplyLine(rest[i], patch);
}
