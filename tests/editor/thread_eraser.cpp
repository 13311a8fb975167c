// The eraser worker against a GUI thread that keeps queueing points,
// changing the brush and rewriting the layers: every point is applied once,
// in order, and nothing is read or written outside a layer or a mask.  Built
// without any window, so that ThreadSanitizer sees every shared access.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CopyMirrorSmooth.h"
#include "Eraser.h"
#include "EraserCore.h"
#include "PointQueue.h"

namespace {

// The shared state as the editor keeps it: layers, brush and variant under
// one recursive lock, the queue beside them.
struct Scene {
    std::recursive_mutex lock;
    TPointQueue queue;
    TBitmap result, source, background;
    std::vector<unsigned char> mask;
    int side = 1;
    int opacity = 80;
    int mode = 1;
    std::vector<std::pair<int, int>> applied;  // under lock: the points fetched, in order

    Scene(int W, int H)
    {
        for (TBitmap* b : {&result, &source, &background}) b->SetSize(W, H);
        Clear(0);
    }
    void Clear(unsigned char v)
    {
        for (TBitmap* b : {&result, &source, &background})
            for (int y = 0; y < b->Height(); ++y) std::fill_n(b->ScanLine(y), 3 * b->Width(), v);
    }
    // Under lock, as the main window's mask builder.
    void SetRadius(int R)
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        side = 2 * R + 1;
        std::vector<unsigned char> fresh(side * side);
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j) {
                const int d = (i - R) * (i - R) + (j - R) * (j - R);
                fresh[i * side + j] = R == 0 ? 0 : static_cast<unsigned char>(std::min(255, 255 * d / (R * R)));
            }
        mask.swap(fresh);
    }
    void Bind(Eraser& worker)
    {
        worker.Bind(&lock, &queue, [this](int x, int y, EraserTarget& t) {
            applied.emplace_back(x, y);
            t.result = &result;
            t.source = &source;
            t.background = &background;
            t.brush = EraserBrush{mask.data(), side, side, opacity, mode};
            return true;
        });
    }
};

// What the main window's 100 ms timer does, as often as the test likes.
void Wake(Eraser& worker, TPointQueue& queue)
{
    if (!queue.IsEmpty() && worker.Suspended()) worker.Resume();
}

// Points queued while passes run, the GUI side waking the worker as the
// timer would and finishing the stroke at the end: each point is applied
// exactly once and in queue order, whichever thread applied it.  The blend
// shows a point applied twice (127 becomes 190) or lost (0 stays).
TEST(EraserWorker, EveryPointOnceInOrder)
{
    constexpr int W = 120, H = 100;
    Scene scene(W, H);
    {
        std::lock_guard<std::recursive_mutex> hold(scene.lock);
        scene.mask = {128};
        scene.side = 1;
        scene.mode = 2;
        for (int y = 0; y < H; ++y) std::fill_n(scene.background.ScanLine(y), 3 * W, static_cast<unsigned char>(255));
    }
    Eraser worker(true);
    scene.Bind(worker);
    std::vector<std::pair<int, int>> queued;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            scene.queue.Add(eraserPointLine(x, y));
            queued.emplace_back(x, y);
            if (x % 17 == 0) Wake(worker, scene.queue);
        }
    worker.Finish(true);
    std::lock_guard<std::recursive_mutex> hold(scene.lock);
    EXPECT_EQ(scene.applied, queued);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 3 * W; ++x) ASSERT_EQ(scene.result.ScanLine(y)[x], 127) << x / 3 << "," << y;
}

