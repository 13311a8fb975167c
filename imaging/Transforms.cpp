#include "Transforms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "Parallel.h"

using imaging::parallelRows;

namespace {

// Read-only rows of a source: either the bitmap's own rows or, when the
// target is the same bitmap, a packed copy taken before anything is written.
struct SourceRows {
    const unsigned char* base = nullptr;
    size_t stride = 0;
    const unsigned char* row(int y) const { return base + static_cast<size_t>(y) * stride; }
};

// Packs `bitmap`'s rows end to end (3 bytes a pixel) into `buffer`.
SourceRows packRows(const TBitmap* bitmap, PixelBuffer& buffer) {
    const int w = bitmap->Width();
    const int h = bitmap->Height();
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    if (w <= 0 || h <= 0) return {};
    PixelBuffer packed(rowBytes * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) std::memcpy(packed.data() + rowBytes * y, bitmap->ScanLine(y), rowBytes);
    buffer.swap(packed);
    return {buffer.data(), rowBytes};
}

// Rows of `source` as they are now, packing them first when `target` would
// overwrite them.
SourceRows stableRows(const TBitmap* source, const TBitmap* target, PixelBuffer& buffer) {
    if (source == target) return packRows(source, buffer);
    if (source->Width() <= 0 || source->Height() <= 0) return {};
    return {source->Bits(), source->Stride()};
}

inline void copyPixel(unsigned char* to, const unsigned char* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// Nearest index with ends on ends: (srcSize-1)*i / (dstSize-1), the product
// formed before the division.  It is formed in 64 bits so that large pictures
// cannot overflow it; wherever 32 bits suffice the result is the same.  A
// destination of one sample takes the first.
inline int cornerIndex(int srcSize, int dstSize, int i) {
    if (dstSize <= 1) return 0;
    return static_cast<int>(static_cast<int64_t>(srcSize - 1) * i / (dstSize - 1));
}

// Quarter turns read the source down a column while writing along a row;
// tiles keep both sides in cache.
constexpr int kTile = 64;

}  // namespace

unsigned char getYvalue(unsigned char a, unsigned char b, double t) {
    const double v = a + static_cast<double>(b - a) * t;
    // Outside int range (or NaN) the truncation is undefined; x86 gives
    // INT_MIN there, whose low byte is 0.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return static_cast<unsigned char>(static_cast<int>(v));
}

unsigned char getXvalue(unsigned char a, unsigned char b, unsigned char c, unsigned char d, double tx,
                        double ty) {
    const double left = a + static_cast<double>(d - a) * ty;
    const double right = b + static_cast<double>(c - b) * ty;
    const double top = a + static_cast<double>(b - a) * tx;
    const double bottom = d + static_cast<double>(c - d) * tx;
    const double e = top + (bottom - top) * ty;
    const double sum = (e + left) + (right - left) * tx;
    const double v = sum * 0.5;
    // Truncating then limiting equals limiting then truncating; this way NaN
    // lands on 0 too.
    if (v >= 255.0) return 255;
    if (v > 0.0) return static_cast<unsigned char>(static_cast<int>(v));
    return 0;
}

void bitmapCopyRect(TBitmap* source, TBitmap* target) {
    const int ws = source->Width();
    const int hs = source->Height();
    const int wt = target->Width();
    const int ht = target->Height();
    // Onto itself every index maps to itself.
    if (ws <= 0 || hs <= 0 || wt <= 0 || ht <= 0 || source == target) return;

    const SourceRows src{source->Bits(), source->Stride()};
    std::vector<size_t> colOffset(static_cast<size_t>(wt));
    for (int j = 0; j < wt; ++j) colOffset[j] = static_cast<size_t>(cornerIndex(ws, wt, j)) * 3;

    parallelRows(ht, 2 * target->Stride() * static_cast<size_t>(ht), [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            const unsigned char* in = src.row(cornerIndex(hs, ht, i));
            unsigned char* out = target->ScanLine(i);
            for (int j = 0; j < wt; ++j) copyPixel(out + 3 * static_cast<size_t>(j), in + colOffset[j]);
        }
    });
}

