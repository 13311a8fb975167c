#include "PixelMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {
constexpr size_t kHuge = size_t(2) << 20;

size_t MappedSize(size_t size) { return (size + kHuge - 1) / kHuge * kHuge; }
}  // namespace

unsigned char* AllocPixels(size_t size) {
    if (size == 0) return nullptr;
    if (size < kHuge) {
        void* p = std::calloc(1, size);
        if (!p) throw EOutOfMemory(Format("Out of memory: cannot allocate %zu bytes", size));
        return static_cast<unsigned char*>(p);
    }
    if (size > SIZE_MAX - 2 * kHuge) throw EOutOfMemory(Format("Out of memory: cannot allocate %zu bytes", size));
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
