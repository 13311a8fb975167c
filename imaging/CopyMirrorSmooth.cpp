/*
 * Copies a clipped rectangle of 24-bit pixels between bitmaps, and mirrors every row left to right
 * into the same bitmap or another. It also averages each pixel's 3x3 neighbourhood over a width x
 * height patch centred on a point, writing the result into the caller's buffer. The copy and the
 * mirror address pixels through ScanLine at three bytes each and split rows across threads with
 * imaging::parallelRows when the rows are independent; a copy within one bitmap stays serial.
 * Mirroring uses a byte-shuffle path on x86-64 processors that report SSSE3, and a plain loop
 * otherwise and for row tails.
 */
#include "CopyMirrorSmooth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Parallel.h"

void bitmapCopyRect(TBitmap* target, int x, int y, TBitmap* source, TRect rect) {
    // An empty or inverted rectangle copies nothing.
    if (!target || !source || rect.Top >= rect.Bottom || rect.Left >= rect.Right) return;
    // Clip in 64 bits: with positions near the ends of the int range the
    // row and column sums would overflow.  Source row sy lands in target row
    // sy + dy, column sx + dx.
    const int64_t dy = static_cast<int64_t>(y) - rect.Top;
    const int64_t dx = static_cast<int64_t>(x) - rect.Left;
    // Example: rect rows 0..10 placed at y -3 gives dy -3 and sy0 3, because source rows 0..2
    // would land above the target.
    const int64_t sy0 = std::max<int64_t>({rect.Top, 0, -dy});
    const int64_t sy1 = std::min<int64_t>({rect.Bottom, source->Height(), target->Height() - dy});
    const int64_t sx0 = std::max<int64_t>({rect.Left, 0, -dx});
    const int64_t sx1 = std::min<int64_t>({rect.Right, source->Width(), target->Width() - dx});
    if (sy0 >= sy1 || sx0 >= sx1) return;
    const size_t from = 3 * static_cast<size_t>(sx0);
    const size_t to = 3 * static_cast<size_t>(sx0 + dx);
    const size_t bytes = 3 * static_cast<size_t>(sx1 - sx0);
    const int rows = static_cast<int>(sy1 - sy0);
    // Distinct bitmaps cannot overlap, so the rows are independent and memcpy is enough.
    if (source != target) {
        imaging::parallelRows(rows, 2 * bytes * static_cast<size_t>(rows), [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                const int sy = static_cast<int>(sy0 + r);
                std::memcpy(target->ScanLine(static_cast<int>(sy + dy)) + to, source->ScanLine(sy) + from, bytes);
            }
        });
        return;
    }
    // Within one bitmap, take rows in the order that reads each before it
    // is overwritten, so the copy equals one from an untouched source.
    for (int r = 0; r < rows; ++r) {
        // A copy moving down (dy > 0) goes bottom-up, otherwise top-down. When dy is 0 each row is
        // written onto itself, and memmove handles the overlapping columns.
        const int sy = static_cast<int>(dy > 0 ? sy1 - 1 - r : sy0 + r);
        std::memmove(target->ScanLine(static_cast<int>(sy + dy)) + to, source->ScanLine(sy) + from, bytes);
    }
}

