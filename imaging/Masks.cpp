#include "Masks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Parallel.h"
#include "PixelMemory.h"

namespace {

// The search shared by both mask makers.  `matches(pictureIndex,
// referenceIndex)` tests one window point, given as pixel indices.  Window
// points outside the frame are skipped, so the loops run over the part of
// the window inside it, in the same order (rows outer, columns inner).
template <typename Matches>
void fillMask(unsigned char* mask, int width, int height, int colOffset, int rowOffset, int outside, int hRadius,
              int vRadius, Matches matches) {
    if (width <= 0 || height <= 0) return;
    const int64_t w = width;
    const int64_t h = height;
    const auto outsideByte = static_cast<unsigned char>(outside);
    auto fillRows = [&](int y0, int y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t ry = y + rowOffset;
            unsigned char* maskRow = mask + static_cast<size_t>(y * w);
            const int64_t k0 = std::max<int64_t>(-int64_t{vRadius}, -ry);
            const int64_t k1 = std::min<int64_t>(vRadius, h - 1 - ry);
            for (int64_t x = 0; x < w; ++x) {
                const int64_t rx = x + colOffset;
                if (rx < 0 || rx >= w || ry < 0 || ry >= h) {
                    maskRow[x] = outsideByte;
                    continue;
                }
                unsigned char result = 255;
                const int64_t l0 = std::max<int64_t>(-int64_t{hRadius}, -rx);
                const int64_t l1 = std::min<int64_t>(hRadius, w - 1 - rx);
                const size_t n = static_cast<size_t>(y * w + x);
                for (int64_t k = k0; k <= k1 && result; ++k) {
                    const int64_t rowStart = (ry + k) * w + rx;
                    for (int64_t l = l0; l <= l1; ++l) {
                        if (matches(n, static_cast<size_t>(rowStart + l))) {
                            result = 0;
                            break;
                        }
                    }
                }
                maskRow[x] = result;
            }
        }
    };
    // Each pixel's search only reads the two pictures, so bands of rows run
    // on several threads; the window makes even a small mask worth splitting.
    imaging::parallelRows(height, static_cast<size_t>(w * h) * 16, fillRows);
}

// The 3 x 3 sum around (x, y) of `rows` with the centre counted twice.
inline int stencilSum(const unsigned char* above, const unsigned char* row, const unsigned char* below, int x) {
    return above[x - 1] + above[x] + above[x + 1] + row[x - 1] + 2 * row[x] + row[x + 1] + below[x - 1] + below[x] +
           below[x + 1];
}

}  // namespace

void makeMask(unsigned char* picture, unsigned char* reference, unsigned char* mask, int width, int height,
              int colOffset, int rowOffset, int tolerance0, int tolerance1, int tolerance2, int outside,
              int hRadius, int vRadius) {
    fillMask(mask, width, height, colOffset, rowOffset, outside, hRadius, vRadius, [&](size_t n, size_t m) {
        const unsigned char* p = picture + 3 * n;
        const unsigned char* r = reference + 3 * m;
        return std::abs(p[0] - r[0]) < tolerance0 && std::abs(p[1] - r[1]) < tolerance1 &&
               std::abs(p[2] - r[2]) < tolerance2;
    });
}

void makeMask_HSL(float* picture, float* reference, unsigned char* mask, int width, int height, int colOffset,
                  int rowOffset, float hueTolerance, float satTolerance, float lightTolerance, int outside,
                  int hRadius, int vRadius) {
    fillMask(mask, width, height, colOffset, rowOffset, outside, hRadius, vRadius, [&](size_t n, size_t m) {
        const float* p = picture + 3 * n;
        const float* r = reference + 3 * m;
        return std::fabs(dif360(p[0], r[0])) < hueTolerance && std::fabs(p[1] - r[1]) < satTolerance &&
               std::fabs(p[2] - r[2]) < lightTolerance;
    });
}

void analyzeTrafaret(unsigned char* mask, int width, int height, int passes, int threshold) {
    if (width < 3 || height < 3) return;
    const size_t w = static_cast<size_t>(width);
    const size_t size = w * static_cast<size_t>(height);
    PixelBuffer work(size);  // huge pages: a fresh mask-sized buffer faults in slowly otherwise
    const unsigned char* copy = work.data();
    // Bands of interior rows, 1 .. H-2, on several threads: each writes its
    // own rows of the mask and reads only the work copy.
    const int interior = height - 2;

    for (int pass = 0; pass < passes; ++pass) {
        std::memcpy(work.data(), mask, size);
        imaging::parallelRows(interior, 4 * size, [&](int b0, int b1) {
            for (int y = b0 + 1; y < b1 + 1; ++y) {
                const unsigned char* row = copy + y * w;
                unsigned char* out = mask + y * w;
                for (int x = 1; x < width - 1; ++x) out[x] = stencilSum(row - w, row, row + w, x) >= threshold ? 1 : 0;
            }
        });
    }

    std::memcpy(work.data(), mask, size);
    imaging::parallelRows(interior, 4 * size, [&](int b0, int b1) {
        for (int y = b0 + 1; y < b1 + 1; ++y) {
            const unsigned char* row = copy + y * w;
            unsigned char* out = mask + y * w;
            for (int x = 1; x < width - 1; ++x) {
                const int v = 25 * stencilSum(row - w, row, row + w, x);
                out[x] = v == 250 ? 255 : static_cast<unsigned char>(v);
            }
        }
    });
}

