/*
 * Tests bitmapGradientCols and bitmapAcceleration on 24-bit bitmaps with three bytes per pixel.
 * The gradient tests fix which bands are refused or clipped to the row. They compare each interior
 * column with L + ((R - L) * i) / (n - 1) in integers truncated toward zero, over all 65536
 * endpoint pairs and on rows long enough to overflow int. The acceleration tests give each column
 * a float factor and label the columns so the result reads back as letters. They compare against a
 * double-precision reference resampler and cover zero, negative, non-finite and oversized factors
 * as well as a failed allocation.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "GradientAccel.h"
#include "TestBitmaps.h"

namespace {

using imaging_test::fillNoise;
using imaging_test::packed;

// ---- gradient --------------------------------------------------------------

// One row, blue channel: the band's values after the gradient.
std::vector<int> gradientOfRow(std::vector<int> blue, int position, int count) {
    // Green and red are equal at every column, so any band leaves them unchanged and only blue
    // needs to be returned.
    TBitmap b;
    b.SetSize(static_cast<int>(blue.size()), 1);
    for (size_t x = 0; x < blue.size(); ++x) {
        b.ScanLine(0)[3 * x] = static_cast<unsigned char>(blue[x]);
        b.ScanLine(0)[3 * x + 1] = 77;
        b.ScanLine(0)[3 * x + 2] = 99;
    }
    bitmapGradientCols(&b, position, count);
    std::vector<int> out;
    for (size_t x = 0; x < blue.size(); ++x) out.push_back(b.ScanLine(0)[3 * x]);
    return out;
}

TEST(BitmapGradientCols, OneChannelCases) {
    // {0, 50, 255}: the middle gets 0 + 255 / 2 = 127. Falling, it gets 255 + (-255) / 2 = 128,
    // because division truncates toward zero and the dropped fraction leans toward L. Four columns
    // give 10 / 3 = 3 and 20 / 3 = 6. The inner band runs from column 1 (L = 0) to column 5 (R =
    // 20), giving 5, 10 and 15.
    struct Case {
        const char* name;
        std::vector<int> row;
        int position, count;
        std::vector<int> expected;
    } cases[] = {
        {"3 columns rising: fraction dropped toward L", {0, 50, 255}, 0, 3, {0, 127, 255}},
        {"3 columns falling: fraction dropped toward L", {255, 50, 0}, 0, 3, {255, 128, 0}},
        {"4 columns rising", {0, 99, 99, 10}, 0, 4, {0, 3, 6, 10}},
        {"4 columns falling", {10, 99, 99, 0}, 0, 4, {10, 7, 4, 0}},
        {"band inside the row", {9, 0, 5, 5, 5, 20, 9}, 1, 5, {9, 0, 5, 10, 15, 20, 9}},
    };
    for (const auto& c : cases) EXPECT_EQ(gradientOfRow(c.row, c.position, c.count), c.expected) << c.name;
}

TEST(BitmapGradientCols, RefusedBandsChangeNothing) {
    const std::vector<int> row = {1, 2, 3, 4, 5, 6, 7, 8};  // W = 8
    // A band is used only if position lies in [0, W) and at least three columns remain after
    // clipping to the row. Anything else leaves the row untouched, including position W - 2
    // clipped to two columns.
    struct Case {
        const char* name;
        int position, count;
    } cases[] = {
        {"count 2", 2, 2}, {"count 1", 2, 1}, {"count 0", 2, 0}, {"negative count", 2, -5},
        {"negative position", -1, 5}, {"position W", 8, 3}, {"position far beyond", INT_MAX, 3},
        {"position W-2, band cut to 2 columns", 6, 10}, {"position INT_MIN", INT_MIN, INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(gradientOfRow(row, c.position, c.count), row) << c.name;
}

TEST(BitmapGradientCols, BandPastRightEdgeIsCut) {
    const std::vector<int> row = {0, 0, 0, 0, 0, 10, 99, 20};  // W = 8
    // Count is clipped to W - position = 3, so L = 10 at column 5, R = 20 at column 7, and column
    // 6 gets 10 + 10 / 2 = 15.
    const std::vector<int> expected = {0, 0, 0, 0, 0, 10, 15, 20};
    EXPECT_EQ(gradientOfRow(row, 5, 10), expected);  // only column W-2 is set
    EXPECT_EQ(gradientOfRow(row, 5, INT_MAX), expected);  // position + count overflows int
}

TEST(BitmapGradientCols, EveryEdgePairMatchesIntegerFormula) {
    // Row k holds the pair L = k % 256, R = k / 256 in blue and the swapped
    // pair in red; green keeps a third combination.  Bands of 3 to 7.
    for (int n = 3; n <= 7; ++n) {
        const int w = n + 2;  // one column of margin on each side
        TBitmap b;
        b.SetSize(w, 65536);
        for (int k = 0; k < 65536; ++k) {
            unsigned char* row = b.ScanLine(k);
            std::memset(row, 0x5A, 3 * static_cast<size_t>(w));
            // l and r run through every ordered pair of byte values, one pair per row. Column 1 is
            // the band's L and column n its R: blue is (l, r), red the swapped (r, l), and green
            // (l ^ r, 255 - l).
            const int l = k & 255, r = k >> 8;
            row[3] = static_cast<unsigned char>(l);
            row[4] = static_cast<unsigned char>(l ^ r);
            row[5] = static_cast<unsigned char>(r);
            row[3 * n] = static_cast<unsigned char>(r);
            row[3 * n + 1] = static_cast<unsigned char>(255 - l);
            row[3 * n + 2] = static_cast<unsigned char>(l);
        }
        // before supplies both the endpoints for the formula and the bytes that must not change:
        // the margins and columns 1 and n.
        TBitmap before;
        before.Assign(&b);
        bitmapGradientCols(&b, 1, n);
        int wrong = 0;
        // The scan stops once five mismatches have been reported.
        for (int k = 0; k < 65536 && wrong < 5; ++k) {
            const unsigned char* got = b.ScanLine(k);
            const unsigned char* old = before.ScanLine(k);
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    int expected = old[3 * x + c];
                    // Only columns 2 to n - 1 are recomputed; i counts from the band's first
                    // column, 1.
                    if (x > 1 && x < n) {
                        const int l = old[3 + c], r = old[3 * n + c], i = x - 1;
                        expected = l + ((r - l) * i) / (n - 1);
                    }
                    if (got[3 * x + c] != expected) {
                        ++wrong;
                        ADD_FAILURE() << "n=" << n << " row " << k << " x=" << x << " channel " << c << ": "
                                      << int(got[3 * x + c]) << " != " << expected;
                    }
                }
            }
        }
    }
}

TEST(BitmapGradientCols, WideBandDoesNotOverflow) {
    // With 9 million columns, (R - L) * i passes 2^31 in the far part of
    // the band.
    const int w = 9000000;
    TBitmap b;
    b.SetSize(w, 1);
    unsigned char* row = b.ScanLine(0);
    row[3 * static_cast<size_t>(w - 1)] = 255;  // blue: 0 ... 255
    row[1] = 255;                                // green: 255 ... 0
    bitmapGradientCols(&b, 0, w);
    // 255 * 8500000 = 2.1675e9 already exceeds INT_MAX. The expected values are worked in int64_t
    // because x is int64_t. Green's negative numerator truncates toward L as well, and red is 0 at
    // both ends so it stays 0.
    for (int64_t x : {int64_t(1), int64_t(4500000), int64_t(8500000), int64_t(w - 2)}) {
        EXPECT_EQ(row[3 * x], static_cast<unsigned char>(255 * x / (w - 1))) << x;
        EXPECT_EQ(row[3 * x + 1], static_cast<unsigned char>(255 + (-255 * x) / (w - 1))) << x;
        EXPECT_EQ(row[3 * x + 2], 0) << x;
    }
}

TEST(BitmapGradientCols, ColumnsBeyondTwoGigabytesOfOneRow) {
    const int w = 750000000;  // one row of 2.25 GB, touched only at its end
    TBitmap b;
    try {
        b.SetSize(w, 1);
    } catch (const EOutOfMemory&) {
        GTEST_SKIP() << "cannot map a 2.25 GB row here";
    }
    // end points at column w - 4, whose byte offset is past 2^31; end[9] is the blue byte of
    // column w - 1.
    unsigned char* end = b.ScanLine(0) + 3 * static_cast<size_t>(w - 4);
    end[9] = 30;  // blue of the last column
    // L = 0 and R = 30 over four columns give 30 / 3 = 10 and 60 / 3 = 20 for the two inner
    // columns.
    bitmapGradientCols(&b, w - 4, 4);
    EXPECT_EQ(end[3], 10);
    EXPECT_EQ(end[6], 20);
}

// ---- acceleration ------------------------------------------------------------

// Six labelled columns A..F over two rows; blue names the column.
void fillColumns(TBitmap& b, int w) {
    // Blue holds the column index, green the row and red 100 + x + y, so every column carries a
    // distinct signature that columnsOf can check.
    b.SetSize(w, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < w; ++x) {
            b.ScanLine(y)[3 * x] = static_cast<unsigned char>(x);
            b.ScanLine(y)[3 * x + 1] = static_cast<unsigned char>(y);
            b.ScanLine(y)[3 * x + 2] = static_cast<unsigned char>(100 + x + y);
        }
    }
}

std::string columnsOf(const TBitmap& b) {
    std::string s;
    for (int x = 0; x < b.Width(); ++x) {
        // Row 0's blue names the source column. If any row of that column breaks the fillColumns
        // pattern, the letter becomes '?'.
        const int sx = b.ScanLine(0)[3 * x];
        bool ok = true;
        for (int y = 0; y < b.Height(); ++y) {
            const unsigned char* p = b.ScanLine(y) + 3 * x;
            ok = ok && p[0] == sx && p[1] == y && p[2] == 100 + sx + y;
        }
        s += ok ? static_cast<char>('A' + sx) : '?';
    }
    return s;
}

TEST(BitmapAcceleration, FactorCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Source column i fills target columns floor(a) up to floor(a + f[i]), where a is the running
    // total. With 0.5 each, only B, D and F complete a whole column, and 1.5 alternates one and
    // two copies. With thirds the total reaches 1 at C and 2 at F. A total of 2^31 or FLT_MAX
    // leaves the bitmap unchanged.
    struct Case {
        const char* name;
        std::vector<float> factors;
        const char* expected;
    } cases[] = {
        {"all 1.0 change nothing", {1, 1, 1, 1, 1, 1}, "ABCDEF"},
        {"all 2.0 double every column", {2, 2, 2, 2, 2, 2}, "AABBCCDDEEFF"},
        {"all 0.5 keep every second column", {.5, .5, .5, .5, .5, .5}, "BDF"},
        {"all 1.5", {1.5, 1.5, 1.5, 1.5, 1.5, 1.5}, "ABBCDDEFF"},
        {"thirds", {1.f / 3, 1.f / 3, 1.f / 3, 1.f / 3, 1.f / 3, 1.f / 3}, "CF"},
        {"one column stretched", {1, 1, 4, 1, 1, 1}, "ABCCCCDEF"},
        {"zero factor drops a column", {1, 0, 1, 1, 1, 1}, "ACDEF"},
        {"negative factor counts as 0", {1, -1, 1, 1, 1, 1}, "ACDEF"},
        {"NaN counts as 0", {1, 1, nan, 1, 1, 1}, "ABDEF"},
        {"infinity counts as 0", {1, 1, 1, inf, 1, 1}, "ABCEF"},
        {"minus infinity counts as 0", {-inf, 1, 1, 1, 1, 1}, "BCDEF"},
        {"total below 1 leaves no columns", {.1f, .1f, .1f, .1f, .1f, .1f}, ""},
        {"total 2^31 changes nothing", {2147483648.f, 0, 0, 0, 0, 0}, "ABCDEF"},
        {"FLT_MAX changes nothing", {1, FLT_MAX, 1, 1, 1, 1}, "ABCDEF"},
    };
    for (const auto& c : cases) {
        TBitmap b;
        fillColumns(b, 6);
        std::vector<float> f = c.factors;
        bitmapAcceleration(&b, f.data());
        EXPECT_EQ(columnsOf(b), std::string(c.expected)) << c.name;
        EXPECT_EQ(b.Width(), static_cast<int>(std::strlen(c.expected))) << c.name;
        EXPECT_EQ(b.Height(), 2) << c.name;
    }
}

TEST(BitmapAcceleration, EmptyBitmaps) {
    std::vector<float> f(4, 2.0f);
    TBitmap noColumns;
    noColumns.SetSize(0, 5);
    bitmapAcceleration(&noColumns, f.data());
    EXPECT_EQ(noColumns.Width(), 0);
    EXPECT_EQ(noColumns.Height(), 5);
    TBitmap noRows;
    noRows.SetSize(4, 0);
    bitmapAcceleration(&noRows, f.data());
    // Even with no rows the width is recomputed: four columns at factor 2 give 8.
    EXPECT_EQ(noRows.Width(), 8);
    EXPECT_EQ(noRows.Height(), 0);
}

// The literal resampling: total in double, one map entry per target column.
std::vector<unsigned char> referenceAcceleration(const TBitmap& b, const std::vector<float>& f, int& newWidth) {
    const int w = b.Width(), h = b.Height();
    double total = 0.0;
    for (int i = 0; i < w; ++i) total += static_cast<double>(f[i]);
    // The cast truncates, so the new width is floor(total).
    newWidth = static_cast<int>(total);
    std::vector<int> map(newWidth);
    double a = 0.0;
    for (int i = 0; i < w; ++i) {
        // A column whose factor moves the running total past no new integer gets no target columns
        // and is dropped.
        const int start = static_cast<int>(a);
        a += static_cast<double>(f[i]);
        const int end = static_cast<int>(a);
        for (int x = start; x < end; ++x) map[x] = i;
    }
    std::vector<unsigned char> out(3 * static_cast<size_t>(newWidth) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < newWidth; ++x) std::memcpy(&out[3 * (static_cast<size_t>(y) * newWidth + x)], b.ScanLine(y) + 3 * map[x], 3);
    return out;
}

TEST(BitmapAcceleration, MatchesReferenceOnRandomFactors) {
    unsigned seed = 12345;
    auto next = [&seed] {
        // One linear congruential step; bits 8 to 23 of the state give a 16-bit value.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {2, 3}, {17, 5}, {64, 9}, {1500, 1300}};  // the last runs on several threads
    for (const auto& s : sizes) {
        for (int trial = 0; trial < 4; ++trial) {
            TBitmap b;
            fillNoise(b, s.w, s.h, seed);
            std::vector<float> f(s.w);
            // Factors range from 0 to 399 / 97, about 4.1, so columns vanish, shrink or stretch.
            // Trial 3 scales them by 0.3, which caps them near 1.23.
            for (float& x : f) x = static_cast<float>(next() % 400) / 97.0f * (trial == 3 ? 0.3f : 1.0f);
            int refWidth = 0;
            const std::vector<unsigned char> expected = referenceAcceleration(b, f, refWidth);
            bitmapAcceleration(&b, f.data());
            ASSERT_EQ(b.Width(), refWidth) << s.w << "x" << s.h << " trial " << trial;
            ASSERT_EQ(b.Height(), s.h);
            EXPECT_TRUE(packed(b) == expected) << s.w << "x" << s.h << " trial " << trial;
        }
    }
}

TEST(BitmapAcceleration, FailedAllocationRaisesAndLeavesBitmapUnchanged) {
    // A result 2.1e9 columns wide and 100000 rows tall cannot be mapped.
    TBitmap b;
    fillNoise(b, 4, 100000, 3);
    TBitmap before;
    before.Assign(&b);
    // The total of about 2.1e9 + 1 still fits in int, so the width is accepted, but the 2.1e9 x
    // 100000 result must fail. The bitmap must keep its size and pixels.
    std::vector<float> f = {2.1e9f, 0, 0, 1};
    EXPECT_THROW(bitmapAcceleration(&b, f.data()), EOutOfMemory);
    ASSERT_EQ(b.Width(), 4);
    ASSERT_EQ(b.Height(), 100000);
    EXPECT_TRUE(packed(b) == packed(before));
}

}  // namespace
