// Inserting and deleting columns and rows of a 24-bit bitmap in place.
//
// Each operation asks the bitmap for its width W and height H, builds the
// new picture beside the old one and then takes its place, so a failed
// allocation (EOutOfMemory) leaves the bitmap as it was.  Arguments that a
// guard refuses change nothing and are not reported; so does a request whose
// result would be more than 2^31 - 1 pixels wide or tall.
#pragma once

#include "Graphics.h"
#include "Remap.h"

// Inserts `count` copies of column `position` before it:
//   A B C D, position 1, count 2  ->  A B B B C D
// The position is clamped to 0 .. W-1 (below 0 first, then above W-1).  The
// new width is W + count even for a negative count, which cuts columns off at
// the right (A B C D, count -1 -> A B C) down to none at all.  A bitmap with
// rows but no columns gets W + count black columns, as there is nothing to
// repeat.
void bitmapInsertCols(TBitmap* bitmap, int position, int count);

// Deletes `count` columns from column `position` on:
//   A B C D E, position 1, count 2  ->  A D E
// The position is clamped as in bitmapInsertCols.  The new width is W - count
// but at least 1; columns the band would take beyond the right edge come from
// the end instead, so the picture still narrows by `count`
// (position 4, count 3 -> A B).  Where no source column is left, the last
// one repeats (position 0, count 5 -> E; count -2 -> A B C D E E E).  A
// bitmap with rows but no columns gets black columns.
void bitmapDeleteCols(TBitmap* bitmap, int position, int count);

// Inserts `count` copies of row `position` before it:
//   R0 R1 R2, position 1, count 2  ->  R0 R1 R1 R1 R2
// A negative position or count, or a position of H or more, changes nothing.
void bitmapInsertRows(TBitmap* bitmap, int position, int count);

// Deletes `count` rows from row `position` on, only those that exist: a band
// above the top loses its part above row 0 (position -2, count 3 deletes
// R0), a band past the bottom its part below the last row.  A negative count
// or a position of H or more changes nothing.  Every row may go; the width
// stays.
void bitmapDeleteRows(TBitmap* bitmap, int position, int count);

namespace imaging {

// The plans of the four operations above (see Remap.h), for bitmaps that
// must change together: the same arguments and the same results.  They read
// only the bitmap's size; EOutOfMemory when a plan cannot be stored.
Remap planInsertCols(const TBitmap& bitmap, int position, int count);
Remap planDeleteCols(const TBitmap& bitmap, int position, int count);
Remap planInsertRows(const TBitmap& bitmap, int position, int count);
Remap planDeleteRows(const TBitmap& bitmap, int position, int count);

}  // namespace imaging
