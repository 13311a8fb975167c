// Running a test short of memory: a cap on the address space the process may
// map, so that the next large allocation fails as it would on a machine whose
// memory has run out.
//
//   {
//       AddressSpaceCap cap(size_t(16) << 20);  // room for 16 MiB more
//       ASSERT_TRUE(cap.ok());
//       EXPECT_THROW(AllocateSomethingLarge(), EOutOfMemory);
//   }  // the old limit is back
#pragma once

#include <sys/resource.h>

#include <cstddef>

// Bytes of address space this process has mapped now.
size_t MappedBytes();

// The address space that allocating a pixel block of `bytes` takes at its
// peak (PixelMemory.h): a large block is mapped in whole 2 MiB pages, cut
// out of a mapping 2 MiB larger.
size_t PixelBlockSpace(size_t bytes);

// Caps the address space at what is mapped now plus `headroom` bytes, for as
// long as it lives; the limit it found comes back when it goes.  The cap
// counts from what is mapped, never from zero: the sanitizer builds reserve
// terabytes of address space for their shadow memory at start-up, and a cap
// below that would end the process at its next allocation.  Under
// AddressSanitizer a thread that cannot map its own bookkeeping ends the
// process rather than failing to start, so work under the cap should start
// no thread once the headroom is used up.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(size_t headroom);
    ~AddressSpaceCap();
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    // Whether the cap is in place.
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};
