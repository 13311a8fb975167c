// Column-wise operations: the gradient across a band of columns and the
// resampling of columns by stretch factors.
#pragma once

#include "Graphics.h"
#include "Remap.h"

// Replaces the inner columns of the band of `count` columns that starts at
// `position` with a blend between its two edge columns, row by row: each
// channel of column position + i becomes L + ((R - L) * i) / (n - 1),
// truncated toward zero (toward L), where L and R are that channel in the
// edge columns and n the band's width.  A band reaching past the right edge
// is cut there.  Bands of fewer than 3 columns, a negative position and a
// position of W or more change nothing.  Never resizes.
//   L = 0, R = 10, n = 4  ->  0 3 6 10;   L = 10, R = 0  ->  10 7 4 0
void bitmapGradientCols(TBitmap* bitmap, int position, int count);

// Resamples the columns: source column i takes as many target columns as
// factors[i] says, counted on running sums of the factors in double
// precision, truncated: column i gets trunc(a_i+1) - trunc(a_i) columns,
// a_i being the sum of the factors before it.  The new width is the truncated
// total; the height stays.  `factors` holds at least W entries.  A negative
// or non-finite factor counts as 0.  When the total reaches 2^31 the bitmap
// is left unchanged.  Throws EOutOfMemory, leaving the bitmap unchanged, when
// memory runs out.
//   factors all 1.5:  columns 0 1 1 2 3 3 4 5 5 ...
void bitmapAcceleration(TBitmap* bitmap, float* factors);

namespace imaging {

// The plan of bitmapAcceleration (see Remap.h), for bitmaps that must change
// together: the same factors and the same result.  Throws EOutOfMemory when
// the plan cannot be stored.
Remap planAcceleration(const TBitmap& bitmap, const float* factors);

}  // namespace imaging
