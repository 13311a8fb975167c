// Splitting a row loop across a few threads.  Whole-picture operations are
// bound by memory traffic and by faulting in fresh pages; several threads on
// disjoint bands of rows get through both faster.  The results do not depend
// on the split as long as each row is written by one band only and no band
// writes what another reads.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>

#include "Processors.h"

namespace imaging {

// At most this many threads work on one operation.
constexpr unsigned kMaxRowThreads = 8;
// A band smaller than this is not worth starting a thread for.
constexpr size_t kMinBytesPerThread = size_t(4) << 20;

// A lower cap than kMaxRowThreads, for measuring how the operations scale
// (0: no further cap).
inline std::atomic<unsigned>& rowThreadLimit() {
    static std::atomic<unsigned> limit{0};
    return limit;
}

// How many threads parallelRows uses for `rows` rows moving `bytes` bytes in
// all: one for small work, else up to the CPUs the process may run on
// (UsableCpuCount: more threads than those only take turns), capped at
// kMaxRowThreads.
inline unsigned rowThreadCount(int rows, size_t bytes) {
    if (rows <= 1) return 1;
    size_t n = std::min({size_t(kMaxRowThreads), static_cast<size_t>(rows), bytes / kMinBytesPerThread});
    if (n <= 1) return 1;
    n = std::min(n, size_t(UsableCpuCount()));
    const unsigned limit = rowThreadLimit().load(std::memory_order_relaxed);
    if (limit > 0) n = std::min(n, size_t(limit));
    return n < 1 ? 1 : static_cast<unsigned>(n);
}

// Runs job(0), ..., job(count - 1) side by side and returns when all are
// done: job 0 on the calling thread, each other on a thread of its own, or
// on the calling thread when no thread can be started.  `job` must not
// throw; `count` is at most kMaxRowThreads.
template <class Job>
void runSideBySide(int count, const Job& job) {
    std::array<std::thread, kMaxRowThreads> threads;
    for (int i = 1; i < count && i < static_cast<int>(kMaxRowThreads); ++i) {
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

// Calls body(begin, end) on contiguous bands that together cover rows
// [0, rows) exactly once, on up to rowThreadCount(rows, bytes) threads, and
// returns when all are done.  `body` must not throw.  When a thread cannot
// be started its band runs on the calling thread instead.
template <class Body>
void parallelRows(int rows, size_t bytes, const Body& body) {
    if (rows <= 0) return;
    const unsigned n = rowThreadCount(rows, bytes);
    auto bandStart = [rows, n](unsigned k) { return static_cast<int>(static_cast<long long>(rows) * k / n); };
    runSideBySide(static_cast<int>(n), [&](int k) { body(bandStart(k), bandStart(k + 1)); });
}

}  // namespace imaging
