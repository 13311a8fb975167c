/*
 * Reads and sets the calling thread's CPU affinity through heap-allocated cpu_set_t masks sized
 * for kMaskCpus CPUs. ScopedAffinity records the mask it finds before narrowing it, so that its
 * destructor can set that mask back.
 */
#include "Affinity.h"

#include <sched.h>

#include <cstddef>

namespace {

// Large enough for any machine these tests run on.
constexpr int kMaskCpus = 1 << 14;

bool SetAffinity(const std::vector<int>& cpus) {
    cpu_set_t* set = CPU_ALLOC(kMaskCpus);
    const size_t size = CPU_ALLOC_SIZE(kMaskCpus);
    CPU_ZERO_S(size, set);
    for (int cpu : cpus) CPU_SET_S(cpu, size, set);
    // A pid of 0 means the calling thread.
    const bool done = sched_setaffinity(0, size, set) == 0;
    CPU_FREE(set);
    return done;
}

}  // namespace

std::vector<int> AllowedCpus() {
    cpu_set_t* set = CPU_ALLOC(kMaskCpus);
    const size_t size = CPU_ALLOC_SIZE(kMaskCpus);
    CPU_ZERO_S(size, set);
    std::vector<int> cpus;
    // If the query fails, the returned vector is empty.
    if (sched_getaffinity(0, size, set) == 0)
        for (int cpu = 0; cpu < kMaskCpus; ++cpu)
            if (CPU_ISSET_S(cpu, size, set)) cpus.push_back(cpu);
    CPU_FREE(set);
    return cpus;
}

ScopedAffinity::ScopedAffinity(const std::vector<int>& cpus) : saved_(AllowedCpus()) { ok_ = SetAffinity(cpus); }

// Restores saved_ whether or not narrowing succeeded, and ignores the result.
ScopedAffinity::~ScopedAffinity() { SetAffinity(saved_); }
