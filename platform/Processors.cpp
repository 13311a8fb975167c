#include "Processors.h"

#include <sched.h>

#include <cerrno>
#include <thread>

unsigned UsableCpuCount() {
    // The mask must be at least as large as the kernel's, which can exceed
    // the fixed cpu_set_t (1024 CPUs) on large machines: grow it until the
    // kernel accepts it.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int error = errno;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (read) {
            if (count > 0) return static_cast<unsigned>(count);
            break;
        }
        if (error != EINVAL) break;
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}
