// Geometric transforms of 24-bit bitmaps: resampling copy, quarter and free
// rotations, upside-down flip, plain copy, vertical perspective warp, and the
// two interpolation primitives they rest on.  An operation that writes a
// second bitmap takes the source first and the target second.  None raises
// an error of its own; allocation and resize failures pass to the caller.
#pragma once

#include "Graphics.h"

// Linear interpolation a + (b - a) * t: the difference in integers, the sum
// in double, truncated toward zero; the result is the low byte (no clamp).
// getYvalue(10, 20, 0.55) == 15.
unsigned char getYvalue(unsigned char a, unsigned char b, double t);

// Bilinear interpolation of the corners a (top-left), b (top-right),
// c (bottom-right), d (bottom-left); tx runs from a toward b, ty from a toward
// d.  Both orders of interpolation are summed, in this order:
//   (e + left) + (right - left) * tx,  e = top + (bottom - top) * ty,
// and the sum is halved, truncated and limited to 0..255.
// getXvalue(0, 255, 255, 0, 0.5, 0.5) == 127.
unsigned char getXvalue(unsigned char a, unsigned char b, unsigned char c, unsigned char d, double tx,
                        double ty);

// Resamples the source into the target's present size by nearest sample with
// corners on corners: T(j, i) = S((Ws-1)*j / (Wt-1), (Hs-1)*i / (Ht-1)),
// integer divisions.  A target one column wide takes the source's first
// column, one row tall its first row.  A source without pixels changes
// nothing.  (The rectangle copy of the same name lives in CopyMirrorSmooth.h.)
void bitmapCopyRect(TBitmap* source, TBitmap* target);

// Quarter turns; `angle` must be 0, 90, 180 or 270, else the target is left
// untouched.  90 turns clockwise (the source's top-left lands at the target's
// top-right), 270 counter-clockwise.  The target becomes Ws x Hs for 0 and
// 180, Hs x Ws for 90 and 270.
void bitmapRotate(TBitmap* source, TBitmap* target, int angle);

// Turns about (Ws/2, Hs/2) (integer halves) by `angle` tenths of a degree,
// counter-clockwise on screen for a positive angle, bilinear.  The target
// keeps its size; for every target row, columns 0 .. Ws-1 are written (only
// those that exist in a narrower target).  Points whose upper-left neighbour
// falls outside columns 1 .. Ws-2 or rows 1 .. Hs-2 become white, so at
// angle 0 the first and last rows and columns turn white.  Source and target
// may be the same bitmap.
void bitmapRotateAny(TBitmap* source, TBitmap* target, int angle);

// Upside-down flip: target row y = source row Hs-1-y.  (The left-right
// mirror is bitmapMirrorVert.)
void bitmapMirrorHor(TBitmap* source, TBitmap* target);

// The target becomes a byte-for-byte copy of the source.
void bitmapCopy(TBitmap* source, TBitmap* target);

// Vertical keystone: the target becomes a copy of the source, then pixel
// (x, y) samples column x at ys = cy - ((x*2d*k) / (W-1) / (H-1.0) + d),
// d = cy - y, cy = H*0.5, linearly between rows floor(ys) and floor(ys)+1
// when 2 <= floor(ys) <= H-2; elsewhere it keeps the source's pixel.  Column 0
// never changes; a positive strength shrinks the right side toward the
// middle line.  A picture one pixel wide or tall comes out unchanged.
void bitmapPerspective(TBitmap* source, TBitmap* target, int strength);
