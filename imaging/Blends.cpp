/*
 * Blends one 24-bit bitmap into another, splitting the target's rows across threads with
 * parallelRows. Each blend first intersects the two pictures under the given offset in 64-bit
 * arithmetic and returns if the overlap is empty. It then reads the second bitmap through
 * stableOther, so blending a bitmap with itself reads the unchanged picture. bitmapLogo also maps
 * target rows and tile columns to logo pixels with cornerIndex, working out the column offsets
 * once for all rows.
 */
#include "Blends.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Parallel.h"

using imaging::parallelRows;

namespace {

// `other` as it is now; a copy when it is the target being written.
const TBitmap* stableOther(const TBitmap* target, const TBitmap* other, TBitmap& copy) {
    // Only aliasing needs the copy; a distinct bitmap is read where it is, since no blend writes
    // it.
    if (other != target) return other;
    copy.Assign(other);
    return &copy;
}

// Nearest index with ends on ends, the product formed before the division
// (in 64 bits, so large pictures cannot overflow it).
inline int cornerIndex(int srcSize, int dstSize, int i) {
    // A destination of one index or none would divide by zero, so it takes index 0.
    if (dstSize <= 1) return 0;
    // Example: srcSize 5, dstSize 3 gives 0, 2, 4 for i = 0, 1, 2, so the first and last samples
    // land on the first and last source samples.
    return static_cast<int>(static_cast<int64_t>(srcSize - 1) * i / (dstSize - 1));
}

}  // namespace

void bitmapCombine(TBitmap* target, TBitmap* other, int colOffset, int rowOffset) {
    const int64_t wt = target->Width();
    const int64_t ht = target->Height();
    const int64_t wo = other->Width();
    const int64_t ho = other->Height();
    // Target columns j with 0 <= j + colOffset < Wo, rows i with 0 <= i + rowOffset < Ho.
    const int64_t j0 = std::max<int64_t>(0, -int64_t{colOffset});
    // Example: Wt 10, Wo 6, colOffset -2 gives j0 2 and j1 8, so target columns 2..7 blend with
    // other columns 0..5.
    const int64_t j1 = std::min(wt, wo - colOffset);
    const int64_t i0 = std::max<int64_t>(0, -int64_t{rowOffset});
    const int64_t i1 = std::min(ht, ho - rowOffset);
    if (j0 >= j1 || i0 >= i1) return;

    TBitmap copy;
    const TBitmap* o = stableOther(target, other, copy);
    // Three bytes per pixel, and every channel blends the same way, so each row is one flat run of
    // bytes.
    const size_t bytes = static_cast<size_t>(j1 - j0) * 3;
    const int rows = static_cast<int>(i1 - i0);
    parallelRows(rows, 2 * bytes * static_cast<size_t>(rows), [&](int r0, int r1) {
        for (int64_t i = i0 + r0; i < i0 + r1; ++i) {
            unsigned char* t = target->ScanLine(static_cast<int>(i)) + 3 * j0;
            const unsigned char* p = o->ScanLine(static_cast<int>(i + rowOffset)) + 3 * (j0 + colOffset);
            // The sum is at most 510 in int, so the shift always fits a byte.
            for (size_t k = 0; k < bytes; ++k) t[k] = static_cast<unsigned char>((t[k] + p[k]) >> 1);
        }
    });
}

