// Mask operations on plain arrays owned by the caller, rows end to end:
// packed pictures (3 bytes a pixel), hue-saturation-lightness pictures (3
// floats a pixel: hue in degrees 0..360, saturation and lightness 0..1) and
// masks (1 byte a pixel).  Every array holds width * height pixels; a width
// or height of 0 or less changes nothing.
#pragma once

// Marks mask pixel (x, y) 0 when the reference holds, within the window of
// +-hRadius columns and +-vRadius rows around (x + colOffset, y + rowOffset),
// a pixel whose every byte c differs from the picture's by strictly less than
// tolerance c; else 255.  When that shifted centre lies outside the frame the
// pixel takes the low byte of `outside` and nothing is searched.  A tolerance
// of 0 or a negative radius never matches.
void makeMask(unsigned char* picture, unsigned char* reference, unsigned char* mask, int width, int height,
              int colOffset, int rowOffset, int tolerance0, int tolerance1, int tolerance2, int outside,
              int hRadius, int vRadius);

// makeMask on hue-saturation-lightness pictures: a window point matches when
// |dif360(hue, hue')| < hueTolerance, |sat - sat'| < satTolerance and
// |light - light'| < lightTolerance, all in single precision.
void makeMask_HSL(float* picture, float* reference, unsigned char* mask, int width, int height, int colOffset,
                  int rowOffset, float hueTolerance, float satTolerance, float lightTolerance, int outside,
                  int hRadius, int vRadius);

// Stencil smoothing, then a soft edge, on the interior (rows 1 .. H-2,
// columns 1 .. W-2); s is the 3 x 3 sum with the centre counted twice.
// Each of `passes` passes sets an interior pixel to 1 when s >= threshold,
// else 0 (reading only the previous pass).  Then, once, it becomes the low
// byte of 25*s, except 250 which becomes 255: a 0/1 mask gets 0, 25, ..., 225,
// 255.  Border pixels are never written; fewer than 3 rows or columns change
// nothing.
void analyzeTrafaret(unsigned char* mask, int width, int height, int passes, int threshold);

// Window percentage threshold: for centres y in r .. H-2-r and x in
// r .. W-2-r (one short of the last full window), the pixel becomes 255 when
// sum * 100 / ((2r+1)^2 * 255) >= percentage (integer division over the
// (2r+1)^2 window of the mask as passed in), else 0.  Other pixels keep their
// values; a negative radius changes nothing.
void analyzeMask(unsigned char* mask, int width, int height, int radius, int percentage);

// Distance between two hues in degrees, around the circle: for angles in
// 0..360 the result is 0..180.  dif360(350, 10) == 20.
float dif360(float first, float second);

// Red, green, blue in 0..1 to hue (degrees), saturation and lightness.  On a
// tie for the largest channel red wins, then green: (1, 1, 0) has hue 60.
void RGB2HSL(float red, float green, float blue, float& hue, float& saturation, float& lightness);
