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
// lock) and, holding it, takes the next point of its pass, asks `fetch` for
// the layers and the brush to use and blends the point.  Whoever changes
// the layers or the brush holds the same lock, so a point never sees a
// layer or a mask half replaced and never overlaps an edit.  Between points
// the lock is free.  Since a point is taken only with the lock held, whoever
// holds the lock knows that no point is in flight.
#pragma once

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

    // Takes what the pass under way has not applied yet and everything
    // still queued, and with `apply` applies it on the calling thread, in
    // order, as the pass would; otherwise drops it.  On return every point
    // queued before the call has been applied exactly once or dropped, and
    // the pass under way applies nothing more.  Never waits for the worker,
    // only for the lock, which the worker holds for one point at a time: it
    // may be called with the lock held.
    void Finish(bool apply);

    // True while a pass is taking or applying points.
    bool Busy();

protected:
    void Execute() override;

private:
    // Takes the queue and applies it.
    void RunPass(std::vector<unsigned char>& patch);
    // Applies one queued line.  The caller holds the lock.
    void ApplyLine(const UnicodeString& line, std::vector<unsigned char>& patch);

    std::recursive_mutex* lock_ = nullptr;
    TPointQueue* queue_ = nullptr;
    EraserFetch fetch_;

    // Taken after the lock when both are needed.
    std::mutex passMutex_;
    bool busy_ = false;  // under passMutex_
    TStringList batch_;  // the pass's points, under passMutex_
    int next_ = 0;  // the first of them not taken yet
};

// The editor's worker, created suspended by the main window's constructor.
extern Eraser* eraser;
