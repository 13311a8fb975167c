/*
 * Carries out the plans of Remap.h. applyRemaps sizes every new picture first, then builds each
 * one in turn, swaps it into its bitmap and frees the old picture. buildColumns walks all runs
 * within every row, while buildRows copies whole rows run by run. Both split the target rows into
 * bands with parallelRows; each band writes only its own rows and reads only the source.
 */
#include "Remap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Parallel.h"

namespace imaging {

void Remap::add(const RemapRun& run) {
    try {
        // A failed growth of the vector surfaces as std::bad_alloc; it is turned into EOutOfMemory
        // so callers catch one kind of failure.
        runs.push_back(run);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory: cannot plan the new columns or rows");
    }
}

namespace {

// `fresh` is zeroed, as a new allocation is: what no run covers stays black.
void buildColumns(const TBitmap& source, const Remap& plan, TBitmap& fresh) {
    const int h = plan.height;
    const RemapRun* runs = plan.runs.data();
    const size_t runCount = plan.runs.size();
    if (runCount == 0 || plan.width <= 0 || h <= 0) return;
    // Both pictures' rows are counted, since that traffic decides how many threads are worth
    // starting.
    const size_t bytes = (source.Stride() + fresh.Stride()) * static_cast<size_t>(h);
    parallelRows(h, bytes, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const unsigned char* s = source.ScanLine(y);
            unsigned char* d = fresh.ScanLine(y);
            for (size_t r = 0; r < runCount; ++r) {
                const RemapRun& run = runs[r];
                unsigned char* to = d + 3 * static_cast<size_t>(run.dst);
                const unsigned char* from = s + 3 * static_cast<size_t>(run.src);
                // Only straight runs longer than one column go through memcpy. A repeat {dst 2,
                // src 5, len 3} writes source column 5 into target columns 2, 3 and 4.
                if (!run.repeat && run.len > 1) {
                    std::memcpy(to, from, 3 * static_cast<size_t>(run.len));
                    continue;
                }
                // A single column (resampling makes many) or a repeat.
                const unsigned char b = from[0], g = from[1], red = from[2];
                for (int k = 0; k < run.len; ++k, to += 3) {
                    to[0] = b;
                    to[1] = g;
                    to[2] = red;
                }
            }
        }
    });
}

void buildRows(const TBitmap& source, const Remap& plan, TBitmap& fresh) {
    const int newHeight = plan.height;
    if (plan.width <= 0 || newHeight <= 0) return;
    const size_t rowBytes = 3 * static_cast<size_t>(plan.width);
    parallelRows(newHeight, 2 * fresh.Stride() * static_cast<size_t>(newHeight), [&](int y0, int y1) {
        for (const RemapRun& run : plan.runs) {
            const int first = std::max(y0, run.dst);
            // The run is clipped to this band: a run with dst 10 and len 5 in band 0..12 copies
            // rows 10 and 11. The sum is taken in 64 bits so dst + len cannot overflow.
            const int end = static_cast<int>(std::min<int64_t>(y1, static_cast<int64_t>(run.dst) + run.len));
            for (int y = first; y < end; ++y) {
                const int from = run.repeat ? run.src : run.src + (y - run.dst);
                std::memcpy(fresh.ScanLine(y), source.ScanLine(from), rowBytes);
            }
        }
    });
}

}  // namespace

void applyRemaps(TBitmap* const* bitmaps, const Remap* plans, size_t count) {
    // The nothrow allocation lets a failure become EOutOfMemory before any bitmap has changed.
    std::unique_ptr<TBitmap[]> fresh(new (std::nothrow) TBitmap[count]);
    if (!fresh) throw EOutOfMemory("Out of memory: cannot plan the new pictures");
    for (size_t i = 0; i < count; ++i)
        if (bitmaps[i] && plans[i].changes) fresh[i].SetSize(plans[i].width, plans[i].height);  // may throw: nothing changed

    // From here on nothing allocates and nothing can fail.
    for (size_t i = 0; i < count; ++i) {
        if (!bitmaps[i] || !plans[i].changes) continue;
        if (plans[i].rows)
            buildRows(*bitmaps[i], plans[i], fresh[i]);
        else
            buildColumns(*bitmaps[i], plans[i], fresh[i]);
        bitmaps[i]->Swap(fresh[i]);
        // After the swap, fresh[i] holds the old picture.
        fresh[i].FreeImage();  // the old picture, before the next is built
    }
}

}  // namespace imaging
