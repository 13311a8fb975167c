/*
 * Tests bitmapCopyRect, bitmapMirrorVert and smooth on 24-bit bitmaps with three bytes per pixel
 * in blue, green, red order. Most tests build inputs with fillNoise or fillColour and run the
 * routine. They then compare the result byte for byte, through packed(), with a slow reference
 * written here (referenceCopy, referenceSmooth) or with values worked out by hand. Cases a
 * reference loop cannot walk, such as INT_MIN or INT_MAX coordinates and huge sizes, are checked
 * another way: nothing may change, the output must be black, or EOutOfMemory must be thrown. The
 * last test maps a single 2.25 GB row so that byte offsets pass 2^31, and it skips itself when
 * that allocation fails.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "CopyMirrorSmooth.h"
#include "TestBitmaps.h"

namespace {

using imaging_test::fillNoise;
using imaging_test::packed;

// Resizes b and paints every pixel one colour; the byte order p[0] blue, p[1] green, p[2] red is
// what later tests mean by byte 0, 1 and 2 of a pixel.
void fillColour(TBitmap& b, int w, int h, unsigned char blue, unsigned char green, unsigned char red) {
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = b.ScanLine(y) + 3 * x;
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    }
}

// ---- rectangle copy ----------------------------------------------------------

// The copy pixel by pixel, every pixel tested against both bitmaps (for
// rectangles of small extent only).
void referenceCopy(TBitmap& target, int x, int y, const TBitmap& source, TRect r) {
    for (int sy = r.Top; sy < r.Bottom; ++sy) {
        // The row keeps its offset from r.Top, so the rectangle's top-left corner lands on (x, y).
        // Rows outside either bitmap are skipped one at a time and never clipped in advance.
        const int ty = y + (sy - r.Top);
        if (ty < 0 || ty >= target.Height() || sy < 0 || sy >= source.Height()) continue;
        // A reversed or empty rectangle gives a width of zero or less, so this loop copies
        // nothing, just as Top >= Bottom skips the outer loop.
        for (int k = 0; k < r.Right - r.Left; ++k) {
            const int sx = r.Left + k, tx = x + k;
            if (sx < 0 || sx >= source.Width() || tx < 0 || tx >= target.Width()) continue;
            std::memcpy(target.ScanLine(ty) + 3 * tx, source.ScanLine(sy) + 3 * sx, 3);
        }
    }
}

TEST(BitmapCopyRect, MatchesPixelByPixelCopy) {
    struct Case {
        const char* name;
        int x, y;
        TRect rect;
    } cases[] = {
        {"inside both", 1, 2, {2, 1, 5, 4}},
        {"wholly outside the source", 0, 0, {20, 20, 25, 25}},
        {"left of the source", 0, 0, {-9, 0, -2, 3}},
        {"partly outside the source", 3, 1, {6, 4, 12, 9}},
        {"negative target x drops columns", -2, 0, {0, 0, 5, 3}},
        {"negative target y drops rows", 0, -3, {1, 0, 4, 6}},
        {"past the target's right and bottom", 5, 4, {0, 0, 8, 6}},
        {"empty: Left = Right", 0, 0, {3, 0, 3, 5}},
        {"empty: Top = Bottom", 0, 0, {0, 2, 5, 2}},
        {"reversed", 0, 0, {5, 5, 1, 1}},
        {"whole source at the origin", 0, 0, {0, 0, 8, 6}},
        {"rectangle bigger than both", -1, -1, {-3, -3, 30, 30}},
    };
    TBitmap source;
    fillNoise(source, 8, 6, 1);
    for (const auto& c : cases) {
        TBitmap target, expected;
        fillNoise(target, 7, 5, 2);
        // expected starts as an exact copy of target, so every pixel the reference leaves alone
        // must also stay untouched by bitmapCopyRect.
        expected.Assign(&target);
        referenceCopy(expected, c.x, c.y, source, c.rect);
        bitmapCopyRect(&target, c.x, c.y, &source, c.rect);
        EXPECT_TRUE(packed(target) == packed(expected)) << c.name;
    }
}

TEST(BitmapCopyRect, NegativeTargetXDropsColumnsWithoutShifting) {
    TBitmap source, target;
    fillColour(target, 4, 1, 0, 0, 0);
    source.SetSize(4, 1);
    for (int x = 0; x < 4; ++x) source.ScanLine(0)[3 * x] = static_cast<unsigned char>(10 + x);
    // Rectangle column k lands on target column k - 2, so the first two rectangle columns fall
    // off. Target columns 0 and 1 get blue 12 and 13, and row[6] and row[9], the blue of columns 2
    // and 3, keep their black.
    bitmapCopyRect(&target, -2, 0, &source, TRect(0, 0, 4, 1));
    const unsigned char* row = target.ScanLine(0);
    EXPECT_EQ(row[0], 12);  // the rectangle's third column lands in column 0
    EXPECT_EQ(row[3], 13);
    EXPECT_EQ(row[6], 0);
    EXPECT_EQ(row[9], 0);
}

TEST(BitmapCopyRect, BackgroundFillsCopyExactlyTheirBand) {
    TBitmap background, result;
    fillColour(background, 12, 10, 1, 2, 3);
    fillColour(result, 12, 10, 9, 9, 9);
    // Right and Bottom are exclusive: Right = 8 copies columns 5, 6 and 7 only, hence the x <= 7
    // bound below. The background's blue is 1 and the untouched blue is 9.
    bitmapCopyRect(&result, 5, 0, &background, TRect(5, 0, 8, result.Height()));  // vertical fill
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(result.ScanLine(y)[3 * x], (x >= 5 && x <= 7) ? 1 : 9) << x << "," << y;

    fillColour(result, 12, 10, 9, 9, 9);
    // The same check for rows 5 to 7, read on the red byte (3 against 9).
    bitmapCopyRect(&result, 0, 5, &background, TRect(0, 5, result.Width(), 8));  // horizontal fill
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(result.ScanLine(y)[3 * x + 2], (y >= 5 && y <= 7) ? 3 : 9) << x << "," << y;
}

TEST(BitmapCopyRect, ExtremeCoordinatesNeitherOverflowNorHang) {
    TBitmap source, target;
    fillNoise(source, 6, 5, 3);
    fillNoise(target, 6, 5, 4);
    // Left = Top = INT_MIN makes sy - Top span almost 2^32, so the call passes only if such
    // differences are formed without wrapping.
    const TRect everything(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    // Source (sx, sy) lands on target (sx, sy): the whole overlap is copied.
    bitmapCopyRect(&target, INT_MIN, INT_MIN, &source, everything);
    EXPECT_TRUE(packed(target) == packed(source));

    // Each of the next three calls misses the target. Offset INT_MAX pushes every pixel past the
    // right edge, a rectangle at INT_MAX - 1 lies outside the 6 x 5 source, and target x INT_MIN
    // with Left 0 leaves even the last column at INT_MIN + INT_MAX - 1 = -2.
    fillNoise(target, 6, 5, 4);
    const std::vector<unsigned char> before = packed(target);
    bitmapCopyRect(&target, INT_MAX, INT_MAX, &source, everything);
    bitmapCopyRect(&target, 0, 0, &source, TRect(INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX));
    bitmapCopyRect(&target, INT_MIN, 0, &source, TRect(0, 0, INT_MAX, 5));
    EXPECT_TRUE(packed(target) == before);
}

TEST(BitmapCopyRect, SameBitmapCopiesTheRectangleAsItWas) {
    struct Case {
        const char* name;
        int x, y;
        TRect rect;
    } cases[] = {
        {"down and right, overlapping", 1, 1, {0, 0, 6, 5}},
        {"up and left, overlapping", 0, 0, {1, 2, 7, 6}},
        {"right on the same rows", 2, 3, {0, 3, 5, 4}},
        {"down on the same columns", 0, 2, {0, 0, 7, 4}},
    };
    for (const auto& c : cases) {
        TBitmap b, snapshot, expected;
        fillNoise(b, 8, 7, 5);
        snapshot.Assign(&b);
        expected.Assign(&b);
        // The reference reads from snapshot, an untouched copy, so expected holds the rectangle as
        // it stood before any pixel moved. An in-place copy that overlaps in any direction must
        // give the same result.
        referenceCopy(expected, c.x, c.y, snapshot, c.rect);
        bitmapCopyRect(&b, c.x, c.y, &b, c.rect);
        EXPECT_TRUE(packed(b) == packed(expected)) << c.name;
    }
}

TEST(BitmapCopyRect, LargeBandAcrossThreadsMatchesReference) {
    TBitmap source, target, expected;
    fillNoise(source, 1600, 1400, 6);
    fillNoise(target, 1500, 1300, 7);
    expected.Assign(&target);
    // The 1560 x 1370 rectangle is cut on several sides: x = -5 drops its first five columns,
    // columns past 1499 fall off the right, and y = 11 pushes its lower rows below the 1300-row
    // target.
    const TRect rect(30, 20, 1590, 1390);
    referenceCopy(expected, -5, 11, source, rect);
    bitmapCopyRect(&target, -5, 11, &source, rect);
    EXPECT_TRUE(packed(target) == packed(expected));
}

// ---- mirror ------------------------------------------------------------------

TEST(BitmapMirrorVert, ReversesEveryRow) {
    TBitmap source, target;
    source.SetSize(3, 2);
    const unsigned char rows[2][9] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    for (int y = 0; y < 2; ++y) std::memcpy(source.ScanLine(y), rows[y], 9);
    // Pixel order is reversed within each row while each pixel's three bytes keep their order: the
    // triple 1, 2, 3 ends up at the end of row 0 intact.
    bitmapMirrorVert(&source, &target);
    const std::vector<unsigned char> expected = {7, 8, 9, 4, 5, 6, 1, 2, 3, 16, 17, 18, 13, 14, 15, 10, 11, 12};
    EXPECT_TRUE(packed(target) == expected);
}

TEST(BitmapMirrorVert, SizesAndRoundTrips) {
    struct Case {
        const char* name;
        int w, h, targetW, targetH;
    } cases[] = {
        {"odd width", 7, 3, 7, 3},
        {"even width", 8, 2, 8, 2},
        {"one column is copied unchanged", 1, 5, 1, 5},
        {"smaller target is resized", 9, 4, 2, 2},
        {"larger target is resized", 3, 2, 40, 30},
        {"threaded rows", 1499, 1401, 1499, 1401},
    };
    for (const auto& c : cases) {
        TBitmap source, target, back;
        fillNoise(source, c.w, c.h, 8);
        // The target starts at a different size and must come back with exactly the source's width
        // and height.
        fillNoise(target, c.targetW, c.targetH, 9);
        bitmapMirrorVert(&source, &target);
        ASSERT_EQ(target.Width(), c.w) << c.name;
        ASSERT_EQ(target.Height(), c.h) << c.name;
        bool mirrored = true;
        for (int y = 0; y < c.h && mirrored; ++y)
            for (int x = 0; x < c.w && mirrored; ++x)
                mirrored = std::memcmp(target.ScanLine(y) + 3 * x, source.ScanLine(y) + 3 * (c.w - 1 - x), 3) == 0;
        EXPECT_TRUE(mirrored) << c.name;
        // Mirroring twice must restore the source byte for byte.
        bitmapMirrorVert(&target, &back);
        EXPECT_TRUE(packed(back) == packed(source)) << c.name;
        // The same bitmap as source and target mirrors in place.
        bitmapMirrorVert(&back, &back);
        EXPECT_TRUE(packed(back) == packed(target)) << c.name;
    }
}

TEST(BitmapMirrorVert, EmptySourceEmptiesTarget) {
    TBitmap source, target;
    source.SetSize(0, 4);
    fillNoise(target, 5, 5, 1);
    // A zero-width source still passes its height on: the target becomes 0 x 4, not 0 x 0.
    bitmapMirrorVert(&source, &target);
    EXPECT_EQ(target.Width(), 0);
    EXPECT_EQ(target.Height(), 4);
}

// ---- smoothing patch ---------------------------------------------------------

// The 3x3 mean of the neighbours inside the picture, rounded half up; 0 when
// there are none.
std::vector<unsigned char> referenceSmooth(const TBitmap& b, int width, int height, int x, int y) {
    // Patch pixel (c, r) sits at picture position (x - width / 2 + c, y - height / 2 + r). An
    // odd-sized patch is therefore centred on (x, y), and an even one reaches one pixel further
    // left or up. Output is row-major, three bytes per pixel.
    std::vector<unsigned char> out(3 * static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int px = x - width / 2 + c, py = y - height / 2 + r;
            int u = 0, sum[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = px + dx, qy = py + dy;
                    if (qx < 0 || qy < 0 || qx >= b.Width() || qy >= b.Height()) continue;
                    ++u;
                    for (int k = 0; k < 3; ++k) sum[k] += b.ScanLine(qy)[3 * qx + k];
                }
            }
            // (sum + u / 2) / u rounds the mean half up: a sum of 1 over 2 pixels gives (1 + 1) /
            // 2 = 1.
            for (int k = 0; k < 3; ++k) out[3 * (static_cast<size_t>(r) * width + c) + k] = u ? static_cast<unsigned char>((sum[k] + u / 2) / u) : 0;
        }
    }
    return out;
}

std::vector<unsigned char> smoothed(TBitmap& b, int width, int height, int x, int y) {
    // The 0xEE prefill makes any byte that smooth fails to write show up in comparisons.
    std::vector<unsigned char> out(3 * static_cast<size_t>(width) * height, 0xEE);
    smooth(&b, out.data(), width, height, x, y);
    return out;
}

TEST(Smooth, OneColourPictureAndItsSurroundings) {
    TBitmap b;
    fillColour(b, 5, 4, 10, 20, 30);
    // A 13 x 12 patch centred on (2, 2) reaches 4 pixels beyond the left edge.
    const int width = 13, height = 12;
    const std::vector<unsigned char> out = smoothed(b, width, height, 2, 2);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const int px = 2 - width / 2 + c, py = 2 - height / 2 + r;
            // The patch spans picture x from -4 to 8 and y from -4 to 7. A pixel whose 3x3
            // neighbourhood reaches the 5 x 4 picture averages identical values and gets the
            // colour itself. Any other pixel gets 0.
            const bool touches = px >= -1 && px <= 5 && py >= -1 && py <= 4;
            const unsigned char* p = &out[3 * (static_cast<size_t>(r) * width + c)];
            EXPECT_EQ(p[0], touches ? 10 : 0) << px << "," << py;
            EXPECT_EQ(p[1], touches ? 20 : 0) << px << "," << py;
            EXPECT_EQ(p[2], touches ? 30 : 0) << px << "," << py;
        }
    }
}

TEST(Smooth, CountsOnlyNeighboursInsideThePicture) {
    // Pixel (x, y) is 9 * (x + 4 * y): every mean over 4, 6 or 9 pixels
    // comes out different from the others.
    TBitmap b;
    b.SetSize(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) std::memset(b.ScanLine(y) + 3 * x, 9 * (x + 4 * y), 3);
    // Corner (0, 0) sums 90 over 4 pixels: (90 + 2) / 4 = 23. Edge (1, 0) sums 162 over 6 pixels,
    // giving 27, and inside (1, 1) sums 405 over 9, giving 45. At (-1, 3) only 72 and 108 remain,
    // giving 90, and at (4, 4) only (3, 3) = 135 is left.
    struct Case {
        const char* name;
        int x, y, expected;
    } cases[] = {
        {"corner averages 4", 0, 0, (0 + 9 + 36 + 45 + 2) / 4},
        {"edge averages 6", 1, 0, (0 + 9 + 18 + 36 + 45 + 54 + 3) / 6},
        {"inside averages 9", 1, 1, (0 + 9 + 18 + 36 + 45 + 54 + 72 + 81 + 90 + 4) / 9},
        {"one beyond the left edge sees two pixels", -1, 3, (72 + 108 + 1) / 2},
        {"one beyond the far corner", 4, 4, 135},
    };
    for (const auto& c : cases) EXPECT_EQ(smoothed(b, 1, 1, c.x, c.y)[0], c.expected) << c.name;
}

TEST(Smooth, RoundsHalvesUp) {
    TBitmap two;
    two.SetSize(2, 1);
    two.ScanLine(0)[3] = 1;  // values 0 and 1
    // At (0, -1) only row 0 is in reach, and only columns 0 and 1: the mean 0.5 rounds up to 1.
    EXPECT_EQ(smoothed(two, 1, 1, 0, -1)[0], 1);
    TBitmap three;
    three.SetSize(3, 1);
    three.ScanLine(0)[6] = 1;  // values 0, 0 and 1
    // At (1, -1) the mean of 0, 0 and 1 is 1/3, and (1 + 1) / 3 = 0.
    EXPECT_EQ(smoothed(three, 1, 1, 1, -1)[0], 0);
}

TEST(Smooth, MatchesReferenceOnPatchesAnywhere) {
    TBitmap b;
    fillNoise(b, 23, 17, 11);
    struct Case {
        int width, height, x, y;
    } cases[] = {
        {1, 1, 5, 5},     {21, 21, 11, 8},  {21, 21, 0, 0},  {21, 21, 22, 16}, {4, 7, 3, 2},   {8, 3, 21, 1},
        {50, 40, 11, 8},  {5, 5, -3, -3},   {5, 5, 25, 19},  {2, 2, 0, 0},     {3, 6, 23, 8},  {1, 30, 10, 0},
        {30, 1, 0, 16},   {9, 9, -4, 8},    {6, 6, 26, 20},  {7, 3, 30, 30},
    };
    // The cases mix odd and even sizes, patches larger than the 23 x 17 picture, patches partly or
    // wholly outside it, and centres on its corners.
    for (const auto& c : cases) {
        EXPECT_TRUE(smoothed(b, c.width, c.height, c.x, c.y) == referenceSmooth(b, c.width, c.height, c.x, c.y))
            << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    }
}

TEST(Smooth, PatchWhollyOutsideIsBlack) {
    TBitmap b;
    fillColour(b, 6, 6, 200, 200, 200);
    for (auto [x, y] : {std::pair{-10, 3}, std::pair{3, 20}, std::pair{INT_MAX, INT_MIN}, std::pair{INT_MIN, INT_MAX}}) {
        // Centres at INT_MAX or INT_MIN must not wrap back into the picture when patch offsets are
        // added. Every byte, including the 0xEE prefill, must come out 0.
        const std::vector<unsigned char> out = smoothed(b, 5, 3, x, y);
        EXPECT_TRUE(out == std::vector<unsigned char>(out.size(), 0)) << x << "," << y;
    }
}

TEST(Smooth, EmptyOrNegativeSizeWritesNothing) {
    TBitmap b;
    fillColour(b, 6, 6, 200, 200, 200);
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 5}, std::pair{5, -3}, std::pair{INT_MIN, INT_MIN}}) {
        std::vector<unsigned char> out(64, 0xEE);
        smooth(&b, out.data(), w, h, 3, 3);
        // With a zero or negative width or height, smooth must not write even one byte of the
        // buffer.
        EXPECT_TRUE(out == std::vector<unsigned char>(64, 0xEE)) << w << "x" << h;
    }
}

TEST(Smooth, HugePatchRaisesOutOfMemory) {
    TBitmap b;
    fillColour(b, 6, 6, 200, 200, 200);
    unsigned char out[3] = {};
    // out holds one pixel, so this passes only if smooth throws before writing the INT_MAX x
    // INT_MAX result.
    EXPECT_THROW(smooth(&b, out, INT_MAX, INT_MAX, 0, 0), EOutOfMemory);
}

TEST(CopyMirrorSmooth, ColumnsBeyondTwoGigabytesOfOneRow) {
    const int w = 750000000;  // one row of 2.25 GB, touched only at its end
    TBitmap b;
    try {
        b.SetSize(w, 1);
    } catch (const EOutOfMemory&) {
        GTEST_SKIP() << "cannot map a 2.25 GB row here";
    }
    // 3 * (w - 1) is above INT_MAX, so the offset is formed in size_t. The expected values below
    // count every other pixel of the row as 0.
    unsigned char* last = b.ScanLine(0) + 3 * static_cast<size_t>(w - 1);
    last[0] = 60;
    // The 3 x 1 patch covers columns w - 2, w - 1 and w, whose neighbourhoods hold 3, 2 and 1
    // in-picture pixels.
    const std::vector<unsigned char> out = smoothed(b, 3, 1, w - 1, 0);
    EXPECT_EQ(out[0], 20);  // (0 + 0 + 60 + 1) / 3
    EXPECT_EQ(out[3], 30);  // (0 + 60 + 1) / 2
    EXPECT_EQ(out[6], 60);

    TBitmap target;
    fillColour(target, 3, 1, 9, 9, 9);
    // Rectangle columns w - 2 and w - 1 land on target columns 0 and 1. Column w lies outside the
    // source, so target column 2 keeps its 9s.
    bitmapCopyRect(&target, 0, 0, &b, TRect(w - 2, 0, w + 5, 1));
    const std::vector<unsigned char> expected = {0, 0, 0, 60, 0, 0, 9, 9, 9};
    EXPECT_TRUE(packed(target) == expected);
}

}  // namespace
