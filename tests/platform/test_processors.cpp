// The processors a process may run on.
#include <sched.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Processors.h"

namespace {

// Large enough for any machine these tests run on.
constexpr int kMaskCpus = 1 << 14;

// The CPUs in the calling thread's affinity mask, lowest first.
std::vector<int> AllowedCpus() {
    cpu_set_t* set = CPU_ALLOC(kMaskCpus);
    const size_t size = CPU_ALLOC_SIZE(kMaskCpus);
    CPU_ZERO_S(size, set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, size, set) == 0)
        for (int cpu = 0; cpu < kMaskCpus; ++cpu)
            if (CPU_ISSET_S(cpu, size, set)) cpus.push_back(cpu);
    CPU_FREE(set);
    return cpus;
}

// Narrows the calling thread to `cpus` (a subset of its mask) and puts its
// mask back when it goes, whatever the test did in between.
class ScopedAffinity {
public:
    explicit ScopedAffinity(const std::vector<int>& cpus) : saved_(AllowedCpus()) { ok_ = Set(cpus); }
    ~ScopedAffinity() { Set(saved_); }
    ScopedAffinity(const ScopedAffinity&) = delete;
    ScopedAffinity& operator=(const ScopedAffinity&) = delete;
    bool ok() const { return ok_; }

private:
    static bool Set(const std::vector<int>& cpus) {
        cpu_set_t* set = CPU_ALLOC(kMaskCpus);
        const size_t size = CPU_ALLOC_SIZE(kMaskCpus);
        CPU_ZERO_S(size, set);
        for (int cpu : cpus) CPU_SET_S(cpu, size, set);
        const bool done = sched_setaffinity(0, size, set) == 0;
        CPU_FREE(set);
        return done;
    }
    std::vector<int> saved_;
    bool ok_ = false;
};

}  // namespace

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
