// Blends of one 24-bit bitmap into another.  Each changes its first bitmap in
// place, keeps its size, and only reads the second; pixels without a partner
// stay unchanged.  The second may be the first bitmap itself (it is then read
// as it was before the call).
#pragma once

#include "Graphics.h"

// Even blend: T(j, i) = (T(j, i) + O(j + colOffset, i + rowOffset)) >> 1 per
// channel, wherever that pixel of `other` exists.  The offsets say where the
// target's origin lies in `other`.  255 and 0 give 127.
void bitmapCombine(TBitmap* target, TBitmap* other, int colOffset, int rowOffset);

// Two-to-one blend of a placed bitmap: T(j + colOffset, i + rowOffset) =
// (2*T + O(j, i)) / 3 per channel, truncated, wherever that target pixel
// exists.  The offsets say where `other`'s origin lies in the target (the
// opposite sense to bitmapCombine).  Target 255 with other 0 gives 170.
void bitmapCombine_3(TBitmap* target, TBitmap* other, int colOffset, int rowOffset);

// Tiles the logo, scaled by nearest sample (corners on corners) to the
// target's full height, n = trunc((Wt/Ht) / (Wl/Hl)) times from the left
// edge; each tile is w = trunc(Ht * Wl/Hl) columns wide and columns from n*w
// on stay unchanged.  A logo pixel whose blue byte is 255 is transparent;
// any other is blended half and half.  A target one row tall takes the
// logo's first row, a tile one column wide its first column; an empty target
// or logo changes nothing.
void bitmapLogo(TBitmap* target, TBitmap* logo);
