#include "GradientAccel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "Parallel.h"

void bitmapGradientCols(TBitmap* bitmap, int position, int count) {
    if (!bitmap) return;
    const int w = bitmap->Width();
    const int h = bitmap->Height();
    if (position < 0 || position >= w) return;
    const int64_t n = static_cast<int64_t>(position) + count <= w ? count : w - position;
    if (n - 1 < 2 || h <= 0) return;
    const int64_t span = n - 1;
    const size_t left = 3 * static_cast<size_t>(position);
    const size_t right = 3 * static_cast<size_t>(position + span);
    // (R - L) * i passes 2^31 only in bands wider than 8 million columns;
    // narrower bands take the faster 32-bit division, with the same quotient.
    const bool narrow = span <= INT_MAX / 255;
    // A division per byte costs far more than moving it: count each as 16.
    const size_t work = 16 * 3 * static_cast<size_t>(n) * static_cast<size_t>(h);
    imaging::parallelRows(h, work, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            unsigned char* row = bitmap->ScanLine(y);
            for (int c = 0; c < 3; ++c) {
                const int l = row[left + c];
                const int diff = row[right + c] - l;
                unsigned char* p = row + left + 3 + c;
                if (narrow) {
                    const int d = static_cast<int>(span);
                    for (int i = 1; i < d; ++i, p += 3) *p = static_cast<unsigned char>(l + diff * i / d);
                } else {
                    for (int64_t i = 1; i < span; ++i, p += 3) *p = static_cast<unsigned char>(l + int64_t(diff) * i / span);
                }
            }
        }
    });
}

namespace {

// A factor as the resampling counts it: anything negative, not a number or
// infinite takes no columns.
double usableFactor(float f) { return std::isfinite(f) && f > 0.0f ? static_cast<double>(f) : 0.0; }

}  // namespace

namespace imaging {

Remap planAcceleration(const TBitmap& bitmap, const float* factors) {
    const int w = bitmap.Width();
    if (w <= 0 || !factors) return {};
    double total = 0.0;
    for (int i = 0; i < w; ++i) total += usableFactor(factors[i]);
    if (!(total < 2147483648.0)) return {};
    const int newWidth = static_cast<int>(total);
    Remap plan;
    plan.changes = true;
    plan.width = newWidth;
    plan.height = bitmap.Height();

    // Runs of target columns: a source column that takes k >= 1 columns
    // continues a straight run with its first one and repeats itself in the
    // other k - 1.  The running sum is added up in the same order and
    // precision as the total, so its last end is the new width.
    std::vector<RemapRun>& runs = plan.runs;
    try {
        runs.reserve(2 * static_cast<size_t>(w));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory: cannot resample the columns");
    }
    double a = 0.0;
    for (int i = 0; i < w; ++i) {
        const int64_t start = static_cast<int64_t>(a);
        a += usableFactor(factors[i]);
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(a), newWidth);
        if (end <= start) continue;
        RemapRun* last = runs.empty() ? nullptr : &runs.back();
        if (last && !last->repeat && last->dst + last->len == start && last->src + last->len == i) {
            ++last->len;
        } else {
            runs.push_back({static_cast<int>(start), i, 1, false});
        }
        if (end - start > 1) runs.push_back({static_cast<int>(start + 1), i, static_cast<int>(end - start - 1), true});
    }
    return plan;
}

}  // namespace imaging

void bitmapAcceleration(TBitmap* bitmap, float* factors) {
    if (bitmap) imaging::applyRemap(bitmap, imaging::planAcceleration(*bitmap, factors));
}
