#include "EraserCore.h"

#include <algorithm>
#include <cstdint>

#include "CopyMirrorSmooth.h"
#include "Utilities.h"

namespace {

// The four blends over one run of cells of a brush row.  `w` are the run's
// weights, `r` the Result bytes, `a` the second operand's bytes (the
// Source for plain and Ctrl, the Background for Shift, the patch for Alt),
// `b` the Background bytes (plain only).  A weight of 255 gives R back
// exactly in every variant, so those cells are skipped.
void BlendRun(int mode, int m, const unsigned char* w, int n, unsigned char* r, const unsigned char* a,
              const unsigned char* b)
{
    if (mode == 1) {
        const unsigned sw = 100u - static_cast<unsigned>(m), bw = static_cast<unsigned>(m);
        for (int p = 0; p < n; ++p, r += 3, a += 3, b += 3) {
            const unsigned A = w[p];
            if (A == 255) continue;
            const unsigned rest = 255u - A;
            for (int c = 0; c < 3; ++c) {
                const unsigned mix = rest * (a[c] * sw + b[c] * bw) / 100u;
                r[c] = static_cast<unsigned char>((r[c] * A + mix) / 255u);
            }
        }
        return;
    }
    for (int p = 0; p < n; ++p, r += 3, a += 3) {
        const unsigned A = w[p];
        if (A == 255) continue;
        const unsigned rest = 255u - A;
        for (int c = 0; c < 3; ++c) r[c] = static_cast<unsigned char>((r[c] * A + a[c] * rest) / 255u);
    }
}

}  // namespace

void eraserBlendPoint(TBitmap* result, const TBitmap* source, const TBitmap* background, const EraserBrush& brush,
                      int x, int y, std::vector<unsigned char>& patch)
{
    const int mode = brush.mode;
    if (mode < 1 || mode > 4 || !brush.mask || brush.sx <= 0 || brush.sy <= 0) return;
    if (!result || !source || !background) return;
    const int m = std::clamp(brush.opacity, 0, 100);

    // Only the region that all three layers hold is touched.
    const int64_t W = std::min({result->Width(), source->Width(), background->Width()});
    const int64_t H = std::min({result->Height(), source->Height(), background->Height()});
    const int64_t left = static_cast<int64_t>(x) - (brush.sx - 1) / 2;
    const int64_t top = static_cast<int64_t>(y) - (brush.sy - 1) / 2;
    const int64_t p0 = std::max<int64_t>(0, -left), p1 = std::min<int64_t>(brush.sx, W - left);
    const int64_t j0 = std::max<int64_t>(0, -top), j1 = std::min<int64_t>(brush.sy, H - top);
    if (p0 >= p1 || j0 >= j1) return;

    if (mode == 4) {
        patch.resize(3 * static_cast<size_t>(brush.sx) * static_cast<size_t>(brush.sy));
        smooth(result, patch.data(), brush.sx, brush.sy, x, y);
    }
    const int n = static_cast<int>(p1 - p0);
    for (int64_t j = j0; j < j1; ++j) {
        const int row = static_cast<int>(top + j);
        const size_t at = 3 * static_cast<size_t>(left + p0);
        unsigned char* r = result->ScanLine(row) + at;
        const unsigned char* w = brush.mask + static_cast<size_t>(j) * brush.sx + p0;
        switch (mode) {
        case 1:
            BlendRun(1, m, w, n, r, source->ScanLine(row) + at, background->ScanLine(row) + at);
            break;
        case 2: BlendRun(2, m, w, n, r, background->ScanLine(row) + at, nullptr); break;
        case 3: BlendRun(3, m, w, n, r, source->ScanLine(row) + at, nullptr); break;
        default:
            BlendRun(4, m, w, n, r, patch.data() + 3 * (static_cast<size_t>(j) * brush.sx + p0), nullptr);
            break;
        }
    }
}

void eraserParsePoint(const UnicodeString& line, int& x, int& y)
{
    x = getFieldFromString(0, line, "\t").ToIntDef(0);
    y = getFieldFromString(1, line, "\t").ToIntDef(0);
}

UnicodeString eraserPointLine(int x, int y) { return Format("%i\t%i", x, y); }
