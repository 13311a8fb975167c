// How many processors this process may run on, for choosing how many
// threads to start.
#pragma once

// The CPUs in the calling thread's affinity mask (what `taskset`, a
// container's cpuset or sched_setaffinity allow it), at least 1.  Unlike
// std::thread::hardware_concurrency(), which counts every CPU of the
// machine, this is what threads started now can actually run on: under
// `taskset -c 0-1` on an 8-core machine it is 2.  Falls back to
// hardware_concurrency() when the mask cannot be read, then to 1.  Asks the
// kernel on every call, so that a mask changed while the process runs is
// followed.
unsigned UsableCpuCount();
