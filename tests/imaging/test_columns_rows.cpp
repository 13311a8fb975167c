/*
 * Tests bitmapInsertCols, bitmapDeleteCols, bitmapInsertRows and bitmapDeleteRows. A labelled
 * picture lets columns() and rows() turn a result into strings such as "ABBBCD" or "01112", so
 * table cases can pin down clamping, negative and extreme counts, bitmaps without rows or columns,
 * refused oversize results and failed allocation. The ref* functions then state each operation as
 * a plain per-pixel copy, and expectSame compares results byte for byte across many sizes and
 * arguments, on a picture large enough for several threads, and on pictures bigger than 2^31
 * bytes. Each operation starts from a fresh copy made with Assign.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ColumnsRows.h"
#include "TestBitmaps.h"

namespace {

using imaging_test::fillNoise;

// Pixel (x, y) of a labelled picture: blue names the column, green the row,
// red checks both, so a moved, mixed or half-copied pixel shows.
unsigned char redOf(int x, int y) { return static_cast<unsigned char>(x * 31 + y * 7 + 5); }

// Blue holds x and green holds y as single bytes, so labels stay unique only below 256 columns and
// rows, which the small test pictures respect.
void fillLabelled(TBitmap& b, int w, int h) {
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<unsigned char>(x);
            row[3 * x + 1] = static_cast<unsigned char>(y);
            row[3 * x + 2] = redOf(x, y);
        }
    }
}

// The source column of every pixel of row y as letters ("ABBBCD"), '?' for
// a pixel that is no intact source pixel of that row.
std::string columnLetters(const TBitmap& b, int y, int sourceRow) {
    // A pixel gets a letter only if its green byte is `sourceRow` and its red byte matches redOf
    // for its own blue column, so pixels copied from another row or half overwritten show as '?'.
    std::string s;
    const unsigned char* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
        const int sx = row[3 * x];
        const bool ok = row[3 * x + 1] == sourceRow && row[3 * x + 2] == redOf(sx, sourceRow);
        s += ok ? static_cast<char>('A' + sx) : '?';
    }
    return s;
}

// The columns, when every row holds the same columns of its own source row;
// "rows differ" otherwise.
std::string columns(const TBitmap& b) {
    // Row y is checked against source row y, so this suits only column operations, which keep
    // every row in its place.
    if (b.Height() == 0) return "no rows";
    const std::string first = columnLetters(b, 0, 0);
    for (int y = 1; y < b.Height(); ++y) {
        if (columnLetters(b, y, y) != first) return "rows differ";
    }
    return first;
}

// The source row of every row as digits ("01112"), when each row is a whole
// intact source row; '?' otherwise.
std::string rows(const TBitmap& b) {
    // The source row is taken from green of pixel 0; the row passes only if every pixel is column
    // x of that row in order. A row of zero width gets sy = -1 and so shows '?'.
    std::string s;
    for (int y = 0; y < b.Height(); ++y) {
        const unsigned char* row = b.ScanLine(y);
        const int sy = b.Width() > 0 ? row[1] : -1;
        bool ok = sy >= 0;
        for (int x = 0; ok && x < b.Width(); ++x) {
            ok = row[3 * x] == x && row[3 * x + 1] == sy && row[3 * x + 2] == redOf(x, sy);
        }
        s += ok ? static_cast<char>('0' + sy) : '?';
    }
    return s;
}

// Only the 3 * Width pixel bytes of each row are checked, not any row padding.
bool allBlack(const TBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        const unsigned char* row = b.ScanLine(y);
        for (int i = 0; i < 3 * b.Width(); ++i) {
            if (row[i] != 0) return false;
        }
    }
    return true;
}

struct ColumnCase {
    const char* name;
    int position;
    int count;
    const char* expected;
};

TEST(BitmapInsertCols, EdgeCasesOnFourColumns) {
    // Inserted columns copy the column at `position`, clamped to 0..W-1, and push the rest right;
    // a negative count instead cuts that many columns off the right edge, whatever the position,
    // never going below width 0.
    const ColumnCase cases[] = {
        {"inside", 1, 2, "ABBBCD"},
        {"at first column", 0, 1, "AABCD"},
        {"at last column", 3, 1, "ABCDD"},
        {"position below 0 is clamped to 0", -5, 2, "AAABCD"},
        {"position beyond the edge is clamped to W-1", 10, 2, "ABCDDD"},
        {"count -1 cuts the last column", 1, -1, "ABC"},
        {"count -1 ignores the position", -7, -1, "ABC"},
        {"count 0 changes nothing", 2, 0, "ABCD"},
        {"count -W leaves no column", 2, -4, ""},
        {"count below -W leaves no column", 2, -100, ""},
        {"count INT_MIN leaves no column", 2, INT_MIN, ""},
    };
    for (const auto& c : cases) {
        TBitmap b;
        fillLabelled(b, 4, 3);
        bitmapInsertCols(&b, c.position, c.count);
        EXPECT_EQ(columns(b), std::string(c.expected)) << c.name;
        EXPECT_EQ(b.Height(), 3) << c.name;
        // The expected string holds one letter per column, so its length is the width the result
        // must have.
        EXPECT_EQ(b.Width(), static_cast<int>(std::strlen(c.expected))) << c.name;
    }
}

TEST(BitmapDeleteCols, EdgeCasesOnFiveColumns) {
    // The result is W-count columns wide but at least 1. Columns left of `position` stay, and each
    // later column takes the one `count` further right, clamped to the last column: {0,5} gives
    // width 1 and column 0+5, clamped to E. A negative count widens by repeating E.
    const ColumnCase cases[] = {
        {"inside", 1, 2, "ADE"},
        {"band past the right edge keeps the first W-count", 4, 3, "AB"},
        {"count beyond W keeps column 0", 3, 5, "A"},
        {"count beyond W from position 0 keeps the last column", 0, 5, "E"},
        {"negative count widens with the last column", 1, -2, "ABCDEEE"},
        {"position below 0 is clamped to 0", -3, 1, "BCDE"},
        {"position beyond the edge is clamped to W-1", 9, 1, "ABCD"},
        {"count 0 changes nothing", 2, 0, "ABCDE"},
        {"count INT_MAX keeps one column", 2, INT_MAX, "A"},
        {"count INT_MAX from 0 keeps the last column", 0, INT_MAX, "E"},
    };
    for (const auto& c : cases) {
        TBitmap b;
        fillLabelled(b, 5, 3);
        bitmapDeleteCols(&b, c.position, c.count);
        EXPECT_EQ(columns(b), std::string(c.expected)) << c.name;
        EXPECT_EQ(b.Height(), 3) << c.name;
    }
}

struct RowCase {
    const char* name;
    int position;
    int count;
    const char* expected;
};

TEST(BitmapInsertRows, EdgeCasesOnThreeRows) {
    // Unlike columns, rows are not clamped: a position outside 0..H-1 or a negative count leaves
    // the picture unchanged. Inserted rows copy the row at `position`.
    const RowCase cases[] = {
        {"inside", 1, 2, "01112"},
        {"first row", 0, 1, "0012"},
        {"last row", 2, 2, "01222"},
        {"position H changes nothing", 3, 2, "012"},
        {"negative position changes nothing", -1, 2, "012"},
        {"negative count changes nothing", 1, -1, "012"},
        {"count 0 changes nothing", 1, 0, "012"},
    };
    for (const auto& c : cases) {
        TBitmap b;
        fillLabelled(b, 4, 3);
        bitmapInsertRows(&b, c.position, c.count);
        EXPECT_EQ(rows(b), std::string(c.expected)) << c.name;
        EXPECT_EQ(b.Width(), 4) << c.name;
    }
}

TEST(BitmapDeleteRows, EdgeCasesOnFiveRows) {
    // The band runs from `position` for `count` rows and is cut to the picture. For {-2,3} it
    // covers rows -2..0, so only row 0 goes. For {INT_MIN, INT_MAX} it ends at INT_MIN + INT_MAX =
    // -1, above row 0, so nothing goes.
    const RowCase cases[] = {
        {"inside", 1, 2, "034"},
        {"band above the top is cut at row 0", -2, 3, "1234"},
        {"band wholly above the top changes nothing", -3, 3, "01234"},
        {"band past the bottom is cut there", 3, 10, "012"},
        {"everything", 0, 5, ""},
        {"more than everything", 0, INT_MAX, ""},
        {"from far above, everything", INT_MIN, INT_MAX, "01234"},
        {"from just above, everything", -1, INT_MAX, ""},
        {"position H changes nothing", 5, 1, "01234"},
        {"negative count changes nothing", 2, -1, "01234"},
        {"count 0 changes nothing", 2, 0, "01234"},
    };
    for (const auto& c : cases) {
        TBitmap b;
        fillLabelled(b, 4, 5);
        bitmapDeleteRows(&b, c.position, c.count);
        EXPECT_EQ(rows(b), std::string(c.expected)) << c.name;
        EXPECT_EQ(b.Width(), 4) << c.name;
    }
}

// Without rows, column operations still set the width by the column rules, e.g. delete 10 from 4
// gives max(4-10, 1) = 1, and insert -6 gives 0; row operations find no row at the position and
// change nothing.
TEST(ColumnsRows, BitmapWithoutRowsChangesOnlyItsWidth) {
    struct Case {
        const char* name;
        void (*op)(TBitmap*, int, int);
        int position, count, width;
    } cases[] = {
        {"insert rows", bitmapInsertRows, 0, 3, 4},
        {"delete rows", bitmapDeleteRows, -1, 3, 4},
        {"insert columns", bitmapInsertCols, 1, 3, 7},
        {"insert columns, negative", bitmapInsertCols, 1, -6, 0},
        {"delete columns", bitmapDeleteCols, 1, 2, 2},
        {"delete columns, all", bitmapDeleteCols, 1, 10, 1},
        {"delete columns, negative", bitmapDeleteCols, 1, -2, 6},
    };
    for (const auto& c : cases) {
        TBitmap b;
        b.SetSize(4, 0);
        c.op(&b, c.position, c.count);
        EXPECT_EQ(b.Width(), c.width) << c.name;
        EXPECT_EQ(b.Height(), 0) << c.name;
    }
}

// With no column to copy, new columns must come out as zero bytes. Deleting two from width 0 still
// leaves one column, and a negative count of -2 gives 0+2 = 2.
TEST(ColumnsRows, BitmapWithRowsButNoColumnsGetsBlackColumns) {
    struct Case {
        const char* name;
        void (*op)(TBitmap*, int, int);
        int position, count, width, height;
    } cases[] = {
        {"insert columns", bitmapInsertCols, 0, 2, 2, 3},
        {"insert columns, negative", bitmapInsertCols, 0, -2, 0, 3},
        {"delete columns", bitmapDeleteCols, 0, 2, 1, 3},
        {"delete columns, negative", bitmapDeleteCols, 5, -2, 2, 3},
        {"insert rows", bitmapInsertRows, 1, 2, 0, 5},
        {"delete rows", bitmapDeleteRows, 1, 1, 0, 2},
    };
    for (const auto& c : cases) {
        TBitmap b;
        b.SetSize(0, 3);
        c.op(&b, c.position, c.count);
        EXPECT_EQ(b.Width(), c.width) << c.name;
        EXPECT_EQ(b.Height(), c.height) << c.name;
        EXPECT_TRUE(allBlack(b)) << c.name;
    }
}

// Each result would need more than INT_MAX columns or rows: 4 + INT_MAX, 4 - INT_MIN, 4 + INT_MAX
// for -INT_MAX, or 3 + INT_MAX - 1. The call must return without throwing and leave the labels as
// they were.
TEST(ColumnsRows, SizeBeyondIntRangeIsRefused) {
    struct Case {
        const char* name;
        void (*op)(TBitmap*, int, int);
        int position, count;
    } cases[] = {
        {"insert columns", bitmapInsertCols, 1, INT_MAX},
        {"delete columns, negative count", bitmapDeleteCols, 1, INT_MIN},
        {"delete columns, -INT_MAX", bitmapDeleteCols, 1, -INT_MAX},
        {"insert rows", bitmapInsertRows, 1, INT_MAX - 1},
    };
    for (const auto& c : cases) {
        TBitmap b;
        fillLabelled(b, 4, 3);
        c.op(&b, c.position, c.count);
        EXPECT_EQ(columns(b), "ABCD") << c.name;
        EXPECT_EQ(rows(b), "012") << c.name;
    }
}

TEST(ColumnsRows, FailedAllocationRaisesAndLeavesBitmapUnchanged) {
    // Results of hundreds of terabytes: no machine maps them.
    struct Case {
        const char* name;
        void (*op)(TBitmap*, int, int);
        // Widths such as 4 + INT_MAX - 10 fit in int, but times 100000 rows times 3 bytes they
        // come to about 6.4e14 bytes.
        int width, height, position, count;
    } cases[] = {
        {"insert columns", bitmapInsertCols, 4, 100000, 1, INT_MAX - 10},
        {"delete columns, negative count", bitmapDeleteCols, 4, 100000, 1, -(INT_MAX - 10)},
        {"insert rows", bitmapInsertRows, 100000, 4, 1, INT_MAX - 10},
    };
    for (const auto& c : cases) {
        TBitmap b;
        fillLabelled(b, c.width, c.height);
        TBitmap before;
        before.Assign(&b);
        EXPECT_THROW(c.op(&b, c.position, c.count), EOutOfMemory) << c.name;
        ASSERT_EQ(b.Width(), c.width) << c.name;
        ASSERT_EQ(b.Height(), c.height) << c.name;
        // The whole buffer, padding included, must match, so a failed allocation must not have
        // written into the old pixels.
        EXPECT_EQ(std::memcmp(b.Bits(), before.Bits(), b.Stride() * b.Height()), 0) << c.name;
    }
}

// ---- against a literal reference, on many sizes and arguments ------------

struct Pic {
    int w = 0, h = 0;
    // Pixels are stored row by row with no padding, so whole pictures compare with one vector
    // comparison.
    std::vector<unsigned char> px;  // packed, 3 bytes a pixel
    // The index is computed in size_t, so large pictures cannot overflow an int product.
    const unsigned char* at(int x, int y) const { return &px[3 * (static_cast<size_t>(y) * w + x)]; }
};

Pic pack(const TBitmap& b) {
    Pic p{b.Width(), b.Height(), {}};
    p.px.resize(3 * static_cast<size_t>(p.w) * p.h);
    // The `p.w > 0` test skips rows when the vector is empty, since px[0] would not exist.
    for (int y = 0; y < p.h && p.w > 0; ++y) std::memcpy(&p.px[3 * static_cast<size_t>(p.w) * y], b.ScanLine(y), 3 * static_cast<size_t>(p.w));
    return p;
}

// Builds a w x h picture whose target column x takes source column map(x).
template <class Map>
Pic remapCols(const Pic& s, int w, Map map) {
    // `map` must return a source column within 0..s.w-1 for every target column.
    Pic t{w, s.h, std::vector<unsigned char>(3 * static_cast<size_t>(w) * s.h)};
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(&t.px[3 * (static_cast<size_t>(y) * w + x)], s.at(map(x), y), 3);
    return t;
}

template <class Map>
Pic remapRowsRef(const Pic& s, int h, Map map) {
    Pic t{s.w, h, std::vector<unsigned char>(3 * static_cast<size_t>(s.w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < s.w; ++x) std::memcpy(&t.px[3 * (static_cast<size_t>(y) * s.w + x)], s.at(x, map(y)), 3);
    return t;
}

Pic refInsertCols(const Pic& s, int position, int count) {
    position = position < 0 ? 0 : position;
    position = position > s.w - 1 ? s.w - 1 : position;
    const int gap = count > 0 ? count : 0;
    // Before `position` columns stay; the next `gap` columns copy `position`; later ones shift
    // back by `gap`. With a negative count `gap` is 0, so columns map to themselves and the
    // narrower width cuts the right edge.
    return remapCols(s, std::max(s.w + count, 0), [&](int x) { return x < position ? x : x < position + gap ? position : x - gap; });
}

Pic refDeleteCols(const Pic& s, int position, int count) {
    position = position < 0 ? 0 : position;
    position = position > s.w - 1 ? s.w - 1 : position;
    const int skip = count > 0 ? count : 0;
    // W=5, p=1, c=2: width 3, with x=0 mapping to 0, x=1 to 3 and x=2 to 4, giving "ADE".
    return remapCols(s, std::max(s.w - count, 1), [&](int x) { return x < position ? x : x + skip > s.w - 1 ? s.w - 1 : x + skip; });
}

Pic refInsertRows(const Pic& s, int position, int count) {
    if (position < 0 || count < 0 || position >= s.h) return s;
    // p=1, c=2 on 3 rows: height 5, with rows mapping 0, 1, 1, 3-2=1, 4-2=2, giving "01112".
    return remapRowsRef(s, s.h + count, [&](int y) { return y < position ? y : y < position + count ? position : y - count; });
}

Pic refDeleteRows(const Pic& s, int position, int count) {
    if (count < 0 || position >= s.h) return s;
    if (position < 0) {
        // A band starting above the top loses the rows it spends there; if none are left, nothing
        // is deleted.
        count += position;
        position = 0;
        if (count <= 0) return s;
    }
    const int n = std::min(count, s.h - position);
    // `n` is the band cut at the bottom; rows at or after `position` come from `n` rows further
    // down.
    return remapRowsRef(s, s.h - n, [&](int y) { return y < position ? y : y + n; });
}

void expectSame(const TBitmap& b, const Pic& ref, const std::string& what) {
    ASSERT_EQ(b.Width(), ref.w) << what;
    // Sizes are asserted first so that the byte comparison runs only on equal-sized pictures.
    ASSERT_EQ(b.Height(), ref.h) << what;
    EXPECT_TRUE(pack(b).px == ref.px) << what;
}

TEST(ColumnsRows, MatchReferenceOnSmallPictures) {
    const int sizes[] = {1, 2, 3, 7};
    const int positions[] = {-3, -1, 0, 1, 2, 5, 6, 7, 20};
    const int counts[] = {-9, -7, -3, -1, 0, 1, 2, 6, 7, 30};
    // 4 widths x 4 heights x 9 positions x 10 counts make 1440 argument sets per operation;
    // positions and counts reach before, inside and past each size, and -9 empties even a 7-wide
    // picture.
    for (int w : sizes) {
        for (int h : sizes) {
            TBitmap src;
            fillNoise(src, w, h, static_cast<unsigned>(w * 100 + h));
            const Pic s = pack(src);
            for (int p : positions) {
                for (int c : counts) {
                    const std::string what = "w=" + std::to_string(w) + " h=" + std::to_string(h) + " p=" + std::to_string(p) + " c=" + std::to_string(c);
                    TBitmap b;
                    b.Assign(&src);
                    bitmapInsertCols(&b, p, c);
                    expectSame(b, refInsertCols(s, p, c), "insert cols " + what);
                    b.Assign(&src);
                    bitmapDeleteCols(&b, p, c);
                    expectSame(b, refDeleteCols(s, p, c), "delete cols " + what);
                    b.Assign(&src);
                    bitmapInsertRows(&b, p, c);
                    expectSame(b, refInsertRows(s, p, c), "insert rows " + what);
                    b.Assign(&src);
                    bitmapDeleteRows(&b, p, c);
                    expectSame(b, refDeleteRows(s, p, c), "delete rows " + what);
                }
            }
        }
    }
}

TEST(ColumnsRows, MatchReferenceOnPictureSplitAcrossThreads) {
    // Large enough for the row loops to run on several threads.
    TBitmap src;
    fillNoise(src, 1501, 1203, 7);
    const Pic s = pack(src);
    TBitmap b;
    b.Assign(&src);
    bitmapInsertCols(&b, 700, 13);
    expectSame(b, refInsertCols(s, 700, 13), "insert cols");
    b.Assign(&src);
    // The band runs past the right edge: width 1501-30 = 1471, and column 1490 takes 1490+30,
    // clamped to column 1500.
    bitmapDeleteCols(&b, 1490, 30);
    expectSame(b, refDeleteCols(s, 1490, 30), "delete cols");
    b.Assign(&src);
    bitmapInsertRows(&b, 600, 11);
    expectSame(b, refInsertRows(s, 600, 11), "insert rows");
    b.Assign(&src);
    // Leaves 1203 - 900 = 303 rows: rows 0..2, then rows 903 onward.
    bitmapDeleteRows(&b, 3, 900);
    expectSame(b, refDeleteRows(s, 3, 900), "delete rows");
}

// ---- pictures beyond 2^31 bytes ------------------------------------------
//
// The bitmap is mapped but only the few rows the test writes are ever
// touched; reading untouched pixels costs no memory.  The operations below
// keep a small result, so the whole test touches a few megabytes.

class LargePicture : public ::testing::Test {
protected:
    static constexpr int kW = 20000;
    // 3 * 20000 * 36000 = 2,160,000,000 bytes, above 2^31 = 2,147,483,648.
    static constexpr int kH = 36000;  // 3 * W * H = 2.16e9 > 2^31

    void SetUp() override {
        try {
            big.SetSize(kW, kH);
        } catch (const EOutOfMemory&) {
            // Machines that cannot map that much skip the test instead of failing it.
            GTEST_SKIP() << "cannot map a 2.2 GB picture here";
        }
    }
    // Marks row y with a pattern that names it.
    void markRow(int y) {
        unsigned char* row = big.ScanLine(y);
        // The byte is i*7 + y, truncated, so rows whose numbers differ modulo 256 get different
        // patterns.
        for (int i = 0; i < 3 * kW; ++i) row[i] = static_cast<unsigned char>(i * 7 + y);
    }
    bool rowIs(const TBitmap& b, int y, int sourceRow) {
        const unsigned char* row = b.ScanLine(y);
        for (int i = 0; i < 3 * b.Width(); ++i) {
            if (row[i] != static_cast<unsigned char>(i * 7 + sourceRow)) return false;
        }
        return true;
    }
    TBitmap big;
};

TEST_F(LargePicture, DeleteRowsKeepsRowsBeyondTwoGigabytes) {
    for (int y : {0, 1, kH - 3, kH - 2, kH - 1}) markRow(y);
    // Keeps rows 0 and 1 and the last three; row 35997 starts at least 35997 * 60000 =
    // 2,159,820,000 bytes in, past 2^31, so this moves rows from beyond that offset.
    bitmapDeleteRows(&big, 2, kH - 5);
    ASSERT_EQ(big.Height(), 5);
    ASSERT_EQ(big.Width(), kW);
    EXPECT_TRUE(rowIs(big, 0, 0));
    EXPECT_TRUE(rowIs(big, 1, 1));
    EXPECT_TRUE(rowIs(big, 2, kH - 3));
    EXPECT_TRUE(rowIs(big, 3, kH - 2));
    EXPECT_TRUE(rowIs(big, 4, kH - 1));
}

TEST(LargeRow, DeleteColsReadsColumnsBeyondTwoGigabytes) {
    // One row of 2.25 GB, mapped but untouched apart from its last pixels.
    const int w = 750000000;
    TBitmap row;
    try {
        row.SetSize(w, 1);
    } catch (const EOutOfMemory&) {
        GTEST_SKIP() << "cannot map a 2.25 GB row here";
    }
    // p points at column w-2, so the six bytes 10..15 fill the last two pixels.
    unsigned char* p = row.ScanLine(0) + 3 * static_cast<size_t>(w - 2);
    for (int i = 0; i < 6; ++i) p[i] = static_cast<unsigned char>(10 + i);
    // Width becomes 750000000 - (w-3) = 3; columns 1 and 2 take 1 + (w-3) = w-2 and w-1, whose
    // byte offsets lie past 2^31.
    bitmapDeleteCols(&row, 1, w - 3);
    ASSERT_EQ(row.Width(), 3);
    // The zeros of column 0 rely on SetSize giving a freshly mapped row whose untouched bytes read
    // as 0.
    const unsigned char expected[9] = {0, 0, 0, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(row.ScanLine(0), expected, 9), 0);
}

}  // namespace