void bitmapRotate(TBitmap* source, TBitmap* target, int angle) {
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return;
    const int ws = source->Width();
    const int hs = source->Height();
    if (angle == 0 && source == target) return;  // a copy onto itself

    PixelBuffer packed;
    const SourceRows src = stableRows(source, target, packed);  // before the resize
    const size_t rowBytes = static_cast<size_t>(ws) * 3;

    const size_t bytes = 2 * rowBytes * static_cast<size_t>(hs);
    if (angle == 0) {
        target->SetSize(ws, hs);
        // Rows of no pixels have no memory behind them to copy from.
        if (rowBytes == 0) return;
        parallelRows(hs, bytes, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) std::memcpy(target->ScanLine(y), src.row(y), rowBytes);
        });
        return;
    }
    if (angle == 180) {
        target->SetSize(ws, hs);
        parallelRows(hs, bytes, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const unsigned char* in = src.row(hs - 1 - y) + rowBytes;
                unsigned char* out = target->ScanLine(y);
                for (int x = 0; x < ws; ++x) copyPixel(out + 3 * static_cast<size_t>(x), in - 3 * static_cast<size_t>(x + 1));
            }
        });
        return;
    }

    // 90: T(x, y) = S(y, Hs-1-x);  270: T(x, y) = S(Ws-1-y, x).  Target is Hs x Ws.
    target->SetSize(hs, ws);
    const int tileRows = (ws + kTile - 1) / kTile;
    parallelRows(tileRows, bytes, [&](int t0, int t1) {
        for (int y0 = t0 * kTile; y0 < std::min(ws, t1 * kTile); y0 += kTile) {
            const int y1 = std::min(ws, y0 + kTile);
            for (int x0 = 0; x0 < hs; x0 += kTile) {
                const int x1 = std::min(hs, x0 + kTile);
                for (int y = y0; y < y1; ++y) {
                    unsigned char* out = target->ScanLine(y);
                    if (angle == 90) {
                        const size_t col = 3 * static_cast<size_t>(y);
                        for (int x = x0; x < x1; ++x) copyPixel(out + 3 * static_cast<size_t>(x), src.row(hs - 1 - x) + col);
                    } else {
                        const size_t col = 3 * static_cast<size_t>(ws - 1 - y);
                        for (int x = x0; x < x1; ++x) copyPixel(out + 3 * static_cast<size_t>(x), src.row(x) + col);
                    }
                }
            }
        }
    });
}

void bitmapRotateAny(TBitmap* source, TBitmap* target, int angle) {
    const int ws = source->Width();
    const int hs = source->Height();
    PixelBuffer packed;
    const SourceRows src = stableRows(source, target, packed);

    const double theta = angle * std::numbers::pi / 1800;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double cx = ws / 2;
    const double cy = hs / 2;
    const int ht = target->Height();
    // Only the columns that exist in a narrower target are written.
    const int cols = std::max(0, std::min(ws, target->Width()));

    // (j - cx) * c and (j - cx) * s do not depend on the row: take them once.
    std::vector<double> colC(static_cast<size_t>(cols)), colS(static_cast<size_t>(cols));
    for (int j = 0; j < cols; ++j) {
        colC[j] = (j - cx) * c;
        colS[j] = (j - cx) * s;
    }
    const double lastX = ws - 2;
    const double lastY = hs - 2;

    // Bilinear work per pixel is heavy: bands of rows on several threads.
    parallelRows(ht, 32 * static_cast<size_t>(cols) * static_cast<size_t>(ht), [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            unsigned char* out = target->ScanLine(i);
            const double rowS = (i - cy) * s;
            const double rowC = (i - cy) * c;
            for (int j = 0; j < cols; ++j) {
                unsigned char* px = out + 3 * static_cast<size_t>(j);
                const double xs = (colC[j] - rowS) + cx;
                const double ys = (colS[j] + rowC) + cy;
                const double fx0 = std::floor(xs);
                const double fy0 = std::floor(ys);
                if (!(fx0 >= 1.0 && fx0 <= lastX && fy0 >= 1.0 && fy0 <= lastY)) {
                    px[0] = px[1] = px[2] = 255;
                    continue;
                }
                const int x0 = static_cast<int>(fx0);
                const int y0 = static_cast<int>(fy0);
                const double fx = xs - fx0;
                const double fy = ys - fy0;
                const unsigned char* top = src.row(y0) + 3 * static_cast<size_t>(x0);
                const unsigned char* bottom = src.row(y0 + 1) + 3 * static_cast<size_t>(x0);
                for (int ch = 0; ch < 3; ++ch)
                    px[ch] = getXvalue(top[ch], top[3 + ch], bottom[3 + ch], bottom[ch], fx, fy);
            }
        }
    });
}

