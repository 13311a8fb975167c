// The processors a process may run on.
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Affinity.h"
#include "Processors.h"

// The count is that of the mask, not of the machine: narrowed to one CPU,
// two, or two far apart, and back to the whole mask afterwards.
TEST(UsableCpuCount, FollowsTheAffinityMask) {
    const std::vector<int> allowed = AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(UsableCpuCount(), allowed.size());
    const struct {
        const char* name;
        std::vector<int> cpus;
    } cases[] = {
        {"one CPU", {allowed.front()}},
        {"the last CPU", {allowed.back()}},
        {"two CPUs", allowed.size() >= 2 ? std::vector<int>{allowed[0], allowed[1]} : std::vector<int>{}},
        {"the first and the last", allowed.size() >= 2 ? std::vector<int>{allowed.front(), allowed.back()}
                                                       : std::vector<int>{}},
    };
    for (const auto& c : cases) {
        if (c.cpus.empty()) continue;  // a machine that allows fewer CPUs
        SCOPED_TRACE(c.name);
        ScopedAffinity narrowed(c.cpus);
        ASSERT_TRUE(narrowed.ok());
        EXPECT_EQ(UsableCpuCount(), c.cpus.size());
        // A thread started now inherits the mask, and counts the same.
        unsigned inThread = 0;
        std::thread([&inThread] { inThread = UsableCpuCount(); }).join();
        EXPECT_EQ(inThread, c.cpus.size());
    }
    EXPECT_EQ(UsableCpuCount(), allowed.size());
}
