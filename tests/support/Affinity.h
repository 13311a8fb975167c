// Running a test on fewer processors: the calling thread's affinity mask
// narrowed for one scope, as `taskset` or a container's cpuset narrows a
// process's.
//
//   {
//       ScopedAffinity two({cpus[0], cpus[1]});  // cpus = AllowedCpus()
//       ASSERT_TRUE(two.ok());
//       EXPECT_EQ(UsableCpuCount(), 2u);
//   }  // the mask it found is back
#pragma once

#include <vector>

// The CPUs in the calling thread's affinity mask, lowest first.
std::vector<int> AllowedCpus();

// Narrows the calling thread's mask to `cpus` (a subset of its mask) for as
// long as it lives, and puts the mask it found back when it goes, whatever
// the test did in between.  Threads started meanwhile inherit the narrowed
// mask.
class ScopedAffinity {
public:
    explicit ScopedAffinity(const std::vector<int>& cpus);
    ~ScopedAffinity();
    ScopedAffinity(const ScopedAffinity&) = delete;
    ScopedAffinity& operator=(const ScopedAffinity&) = delete;
    // False when the mask could not be narrowed.
    bool ok() const { return ok_; }

private:
    std::vector<int> saved_;
    bool ok_ = false;
};
