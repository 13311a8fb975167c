/*
 * Tests the three blends in Blends.h against per-pixel formulas: bitmapCombine takes the floored
 * mean of target and other, bitmapCombine_3 weights target two to one, and bitmapLogo lays copies
 * of a scaled logo across the target. allPairs and expectEveryPair check each formula on every
 * pair of byte values. Offset tests compare against expected pictures built one pixel at a time.
 * Note that the two combine calls read their offsets in opposite senses: for bitmapCombine they
 * place the target inside other, for bitmapCombine_3 they place other inside the target.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "Blends.h"
#include "TestBitmaps.h"

namespace {

using imaging_test::Pixel;
using imaging_test::pixelAt;
using imaging_test::setPixel;
using imaging_test::fillRandom;
using imaging_test::fillColour;
using imaging_test::samePicture;

// Two 256 x 256 pictures that between them hold every pair of byte values:
// channel 0 pairs (x, y), channel 1 pairs (y, x), channel 2 pairs (x ^ y, 255 - x).
void allPairs(TBitmap& first, TBitmap& second) {
    first.SetSize(256, 256);
    second.SetSize(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // x ^ y stays within 0..255 because both operands are below 256, so no channel needs
            // clamping.
            setPixel(first, x, y, {x, y, x ^ y});
            setPixel(second, x, y, {y, x, 255 - x});
        }
}

// `formula` gets the target and other channel values and returns the expected byte; the ASSERT
// ends only this helper at the first wrong channel, printing the input pair.
template <typename Formula>
void expectEveryPair(TBitmap& blended, TBitmap& first, TBitmap& second, Formula formula) {
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const Pixel t = pixelAt(first, x, y), o = pixelAt(second, x, y), r = pixelAt(blended, x, y);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(r[c], formula(t[c], o[c])) << t[c] << " with " << o[c];
        }
}

struct Offsets {
    int col, row;
};
// Besides small shifts both ways, (10,0), (0,-10) and (-6,6) leave no overlap for either the
// 5x4/6x3 or the 5x4/3x3 pair, so those cases expect the target untouched.
const Offsets kOffsets[] = {{0, 0}, {1, 2}, {-2, -1}, {3, -2}, {-4, 0}, {10, 0}, {0, -10}, {-6, 6}};

// --- even blend --------------------------------------------------------------

TEST(BitmapCombine, FloorOfTheMeanForEveryPair) {
    TBitmap target, other, before;
    allPairs(target, other);
    // `before` keeps the original, since bitmapCombine writes into target in place.
    before.Assign(&target);
    bitmapCombine(&target, &other, 0, 0);
    expectEveryPair(target, before, other, [](int t, int o) { return (t + o) / 2; });
    EXPECT_EQ(pixelAt(target, 255, 0)[0], 127);  // 255 with 0
}

TEST(BitmapCombine, OffsetsSayWhereTheTargetLiesInOther) {
    for (const Offsets& off : kOffsets) {
        TBitmap target, other, before;
        fillRandom(target, 5, 4, 1);
        fillRandom(other, 6, 3, 2);
        before.Assign(&target);
        bitmapCombine(&target, &other, off.col, off.row);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 5; ++j) {
                // Target pixel (j,i) meets other at (j+col, i+row); for {1,2}, target (0,0) meets
                // other (1,2), while target row 1 would need other row 3, which a 3-row other
                // lacks, so it keeps its value.
                const int q = j + off.col, r = i + off.row;
                Pixel expected = pixelAt(before, j, i);
                if (q >= 0 && q < 6 && r >= 0 && r < 3)
                    for (int c = 0; c < 3; ++c) expected[c] = (expected[c] + pixelAt(other, q, r)[c]) >> 1;
                ASSERT_EQ(pixelAt(target, j, i), expected) << off.col << "," << off.row << " at " << j << "," << i;
            }
    }
}

TEST(BitmapCombine, WithItselfReadsThePictureAsItWas) {
    TBitmap picture, copy, expected;
    fillRandom(picture, 7, 5, 3);
    copy.Assign(&picture);
    expected.Assign(&picture);
    // `expected` blends against a separate copy, so it shows the result of reading every source
    // pixel before any is written; with the (1,1) shift, an in-place blend that read pixels it had
    // already changed would differ.
    bitmapCombine(&expected, &copy, 1, 1);
    bitmapCombine(&picture, &picture, 1, 1);
    EXPECT_TRUE(samePicture(picture, expected));
}

// --- two-to-one blend ----------------------------------------------------------

TEST(BitmapCombine3, TwoPartsTargetToOnePartOtherForEveryPair) {
    TBitmap target, other, before;
    allPairs(target, other);
    before.Assign(&target);
    bitmapCombine_3(&target, &other, 0, 0);
    // Integer division floors: white 255 over black 0 gives (510 + 0) / 3 = 170, as checked below.
    expectEveryPair(target, before, other, [](int t, int o) { return (2 * t + o) / 3; });
    TBitmap white, black;
    fillColour(white, 1, 1, {255, 255, 255});
    fillColour(black, 1, 1, {0, 0, 0});
    bitmapCombine_3(&white, &black, 0, 0);
    EXPECT_EQ(pixelAt(white, 0, 0), (Pixel{170, 170, 170}));
}

TEST(BitmapCombine3, OffsetsSayWhereOtherLiesInTheTarget) {
    for (const Offsets& off : kOffsets) {
        TBitmap target, other, expected;
        fillRandom(target, 5, 4, 4);
        fillRandom(other, 3, 3, 5);
        expected.Assign(&target);
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 3; ++j) {
                // Other's pixel (j,r) lands on target (j+col, r+row), the reverse of
                // bitmapCombine's sense; each target pixel is hit at most once, so the loop order
                // does not matter.
                const int q = j + off.col, i = r + off.row;
                if (q < 0 || q >= 5 || i < 0 || i >= 4) continue;
                Pixel v = pixelAt(expected, q, i);
                for (int c = 0; c < 3; ++c) v[c] = (2 * v[c] + pixelAt(other, j, r)[c]) / 3;
                setPixel(expected, q, i, v);
            }
        bitmapCombine_3(&target, &other, off.col, off.row);
        EXPECT_TRUE(samePicture(target, expected)) << off.col << "," << off.row;
    }
}

TEST(BitmapCombine3, OtherWhollyOutsideOrEmptyChangesNothing) {
    // Each offset puts the 3x3 other wholly off the 5x4 target: {5,0} starts past column 4, {-3,0}
    // ends before column 0. The huge values check that far-off positions still count as outside;
    // negating them below stays in int range.
    const Offsets outside[] = {{5, 0}, {-3, 0}, {0, 4}, {0, -3}, {1000000000, 0}, {-2147483647, -2147483647}};
    for (const Offsets& off : outside) {
        TBitmap target, other, before;
        fillRandom(target, 5, 4, 6);
        fillRandom(other, 3, 3, 7);
        before.Assign(&target);
        bitmapCombine_3(&target, &other, off.col, off.row);
        bitmapCombine(&target, &other, -off.col, -off.row);
        EXPECT_TRUE(samePicture(target, before)) << off.col << "," << off.row;
    }
    TBitmap target, empty, before;
    fillRandom(target, 5, 4, 8);
    before.Assign(&target);
    // A TBitmap that was never sized serves as an empty other for both blends.
    bitmapCombine_3(&target, &empty, 0, 0);
    bitmapCombine(&target, &empty, 0, 0);
    EXPECT_TRUE(samePicture(target, before));
}

TEST(BitmapCombine3, WithItselfReadsThePictureAsItWas) {
    TBitmap picture, copy, expected;
    fillRandom(picture, 7, 5, 9);
    copy.Assign(&picture);
    expected.Assign(&picture);
    bitmapCombine_3(&expected, &copy, 2, 1);
    bitmapCombine_3(&picture, &picture, 2, 1);
    EXPECT_TRUE(samePicture(picture, expected));
}

// --- tiled logo ------------------------------------------------------------------

// The logo overlay written out per pixel for a tile width and count given by the test.
void logoReference(TBitmap& t, TBitmap& l, int n, int w) {
    const int ht = t.Height(), wl = l.Width(), hl = l.Height();
    for (int y = 0; y < ht; ++y)
        for (int tile = 0; tile < n; ++tile)
            for (int k = 0; k < w; ++k) {
                const int ly = ht > 1 ? (hl - 1) * y / (ht - 1) : 0;
                const int lx = w > 1 ? (wl - 1) * k / (w - 1) : 0;
                const Pixel lp = pixelAt(l, lx, ly);
                if (lp[0] == 255) continue;
                Pixel v = pixelAt(t, tile * w + k, y);
                for (int c = 0; c < 3; ++c) v[c] = (v[c] + lp[c]) >> 1;
                setPixel(t, tile * w + k, y, v);
            }
}

TEST(BitmapLogo, TilesWholeCopiesFromTheLeft) {
    // Each row's tile width equals logo width times target height over logo height, e.g. 10*100/10
    // = 100 or 3*3/1 = 9, and `copies` is target width over tile width, e.g. 350/100 = 3.
    struct Case {
        int wt, ht, wl, hl;
        int copies, tileWidth;
    } cases[] = {
        {300, 100, 100, 100, 3, 100},
        {350, 100, 100, 100, 3, 100},  // columns 300 to 349 stay
        {300, 100, 10, 10, 3, 100},    // a small logo scaled up
        {100, 100, 50, 100, 2, 50},
        {90, 40, 30, 7, 0, 0},         // narrower than one tile: n = 0
        {5, 1, 2, 2, 5, 1},            // one row tall, tiles one column wide
        {3, 2, 1, 2, 3, 1},            // tiles one column wide
        {7, 3, 3, 1, 0, 0},            // tile of 9 wider than the target
    };
    for (const Case& c : cases) {
        TBitmap target, logo, expected;
        // Seeds come from the sizes, so each case gets different pixels.
        fillRandom(target, c.wt, c.ht, c.wt + c.ht);
        fillRandom(logo, c.wl, c.hl, c.wl * 3 + c.hl);
        // Some transparent pixels, and some whose blue byte alone is not 255.
        setPixel(logo, 0, 0, {255, 0, 0});
        // Blue 254 must still blend even though green and red are 255, while (0,0), with blue 255,
        // must stay untouched.
        setPixel(logo, c.wl - 1, c.hl - 1, {254, 255, 255});
        expected.Assign(&target);
        logoReference(expected, logo, c.copies, c.tileWidth);
        bitmapLogo(&target, &logo);
        EXPECT_TRUE(samePicture(target, expected)) << c.wt << "x" << c.ht << " logo " << c.wl << "x" << c.hl;
    }
}

TEST(BitmapLogo, ThreeTilesOfAnEqualSizedLogo) {
    TBitmap target, logo;
    fillColour(target, 350, 100, {100, 100, 100});
    fillColour(logo, 100, 100, {0, 50, 200});
    bitmapLogo(&target, &logo);
    // Inside the tiles each channel is floor((100 + logo) / 2): 50, 75 and 150; columns 300 to 349
    // lie past the three 100-wide tiles.
    for (int x : {0, 99, 100, 199, 200, 299}) EXPECT_EQ(pixelAt(target, x, 50), (Pixel{50, 75, 150})) << x;
    for (int x : {300, 349}) EXPECT_EQ(pixelAt(target, x, 50), (Pixel{100, 100, 100})) << x;
}

TEST(BitmapLogo, TransparentOrEmptyLogoChangesNothing) {
    TBitmap target, before, transparent, empty, noRows;
    fillRandom(target, 300, 100, 10);
    before.Assign(&target);
    fillColour(transparent, 100, 100, {255, 17, 3});  // only the blue byte decides
    // Forty columns but no rows: a logo with nothing to sample.
    noRows.SetSize(40, 0);
    bitmapLogo(&target, &transparent);
    bitmapLogo(&target, &empty);
    bitmapLogo(&target, &noRows);
    EXPECT_TRUE(samePicture(target, before));

    TBitmap logo, emptyTarget;
    fillRandom(logo, 4, 4, 11);
    // With an empty target there is nothing to tile onto, and it must stay zero wide.
    bitmapLogo(&emptyTarget, &logo);
    EXPECT_EQ(emptyTarget.Width(), 0);
}

}  // namespace
