// Splitting a row loop across a few threads.  Whole-picture operations are
// bound by memory traffic and by faulting in fresh pages; several threads on
// disjoint bands of rows get through both faster.  The results do not depend
// on the split as long as each row is written by one band only and no band
// writes what another reads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "Processors.h"

namespace imaging {

// At most this many threads work on one operation.
constexpr unsigned kMaxRowThreads = kMaxSideBySide;
// The one way of running jobs side by side (Processors.h), under the name
// the picture operations' callers know.
using ::runSideBySide;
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
