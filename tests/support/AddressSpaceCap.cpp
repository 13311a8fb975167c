/*
 * Reads the process's mapped size from /proc and sets RLIMIT_AS relative to it, then puts the
 * saved limit back when destroyed.
 */
#include "AddressSpaceCap.h"

#include <unistd.h>

#include <cstdio>

size_t MappedBytes() {
    unsigned long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        // The first statm field is the total size in pages; if it cannot be parsed, the result is
        // 0.
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

size_t PixelBlockSpace(size_t bytes) {
    constexpr size_t k2MiB = size_t(2) << 20;
    // For example, 3 MiB rounds up to 4 MiB, plus 2 MiB gives 6 MiB.
    return (bytes + k2MiB - 1) / k2MiB * k2MiB + k2MiB;
}

AddressSpaceCap::AddressSpaceCap(size_t headroom) {
    // If this fails, ok_ stays false and the destructor leaves the limit alone.
    if (::getrlimit(RLIMIT_AS, &saved_) != 0) return;
    rlimit capped = saved_;
    capped.rlim_cur = MappedBytes() + headroom;
    ok_ = ::setrlimit(RLIMIT_AS, &capped) == 0;
}

AddressSpaceCap::~AddressSpaceCap() {
    if (ok_) ::setrlimit(RLIMIT_AS, &saved_);
}
