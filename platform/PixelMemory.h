// Allocation of large pixel buffers.  Buffers of 2 MiB or more are mapped
// 2 MiB-aligned with huge pages requested, because faulting in hundreds of
// megabytes 4 KiB at a time costs about twenty times a memcpy on the
// machines this editor runs on.  Memory comes back zeroed.  A block larger
// than the machine's memory and swap together is refused with EOutOfMemory
// (the mapping reserves nothing, so the kernel alone would grant it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "SysUtils.h"

// Allocates `size` zeroed bytes; throws EOutOfMemory when it cannot.
unsigned char* AllocPixels(size_t size);
// Releases a block from AllocPixels (nullptr allowed); `size` as allocated.
void FreePixels(unsigned char* p, size_t size);

// The memory the machine can give this process now, in bytes: the memory
// the kernel reports available (MemAvailable, which counts the file cache
// it can drop) plus free swap, or less where the control groups the process
// runs in (a container, a session with a memory limit) leave less.  0 means
// that nothing is left; std::nullopt that it cannot be told (neither the
// kernel's figure nor a group's limit can be read).
std::optional<uint64_t> AvailableMemory();
// What the memory limits of the process's control groups leave it, in
// bytes: the least of limit minus usage over its group and every group
// above it, under both versions of the interface (cgroup v2 "memory.max" /
// "memory.current"; v1 "memory/.../memory.limit_in_bytes" /
// "memory.usage_in_bytes"); UINT64_MAX when no limit applies.  A group's
// usage counts the file cache it has read, which the kernel drops before it
// refuses memory: the reclaimable part ("inactive_file" of v2's
// "memory.stat", "total_inactive_file" of v1's, which counts the groups
// below too) is taken out of it.  A group at or past its limit leaves 0.
// `cgroupRoot` is where they are mounted ("/sys/fs/cgroup"), `selfCgroup`
// the process's list of groups ("/proc/self/cgroup").
uint64_t CgroupMemoryHeadroom(const std::string& cgroupRoot, const std::string& selfCgroup);
// Test seams, unused by the editor: from now on AvailableMemory() returns
// `bytes` (0 included), so that a test can show what happens when a set does
// not fit without making pictures of that size; Clear... gives the
// machine's own figure again.
void SetAvailableMemoryForTesting(uint64_t bytes);
void ClearAvailableMemoryForTesting();

// A move-only owner of one such block.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(size_t size) : data_(AllocPixels(size)), size_(size) {}
    ~PixelBuffer() { FreePixels(data_, size_); }
    PixelBuffer(PixelBuffer&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; o.size_ = 0; }
    PixelBuffer& operator=(PixelBuffer&& o) noexcept {
        if (this != &o) {
            FreePixels(data_, size_);
            data_ = o.data_;
            size_ = o.size_;
            o.data_ = nullptr;
            o.size_ = 0;
        }
        return *this;
    }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    void swap(PixelBuffer& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
    }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};
