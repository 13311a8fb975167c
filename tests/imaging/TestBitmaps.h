// Small bitmap helpers the picture operation tests share: pixels read and
// set one at a time, pictures filled with random or single colours, and the
// pixel bytes without row padding.
#pragma once

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "Graphics.h"

namespace imaging_test {

// One pixel as blue, green, red.
using Pixel = std::array<int, 3>;

inline Pixel pixelAt(TBitmap& b, int x, int y) {
    const unsigned char* p = b.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

inline void setPixel(TBitmap& b, int x, int y, Pixel v) {
    unsigned char* p = b.ScanLine(y) + 3 * x;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(v[c]);
}

// A picture whose every pixel is random (std::mt19937 from `seed`).
inline void fillRandom(TBitmap& b, int w, int h, unsigned seed) {
    b.SetSize(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setPixel(b, x, y, {int(rng() & 255), int(rng() & 255), int(rng() & 255)});
}

// A picture whose every byte is noise from a small linear congruential
// generator started at `seed`.
inline void fillNoise(TBitmap& b, int w, int h, unsigned seed) {
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = b.ScanLine(y);
        for (int i = 0; i < 3 * w; ++i) {
            seed = seed * 1103515245u + 12345u;
            row[i] = static_cast<unsigned char>(seed >> 16);
        }
    }
}

inline void fillColour(TBitmap& b, int w, int h, Pixel v) {
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setPixel(b, x, y, v);
}

// Copies the bitmap's pixels into one packed vector for comparison, padding
// left out.
inline std::vector<unsigned char> packed(const TBitmap& b) {
    std::vector<unsigned char> v(3 * static_cast<size_t>(b.Width()) * b.Height());
    for (int y = 0; y < b.Height() && b.Width() > 0; ++y) std::memcpy(&v[3 * static_cast<size_t>(b.Width()) * y], b.ScanLine(y), 3 * static_cast<size_t>(b.Width()));
    return v;
}

inline bool samePicture(TBitmap& a, TBitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && packed(a) == packed(b);
}

}  // namespace imaging_test
