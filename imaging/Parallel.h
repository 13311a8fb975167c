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
// all: one for small work, else up to the machine's cores, capped at
// kMaxRowThreads.
inline unsigned rowThreadCount(int rows, size_t bytes) {
    if (rows <= 1) return 1;
    size_t n = std::thread::hardware_concurrency();
    const unsigned limit = rowThreadLimit().load(std::memory_order_relaxed);
    if (limit > 0) n = std::min(n, size_t(limit));
    n = std::min({n, size_t(kMaxRowThreads), static_cast<size_t>(rows), bytes / kMinBytesPerThread});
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
    std::array<std::thread, kMaxRowThreads> threads;
    for (unsigned k = 1; k < n; ++k) {
        const int begin = bandStart(k);
        const int end = bandStart(k + 1);
        try {
            threads[k] = std::thread([&body, begin, end] { body(begin, end); });
        } catch (const std::exception&) {
            body(begin, end);
        }
    }
    body(0, bandStart(1));
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

}  // namespace imaging