// A long stroke while the GUI thread changes the radius, the mixing and the
// variant, resizes the layers (also to unequal sizes) and rewrites them.
// Every point is still applied once, and the sanitizer builds check that
// nothing is read or written out of bounds and nothing is shared unlocked.
TEST(EraserWorker, StrokeWhileTheGuiEditsEverything)
{
    Scene scene(300, 200);
    scene.SetRadius(12);
    Eraser worker(true);
    scene.Bind(worker);
    int queued = 0;
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 40; ++i, ++queued)
            scene.queue.Add(eraserPointLine((round * 37 + i * 11) % 340 - 20, (round * 13 + i * 7) % 240 - 20));
        // Edit while a pass runs.  A wake-up that comes while the worker
        // is finishing a pass is lost; the timer repeats it, as here.
        for (Wake(worker, scene.queue); !worker.Busy() && !scene.queue.IsEmpty(); Wake(worker, scene.queue))
            std::this_thread::yield();
        switch (round % 6) {
        case 0: scene.SetRadius(round % 25); break;
        case 1: {
            std::lock_guard<std::recursive_mutex> hold(scene.lock);
            scene.opacity = round % 101;
            scene.mode = 1 + round % 4;
            break;
        }
        case 2: {
            std::lock_guard<std::recursive_mutex> hold(scene.lock);
            scene.result.SetSize(250 + round, 150 + round);
            scene.source.SetSize(200, 220);
            scene.background.SetSize(320, 90 + round);
            scene.Clear(static_cast<unsigned char>(round));
            break;
        }
        case 3: {
            std::lock_guard<std::recursive_mutex> hold(scene.lock);
            bitmapMirrorVert(&scene.result, &scene.result);
            break;
        }
        case 4: scene.SetRadius(0); break;
        default: std::this_thread::yield(); break;
        }
    }
    worker.Finish(true);
    std::lock_guard<std::recursive_mutex> hold(scene.lock);
    EXPECT_EQ(static_cast<int>(scene.applied.size()), queued);
}

// Finish takes over a pass under way instead of waiting for it: the points
// the pass applied come first, then the rest of the pass and the queue, in
// order, and once Finish has returned the pass applies nothing more.
TEST(EraserWorker, FinishTakesOverThePassUnderWay)
{
    Scene scene(400, 400);
    scene.SetRadius(100);  // slow points
    {
        std::lock_guard<std::recursive_mutex> hold(scene.lock);
        scene.mode = 4;
    }
    Eraser worker(true);
    scene.Bind(worker);
    for (int i = 0; i < 30; ++i) scene.queue.Add(eraserPointLine(10 * i, 10 * i));
    worker.Resume();
    while (!worker.Busy() && !scene.queue.IsEmpty()) std::this_thread::yield();
    for (int i = 30; i < 40; ++i) scene.queue.Add(eraserPointLine(10 * i, 10 * i));
    worker.Finish(true);
    {
        std::lock_guard<std::recursive_mutex> hold(scene.lock);
        ASSERT_EQ(scene.applied.size(), 40u);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(scene.applied[i], std::make_pair(10 * i, 10 * i));
    }
    while (worker.Busy()) std::this_thread::yield();
    std::lock_guard<std::recursive_mutex> hold(scene.lock);
    EXPECT_EQ(scene.applied.size(), 40u);
}

// Dropping: Finish(false) takes the queue without applying it.
TEST(EraserWorker, FinishCanDrop)
{
    Scene scene(20, 20);
    Eraser worker(true);
    scene.Bind(worker);
    for (int i = 0; i < 5; ++i) scene.queue.Add(eraserPointLine(i, i));
    worker.Finish(false);
    EXPECT_TRUE(scene.queue.IsEmpty());
    std::lock_guard<std::recursive_mutex> hold(scene.lock);
    EXPECT_TRUE(scene.applied.empty());
}

// Destroying the worker during a long pass stops it between two points.
TEST(EraserWorker, DestroyedMidPass)
{
    Scene scene(400, 400);
    scene.SetRadius(100);
    {
        std::lock_guard<std::recursive_mutex> hold(scene.lock);
        scene.mode = 4;
    }
    auto worker = std::make_unique<Eraser>(true);
    scene.Bind(*worker);
    for (int i = 0; i < 2000; ++i) scene.queue.Add(eraserPointLine(i % 400, i / 5));
    worker->Resume();
    while (!worker->Busy() && !scene.queue.IsEmpty()) std::this_thread::yield();
    worker.reset();
    std::lock_guard<std::recursive_mutex> hold(scene.lock);
    EXPECT_LT(scene.applied.size(), 2000u);
}

}  // namespace