void analyzeMask(unsigned char* mask, int width, int height, int radius, int percentage) {
    if (width <= 0 || height <= 0 || radius < 0) return;
    const int r = radius;
    if (!(r < height - 1 - r) || !(r < width - 1 - r)) return;  // no centre is visited
    const size_t w = static_cast<size_t>(width);
    const size_t size = w * static_cast<size_t>(height);
    PixelBuffer work(size);
    std::memcpy(work.data(), mask, size);
    const unsigned char* copy = work.data();

    // v = s * 100 / ((2r+1)^2 * 255) >= percentage, without a division per
    // pixel: for s >= 0 and a positive divisor, floor(a / b) >= p exactly
    // when a >= p * b.  64 bits keep s * 100 and p * b exact for every
    // radius that fits in memory, where 32 bits end at radius 144.
    const int64_t side = 2 * int64_t{r} + 1;
    const int64_t divisor = side * side * 255;
    const bool always = percentage <= 0;   // v >= 0 always holds
    const bool never = percentage > 100;   // v <= 100 always holds
    const int64_t need = always || never ? 0 : percentage * divisor;
    const int lastX = width - 2 - r;
    const int centreRows = height - 1 - 2 * r;  // centres r .. H-2-r

    // Window sums are exact integers, so running sums (column sums down the
    // rows, a sliding sum along each row) give the same s as summing each
    // window afresh.  Each band of centre rows keeps its own column sums.
    std::vector<int64_t> sums(w * imaging::kMaxRowThreads);  // a slot for every band there can be
    std::atomic<unsigned> nextSlot{0};
    imaging::parallelRows(centreRows, 2 * size, [&](int b0, int b1) {
        int64_t* colSum = sums.data() + w * nextSlot.fetch_add(1);
        const int first = b0 + r;
        for (int y = first - r; y <= first + r; ++y) {
            const unsigned char* in = copy + static_cast<size_t>(y) * w;
            for (size_t x = 0; x < w; ++x) colSum[x] += in[x];
        }
        for (int y = first; y < b1 + r; ++y) {
            if (y > first) {
                const unsigned char* add = copy + static_cast<size_t>(y + r) * w;
                const unsigned char* drop = copy + static_cast<size_t>(y - r - 1) * w;
                for (size_t x = 0; x < w; ++x) colSum[x] += add[x] - drop[x];
            }
            int64_t s = 0;
            for (int x = 0; x < 2 * r + 1; ++x) s += colSum[x];
            unsigned char* out = mask + static_cast<size_t>(y) * w;
            for (int x = r; x <= lastX; ++x) {
                if (x > r) s += colSum[x + r] - colSum[x - r - 1];
                out[x] = (always || (!never && s * 100 >= need)) ? 255 : 0;
            }
        }
    });
}

float dif360(float first, float second) {
    float d;
    if (second >= first) {
        d = second - first;
        if (d >= 180) d = static_cast<float>(first + (360.0 - second));
    } else {
        d = first - second;
        if (d >= 180) d = static_cast<float>(second + (360.0 - first));
    }
    return d;
}

void RGB2HSL(float red, float green, float blue, float& hue, float& saturation, float& lightness) {
    const float max = std::max(std::max(red, green), blue);
    const float min = std::min(std::min(red, green), blue);
    const float sum = max + min;
    if (max == min) {
        hue = 0;
        saturation = 0;
    } else {
        const double d = max - min;
        if (max == red) {
            double h = static_cast<double>(green - blue) * 60 / d;
            if (green < blue) h += 360;
            hue = static_cast<float>(h);
        } else if (max == green) {
            hue = static_cast<float>(static_cast<double>(blue - red) * 60 / d + 120);
        } else {
            hue = static_cast<float>(static_cast<double>(red - green) * 60 / d + 240);
        }
        saturation = static_cast<float>(d / (1 - std::fabs(1 - static_cast<double>(sum))));
    }
    lightness = sum * 0.5f;
}
