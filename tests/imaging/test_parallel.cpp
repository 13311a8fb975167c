#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "Affinity.h"
#include "Parallel.h"
#include "Processors.h"

namespace {

// Work large enough for every thread parallelRows may start.
constexpr int kRows = 10000;
constexpr size_t kBig = size_t(imaging::kMaxRowThreads) * imaging::kMinBytesPerThread * 4;

}  // namespace

// Small work runs on one thread; large work on as many as the rows, the
// bytes, kMaxRowThreads and the CPUs the process may use allow.
TEST(RowThreadCount, SmallWorkOneThreadLargeWorkUpToTheUsableCpus) {
    const size_t cpus = UsableCpuCount();
    const struct {
        const char* name;
        int rows;
        size_t bytes;
        size_t expected;
    } cases[] = {
        {"one row", 1, kBig, 1},
        {"no rows", 0, kBig, 1},
        {"less than two threads' worth of bytes", kRows, 2 * imaging::kMinBytesPerThread - 1, 1},
        {"two threads' worth", kRows, 2 * imaging::kMinBytesPerThread, std::min<size_t>(2, cpus)},
        {"three rows", 3, kBig, std::min<size_t>(3, cpus)},
        {"large", kRows, kBig, std::min<size_t>(imaging::kMaxRowThreads, cpus)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imaging::rowThreadCount(c.rows, c.bytes), c.expected);
    }
}

// Under a narrowed affinity (taskset, a container's cpuset) large work
// starts no more threads than the CPUs it may run on, and parallelRows still
// covers every row once.
TEST(RowThreadCount, FollowsTheAffinityMask) {
    const std::vector<int> allowed = AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    for (size_t n : {size_t(1), size_t(2), size_t(3)}) {
        if (n > allowed.size()) continue;  // a machine that allows fewer CPUs
        SCOPED_TRACE(testing::Message() << n << " CPUs");
        ScopedAffinity narrowed(std::vector<int>(allowed.begin(), allowed.begin() + static_cast<long>(n)));
        ASSERT_TRUE(narrowed.ok());
        EXPECT_EQ(imaging::rowThreadCount(kRows, kBig), n);
        std::vector<std::atomic<int>> visits(kRows);
        std::atomic<int> bands{0};
        imaging::parallelRows(kRows, kBig, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) visits[y].fetch_add(1);
            bands.fetch_add(1);
        });
        EXPECT_EQ(bands.load(), static_cast<int>(n));
        for (int y = 0; y < kRows; ++y) ASSERT_EQ(visits[y].load(), 1) << y;
    }
    EXPECT_EQ(imaging::rowThreadCount(kRows, kBig), std::min<size_t>(imaging::kMaxRowThreads, allowed.size()));
}
