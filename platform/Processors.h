// How many processors this process may run on, for choosing how many
// threads to start, and the one way of starting them for a few jobs.
#pragma once

#include <array>
#include <exception>
#include <thread>

// The CPUs in the calling thread's affinity mask (what `taskset`, a
// container's cpuset or sched_setaffinity allow it), at least 1.  Unlike
// std::thread::hardware_concurrency(), which counts every CPU of the
// machine, this is what threads started now can actually run on: under
// `taskset -c 0-1` on an 8-core machine it is 2.  Falls back to
// hardware_concurrency() when the mask cannot be read, then to 1.  Asks the
// kernel on every call, so that a mask changed while the process runs is
// followed.
unsigned UsableCpuCount();

// At most this many jobs run side by side.
constexpr unsigned kMaxSideBySide = 8;

// Runs job(0), ..., job(count - 1) side by side and returns when all are
// done: job 0 on the calling thread, each other on a thread of its own, or
// on the calling thread when no thread can be started (no exception, and no
// thread left unjoined, whatever the system refuses).  `job` must not
// throw; `count` is at most kMaxSideBySide.
template <class Job>
void runSideBySide(int count, const Job& job) {
    std::array<std::thread, kMaxSideBySide> threads;
    for (int i = 1; i < count && i < static_cast<int>(kMaxSideBySide); ++i) {
        try {
            threads[i] = std::thread([&job, i] { job(i); });
        } catch (const std::exception&) {
            job(i);
        }
    }
    if (count > 0) job(0);
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}
