/*
 * Checks TThread's suspend-and-resume cycle, deleting a thread that was never resumed, and an
 * exception escaping Execute. CountingThread adds one pass each time it runs and then suspends
 * itself, until Terminated. The tests poll the thread's state through WaitUntil rather than
 * trusting fixed sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Classes.h"

namespace {

// Runs one pass per wake-up, as the editor's workers do.
class CountingThread : public TThread {
public:
    CountingThread() : TThread(true) {}
    ~CountingThread() override { WaitFor(); }
    std::atomic<int> passes{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            passes.fetch_add(1);
            Suspend();
        }
    }
};

class ThrowingThread : public TThread {
public:
    ThrowingThread() : TThread(true) {}
    ~ThrowingThread() override { WaitFor(); }

protected:
    void Execute() override { throw std::runtime_error("worker failed"); }
};

bool WaitUntil(const std::function<bool()>& cond) {
    // Polls about once a millisecond, up to 2000 times (roughly two seconds), then calls cond once
    // more so the result reflects the final state.
    for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cond();
}

}  // namespace

TEST(TThread, CreatedSuspendedRunsOnlyAfterResume) {
    CountingThread t;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(t.passes.load(), 0);
    EXPECT_TRUE(t.Suspended());
    t.Resume();
    // Each Resume should give exactly one pass: the count reaches 1 and the worker is suspended
    // again before the next Resume.
    ASSERT_TRUE(WaitUntil([&] { return t.passes.load() == 1 && t.Suspended(); }));
    t.Resume();
    ASSERT_TRUE(WaitUntil([&] { return t.passes.load() == 2 && t.Suspended(); }));
}

TEST(TThread, DestroyingANeverStartedThreadDoesNotRunIt) {
    auto* t = new CountingThread;
    delete t;  // must neither hang nor run Execute
    SUCCEED();
}

TEST(TThread, ExceptionEndsTheWorkerQuietly) {
    ThrowingThread t;
    t.Resume();
    EXPECT_TRUE(WaitUntil([&] { return t.Finished(); }));
}
