/*
 * Turns column and row insertions and deletions into Remap plans using only the bitmap's width and
 * height. The bitmap* wrappers then pass each plan to applyRemap and skip a null bitmap. A refused
 * request returns a default-constructed plan. An accepted one starts from resize, which marks the
 * plan as changing and sets the new size, and then has runs added from left to right or top to
 * bottom.
 */
#include "ColumnsRows.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

using imaging::Remap;
using imaging::RemapRun;

// Position clamped first to 0 or more, then to W - 1 or less (so -1 when W
// is 0).
int clampColumn(int position, int w) {
    // Clamping below first matters when w is 0: the result is then -1.
    if (position < 0) position = 0;
    if (position > w - 1) position = w - 1;
    return position;
}

// A plan that resizes along one axis; runs to be added.
Remap resize(bool rows, int width, int height) {
    Remap plan;
    plan.changes = true;
    plan.rows = rows;
    plan.width = width;
    plan.height = height;
    return plan;
}

}  // namespace

namespace imaging {

Remap planInsertCols(const TBitmap& bitmap, int position, int count) {
    if (count == 0) return {};
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const int64_t wide = static_cast<int64_t>(w) + count;
    // A width above INT_MAX is refused rather than truncated.
    if (wide > INT_MAX) return {};
    // A count below -W would give a negative width, so the width becomes 0.
    const int newWidth = wide < 0 ? 0 : static_cast<int>(wide);
    Remap plan = resize(false, newWidth, h);
    // With no rows only the size changes and no runs are added.
    if (h <= 0) return plan;
    position = clampColumn(position, w);
    // Example: W 4, position 1, count 2 adds {0,0,1,false}, {1,1,2,true}, {3,1,3,false}, which
    // gives A B B B C D.
    if (w > 0 && count > 0) {
        if (position > 0) plan.add({0, 0, position, false});
        plan.add({position, position, count, true});
        plan.add({position + count, position, w - position, false});
    } else if (w > 0 && newWidth > 0) {
        plan.add({0, 0, newWidth, false});  // a negative count cuts at the right
    }
    return plan;
}

Remap planDeleteCols(const TBitmap& bitmap, int position, int count) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    // A zero count is refused only when a column exists; with none, the bitmap still grows to
    // width 1.
    if (count == 0 && w >= 1) return {};
    // A negative count widens the bitmap, and the floor of 1 keeps at least one column.
    const int64_t wide = std::max<int64_t>(static_cast<int64_t>(w) - count, 1);
    if (wide > INT_MAX) return {};
    const int newWidth = static_cast<int>(wide);
    Remap plan = resize(false, newWidth, h);
    if (h <= 0) return plan;
    position = clampColumn(position, w);
    if (w > 0) {
        const int skip = count > 0 ? count : 0;
        // Columns left of the band stay; then the columns after it, as far as
        // there are any; the rest repeats the last column.
        const int keep = std::min(position, newWidth);
        if (keep > 0) plan.add({0, 0, keep, false});
        // Example: W 5, position 4, count 3 gives newWidth 2 and keep 2, and straightEnd clamps to
        // 2, so only {0,0,2,false} is added: A B. Position 0 with count -2 gives newWidth 7 and
        // straightEnd 5, so {5,4,2,true} repeats E twice.
        const int straightEnd = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(w) - skip, keep, newWidth));
        if (straightEnd > keep) plan.add({keep, keep + skip, straightEnd - keep, false});
        if (newWidth > straightEnd) plan.add({straightEnd, w - 1, newWidth - straightEnd, true});
    }
    return plan;
}

Remap planInsertRows(const TBitmap& bitmap, int position, int count) {
    // Only positions 0..H-1 and positive counts pass, so the three runs fill the new height
    // exactly.
    if (position < 0 || count <= 0) return {};
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (position >= h) return {};
    const int64_t tall = static_cast<int64_t>(h) + count;
    if (tall > INT_MAX) return {};
    Remap plan = resize(true, w, static_cast<int>(tall));
    if (position > 0) plan.add({0, 0, position, false});
    plan.add({position, position, count, true});
    plan.add({position + count, position, h - position, false});  // position + count <= tall
    return plan;
}

Remap planDeleteRows(const TBitmap& bitmap, int position, int count) {
    if (count < 0) return {};
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    if (position >= h) return {};
    // A band that starts above row 0 loses the rows above it: position -2, count 3 becomes
    // position 0, count 1.
    if (position < 0) {
        count += position;
        position = 0;
        if (count <= 0) return {};
    }
    // Only rows that exist are removed; if all of them go, the plan has height 0 and no runs.
    const int removed = std::min(count, h - position);
    if (removed <= 0) return {};
    Remap plan = resize(true, w, h - removed);
    if (position > 0) plan.add({0, 0, position, false});
    // The rows after the band move up to close the gap.
    if (h - removed > position) plan.add({position, position + removed, h - removed - position, false});
    return plan;
}

}  // namespace imaging

void bitmapInsertCols(TBitmap* bitmap, int position, int count) {
    // The plan is built from the same bitmap it is applied to, so it reads the current size.
    if (bitmap) imaging::applyRemap(bitmap, imaging::planInsertCols(*bitmap, position, count));
}

void bitmapDeleteCols(TBitmap* bitmap, int position, int count) {
    if (bitmap) imaging::applyRemap(bitmap, imaging::planDeleteCols(*bitmap, position, count));
}

void bitmapInsertRows(TBitmap* bitmap, int position, int count) {
    if (bitmap) imaging::applyRemap(bitmap, imaging::planInsertRows(*bitmap, position, count));
}

void bitmapDeleteRows(TBitmap* bitmap, int position, int count) {
    if (bitmap) imaging::applyRemap(bitmap, imaging::planDeleteRows(*bitmap, position, count));
}
