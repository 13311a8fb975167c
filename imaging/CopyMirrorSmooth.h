// Copying a rectangle between bitmaps, the left-to-right mirror and the 3x3
// smoothing patch.
#pragma once

#include "Graphics.h"
#include "Types.h"

// Copies the pixels of `rect` (Right and Bottom exclusive) of `source` so
// that its top-left lands at (x, y) in `target`.  Every pixel is clipped to
// both bitmaps on its own: with x = -2 the rectangle's first two columns are
// dropped and its third lands in column 0.  Nothing else changes, and
// neither bitmap is resized.  Source and target may be the same bitmap; the
// copy then reads the rectangle as it was before the call.
void bitmapCopyRect(TBitmap* target, int x, int y, TBitmap* source, TRect rect);

// Makes `target` the source's size and fills it with the source's mirror
// image about the vertical axis: target (x, y) = source (W-1-x, y).  The
// same bitmap for both mirrors it in place.
void bitmapMirrorVert(TBitmap* source, TBitmap* target);

// Fills `out` (3 * width * height bytes, rows end to end, blue-green-red)
// with the 3x3 box mean around each pixel of a width x height patch whose
// pixel (width/2, height/2) lies over bitmap pixel (x, y).  Only neighbours
// inside the bitmap count, and each mean is rounded with halves upward:
// (sum + u/2) / u for u counted pixels; a patch pixel with none is 0, 0, 0.
// A width or height of 0 or less writes nothing.  Reads the bitmap only.
// Throws EOutOfMemory when its work grid cannot be allocated.
void smooth(TBitmap* bitmap, unsigned char* out, int width, int height, int x, int y);
