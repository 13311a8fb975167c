// The eraser worker: applies the queued points of a stroke to the Result
// layer in passes, off the GUI thread.  Free of any window, so that it can
// be driven and checked on plain bitmaps.
//
// Hand-over.  The GUI thread appends points to the queue and resumes the
// worker while it is suspended.  A pass takes the whole queue at once and
// applies its points in order; then the worker suspends itself.  Points
// appended during a pass wait for the next wake-up.
//
// Sharing.  For every point the worker takes `lock` (the editor's layer
// lock) and, holding it, asks `fetch` for the layers and the brush to use
// and blends the point.  Whoever changes the layers or the brush holds the
// same lock, so a point never sees a layer or a mask half replaced and
// never overlaps an edit.  Between points the lock is free.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "Classes.h"
#include "EraserCore.h"
#include "Graphics.h"
#include "PointQueue.h"

// What one point is applied to, as `fetch` fills it in.
struct EraserTarget {
    TBitmap* result = nullptr;
    const TBitmap* source = nullptr;
    const TBitmap* background = nullptr;
    EraserBrush brush;
};

// Called with the lock held for the point (x, y) about to be applied; false
// when there is nothing to apply it to (the point is then dropped).
using EraserFetch = std::function<bool(int x, int y, EraserTarget& target)>;

class Eraser : public TThread {
public:
    // Created suspended (the platform's threads always are until their
    // first Resume).  Unbound: a pass takes no points until Bind().
    explicit Eraser(bool CreateSuspended);
    ~Eraser() override;

    // Names the lock, the queue and the source of layers and brush.  Call
    // before the first Resume().
    void Bind(std::recursive_mutex* lock, TPointQueue* queue, EraserFetch fetch);

    // Waits until no pass is under way, then takes everything still queued
    // and, with `apply`, applies it on the calling thread as a pass would;
    // otherwise drops it.  On return every point queued before the call has
    // been applied exactly once or dropped.  Must not be called with the
    // lock held: the pass under way needs it to finish.
    void Finish(bool apply);

    // True while a pass is taking or applying points.
    bool Busy();

protected:
    void Execute() override;

private:
    // Takes the queue and applies it.
    void RunPass(std::vector<unsigned char>& patch);
    // Applies the lines of `text` in order; with `checkTerminated` it stops
    // early once the thread is told to terminate.
    void ApplyText(const UnicodeString& text, std::vector<unsigned char>& patch, bool checkTerminated);

    std::recursive_mutex* lock_ = nullptr;
    TPointQueue* queue_ = nullptr;
    EraserFetch fetch_;

    std::mutex passMutex_;
    std::condition_variable passDone_;
    bool busy_ = false;  // under passMutex_
};

// The editor's worker, created suspended by the main window's constructor.
extern Eraser* eraser;
