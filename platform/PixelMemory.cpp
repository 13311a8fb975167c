#include "PixelMemory.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {
constexpr size_t kHuge = size_t(2) << 20;

size_t MappedSize(size_t size) { return (size + kHuge - 1) / kHuge * kHuge; }

// Memory and swap together, in bytes (0 when unknown).
uint64_t MemoryAndSwap() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return (uint64_t(info.totalram) + uint64_t(info.totalswap)) * unit;
}
}  // namespace

unsigned char* AllocPixels(size_t size) {
    if (size == 0) return nullptr;
    if (size < kHuge) {
        void* p = std::calloc(1, size);
        if (!p) throw EOutOfMemory(Format("Out of memory: cannot allocate %zu bytes", size));
        return static_cast<unsigned char*>(p);
    }
    if (size > SIZE_MAX - 2 * kHuge) throw EOutOfMemory(Format("Out of memory: cannot allocate %zu bytes", size));
    // The mapping below reserves nothing, so the kernel grants any size that
    // fits the address space and the process dies later, page by page, when
    // it writes more than the machine holds.  A block larger than memory and
    // swap together can never be filled: refuse it now, while the caller can
    // still keep its picture unchanged.
    static const uint64_t limit = MemoryAndSwap();
    if (limit > 0 && size > limit) throw EOutOfMemory(Format("Out of memory: cannot allocate %zu bytes", size));
    const size_t mapped = MappedSize(size);
    // Over-map by one huge page so an aligned start can be cut out of it.
    void* raw = mmap(nullptr, mapped + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw EOutOfMemory(Format("Out of memory: cannot allocate %zu bytes", size));
    const auto base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (base + kHuge - 1) & ~(uintptr_t(kHuge) - 1);
    if (aligned > base) munmap(raw, aligned - base);
    const size_t tail = (base + mapped + kHuge) - (aligned + mapped);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + mapped), tail);
    madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
    return reinterpret_cast<unsigned char*>(aligned);
}

void FreePixels(unsigned char* p, size_t size) {
    if (!p) return;
    if (size < kHuge) {
        std::free(p);
        return;
    }
    munmap(p, MappedSize(size));
}

namespace {
std::atomic<uint64_t> availableForTesting{0};

// MemAvailable (which counts the file cache the kernel can drop) plus free
// swap, in bytes; 0 when unknown.
uint64_t MachineMemoryAvailable() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return 0;
    uint64_t available = 0, swapFree = 0;
    bool found = false;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            available = kib * 1024;
            found = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
            swapFree = kib * 1024;
        }
    }
    std::fclose(f);
    return found ? available + swapFree : 0;
}

// The first number in a file; `otherwise` when it holds none ("max") or
// cannot be read.
uint64_t NumberIn(const std::string& file, uint64_t otherwise) {
    std::FILE* f = std::fopen(file.c_str(), "re");
    if (!f) return otherwise;
    unsigned long long v = 0;
    const bool read = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    return read ? v : otherwise;
}

// Lowers `headroom` to what the memory limits of the group at `path` and of
// every group above it leave (limit file minus usage file, under `mount`).
// A group missing from the mount, as in a container's view, is passed over.
void LowerToGroupLimits(const std::string& mount, std::string path, const char* limitName, const char* usageName,
                        uint64_t unlimited, uint64_t& headroom) {
    for (;;) {
        const std::string dir = mount + (path == "/" ? std::string() : path);
        const uint64_t limit = NumberIn(dir + "/" + limitName, UINT64_MAX);
        if (limit < unlimited) {
            const uint64_t used = NumberIn(dir + "/" + usageName, 0);
            headroom = std::min(headroom, limit > used ? limit - used : 0);
        }
        if (path.empty() || path == "/") return;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}
}  // namespace

uint64_t CgroupMemoryHeadroom(const std::string& cgroupRoot, const std::string& selfCgroup) {
    // Version 1 writes "no limit" as a number near 2^63.
    constexpr uint64_t kUnlimitedV1 = uint64_t(1) << 62;
    uint64_t headroom = UINT64_MAX;
    std::ifstream in(selfCgroup);
    std::string entry;
    while (std::getline(in, entry)) {  // "id:controllers:path"
        const size_t first = entry.find(':');
        const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = entry.substr(0, first);
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        const std::string path = entry.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            LowerToGroupLimits(cgroupRoot, path, "memory.max", "memory.current", UINT64_MAX, headroom);
            continue;
        }
        std::stringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');)
            if (name == "memory")
                LowerToGroupLimits(cgroupRoot + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes",
                                   kUnlimitedV1, headroom);
    }
    return headroom;
}

uint64_t AvailableMemory() {
    if (const uint64_t forced = availableForTesting.load()) return forced;
    const uint64_t machine = MachineMemoryAvailable();
    return machine > 0 ? std::min(machine, CgroupMemoryHeadroom("/sys/fs/cgroup", "/proc/self/cgroup")) : 0;
}

void SetAvailableMemoryForTesting(uint64_t bytes) { availableForTesting.store(bytes); }