namespace {

void mirrorPixels(const unsigned char* s, unsigned char* d, size_t count) {
    // Reads source pixels from the last back to the first, so s and d must not overlap.
    const unsigned char* p = s + 3 * count;
    for (size_t x = 0; x < count; ++x, d += 3) {
        p -= 3;
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
    }
}

#if defined(__x86_64__)
// Sixteen pixels (48 bytes, three vectors) reversed by byte shuffles: output
// byte k comes from input byte 3 * (15 - k / 3) + k % 3; each output vector
// gathers from the input vectors that hold its bytes.
struct MirrorMasks {
    alignas(16) unsigned char m[3][3][16];
    // A mask byte of 0x80 makes pshufb write zero, so OR-ing the three shuffles for each output
    // vector takes every byte from exactly one input vector. Example: output byte 0 takes input
    // byte 45, which is byte 13 of vector 2; output byte 16 takes byte 31, which is byte 15 of
    // vector 1.
    constexpr MirrorMasks() : m{} {
        for (int k = 0; k < 48; ++k) {
            const int from = 3 * (15 - k / 3) + k % 3;
            for (int t = 0; t < 3; ++t) m[k / 16][t][k % 16] = from / 16 == t ? static_cast<unsigned char>(from % 16) : 0x80;
        }
    }
};
// Built at compile time, so no setup runs before the first mirror.
constexpr MirrorMasks kMirrorMasks;

__attribute__((target("ssse3"))) void mirrorRowSsse3(const unsigned char* s, unsigned char* d, int w) {
    typedef char v16 __attribute__((vector_size(16)));
    typedef char v16u __attribute__((vector_size(16), aligned(1)));
    // Blocks are taken from the end of the source row and fill the output from its start.
    const size_t blocks = static_cast<size_t>(w) / 16;
    const unsigned char* src = s + 3 * static_cast<size_t>(w);
    for (size_t b = 0; b < blocks; ++b, d += 48) {
        src -= 48;
        const v16 in[3] = {*reinterpret_cast<const v16u*>(src), *reinterpret_cast<const v16u*>(src + 16),
                           *reinterpret_cast<const v16u*>(src + 32)};
        for (int r = 0; r < 3; ++r) {
            v16 out = {};
            for (int t = 0; t < 3; ++t) {
                const v16 mask = *reinterpret_cast<const v16*>(kMirrorMasks.m[r][t]);
                out |= __builtin_ia32_pshufb128(in[t], mask);
            }
            *reinterpret_cast<v16u*>(d + 16 * r) = out;
        }
    }
    // The pixels left over are the first w % 16 of the source, and d already points past the
    // blocks, so they land reversed at the end. Example: with w 20, source pixels 4..19 go through
    // one block and pixels 0..3 go to output 16..19.
    mirrorPixels(s, d, static_cast<size_t>(w) - 16 * blocks);
}

bool haveSsse3() {
    // The static caches the CPU check, which runs once on the first call.
    static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return have;
}
#endif

// Row d becomes row s mirrored (w pixels).
void mirrorRow(const unsigned char* s, unsigned char* d, int w) {
#if defined(__x86_64__)
    if (haveSsse3()) {
        mirrorRowSsse3(s, d, w);
        return;
    }
#endif
    mirrorPixels(s, d, static_cast<size_t>(w));
}

void mirrorRowInPlace(unsigned char* row, int w) {
    unsigned char* a = row;
    // Swaps pixels from both ends toward the middle; with an odd width the centre pixel meets
    // itself and stays.
    unsigned char* b = row + 3 * static_cast<size_t>(w - 1);
    for (; a < b; a += 3, b -= 3) {
        std::swap(a[0], b[0]);
        std::swap(a[1], b[1]);
        std::swap(a[2], b[2]);
    }
}

}  // namespace

void bitmapMirrorVert(TBitmap* source, TBitmap* target) {
    if (!source || !target) return;
    const int w = source->Width();
    const int h = source->Height();
    if (source == target) {
        // With fewer than two columns there is nothing to swap.
        if (w < 2 || h <= 0) return;
        imaging::parallelRows(h, 3 * static_cast<size_t>(w) * h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) mirrorRowInPlace(target->ScanLine(y), w);
        });
        return;
    }
    // A separate target takes the source's size before any row is written; with no pixels the call
    // ends there, after the resize.
    target->SetSize(w, h);
    if (w <= 0 || h <= 0) return;
    const TBitmap* from = source;
    imaging::parallelRows(h, 6 * static_cast<size_t>(w) * h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) mirrorRow(from->ScanLine(y), target->ScanLine(y), w);
    });
}