void bitmapMirrorHor(TBitmap* source, TBitmap* target) {
    const int ws = source->Width();
    const int hs = source->Height();
    const size_t rowBytes = static_cast<size_t>(ws) * 3;
    if (source == target) {
        if (rowBytes == 0) return;  // rows of no pixels: nothing to move
        // In place: swap rows pairwise through one spare row.
        std::vector<unsigned char> spare(rowBytes);
        for (int y = 0, z = hs - 1; y < z; ++y, --z) {
            std::memcpy(spare.data(), target->ScanLine(y), rowBytes);
            std::memcpy(target->ScanLine(y), target->ScanLine(z), rowBytes);
            std::memcpy(target->ScanLine(z), spare.data(), rowBytes);
        }
        return;
    }
    target->SetSize(ws, hs);
    // Rows of no pixels have no memory behind them to copy from.
    if (rowBytes == 0) return;
    parallelRows(hs, 2 * rowBytes * static_cast<size_t>(hs), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(target->ScanLine(y), source->ScanLine(hs - 1 - y), rowBytes);
    });
}

void bitmapCopy(TBitmap* source, TBitmap* target) {
    if (source == target) return;
    const int ws = source->Width();
    const int hs = source->Height();
    const size_t rowBytes = static_cast<size_t>(ws) * 3;
    target->SetSize(ws, hs);
    if (rowBytes == 0) return;  // rows of no pixels: nothing to copy
    parallelRows(hs, 2 * rowBytes * static_cast<size_t>(hs), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(target->ScanLine(y), source->ScanLine(y), rowBytes);
    });
}

void bitmapPerspective(TBitmap* source, TBitmap* target, int strength) {
    PixelBuffer packed;
    const SourceRows src = stableRows(source, target, packed);
    target->Assign(source);
    const int w = target->Width();
    const int h = target->Height();
    // One column or one row would divide by zero; the copy is the result.
    if (w <= 1 || h <= 1) return;

    const double cy = h * 0.5;
    const double k = strength;
    const double wm1 = w - 1;
    const double hm1 = h - 1.0;
    const double lastRow = h - 2;
    parallelRows(h, 16 * static_cast<size_t>(w) * static_cast<size_t>(h), [&](int r0, int r1) {
        // The sample rows of a stretch of columns are computed apart from
        // the pixels so that the two divisions per pixel run vectorised.
        constexpr int kChunk = 512;
        double sampleRow[kChunk];
        for (int y = r0; y < r1; ++y) {
            unsigned char* out = target->ScanLine(y);
            const double d = cy - y;
            const double d2 = 2 * d;
            for (int x0 = 0; x0 < w; x0 += kChunk) {
                const int n = std::min(kChunk, w - x0);
                for (int i = 0; i < n; ++i) sampleRow[i] = cy - (((x0 + i) * d2 * k) / wm1 / hm1 + d);
                for (int i = 0; i < n; ++i) {
                    const double ys = sampleRow[i];
                    const double fy0 = std::floor(ys);
                    if (!(fy0 >= 2.0 && fy0 <= lastRow)) continue;  // keeps the copied pixel
                    const int yr = static_cast<int>(fy0);
                    const double t = ys - fy0;
                    const size_t col = 3 * static_cast<size_t>(x0 + i);
                    const unsigned char* a = src.row(yr) + col;
                    const unsigned char* b = src.row(yr + 1) + col;
                    unsigned char* px = out + col;
                    for (int ch = 0; ch < 3; ++ch) px[ch] = getYvalue(a[ch], b[ch], t);
                }
            }
        }
    });
}
