/*
 * Tests TBitmap as a 24-bit image: its 4-byte-aligned row stride, sizing with zero and negative
 * dimensions, the refusal of any other pixel format, and how Assign, FreeImage and Swap act. It
 * also checks that an allocation too large to succeed throws EOutOfMemory and leaves the bitmap as
 * it was. fillNumbered gives each byte a value derived from its position, so copied or swapped
 * pixels can be told apart. pixelBytes compares images without their row padding.
 */
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Graphics.h"

namespace {

void fillNumbered(TBitmap& b, int w, int h) {
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 3 * w; ++i) b.ScanLine(y)[i] = static_cast<unsigned char>(i * 7 + y * 13 + 1);
}

// The pixel bytes of every row, padding left out.
std::vector<unsigned char> pixelBytes(const TBitmap& b) {
    std::vector<unsigned char> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
    return out;
}

TEST(TBitmap, RowsAreTwentyFourBitPaddedToFourBytes) {
    struct Case {
        int width;
        size_t stride;
    } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {7, 24}, {40000, 120000}, {40001, 120004}};
    for (const Case& c : cases) {
        EXPECT_EQ(TBitmap::StrideFor(c.width), c.stride) << c.width;
        TBitmap b;
        b.SetSize(c.width, 3);
        EXPECT_EQ(b.Width(), c.width);
        EXPECT_EQ(b.Height(), 3);
        EXPECT_EQ(b.Stride(), c.stride) << c.width;
        EXPECT_EQ(b.PixelFormat(), pf24bit);
        // Row pointers are checked only for nonzero widths, because an empty bitmap has no pixel
        // buffer.
        if (c.width > 0) {
            EXPECT_EQ(b.ScanLine(1), b.ScanLine(0) + c.stride) << c.width;
            EXPECT_EQ(b.ScanLine(2), b.ScanLine(0) + 2 * c.stride) << c.width;
            EXPECT_EQ(b.Bits(), b.ScanLine(0));
        }
    }
}

TEST(TBitmap, SizesAndFormat) {
    struct Case {
        const char* name;
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {
        {"ordinary", 5, 4, 5, 4},
        {"no rows", 6, 0, 6, 0},
        {"no columns", 0, 6, 0, 6},
        {"negative width counts as 0", -3, 2, 0, 2},
        {"negative height counts as 0", 2, -9, 2, 0},
    };
    for (const Case& c : cases) {
        TBitmap b;
        fillNumbered(b, 9, 9);
        b.SetSize(c.width, c.height);
        EXPECT_EQ(b.Width(), c.expectedWidth) << c.name;
        EXPECT_EQ(b.Height(), c.expectedHeight) << c.name;
        EXPECT_EQ(b.PixelFormat(), pf24bit) << c.name;
        // A bitmap with no rows or no columns holds no pixel buffer at all.
        if (c.expectedWidth == 0 || c.expectedHeight == 0) {
            EXPECT_EQ(b.Bits(), nullptr) << c.name;
        }
    }
    TBitmap b;
    EXPECT_NO_THROW(b.SetPixelFormat(pf24bit));
    // Each rejected format throws, and the format stays 24-bit afterwards.
    for (TPixelFormat other : {pf1bit, pf8bit, pf16bit, pf32bit, pfDevice}) EXPECT_THROW(b.SetPixelFormat(other), Exception) << other;
    EXPECT_EQ(b.PixelFormat(), pf24bit);
}

TEST(TBitmap, AssignCopiesSizeAndPixels) {
    TBitmap source, target;
    fillNumbered(source, 7, 5);
    fillNumbered(target, 2, 11);
    target.Assign(&source);
    EXPECT_EQ(target.Width(), 7);
    EXPECT_EQ(target.Height(), 5);
    EXPECT_EQ(pixelBytes(target), pixelBytes(source));
    EXPECT_NE(target.Bits(), source.Bits());  // a copy, not shared rows

    // Nothing or itself: no change.
    const std::vector<unsigned char> before = pixelBytes(target);
    target.Assign(nullptr);
    target.Assign(&target);
    EXPECT_EQ(target.Width(), 7);
    EXPECT_EQ(pixelBytes(target), before);

    TBitmap empty;
    // Assigning an empty source empties the target.
    target.Assign(&empty);
    EXPECT_EQ(target.Width(), 0);
    EXPECT_EQ(target.Height(), 0);
}

TEST(TBitmap, FreeImageReleasesThePixelsAndKeepsTheObject) {
    TBitmap b;
    fillNumbered(b, 300, 300);  // a mapped block, not a small one
    b.FreeImage();
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.Bits(), nullptr);
    fillNumbered(b, 3, 2);  // still usable
    TBitmap expected;
    fillNumbered(expected, 3, 2);
    EXPECT_EQ(pixelBytes(b), pixelBytes(expected));
}

TEST(TBitmap, SwapExchangesSizeAndPixels) {
    TBitmap a, b, a0, b0;
    fillNumbered(a, 4, 3);
    fillNumbered(b, 9, 1);
    a0.Assign(&a);
    b0.Assign(&b);
    a.Swap(b);
    EXPECT_EQ(a.Width(), 9);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(pixelBytes(a), pixelBytes(b0));
    EXPECT_EQ(pixelBytes(b), pixelBytes(a0));
}

TEST(TBitmap, SizeBeyondMemoryIsOutOfMemoryAndChangesNothing) {
    struct sysinfo info {};
    ASSERT_EQ(::sysinfo(&info), 0);
    // A mem_unit of 0 is treated as 1, so the product is never zero.
    const uint64_t memory = (uint64_t(info.totalram) + uint64_t(info.totalswap)) * (info.mem_unit ? info.mem_unit : 1);
    // Twice the machine's memory and swap: more than it can ever fill, yet
    // well inside the address space, where a mapping alone would succeed.
    const int height = 100000;
    // Width is chosen so that 3 × width × height is about twice the total memory; for 16e9 bytes,
    // width is 106667 and the buffer is about 32e9 bytes.
    const uint64_t width = 2 * memory / (3 * uint64_t(height)) + 1;
    // Skips when that width no longer fits an int or when the buffer would pass 2^46 bytes.
    if (width > INT32_MAX || 3 * width * height > (uint64_t(1) << 46)) GTEST_SKIP() << "too much memory to test this";

    struct Case {
        const char* name;
        int width, height;
    } cases[] = {
        {"beyond memory", static_cast<int>(width), height},
        {"hundreds of terabytes", INT32_MAX, INT32_MAX / 4},
    };
    for (const Case& c : cases) {
        TBitmap b;
        fillNumbered(b, 5, 4);
        TBitmap before;
        before.Assign(&b);
        EXPECT_THROW(b.SetSize(c.width, c.height), EOutOfMemory) << c.name;
        // Stop before reading a bitmap that did take the size.
        ASSERT_EQ(b.Width(), 5) << c.name;
        ASSERT_EQ(b.Height(), 4) << c.name;
        EXPECT_EQ(pixelBytes(b), pixelBytes(before)) << c.name;
    }
}

}  // namespace
