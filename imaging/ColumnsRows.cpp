#include "ColumnsRows.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "Parallel.h"

namespace imaging {

void remapColumns(TBitmap* bitmap, int newWidth, const ColumnRun* runs, size_t runCount) {
    const int h = bitmap->Height();
    TBitmap fresh;  // zeroed rows: what no run covers stays black
    fresh.SetSize(newWidth, h);
    if (runCount > 0 && newWidth > 0 && h > 0) {
        const TBitmap* source = bitmap;
        const size_t bytes = (source->Stride() + fresh.Stride()) * static_cast<size_t>(h);
        parallelRows(h, bytes, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const unsigned char* s = source->ScanLine(y);
                unsigned char* d = fresh.ScanLine(y);
                for (size_t r = 0; r < runCount; ++r) {
                    const ColumnRun& run = runs[r];
                    unsigned char* to = d + 3 * static_cast<size_t>(run.dst);
                    const unsigned char* from = s + 3 * static_cast<size_t>(run.src);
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
    bitmap->Swap(fresh);
}

}  // namespace imaging

namespace {

using imaging::ColumnRun;

// Rebuilds `bitmap` at `newHeight` rows, target row y copying old row
// rowOf(y); the width stays.
template <class RowOf>
void remapRows(TBitmap* bitmap, int newHeight, const RowOf& rowOf) {
    const int w = bitmap->Width();
    TBitmap fresh;
    fresh.SetSize(w, newHeight);
    if (w > 0 && newHeight > 0) {
        const TBitmap* source = bitmap;
        const size_t rowBytes = 3 * static_cast<size_t>(w);
        imaging::parallelRows(newHeight, 2 * fresh.Stride() * static_cast<size_t>(newHeight), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) std::memcpy(fresh.ScanLine(y), source->ScanLine(rowOf(y)), rowBytes);
        });
    }
    bitmap->Swap(fresh);
}

// Position clamped first to 0 or more, then to W - 1 or less (so -1 when W
// is 0).
int clampColumn(int position, int w) {
    if (position < 0) position = 0;
    if (position > w - 1) position = w - 1;
    return position;
}

}  // namespace

void bitmapInsertCols(TBitmap* bitmap, int position, int count) {
    if (!bitmap || count == 0) return;
    const int w = bitmap->Width();
    const int h = bitmap->Height();
    const int64_t wide = static_cast<int64_t>(w) + count;
    if (wide > INT_MAX) return;
    const int newWidth = wide < 0 ? 0 : static_cast<int>(wide);
    if (h <= 0) {
        bitmap->SetSize(newWidth, h);
        return;
    }
    position = clampColumn(position, w);
    ColumnRun runs[3];
    size_t n = 0;
    if (w > 0 && count > 0) {
        if (position > 0) runs[n++] = {0, 0, position, false};
        runs[n++] = {position, position, count, true};
        runs[n++] = {position + count, position, w - position, false};
    } else if (w > 0 && newWidth > 0) {
        runs[n++] = {0, 0, newWidth, false};  // a negative count cuts at the right
    }
    imaging::remapColumns(bitmap, newWidth, runs, n);
}

void bitmapDeleteCols(TBitmap* bitmap, int position, int count) {
    if (!bitmap) return;
    const int w = bitmap->Width();
    const int h = bitmap->Height();
    if (count == 0 && w >= 1) return;
    const int64_t wide = std::max<int64_t>(static_cast<int64_t>(w) - count, 1);
    if (wide > INT_MAX) return;
    const int newWidth = static_cast<int>(wide);
    if (h <= 0) {
        bitmap->SetSize(newWidth, h);
        return;
    }
    position = clampColumn(position, w);
    ColumnRun runs[3];
    size_t n = 0;
    if (w > 0) {
        const int skip = count > 0 ? count : 0;
        // Columns left of the band stay; then the columns after it, as far as
        // there are any; the rest repeats the last column.
        const int keep = std::min(position, newWidth);
        if (keep > 0) runs[n++] = {0, 0, keep, false};
        const int straightEnd = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(w) - skip, keep, newWidth));
        if (straightEnd > keep) runs[n++] = {keep, keep + skip, straightEnd - keep, false};
        if (newWidth > straightEnd) runs[n++] = {straightEnd, w - 1, newWidth - straightEnd, true};
    }
    imaging::remapColumns(bitmap, newWidth, runs, n);
}

void bitmapInsertRows(TBitmap* bitmap, int position, int count) {
    if (!bitmap || position < 0 || count <= 0) return;
    const int h = bitmap->Height();
    if (position >= h) return;
    const int64_t tall = static_cast<int64_t>(h) + count;
    if (tall > INT_MAX) return;
    const int bandEnd = position + count;  // at most `tall`
    remapRows(bitmap, static_cast<int>(tall), [position, count, bandEnd](int y) {
        return y < position ? y : y < bandEnd ? position : y - count;
    });
}

void bitmapDeleteRows(TBitmap* bitmap, int position, int count) {
    if (!bitmap || count < 0) return;
    const int h = bitmap->Height();
    if (position >= h) return;
    if (position < 0) {
        count += position;
        position = 0;
        if (count <= 0) return;
    }
    const int removed = std::min(count, h - position);
    if (removed <= 0) return;
    remapRows(bitmap, h - removed, [position, removed](int y) { return y < position ? y : y + removed; });
}
