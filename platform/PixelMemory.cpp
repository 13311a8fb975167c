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
#include <optional>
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
// The figure a test set, or kNotForced.
constexpr uint64_t kNotForced = UINT64_MAX;
std::atomic<uint64_t> availableForTesting{kNotForced};

// MemAvailable (which counts the file cache the kernel can drop) plus free
// swap, in bytes; std::nullopt when unknown.
std::optional<uint64_t> MachineMemoryAvailable() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return std::nullopt;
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
    if (!found) return std::nullopt;
    return available + swapFree;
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

// The value of the line "`key` <number>" of a "memory.stat" file; 0 when
// the file or the line is missing.
uint64_t StatValue(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string name;
    unsigned long long value = 0;
    while (in >> name >> value)
        if (name == key) return value;
    return 0;
}

struct GroupFiles {
    const char* limit;     // the limit file
    const char* usage;     // the usage file
    const char* droppable;  // the key of "memory.stat" that counts the file cache the kernel can drop
    uint64_t unlimited;    // limits at or above this are none
};

// Lowers `headroom` to what the memory limits of the group at `path` and of
// every group above it leave (limit minus the usage that cannot be dropped,
// under `mount`).  A group missing from the mount, as in a container's
// view, is passed over.
void LowerToGroupLimits(const std::string& mount, std::string path, const GroupFiles& files, uint64_t& headroom) {
    for (;;) {
        const std::string dir = mount + (path == "/" ? std::string() : path);
        const uint64_t limit = NumberIn(dir + "/" + files.limit, UINT64_MAX);
        if (limit < files.unlimited) {
            uint64_t used = NumberIn(dir + "/" + files.usage, 0);
            const uint64_t droppable = StatValue(dir + "/memory.stat", files.droppable);
            used = used > droppable ? used - droppable : 0;
            headroom = std::min(headroom, limit > used ? limit - used : 0);
        }
        if (path.empty() || path == "/") return;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}
}  // namespace

uint64_t CgroupMemoryHeadroom(const std::string& cgroupRoot, const std::string& selfCgroup) {
    static constexpr GroupFiles kV2{"memory.max", "memory.current", "inactive_file", UINT64_MAX};
    // Version 1 writes "no limit" as a number near 2^63, and its
    // "inactive_file" counts the group's own pages alone.
    static constexpr GroupFiles kV1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file",
                                    uint64_t(1) << 62};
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
            LowerToGroupLimits(cgroupRoot, path, kV2, headroom);
            continue;
        }
        std::stringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');)
            if (name == "memory") LowerToGroupLimits(cgroupRoot + "/memory", path, kV1, headroom);
    }
    return headroom;
}

std::optional<uint64_t> AvailableMemory() {
    if (const uint64_t forced = availableForTesting.load(); forced != kNotForced) return forced;
    const std::optional<uint64_t> machine = MachineMemoryAvailable();
    const uint64_t groups = CgroupMemoryHeadroom("/sys/fs/cgroup", "/proc/self/cgroup");
    if (!machine) {
        if (groups == UINT64_MAX) return std::nullopt;
        return groups;
    }
    return std::min(*machine, groups);
}

void SetAvailableMemoryForTesting(uint64_t bytes) {
    // UINT64_MAX would read as "not set"; one byte less gives the same answer.
    availableForTesting.store(bytes == kNotForced ? bytes - 1 : bytes);
}

void ClearAvailableMemoryForTesting() { availableForTesting.store(kNotForced); }