void bitmapCombine_3(TBitmap* target, TBitmap* other, int colOffset, int rowOffset) {
    const int64_t wt = target->Width();
    const int64_t ht = target->Height();
    const int64_t wo = other->Width();
    const int64_t ho = other->Height();
    // Other's columns j with 0 <= j + colOffset < Wt; target rows i with 0 <= i - rowOffset < Ho.
    const int64_t j0 = std::max<int64_t>(0, -int64_t{colOffset});
    // Here j counts other's columns and i counts target rows, so target column j + colOffset is
    // never negative once j >= j0.
    const int64_t j1 = std::min(wo, wt - colOffset);
    const int64_t i0 = std::max<int64_t>(0, rowOffset);
    // Example: Ht 10, Ho 4, rowOffset 3 gives target rows 3..6, which read other rows 0..3.
    const int64_t i1 = std::min(ht, ho + rowOffset);
    if (j0 >= j1 || i0 >= i1) return;

    TBitmap copy;
    const TBitmap* o = stableOther(target, other, copy);
    const size_t bytes = static_cast<size_t>(j1 - j0) * 3;
    const int rows = static_cast<int>(i1 - i0);
    parallelRows(rows, 2 * bytes * static_cast<size_t>(rows), [&](int r0, int r1) {
        for (int64_t i = i0 + r0; i < i0 + r1; ++i) {
            unsigned char* t = target->ScanLine(static_cast<int>(i)) + 3 * (j0 + colOffset);
            const unsigned char* p = o->ScanLine(static_cast<int>(i - rowOffset)) + 3 * j0;
            // At most (2*255 + 255)/3 = 255, so the result fits a byte.
            for (size_t k = 0; k < bytes; ++k) t[k] = static_cast<unsigned char>((2 * t[k] + p[k]) / 3);
        }
    });
}

void bitmapLogo(TBitmap* target, TBitmap* logo) {
    const int wt = target->Width();
    const int ht = target->Height();
    const int wl = logo->Width();
    const int hl = logo->Height();
    if (wt <= 0 || ht <= 0 || wl <= 0 || hl <= 0) return;

    const double aspect = static_cast<double>(wl) / hl;
    // Each tile at full height takes Ht * Wl/Hl columns, and copies is how many fit. Example: a
    // 250x100 target with a 50x50 logo gives copies 2.5 and tileWidth 100, so n is 2 and columns
    // 200..249 stay as they were.
    const double copies = (static_cast<double>(wt) / ht) / aspect;
    const double tileWidth = ht * aspect;
    // Written as negations so that NaN is refused too; a target narrower than one tile changes
    // nothing.
    if (!(copies >= 1.0) || !(tileWidth >= 1.0)) return;
    // n * w never exceeds Wt; the limits only guard the conversions.
    const int n = copies >= wt ? wt : static_cast<int>(copies);
    const int w = tileWidth >= wt ? wt : static_cast<int>(tileWidth);

    TBitmap copy;
    const TBitmap* l = stableOther(target, logo, copy);
    std::vector<size_t> logoCol(static_cast<size_t>(w));
    // Byte offsets of the logo column behind each tile column, shared by every row and every tile.
    for (int k = 0; k < w; ++k) logoCol[k] = static_cast<size_t>(cornerIndex(wl, w, k)) * 3;

    parallelRows(ht, 2 * target->Stride() * static_cast<size_t>(ht), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            // Vertical scaling: target row y reads the logo row at the matching corner-to-corner
            // position.
            const unsigned char* lrow = l->ScanLine(cornerIndex(hl, ht, y));
            unsigned char* row = target->ScanLine(y);
            for (int t = 0; t < n; ++t) {
                const int64_t start = int64_t{t} * w;
                // Guards a tile that rounding might push past the right edge.
                const int64_t end = std::min<int64_t>(start + w, wt);
                unsigned char* tile = row + 3 * start;
                for (int64_t k = 0; k < end - start; ++k) {
                    const unsigned char* lp = lrow + logoCol[k];
                    if (lp[0] == 255) continue;  // blue 255 is transparent
                    unsigned char* px = tile + 3 * k;
                    px[0] = static_cast<unsigned char>((px[0] + lp[0]) >> 1);
                    px[1] = static_cast<unsigned char>((px[1] + lp[1]) >> 1);
                    px[2] = static_cast<unsigned char>((px[2] + lp[2]) >> 1);
                }
            }
        }
    });
}
