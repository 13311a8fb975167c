// The eraser's blend of one stroke point, free of any window: the worker,
// the end of a stroke, the tests and the benchmark all apply points here.
#pragma once

#include <vector>

#include "Graphics.h"
#include "UnicodeString.h"

// The brush as the blend reads it.  `mask` holds sx x sy weights row by row,
// the Result's own share under each cell (0: the blend source alone, 255:
// the pixel stays); its centre cell ((sx-1)/2, (sy-1)/2) lies over the
// point.  `opacity` is the Background's percentage in the plain variant.
// `mode`: 1 plain (Source and Background mixed), 2 Background, 3 Source,
// 4 the 3x3 smoothing of the Result; any other value changes nothing.
struct EraserBrush {
    const unsigned char* mask = nullptr;
    int sx = 0;
    int sy = 0;
    int opacity = 0;
    int mode = -1;
};

// Blends the brush centred on picture point (x, y) into `result`.  Per
// channel, with A the cell's weight, R S B the Result, Source and
// Background bytes of the same pixel, P the smoothed Result and m the
// opacity, every division truncating:
//   plain  (R*A + ((255-A) * (S*(100-m) + B*m)) / 100) / 255
//   Shift  (R*A + B*(255-A)) / 255
//   Ctrl   (R*A + S*(255-A)) / 255
//   Alt    (R*A + P*(255-A)) / 255
// Only cells inside all three layers are blended, so layers of unequal
// size are never read or written past their edges.  The Alt variant
// smooths the Result as the earlier points left it, into `patch` (resized
// as needed, 3 * sx * sy bytes); it throws EOutOfMemory when that fails.
void eraserBlendPoint(TBitmap* result, const TBitmap* source, const TBitmap* background, const EraserBrush& brush,
                      int x, int y, std::vector<unsigned char>& patch);

// The point of a queued line "x<TAB>y": each field read as an integer, 0
// for a field that is missing or no integer.
void eraserParsePoint(const UnicodeString& line, int& x, int& y);

// The queued line of a point: x and y with "%i", joined by a tab.
UnicodeString eraserPointLine(int x, int y);
