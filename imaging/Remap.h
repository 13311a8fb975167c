// Rebuilding a bitmap at a new size from columns or rows of the old one:
// the mechanism behind the column and row operations and the acceleration
// resampling.  An operation first plans (the new size, and which old columns
// or rows the new ones take), reading only the bitmap's size; applying the
// plan builds the new picture beside the old one, which it then replaces.
//
// Bitmaps that must change together, as the three layers of a set do, are
// applied together: every new picture is allocated before any bitmap
// changes, so memory that runs out leaves all of them as they were.
//
//   Remap plans[3] = {planInsertCols(r, 5, 2), planInsertCols(s, 5, 2), ...};
//   applyRemaps(layers, plans, 3);  // EOutOfMemory: no layer changed
#pragma once

#include <cstddef>
#include <vector>

#include "Graphics.h"

namespace imaging {

// One piece of a remap along its axis: target columns (or rows) dst ..
// dst+len-1 take source columns (rows) src .. src+len-1, or, for a repeat,
// all of them source column (row) src.
struct RemapRun {
    int dst = 0;
    int src = 0;
    int len = 0;
    bool repeat = false;
};

// An operation planned for one bitmap.  The runs must read inside the old
// size and write inside the new one, in target order; target columns no run
// covers are black.
struct Remap {
    bool changes = false;  // false: the bitmap stays as it is
    bool rows = false;     // the runs name rows (the width stays); else columns (the height stays)
    int width = 0;         // the new size
    int height = 0;
    std::vector<RemapRun> runs;

    // Appends a run; throws EOutOfMemory when it cannot be stored.
    void add(const RemapRun& run);
};

// Applies plans[i] to bitmaps[i] for every i < count, all or none.  Each
// plan must have been made from its bitmap as it is now, and the bitmaps
// must be distinct.  First every new picture is allocated: when one cannot
// be, it throws EOutOfMemory and no bitmap has changed.  Then each new
// picture is built and replaces its bitmap's old one, which is released
// before the next is built.  Large pictures are mappings that take memory
// only as they are written (PixelMemory.h), so the memory in use never
// exceeds that of changing the bitmaps one after another; only the address
// space of all the new pictures is claimed at once (which a kernel with
// strict overcommit accounting counts as memory).  A plan that changes
// nothing is passed over.
void applyRemaps(TBitmap* const* bitmaps, const Remap* plans, size_t count);

// The same for one bitmap.
inline void applyRemap(TBitmap* bitmap, const Remap& plan) { applyRemaps(&bitmap, &plan, 1); }

}  // namespace imaging