void smooth(TBitmap* bitmap, unsigned char* out, int width, int height, int x, int y) {
    if (!bitmap || !out || width <= 0 || height <= 0) return;
    // The grid has one cell more on every side than the patch; a cell
    // outside the picture holds -1, which the sums skip.
    const int64_t gw = static_cast<int64_t>(width) + 2;
    const int64_t gh = static_cast<int64_t>(height) + 2;
    // The grid needs 3 * gw * gh two-byte values, which is 6 * gw * gh bytes; this check keeps
    // that product within size_t.
    if (static_cast<uint64_t>(gw) > SIZE_MAX / 6 / static_cast<uint64_t>(gh)) {
        throw EOutOfMemory("Out of memory: smoothing patch too large");
    }
    const size_t values = 3 * static_cast<size_t>(gw) * static_cast<size_t>(gh);
    std::unique_ptr<int16_t[]> grid(new (std::nothrow) int16_t[values]);
    if (!grid) throw EOutOfMemory(Format("Out of memory: cannot allocate a %ix%i smoothing patch", width, height));
    // Pixel bytes are 0..255, so -1 never matches a real value.
    std::fill(grid.get(), grid.get() + values, int16_t(-1));

    const int w = bitmap->Width();
    const int h = bitmap->Height();
    // Example: width 3, x 10 gives left 8. Output column c averages grid columns c..c+2, which are
    // bitmap columns 8+c..10+c, so the patch covers bitmap columns 9..11 centred on 10.
    const int64_t left = static_cast<int64_t>(x) - width / 2 - 1;  // bitmap column of grid column 0
    const int64_t top = static_cast<int64_t>(y) - height / 2 - 1;  // bitmap row of grid row 0
    const int64_t j0 = std::max<int64_t>(0, -left);
    const int64_t j1 = std::min<int64_t>(gw, w - left);
    const int64_t i0 = std::max<int64_t>(0, -top);
    const int64_t i1 = std::min<int64_t>(gh, h - top);
    // The j0 < j1 test skips all copying when the grid lies wholly left or right of the picture.
    for (int64_t i = i0; i < i1 && j0 < j1; ++i) {
        const unsigned char* p = bitmap->ScanLine(static_cast<int>(top + i)) + 3 * static_cast<size_t>(left + j0);
        int16_t* cell = grid.get() + 3 * static_cast<size_t>(i * gw + j0);
        for (size_t k = 0; k < 3 * static_cast<size_t>(j1 - j0); ++k) cell[k] = p[k];
    }

    const size_t gridRow = 3 * static_cast<size_t>(gw);
    for (int r = 0; r < height; ++r) {
        const int16_t* rows[3] = {grid.get() + gridRow * r, grid.get() + gridRow * (r + 1), grid.get() + gridRow * (r + 2)};
        unsigned char* o = out + 3 * static_cast<size_t>(width) * r;
        for (int c = 0; c < width; ++c, o += 3) {
            int u = 0, b = 0, g = 0, red = 0;
            for (const int16_t* row : rows) {
                for (const int16_t* cell = row + 3 * static_cast<size_t>(c), *end = cell + 9; cell < end; cell += 3) {
                    if (cell[0] == -1) continue;
                    ++u;
                    b += cell[0];
                    g += cell[1];
                    red += cell[2];
                }
            }
            // With no neighbour inside the picture, the pixel is black.
            if (u == 0) {
                o[0] = o[1] = o[2] = 0;
            } else {
                // Adding u/2 rounds to nearest: a sum of 10 over 4 cells gives 3. Each sum is at
                // most 9 * 255, well within int.
                o[0] = static_cast<unsigned char>((b + u / 2) / u);
                o[1] = static_cast<unsigned char>((g + u / 2) / u);
                o[2] = static_cast<unsigned char>((red + u / 2) / u);
            }
        }
    }
}
