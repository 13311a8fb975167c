/*
 * Tests the bitmap transforms from Transforms.h: the interpolation helpers getYvalue and
 * getXvalue, the resampling copy, quarter turns, rotation by any angle in tenths of a degree, the
 * row flip, the plain copy and a perspective warp. Pictures come from the TestBitmaps helpers with
 * fixed seeds, and fillCoordinates makes each pixel record its own position, so a mapping can be
 * read back from the output. The rotation and the warp are checked against per-pixel references
 * that call the same interpolation helpers, so any difference lies in the mapping, the bounds or
 * the border. Targets are often pre-filled with kSentinel or noise, and each transform is also run
 * with source and target being the same bitmap.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "Transforms.h"
#include "TestBitmaps.h"

namespace {

using imaging_test::Pixel;
using imaging_test::pixelAt;
using imaging_test::setPixel;
using imaging_test::fillRandom;
using imaging_test::fillColour;
using imaging_test::samePicture;

// A picture whose pixel tells where it came from: blue = x, green = y.
void fillCoordinates(TBitmap& b, int w, int h) {
    // Channels keep the low byte of x, y and x + y, so past 255 the values repeat.
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setPixel(b, x, y, {x & 255, y & 255, (x + y) & 255});
}

// kWhite is what the rotation writes where no source block applies. kSentinel pre-fills targets so
// that pixels a transform leaves untouched can be seen.
const Pixel kWhite{255, 255, 255};
const Pixel kSentinel{1, 2, 3};

// --- interpolation primitives --------------------------------------------

TEST(GetYvalue, WorkedValues) {
    // The result is a + (b - a) * t truncated toward zero and reduced to its low byte, with no
    // clamping. A t outside 0..1 extrapolates.
    struct Case {
        int a, b;
        double t;
        int expected;
    } cases[] = {
        {10, 20, 0.55, 15},   // 15.5 truncated
        {20, 10, 0.55, 14},   // 14.5 truncated
        {0, 255, 0.5, 127},
        {7, 200, 0.0, 7},
        {7, 200, 1.0, 200},
        {0, 255, 2.0, 254},   // 510: nothing is clamped, the low byte remains
        {10, 0, 2.0, 246},    // -10: truncated toward zero, low byte
        {0, 255, 1e10, 0},    // beyond int: 0, as the x86 conversion gives
    };
    for (const Case& c : cases)
        EXPECT_EQ(getYvalue(c.a, c.b, c.t), c.expected) << c.a << " " << c.b << " " << c.t;
}

TEST(GetYvalue, AllPairsAtExactFractions) {
    // At these fractions a + (b - a) * t is exact in double, so the result is
    // the truncation of a rational number computed here in integers.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(getYvalue(a, b, 0.0), a);
            ASSERT_EQ(getYvalue(a, b, 1.0), b);
            // The integer forms divide non-negative values, so they equal the truncation of the
            // exact double result at these fractions.
            ASSERT_EQ(getYvalue(a, b, 0.5), (a + b) / 2) << a << " " << b;
            ASSERT_EQ(getYvalue(a, b, 0.25), (3 * a + b) / 4) << a << " " << b;
            ASSERT_EQ(getYvalue(a, b, 0.75), (a + 3 * b) / 4) << a << " " << b;
        }
    }
}

TEST(GetXvalue, WorkedValues) {
    // Corners are a top-left, b top-right, c bottom-right and d bottom-left. The result is half
    // the sum of two bilinear paths, truncated and then clamped to 0..255. At 0.5, 0.5 with
    // corners 0, 255, 255, 0, left = 0, right = 255 and e = 127.5, so the sum is (127.5 + 0) + 255
    // * 0.5.
    struct Case {
        int a, b, c, d;
        double tx, ty;
        int expected;
    } cases[] = {
        {0, 255, 255, 0, 0.5, 0.5, 127},  // sum 255.0 halves to 127.5
        {13, 200, 90, 40, 0.0, 0.0, 13},  // top-left
        {13, 200, 90, 40, 1.0, 0.0, 200}, // top-right
        {13, 200, 90, 40, 1.0, 1.0, 90},  // bottom-right
        {13, 200, 90, 40, 0.0, 1.0, 40},  // bottom-left
        {0, 1, 1, 0, 0.5, 0.0, 0},        // 0.5 truncated
        {0, 255, 255, 0, 2.0, 0.0, 255},  // extrapolated above 255: limited
        {0, 255, 255, 0, -1.0, 0.0, 0},   // extrapolated below 0: limited
        // The order of the additions shows: (e + left) + (right - left) * tx
        // comes to 239.99999999999997 here (another order gives 240.0) ...
        {129, 66, 255, 228, 0.35, 0.1, 119},
        {203, 251, 91, 255, 0.05, 2.0 / 3, 232},
        // ... and to 228.0 here (e + (right - left) * tx first gives less).
        {77, 119, 170, 35, 2.0 / 3, 0.45, 114},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getXvalue(c.a, c.b, c.c, c.d, c.tx, c.ty), c.expected)
            << c.a << " " << c.b << " " << c.c << " " << c.d << " " << c.tx << " " << c.ty;
}

TEST(GetXvalue, AllCornerPairsAtHalfFractions) {
    // With both fractions 0.5 every step is exact: the result is the floor of
    // the mean of the four corners.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            // With c = d = 0 the steps give e = (a + b) / 4, left = a / 2 and right = b / 2, so
            // the sum is (a + b) / 2. The second line instead sets the bottom corners to b and
            // 255, giving the floored mean of a, 0, b and 255.
            ASSERT_EQ(getXvalue(a, b, 0, 0, 0.5, 0.5), (a + b) / 4) << a << " " << b;
            ASSERT_EQ(getXvalue(a, 0, b, 255, 0.5, 0.5), (a + b + 255) / 4) << a << " " << b;
        }
}

TEST(GetXvalue, SumsBothOrdersInTheStatedOrder) {
    // Random corners and fractions against the sum written out step by step.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    for (int n = 0; n < 200000; ++n) {
        const int a = rng() & 255, b = rng() & 255, c = rng() & 255, d = rng() & 255;
        const double tx = frac(rng), ty = frac(rng);
        // left and right interpolate down the outer columns by ty, and top and bottom along the
        // rows by tx. e completes the row path, and the sum adds the column path in exactly this
        // order.
        const double left = a + double(d - a) * ty, right = b + double(c - b) * ty;
        const double top = a + double(b - a) * tx, bottom = d + double(c - d) * tx;
        const double e = top + (bottom - top) * ty;
        const double sum = (e + left) + (right - left) * tx;
        // int truncates toward zero before the result is limited to 0..255, as in the extrapolated
        // worked cases.
        const int expected = std::min(255, std::max(0, int(sum * 0.5)));
        ASSERT_EQ(getXvalue(a, b, c, d, tx, ty), expected) << a << " " << b << " " << c << " " << d;
    }
}

// --- resampling copy -------------------------------------------------------

TEST(BitmapCopyRectResample, TwoByTwoTargetTakesTheCorners) {
    // The sizes include single rows and columns, where several target corners read the same source
    // pixel.
    const std::array<std::array<int, 2>, 6> sizes{{{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 4}, {17, 9}}};
    for (auto [w, h] : sizes) {
        TBitmap source, target;
        fillRandom(source, w, h, w * 31 + h);
        target.SetSize(2, 2);
        // The whole source is scaled onto the target's existing size, which must stay 2 x 2.
        bitmapCopyRect(&source, &target);
        ASSERT_EQ(target.Width(), 2);
        ASSERT_EQ(target.Height(), 2);
        EXPECT_EQ(pixelAt(target, 0, 0), pixelAt(source, 0, 0)) << w << "x" << h;
        EXPECT_EQ(pixelAt(target, 1, 0), pixelAt(source, w - 1, 0)) << w << "x" << h;
        EXPECT_EQ(pixelAt(target, 0, 1), pixelAt(source, 0, h - 1)) << w << "x" << h;
        EXPECT_EQ(pixelAt(target, 1, 1), pixelAt(source, w - 1, h - 1)) << w << "x" << h;
    }
}

TEST(BitmapCopyRectResample, IndexesTruncateWithCornersOnCorners) {
    struct Case {
        int ws, wt;
        std::vector<int> columns;  // source column of each target column
    } cases[] = {
        {5, 3, {0, 2, 4}},
        {3, 5, {0, 0, 1, 1, 2}},
        {4, 3, {0, 1, 3}},          // 3*1/2 = 1
        {10, 4, {0, 3, 6, 9}},
        {7, 1, {0}},                // one column wide: the first column
    };
    // Each list follows (Ws - 1) * j / (Wt - 1) in integers. 5 to 3 gives 0, 4 * 1 / 2 = 2 and 4;
    // 3 to 5 gives 2 * j / 4 = 0, 0, 1, 1, 2. A one-column target reads column 0.
    for (const Case& c : cases) {
        // Columns along x, and the same mapping along y on a transposed copy.
        TBitmap source, target;
        // A square source lets the same list also check rows, read from channel 1, while channel 0
        // gives the column.
        fillCoordinates(source, c.ws, c.ws);
        target.SetSize(c.wt, c.wt);
        bitmapCopyRect(&source, &target);
        for (int i = 0; i < c.wt; ++i)
            for (int j = 0; j < c.wt; ++j) {
                ASSERT_EQ(pixelAt(target, j, i)[0], c.columns[j]) << c.ws << "->" << c.wt;
                ASSERT_EQ(pixelAt(target, j, i)[1], c.columns[i]) << c.ws << "->" << c.wt;
            }
    }
}

TEST(BitmapCopyRectResample, OneRowOrColumnTargetTakesTheFirst) {
    // Along the axis whose size matches, pixels map one to one. Along the other axis, the
    // one-pixel target reads index 0.
    TBitmap source, row, column;
    fillRandom(source, 6, 4, 3);
    row.SetSize(6, 1);
    column.SetSize(1, 4);
    bitmapCopyRect(&source, &row);
    bitmapCopyRect(&source, &column);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(pixelAt(row, x, 0), pixelAt(source, x, 0));
    for (int y = 0; y < 4; ++y) EXPECT_EQ(pixelAt(column, 0, y), pixelAt(source, 0, y));
}

TEST(BitmapCopyRectResample, EmptySourceOrTargetChangesNothing) {
    TBitmap empty, noRows, target, before;
    // Neither an empty source nor one 5 wide with no rows may write into the 3 x 3 target, and an
    // empty target is not resized.
    noRows.SetSize(5, 0);
    fillRandom(target, 3, 3, 9);
    before.Assign(&target);
    bitmapCopyRect(&empty, &target);
    bitmapCopyRect(&noRows, &target);
    EXPECT_TRUE(samePicture(target, before));
    TBitmap source;
    fillRandom(source, 3, 3, 10);
    bitmapCopyRect(&source, &empty);
    EXPECT_EQ(empty.Width(), 0);
}

TEST(BitmapCopyRectResample, WideEqualSizesAreExactDespiteLargeProducts) {
    // (Ws - 1) * j reaches about 2.5e9 here, past a 32-bit product.
    TBitmap source, target;
    // Equal sizes map j to (Ws - 1) * j / (Ws - 1) = j, so the target must equal the source. Here
    // 49999 * 49999 = 2499900001.
    fillCoordinates(source, 50000, 1);
    target.SetSize(50000, 1);
    bitmapCopyRect(&source, &target);
    EXPECT_TRUE(samePicture(source, target));
}

// --- quarter turns -----------------------------------------------------------

Pixel rotatedSource(TBitmap& s, int angle, int x, int y) {
    // Maps a pixel of the turned picture back to its source pixel. A 90 turn is clockwise, so
    // target (x, y) reads source (y, hs - 1 - x). Any angle other than 0, 90 and 180 is treated as
    // 270.
    const int ws = s.Width(), hs = s.Height();
    switch (angle) {
        case 0: return pixelAt(s, x, y);
        case 90: return pixelAt(s, y, hs - 1 - x);
        case 180: return pixelAt(s, ws - 1 - x, hs - 1 - y);
        default: return pixelAt(s, ws - 1 - y, x);
    }
}

TEST(BitmapRotate, QuarterTurnsMatchTheirMapping) {
    // 131 x 70 crosses the tiles of the turn loops.
    const std::array<std::array<int, 2>, 4> sizes{{{3, 2}, {1, 5}, {131, 70}, {64, 65}}};
    for (auto [w, h] : sizes)
        for (int angle : {0, 90, 180, 270}) {
            TBitmap source, target;
            fillRandom(source, w, h, w + h + angle);
            // The target starts 7 x 7 with noise, so the turn must resize it and overwrite every
            // pixel.
            fillRandom(target, 7, 7, 1);
            bitmapRotate(&source, &target, angle);
            const bool quarter = angle == 90 || angle == 270;
            ASSERT_EQ(target.Width(), quarter ? h : w);
            ASSERT_EQ(target.Height(), quarter ? w : h);
            for (int y = 0; y < target.Height(); ++y)
                for (int x = 0; x < target.Width(); ++x)
                    ASSERT_EQ(pixelAt(target, x, y), rotatedSource(source, angle, x, y))
                        << w << "x" << h << " angle " << angle << " at " << x << "," << y;
        }
}

TEST(BitmapRotate, PictureLargeEnoughForSeveralThreadsMatchesMapping) {
    for (int angle : {90, 180, 270}) {
        TBitmap source, target;
        fillRandom(source, 1700, 1100, 23);
        bitmapRotate(&source, &target, angle);
        // Samples every 7th row and every 3rd column to keep the check short.
        for (int y = 0; y < target.Height(); y += 7)
            for (int x = 0; x < target.Width(); x += 3)
                ASSERT_EQ(pixelAt(target, x, y), rotatedSource(source, angle, x, y)) << angle << " at " << x << "," << y;
    }
}

TEST(BitmapRotate, NinetyTurnsClockwise) {
    TBitmap source, target;
    fillCoordinates(source, 3, 2);
    bitmapRotate(&source, &target, 90);
    ASSERT_EQ(target.Width(), 2);
    ASSERT_EQ(target.Height(), 3);
    EXPECT_EQ(pixelAt(target, 1, 0), pixelAt(source, 0, 0));  // top-left to top-right
    EXPECT_EQ(pixelAt(target, 0, 0), pixelAt(source, 0, 1));  // bottom-left to top-left
    TBitmap back;
    // A 270 turn undoes the 90 turn exactly.
    bitmapRotate(&target, &back, 270);
    EXPECT_TRUE(samePicture(back, source));
}

TEST(BitmapRotate, OtherAnglesLeaveTheTargetUntouched) {
    // Only 0, 90, 180 and 270 are accepted. Even -90 and 360 leave the target's size and pixels as
    // they were.
    for (int angle : {45, -90, 360, 1, 89}) {
        TBitmap source, target, before;
        fillRandom(source, 3, 2, 1);
        fillRandom(target, 5, 4, 2);
        before.Assign(&target);
        bitmapRotate(&source, &target, angle);
        EXPECT_TRUE(samePicture(target, before)) << angle;
    }
}

TEST(BitmapRotate, InPlaceEqualsIntoAnotherBitmap) {
    for (int angle : {0, 90, 180, 270}) {
        TBitmap picture, expected;
        fillRandom(picture, 9, 4, 5);
        // The separate result is made first, from the untouched picture.
        bitmapRotate(&picture, &expected, angle);
        bitmapRotate(&picture, &picture, angle);
        EXPECT_TRUE(samePicture(picture, expected)) << angle;
    }
}

// --- rotation by any angle ---------------------------------------------------

// The rotation written out per pixel, straight from its definition.
void rotateReference(TBitmap& s, TBitmap& t, int angle) {
    const int ws = s.Width(), hs = s.Height();
    // The angle is in tenths of a degree: 900 is a quarter turn, and 3599 is just short of a full
    // turn.
    const double theta = angle * std::numbers::pi / 1800;
    const double sn = std::sin(theta), cs = std::cos(theta);
    // The halves are integer: a 23-pixel width puts the centre at column 11.
    const double cx = ws / 2, cy = hs / 2;
    // Columns stop at the narrower of source and target, while every target row is written.
    for (int i = 0; i < t.Height(); ++i)
        for (int j = 0; j < ws && j < t.Width(); ++j) {
            // Rotates the target position back into the source about the centre. The floor of the
            // source point picks the top-left of four neighbours, and the remainders become the
            // fractions for getXvalue.
            const double xs = (j - cx) * cs - (i - cy) * sn + cx;
            const double ys = (j - cx) * sn + (i - cy) * cs + cy;
            const int x0 = int(std::floor(xs)), y0 = int(std::floor(ys));
            // Keeping x0 in 1..Ws-2 and y0 in 1..Hs-2 keeps x0 + 1 and y0 + 1 inside, so source
            // row 0 and column 0 are never read. Every other point turns white.
            if (x0 >= 1 && x0 <= ws - 2 && y0 >= 1 && y0 <= hs - 2) {
                Pixel out;
                for (int c = 0; c < 3; ++c)
                    out[c] = getXvalue(pixelAt(s, x0, y0)[c], pixelAt(s, x0 + 1, y0)[c], pixelAt(s, x0 + 1, y0 + 1)[c],
                                       pixelAt(s, x0, y0 + 1)[c], xs - x0, ys - y0);
                setPixel(t, j, i, out);
            } else {
                setPixel(t, j, i, kWhite);
            }
        }
}

TEST(BitmapRotateAny, MatchesPerPixelReference) {
    // The angles cover a small step, a negative quarter turn, quarter and half turns, and one just
    // under a full turn.
    for (int angle : {137, -450, 900, 1800, 3599, 5}) {
        TBitmap source, target, expected;
        fillRandom(source, 23, 17, angle + 4000);
        // Both targets start as kSentinel, so pixels that either side leaves alone must match as
        // well.
        fillColour(target, 23, 17, kSentinel);
        fillColour(expected, 23, 17, kSentinel);
        bitmapRotateAny(&source, &target, angle);
        rotateReference(source, expected, angle);
        EXPECT_TRUE(samePicture(target, expected)) << angle;
    }
}

TEST(BitmapRotateAny, PictureLargeEnoughForSeveralThreadsMatchesReference) {
    TBitmap source, target, expected;
    fillRandom(source, 1000, 520, 21);
    fillColour(target, 1000, 520, kSentinel);
    fillColour(expected, 1000, 520, kSentinel);
    bitmapRotateAny(&source, &target, -233);
    rotateReference(source, expected, -233);
    EXPECT_TRUE(samePicture(target, expected));
}

TEST(BitmapRotateAny, AngleZeroKeepsInteriorAndWhitensBorder) {
    TBitmap source, target;
    fillRandom(source, 6, 5, 11);
    fillColour(target, 6, 5, kSentinel);
    // Angle 0 gives xs = j and ys = i with zero fractions, so interior pixels copy exactly. Column
    // 0, row 0 and the last column and row fall outside 1..W-2 or 1..H-2 and turn white.
    bitmapRotateAny(&source, &target, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool border = x == 0 || y == 0 || x == 5 || y == 4;
            EXPECT_EQ(pixelAt(target, x, y), border ? kWhite : pixelAt(source, x, y)) << x << "," << y;
        }
}

TEST(BitmapRotateAny, QuarterTurnBringsTheRightSideToTheTop) {
    // Right-hand columns 5..8 of a 9 x 9 picture are red, the rest black.
    TBitmap source, target;
    fillColour(source, 9, 9, {0, 0, 0});
    for (int y = 0; y < 9; ++y)
        for (int x = 5; x < 9; ++x) setPixel(source, x, y, {0, 0, 255});
    fillColour(target, 9, 9, kSentinel);
    // Sine 1 and cosine near 0 make target (x, y) read the source near (8 - y, x). Rows 1 and 2
    // read source columns 7 and 6, which are red, and rows 6 and 7 read columns 2 and 1, which are
    // black. Columns 0 and 8 read source rows outside 1..7, so they are not checked.
    bitmapRotateAny(&source, &target, 900);
    for (int x = 1; x <= 7; ++x) {
        EXPECT_EQ(pixelAt(target, x, 1), (Pixel{0, 0, 255})) << x;
        EXPECT_EQ(pixelAt(target, x, 2), (Pixel{0, 0, 255})) << x;
        EXPECT_EQ(pixelAt(target, x, 6), (Pixel{0, 0, 0})) << x;
        EXPECT_EQ(pixelAt(target, x, 7), (Pixel{0, 0, 0})) << x;
    }
}

TEST(BitmapRotateAny, TargetOfOtherSizes) {
    TBitmap source;
    fillRandom(source, 6, 5, 12);

    // Wider and taller: columns from Ws on untouched, rows from Hs on white at angle 0.
    TBitmap big;
    fillColour(big, 9, 8, kSentinel);
    // At angle 0, row y maps to y0 = y, and every y from 5 on lies beyond Hs - 2 = 3.
    bitmapRotateAny(&source, &big, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            if (x >= 6) {
                EXPECT_EQ(pixelAt(big, x, y), kSentinel) << x << "," << y;
            } else if (y >= 5) {
                EXPECT_EQ(pixelAt(big, x, y), kWhite) << x << "," << y;
            }
        }

    // Narrower: only the columns that exist are written, as a full-width run writes them.
    TBitmap narrow, full;
    fillColour(narrow, 4, 5, kSentinel);
    fillColour(full, 6, 5, kSentinel);
    // Each written pixel depends only on its position and the source, so the narrow target's 4
    // columns equal the first 4 of the 6-wide run.
    bitmapRotateAny(&source, &narrow, 250);
    bitmapRotateAny(&source, &full, 250);
    ASSERT_EQ(narrow.Width(), 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(narrow, x, y), pixelAt(full, x, y));
}

TEST(BitmapRotateAny, RotatesInPlace) {
    TBitmap picture, expected;
    fillRandom(picture, 14, 11, 13);
    // expected takes the picture's size first and then receives the rotation of the unchanged
    // picture.
    expected.Assign(&picture);
    bitmapRotateAny(&picture, &expected, 300);
    bitmapRotateAny(&picture, &picture, 300);
    EXPECT_TRUE(samePicture(picture, expected));
}

TEST(BitmapRotateAny, TinyOrEmptySourcesStayInside) {
    // Fewer than 3 columns or rows leave no x0 in 1..Ws-2 or no y0 in 1..Hs-2.
    for (auto [w, h] : std::vector<std::array<int, 2>>{{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0, 3}}) {
        TBitmap source, target;
        fillRandom(source, w, h, 1);
        fillColour(target, 3, 3, kSentinel);
        // 450 is 45 degrees. Only target columns below the source width are written, so a 0-wide
        // source writes nothing and a 3-wide source writes all three.
        bitmapRotateAny(&source, &target, 450);
        // Nothing is inside such a source: every written pixel is white.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(pixelAt(target, x, y), x < w ? kWhite : kSentinel) << w << "x" << h;
    }
}

// --- flip and copy -------------------------------------------------------------

TEST(BitmapMirrorHor, FlipsRowsAndResizesTarget) {
    TBitmap source, target, twice;
    fillRandom(source, 5, 3, 14);
    // The target starts 2 x 7 and must become 5 x 3.
    fillRandom(target, 2, 7, 15);
    bitmapMirrorHor(&source, &target);
    ASSERT_EQ(target.Width(), 5);
    ASSERT_EQ(target.Height(), 3);
    // Row y of the result holds source row 2 - y byte for byte; 15 bytes are 5 pixels of 3 bytes
    // each.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(target.ScanLine(y), source.ScanLine(2 - y), 15), 0) << y;
    bitmapMirrorHor(&target, &twice);
    EXPECT_TRUE(samePicture(twice, source));
}

TEST(BitmapMirrorHor, InPlaceEqualsIntoAnotherBitmap) {
    // The heights include 0, 1, and both even and odd; with an odd height the middle row stays in
    // place.
    for (int h : {0, 1, 4, 5}) {
        TBitmap picture, expected;
        fillRandom(picture, 3, h, 16);
        bitmapMirrorHor(&picture, &expected);
        bitmapMirrorHor(&picture, &picture);
        EXPECT_TRUE(samePicture(picture, expected)) << h;
    }
}

TEST(BitmapCopy, CopiesBytesAndSize) {
    // Sizes with zero width or height must still give the target the source's size.
    for (auto [w, h] : std::vector<std::array<int, 2>>{{5, 3}, {1, 1}, {0, 0}, {4, 0}, {0, 4}}) {
        TBitmap source, target;
        fillRandom(source, w, h, 17);
        fillRandom(target, 3, 9, 18);
        bitmapCopy(&source, &target);
        EXPECT_TRUE(samePicture(target, source)) << w << "x" << h;
    }
    TBitmap self;
    fillRandom(self, 4, 4, 19);
    TBitmap before;
    before.Assign(&self);
    // Copying a bitmap onto itself must leave it as it was.
    bitmapCopy(&self, &self);
    EXPECT_TRUE(samePicture(self, before));
}

TEST(Transforms, SourceWithRowsButNoColumnsGivesTargetOfItsSize) {
    // Such rows hold no pixel memory at all; nothing may be copied from them.
    struct Case {
        const char* name;
        void (*op)(TBitmap*, TBitmap*);
        bool inPlace;
        int width, height;  // of the target afterwards
    } cases[] = {
        {"quarter turn 0", [](TBitmap* s, TBitmap* t) { bitmapRotate(s, t, 0); }, false, 0, 4},
        {"quarter turn 90", [](TBitmap* s, TBitmap* t) { bitmapRotate(s, t, 90); }, false, 4, 0},
        {"quarter turn 180", [](TBitmap* s, TBitmap* t) { bitmapRotate(s, t, 180); }, false, 0, 4},
        {"quarter turn 270", [](TBitmap* s, TBitmap* t) { bitmapRotate(s, t, 270); }, false, 4, 0},
        {"quarter turn 180 in place", [](TBitmap* s, TBitmap* t) { bitmapRotate(s, t, 180); }, true, 0, 4},
        {"flip", bitmapMirrorHor, false, 0, 4},
        {"flip in place", bitmapMirrorHor, true, 0, 4},
        {"copy", bitmapCopy, false, 0, 4},
    };
    for (const Case& c : cases) {
        TBitmap source, target;
        // A 0 x 4 source: the 90 and 270 turns give 4 x 0, and the rest keep 0 x 4, in place too.
        source.SetSize(0, 4);
        fillRandom(target, 3, 3, 24);
        TBitmap* t = c.inPlace ? &source : &target;
        c.op(&source, t);
        EXPECT_EQ(t->Width(), c.width) << c.name;
        EXPECT_EQ(t->Height(), c.height) << c.name;
    }
}

// --- perspective ---------------------------------------------------------------

// The warp written out per pixel, straight from its definition.
void perspectiveReference(TBitmap& s, TBitmap& t, int strength) {
    // Starts from a full copy, so pixels the warp skips keep the source's values.
    t.Assign(&s);
    const int w = t.Width(), h = t.Height();
    const double cy = h * 0.5, k = strength;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = cy - y;
            // This simplifies to ys = y - 2xdk / ((W - 1)(H - 1)), so the shift grows with x and
            // with d, the distance from the middle row. For W 31, H 19, k 7 at row 0 and x = 30: d
            // = 9.5, so ys = -7.39 and the pixel keeps its copy.
            const double ys = cy - ((x * 2 * d * k) / (w - 1) / (h - 1.0) + d);
            const int y0 = int(std::floor(ys));
            // Requiring y0 in 2..H-2 keeps y0 + 1 inside; rows 0 and 1 are never the upper row of
            // the pair.
            if (y0 < 2 || y0 > h - 2) continue;
            Pixel out;
            // getYvalue blends the two rows by the fraction ys - y0, with truncation.
            for (int c = 0; c < 3; ++c) out[c] = getYvalue(pixelAt(s, x, y0)[c], pixelAt(s, x, y0 + 1)[c], ys - y0);
            setPixel(t, x, y, out);
        }
}

TEST(BitmapPerspective, MatchesPerPixelReference) {
    for (int strength : {7, -5, 1, 40, -300}) {
        TBitmap source, target, expected;
        fillRandom(source, 31, 19, strength + 100);
        fillRandom(target, 2, 2, 1);
        bitmapPerspective(&source, &target, strength);
        perspectiveReference(source, expected, strength);
        EXPECT_TRUE(samePicture(target, expected)) << strength;
        // Column 0 has x = 0, so ys = y with fraction 0, and every pixel there equals the source.
        for (int y = 0; y < 19; ++y) EXPECT_EQ(pixelAt(target, 0, y), pixelAt(source, 0, y)) << "column 0, row " << y;
    }
}

TEST(BitmapPerspective, PictureLargeEnoughForSeveralThreadsMatchesReference) {
    TBitmap source, target, expected;
    fillRandom(source, 1300, 700, 22);
    // The target starts empty, so the warp itself must give it the source's size.
    bitmapPerspective(&source, &target, 90);
    perspectiveReference(source, expected, 90);
    EXPECT_TRUE(samePicture(target, expected));
}

TEST(BitmapPerspective, UnchangedCopyCases) {
    struct Case {
        int w, h, strength;
    } cases[] = {
        {12, 9, 0},    // strength 0
        {2, 2, 0},
        {8, 2, 50},    // two rows: no y0 can satisfy 2 <= y0 <= H-2
        {8, 3, -50},   // three rows
        {1, 9, 30},    // one column
        {9, 1, 30},    // one row
        {0, 0, 30},
    };
    // Each case must give an exact copy of the source, size included, over a 5 x 5 target.
    // Strength 0 makes ys = y for every pixel.
    for (const Case& c : cases) {
        TBitmap source, target;
        fillRandom(source, c.w, c.h, c.w * 7 + c.h);
        fillRandom(target, 5, 5, 2);
        bitmapPerspective(&source, &target, c.strength);
        EXPECT_TRUE(samePicture(target, source)) << c.w << "x" << c.h << " strength " << c.strength;
    }
}

TEST(BitmapPerspective, InPlaceEqualsIntoAnotherBitmap) {
    TBitmap picture, expected;
    fillRandom(picture, 25, 21, 20);
    // The separate result is made first, from the untouched picture.
    bitmapPerspective(&picture, &expected, 6);
    bitmapPerspective(&picture, &picture, 6);
    EXPECT_TRUE(samePicture(picture, expected));
}

}  // namespace
