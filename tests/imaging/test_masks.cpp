/*
 * Checks the mask builders and filters from Masks.h against per-pixel reference versions written
 * here, and against worked cases. Random inputs come from randomBytes, seeded from each case's
 * parameters, so every run sees the same bytes. Each *Reference helper recomputes the expected
 * output slowly, and the test compares the function's output with it byte for byte. makeMask is
 * called through runMakeMask, which pre-fills the mask so that any pixel left unwritten shows up.
 * The HSL, hue-distance and colour-conversion tests use hand-computed values. The large cases are
 * sized, as their names say, to run on several threads, and they must still match the
 * single-threaded reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "Masks.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives n bytes from a Mersenne Twister seeded with seed, each taken modulo limit, so the same
// seed always yields the same bytes. A limit of 2 gives 0/1 masks, and 64 or 128 keep channel
// differences small.
Bytes randomBytes(size_t n, unsigned seed, int limit = 256) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<unsigned char>(rng() % limit);
    return out;
}

// Arguments of makeMask in the order runMakeMask passes them: the size, the shift of the compared
// centre, three per-channel tolerances, the value for centres shifted off the picture, and the
// half-widths of the search window.
struct MaskParams {
    int w, h, colOffset, rowOffset, tol0, tol1, tol2, outside, hRadius, vRadius;
};

// makeMask written out per pixel, straight from its definition.
Bytes makeMaskReference(const Bytes& pic, const Bytes& ref, const MaskParams& p) {
    Bytes mask(static_cast<size_t>(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            // Picture pixel n at (x, y) is compared with reference pixels around the shifted
            // centre (cx, cy). The picture side itself is never shifted.
            const int n = y * p.w + x, cx = x + p.colOffset, cy = y + p.rowOffset;
            if (cx < 0 || cx >= p.w || cy < 0 || cy >= p.h) {
                // The cast keeps the low byte, so an outside value of 300 writes 44 and -1 writes
                // 255.
                mask[n] = static_cast<unsigned char>(p.outside);
                continue;
            }
            // A pixel starts unmatched (255). It becomes 0 at the first window pixel whose three
            // channels all differ by strictly less than their tolerances. A negative radius
            // empties the window, so the pixel stays 255.
            mask[n] = 255;
            bool found = false;
            for (int k = -p.vRadius; k <= p.vRadius && !found; ++k)
                for (int l = -p.hRadius; l <= p.hRadius && !found; ++l) {
                    const int rx = cx + l, ry = cy + k;
                    // Window pixels off the picture are skipped rather than clamped, so a window
                    // wider than the picture simply searches all of it.
                    if (rx < 0 || rx >= p.w || ry < 0 || ry >= p.h) continue;
                    const int m = ry * p.w + rx;
                    if (std::abs(pic[3 * n] - ref[3 * m]) < p.tol0 && std::abs(pic[3 * n + 1] - ref[3 * m + 1]) < p.tol1 &&
                        std::abs(pic[3 * n + 2] - ref[3 * m + 2]) < p.tol2)
                        found = true;
                }
            if (found) mask[n] = 0;
        }
    return mask;
}

// The pictures are taken by value, so the caller's vectors reach the reference unchanged whatever
// makeMask does with the buffers. The mask is pre-filled with 99, a value no case here expects, so
// any pixel left unwritten fails the comparison.
Bytes runMakeMask(Bytes pic, Bytes ref, const MaskParams& p) {
    Bytes mask(static_cast<size_t>(p.w) * p.h, 99);
    makeMask(pic.data(), ref.data(), mask.data(), p.w, p.h, p.colOffset, p.rowOffset, p.tol0, p.tol1, p.tol2,
             p.outside, p.hRadius, p.vRadius);
    return mask;
}

// --- makeMask --------------------------------------------------------------------

TEST(MakeMask, MatchesPerPixelReference) {
    // Each row holds w, h, the column and row offsets, three tolerances, the outside value, and
    // the horizontal and vertical radius. Non-zero offsets push some centres off the edge, so both
    // branches run.
    const MaskParams cases[] = {
        {9, 7, 0, 0, 40, 40, 40, 7, 1, 1},
        {9, 7, 2, -1, 60, 30, 50, 300, 2, 1},  // outside value 300: its low byte
        {9, 7, -3, 2, 50, 50, 50, -1, 0, 3},
        {6, 11, 1, 1, 80, 80, 80, 0, 4, 4},     // windows wider than the picture
        {9, 7, 0, 0, 40, 40, 40, 7, -1, 2},     // negative radius: no point tested
        {9, 7, 0, 0, 256, 256, 256, 7, 0, 0},   // everything matches
        {1, 1, 0, 0, 10, 10, 10, 7, 3, 3},
    };
    for (const MaskParams& p : cases) {
        // Few distinct values so that matches happen.
        const Bytes pic = randomBytes(3 * p.w * p.h, p.w * 100 + p.colOffset, 128);
        const Bytes ref = randomBytes(3 * p.w * p.h, p.h * 100 + p.rowOffset, 128);
        EXPECT_EQ(runMakeMask(pic, ref, p), makeMaskReference(pic, ref, p))
            << p.w << "x" << p.h << " offsets " << p.colOffset << "," << p.rowOffset;
    }
}

TEST(MakeMask, PictureLargeEnoughForSeveralThreadsMatchesReference) {
    // With offsets 1 and -2, the last column and the first two rows take the outside value 9, and
    // every other pixel is searched.
    const MaskParams p{600, 1000, 1, -2, 30, 30, 30, 9, 1, 1};
    const Bytes pic = randomBytes(3 * p.w * p.h, 31, 64);
    const Bytes ref = randomBytes(3 * p.w * p.h, 32, 64);
    EXPECT_EQ(runMakeMask(pic, ref, p), makeMaskReference(pic, ref, p));
}

TEST(MakeMask, ZeroRadiusMarksExactlyTheEqualPixels) {
    Bytes pic = randomBytes(3 * 8 * 5, 1);
    Bytes ref = pic;
    ref[3 * 3 + 1] ^= 1;   // pixel 3 differs by one in channel 1
    ref[3 * 20 + 2] ^= 128;
    // Tolerances of 1 accept only a difference of 0, and radius 0 compares each pixel only with
    // the same pixel of ref. Pixel 3 differs by 1 and pixel 20 by 128, so exactly those two stay
    // 255.
    const Bytes mask = runMakeMask(pic, ref, {8, 5, 0, 0, 1, 1, 1, 0, 0, 0});
    for (int n = 0; n < 40; ++n) EXPECT_EQ(mask[n], n == 3 || n == 20 ? 255 : 0) << n;
}

TEST(MakeMask, ToleranceIsStrict) {
    // One pixel each; the difference is 10 in the tested channel.
    struct Case {
        int channel, tolerance, expected;
    } cases[] = {{0, 10, 255}, {0, 11, 0}, {1, 10, 255}, {1, 11, 0}, {2, 10, 255}, {2, 11, 0}};
    for (const Case& c : cases) {
        Bytes pic{100, 100, 100}, ref{100, 100, 100};
        ref[c.channel] = 110;
        // The tested channel gets the tolerance under test, and the other two keep 1, which their
        // difference of 0 passes. A tolerance of 10 fails the difference of 10 (255), while 11
        // passes it (0).
        int tol[3] = {1, 1, 1};
        tol[c.channel] = c.tolerance;
        EXPECT_EQ(runMakeMask(pic, ref, {1, 1, 0, 0, tol[0], tol[1], tol[2], 0, 0, 0})[0], c.expected)
            << "channel " << c.channel << " tolerance " << c.tolerance;
    }
}

TEST(MakeMask, ShiftedCentreOutsideTakesOutsideValue) {
    const Bytes pic = randomBytes(3 * 6 * 4, 2), ref = pic;
    // Tolerances of 256 would match any pixel, and radius 10 spans the whole picture. Yet each
    // case shifts every centre off the 6 x 4 picture: offset 6 moves cx to 6..11, offset -4 moves
    // cy to -4..-1, and -2147483647 puts cx far below 0. So all 24 pixels must take 77.
    for (MaskParams p : {MaskParams{6, 4, 6, 0, 256, 256, 256, 77, 10, 10}, MaskParams{6, 4, 0, -4, 256, 256, 256, 77, 10, 10},
                         MaskParams{6, 4, -2147483647, 0, 256, 256, 256, 77, 10, 10}}) {
        EXPECT_EQ(runMakeMask(pic, ref, p), Bytes(24, 77)) << p.colOffset << "," << p.rowOffset;
    }
}

TEST(MakeMask, ZeroToleranceNeverMatches) {
    const Bytes pic = randomBytes(3 * 6 * 4, 3), ref = pic;
    for (int channel = 0; channel < 3; ++channel) {
        // Here pic equals ref and two channels have tolerance 256. The channel at 0 still fails,
        // because no absolute difference is below 0, so every pixel stays 255.
        int tol[3] = {256, 256, 256};
        tol[channel] = 0;
        EXPECT_EQ(runMakeMask(pic, ref, {6, 4, 0, 0, tol[0], tol[1], tol[2], 77, 2, 2}), Bytes(24, 255)) << channel;
    }
}

// --- makeMask_HSL ------------------------------------------------------------------

unsigned char hslMaskOfOnePixel(float h1, float s1, float l1, float h2, float s2, float l2, float ht, float st,
                                float lt) {
    // A 1 x 1 picture with offsets 0, radius 0 and outside value 7. The result is 0 on a match,
    // 255 otherwise, and 99 would mean the pixel was never written.
    float pic[3] = {h1, s1, l1}, ref[3] = {h2, s2, l2};
    unsigned char mask = 99;
    makeMask_HSL(pic, ref, &mask, 1, 1, 0, 0, ht, st, lt, 7, 0, 0);
    return mask;
}

TEST(MakeMaskHSL, StrictFloatTolerances) {
    // The differences are exact in float (101.25 - 100 = 1.25; 0.75 - 0.25 = 0.5), so the
    // at-the-tolerance rows sit exactly on the boundary and show the comparison is strict. Hues
    // 355 and 5 count as 10 apart around the circle, not 350.
    struct Case {
        float h1, s1, l1, h2, s2, l2, ht, st, lt;
        int expected;
        const char* why;
    } cases[] = {
        {100, 0.5f, 0.5f, 100, 0.5f, 0.5f, 0.01f, 0.01f, 0.01f, 0, "equal"},
        {100, 0.5f, 0.5f, 101.25f, 0.5f, 0.5f, 1.5f, 1, 1, 0, "hue within a fractional tolerance"},
        {100, 0.5f, 0.5f, 101.25f, 0.5f, 0.5f, 1.25f, 1, 1, 255, "hue difference equal to the tolerance"},
        {100, 0.5f, 0.5f, 101.25f, 0.5f, 0.5f, 1.0f, 1, 1, 255, "hue beyond"},
        {355, 0.5f, 0.5f, 5, 0.5f, 0.5f, 10.5f, 1, 1, 0, "hue across 0"},
        {355, 0.5f, 0.5f, 5, 0.5f, 0.5f, 10.0f, 1, 1, 255, "hue across 0, at the tolerance"},
        {100, 0.25f, 0.5f, 100, 0.75f, 0.5f, 1, 0.5f, 1, 255, "saturation at the tolerance"},
        {100, 0.25f, 0.5f, 100, 0.75f, 0.5f, 1, 0.75f, 1, 0, "saturation within"},
        {100, 0.5f, 0.25f, 100, 0.5f, 0.75f, 1, 1, 0.5f, 255, "lightness at the tolerance"},
        {100, 0.5f, 0.25f, 100, 0.5f, 0.75f, 1, 1, 0.6f, 0, "lightness within"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hslMaskOfOnePixel(c.h1, c.s1, c.l1, c.h2, c.s2, c.l2, c.ht, c.st, c.lt), c.expected) << c.why;
}

TEST(MakeMaskHSL, SearchesTheWindowAndHonoursOffsets) {
    // 4 x 3 pictures; the reference holds the picture's hue one column to the right.
    const int w = 4, h = 3;
    // Picture pixel n has hue 30n, at most 330. Saturation and lightness are 0.5 in both pictures,
    // and ref column 0 keeps hue 0 from the zero-filled vector.
    std::vector<float> pic(3 * w * h), ref(3 * w * h);
    for (int n = 0; n < w * h; ++n) {
        pic[3 * n] = 30.0f * n;
        pic[3 * n + 1] = pic[3 * n + 2] = 0.5f;
        ref[3 * n + 1] = ref[3 * n + 2] = 0.5f;
    }
    // Copies each row's hues one column to the right into ref, so ref at (x + 1, y) holds the
    // picture's hue at (x, y).
    for (int y = 0; y < h; ++y)
        for (int x = 1; x < w; ++x) ref[3 * (y * w + x)] = pic[3 * (y * w + x - 1)];
    std::vector<unsigned char> mask(w * h, 99);
    // Column offset 1 with radius 0 compares each pixel with ref one column to the right, which
    // holds its own hue, so it matches (0). The last column's centre falls off the picture and
    // takes 7.
    makeMask_HSL(pic.data(), ref.data(), mask.data(), w, h, 1, 0, 1, 1, 1, 7, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(mask[y * w + x], x == w - 1 ? 7 : 0) << x << "," << y;
    // Without an offset but with horizontal radius 1, the window reaches ref at x + 1, so every
    // column except the last matches. The last column sees only ref columns 2 and 3, whose hues
    // are 60 and 30 below its own, so it stays 255.
    makeMask_HSL(pic.data(), ref.data(), mask.data(), w, h, 0, 0, 1, 1, 1, 7, 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(mask[y * w + x], x == w - 1 ? 255 : 0) << x << "," << y;
}

// --- dif360 and RGB2HSL ------------------------------------------------------------

TEST(Dif360, DistanceAroundTheCircle) {
    // dif360 takes the shorter way round: 350 and 10 are 20 apart, 0 and 181 are 179 apart, and
    // 360 is the same angle as 0.
    struct Case {
        float a, b, expected;
    } cases[] = {
        {350, 10, 20}, {10, 350, 20}, {10, 190, 180}, {190, 10, 180}, {0, 0, 0},
        {0, 179, 179}, {0, 181, 179}, {359.5f, 0.5f, 1}, {90, 45, 45}, {0, 360, 0},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(dif360(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(RGB2HSL, Conversions) {
    // Worked case {0.5, 0.25, 0.25}: max 0.5 and min 0.25 give lightness 0.375 and saturation 0.25
    // / (1 - |0.75 - 1|) = 1/3. The hue is 0 because green equals blue.
    struct Case {
        float r, g, b, hue, saturation, lightness;
    } cases[] = {
        {1, 0, 0, 0, 1, 0.5f},
        {0, 0, 1, 240, 1, 0.5f},
        {1, 0, 1, 300, 1, 0.5f},         // red wins the tie with blue
        {1, 1, 0, 60, 1, 0.5f},          // red wins the tie with green
        {0, 1, 1, 180, 1, 0.5f},         // green wins the tie with blue
        {0, 1, 0, 120, 1, 0.5f},
        {1, 0, 0.5f, 330, 1, 0.5f},      // green below blue: plus 360
        {0.5f, 0.5f, 0.5f, 0, 0, 0.5f},
        {0, 0, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 1},
        {0.5f, 0.25f, 0.25f, 0, 1.0f / 3, 0.375f},
        {0.75f, 1, 0.5f, 90, 1, 0.75f},  // light: 1 - |1 - 1.5| = 0.5
    };
    for (const Case& c : cases) {
        // The outputs are preset to -1, so an output left unwritten fails.
        float h = -1, s = -1, l = -1;
        RGB2HSL(c.r, c.g, c.b, h, s, l);
        EXPECT_FLOAT_EQ(h, c.hue) << c.r << " " << c.g << " " << c.b;
        EXPECT_FLOAT_EQ(s, c.saturation) << c.r << " " << c.g << " " << c.b;
        EXPECT_FLOAT_EQ(l, c.lightness) << c.r << " " << c.g << " " << c.b;
    }
}

TEST(RGB2HSL, AllByteColoursStayInRange) {
    // Every red-green pair with a few blues: hue 0..360, saturation and lightness 0..1.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b : {0, 1, 128, 254, 255}) {
                float h, s, l;
                RGB2HSL(r / 255.0f, g / 255.0f, b / 255.0f, h, s, l);
                // Float rounding may carry saturation just past 1, hence the 1.0001 bound. ASSERT
                // stops at the first of the 327680 colours that fails.
                ASSERT_TRUE(h >= 0 && h < 360 && s >= 0 && s <= 1.0001f && l >= 0 && l <= 1) << r << " " << g << " " << b;
            }
}

// --- analyzeTrafaret ----------------------------------------------------------------

// The stencil filter written out per pixel.
Bytes trafaretReference(Bytes m, int w, int h, int passes, int threshold) {
    // A mask smaller than 3 x 3 has no interior and comes back unchanged.
    if (w < 3 || h < 3) return m;
    // Sums the 3 x 3 block with the centre counted twice, so for a 0/1 mask s runs from 0 to 10.
    auto sum = [&](const Bytes& src, int x, int y) {
        int s = src[y * w + x];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) s += src[(y + dy) * w + x + dx];
        return s;
    };
    for (int p = 0; p < passes; ++p) {
        // Each pass reads a copy of the previous state, so pixels rewritten in this pass do not
        // feed their neighbours. The border is never written, and a negative pass count runs no
        // pass.
        const Bytes prev = m;
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) m[y * w + x] = sum(prev, x, y) >= threshold ? 1 : 0;
    }
    const Bytes prev = m;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            // The final step scales the sum by 25. A sum of 10 becomes 250 and is raised to 255;
            // any other result keeps only its low byte. For example, a zero centre with eight 255
            // neighbours gives 25 * 2040 = 51000, whose low byte is 56.
            const int v = 25 * sum(prev, x, y);
            m[y * w + x] = v == 250 ? 255 : static_cast<unsigned char>(v & 255);
        }
    return m;
}

TEST(AnalyzeTrafaret, WorkedCases) {
    // Lone 0 among 1s with threshold 6: the hole's sum is 8 and each neighbour's is at least 9, so
    // the whole interior becomes 1. Sums of 10 then make it 255, while the border keeps its 1s. A
    // lone 1 among 0s gives the centre a sum of only 2, below 6.
    struct Case {
        const char* name;
        int w, h, passes, threshold;
        Bytes in, expected;
    } cases[] = {
        {"ones, no passes: centre s = 10", 3, 3, 0, 0, Bytes(9, 1), {1, 1, 1, 1, 255, 1, 1, 1, 1}},
        {"border 255 enters the sum: low byte of 25 * 2040", 3, 3, 0, 0,
         {255, 255, 255, 255, 0, 255, 255, 255, 255}, {255, 255, 255, 255, 56, 255, 255, 255, 255}},
        {"lone 1 among 0s is smoothed away", 5, 5, 1, 6,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(25, 0)},
        {"lone 0 among 1s is filled", 5, 5, 1, 6,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1, 255, 255, 255, 1, 1, 255, 255, 255, 1, 1, 255, 255, 255, 1, 1, 1, 1, 1, 1}},
        {"two columns: nothing written", 2, 4, 3, 1, {5, 6, 7, 8, 9, 10, 11, 12}, {5, 6, 7, 8, 9, 10, 11, 12}},
        {"two rows: nothing written", 4, 2, 3, 1, {5, 6, 7, 8, 9, 10, 11, 12}, {5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (Case& c : cases) {
        analyzeTrafaret(c.in.data(), c.w, c.h, c.passes, c.threshold);
        EXPECT_EQ(c.in, c.expected) << c.name;
    }
}

TEST(AnalyzeTrafaret, SoftEdgeHasElevenSteps) {
    // A 3 x 3 interior of 0/1 masks: s from 0 to 10 gives 0, 25, ..., 225, 255.
    for (int s = 0; s <= 10; ++s) {
        Bytes m(9, 0);
        // The centre counts twice: set it when s is at least 2, the rest on the ring.
        int left = s;
        if (left >= 2) {
            m[4] = 1;
            left -= 2;
        }
        for (int n : {0, 1, 2, 3, 5, 6, 7, 8})
            if (left > 0) {
                m[n] = 1;
                --left;
            }
        // With no passes, only the final scaling runs on the one interior pixel.
        analyzeTrafaret(m.data(), 3, 3, 0, 0);
        EXPECT_EQ(m[4], s == 10 ? 255 : 25 * s) << s;
    }
}

TEST(AnalyzeTrafaret, MatchesPerPixelReference) {
    struct Case {
        int w, h, passes, threshold, limit;
    } cases[] = {{9, 7, 2, 5, 2}, {9, 7, 1, 6, 2}, {12, 5, 0, 0, 256}, {6, 8, 3, 7, 2}, {3, 9, -2, 4, 2}};
    for (const Case& c : cases) {
        // A limit of 2 gives the 0/1 masks the passes expect. The limit-256 case checks the final
        // scaling on full bytes, and -2 passes runs none.
        Bytes m = randomBytes(c.w * c.h, c.w * 17 + c.passes, c.limit);
        const Bytes expected = trafaretReference(m, c.w, c.h, c.passes, c.threshold);
        analyzeTrafaret(m.data(), c.w, c.h, c.passes, c.threshold);
        EXPECT_EQ(m, expected) << c.w << "x" << c.h << " passes " << c.passes;
    }
}

// --- analyzeMask --------------------------------------------------------------------

// The window threshold written out per pixel with a fresh sum for each window.
Bytes analyzeMaskReference(const Bytes& in, int w, int h, int r, int percentage) {
    Bytes m = in;
    // Nothing changes unless the picture has at least 2r + 2 rows and columns. Centres run from r
    // to H-2-r and W-2-r, so row H-1-r and column W-1-r keep their values.
    if (!(r < h - 1 - r) || !(r < w - 1 - r)) return m;
    for (int y = r; y <= h - 2 - r; ++y)
        for (int x = r; x <= w - 2 - r; ++x) {
            // Every window is summed from the unchanged input in 64 bits, so earlier thresholds do
            // not feed later windows. v is the floored percentage of full white: a 3 x 3 window of
            // 255s sums to 2295 and gives 100.
            long long s = 0;
            for (int yy = y - r; yy <= y + r; ++yy)
                for (int xx = x - r; xx <= x + r; ++xx) s += in[yy * w + xx];
            const long long v = s * 100 / ((2LL * r + 1) * (2 * r + 1) * 255);
            m[y * w + x] = v >= percentage ? 255 : 0;
        }
    return m;
}

TEST(AnalyzeMask, RadiusZeroThresholdsEveryValueButTheLastRowAndColumn) {
    // Row 0 holds every value 0..255; column 256 and row 1 keep theirs.
    const int w = 257, h = 2;
    Bytes m(w * h);
    for (int x = 0; x < w; ++x) {
        m[x] = static_cast<unsigned char>(x);
        m[w + x] = 100;
    }
    m[256] = 77;
    // Radius 0 with percentage 50 gives v = x * 100 / 255, so x = 127 gives 49 (0) and x = 128
    // gives 50 (255). Only row 0, at columns up to 255, holds centres.
    analyzeMask(m.data(), w, h, 0, 50);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(m[x], x >= 128 ? 255 : 0) << x;
    EXPECT_EQ(m[256], 77);
    for (int x = 0; x < w; ++x) ASSERT_EQ(m[w + x], 100) << x;
}

TEST(AnalyzeMask, MatchesPerPixelReference) {
    struct Case {
        int w, h, r, percentage;
    } cases[] = {{13, 9, 1, 50}, {13, 9, 2, 40}, {9, 13, 3, 55}, {20, 8, 3, 10}, {8, 8, 0, 0}, {10, 10, 1, 101}};
    // Percentage 0 turns every centre 255, and 101 turns every centre 0, since v never exceeds
    // 100.
    for (const Case& c : cases) {
        Bytes m = randomBytes(c.w * c.h, c.w * 7 + c.r);
        const Bytes expected = analyzeMaskReference(m, c.w, c.h, c.r, c.percentage);
        analyzeMask(m.data(), c.w, c.h, c.r, c.percentage);
        EXPECT_EQ(m, expected) << c.w << "x" << c.h << " r " << c.r;
    }
}

TEST(AnalyzeMask, MaskLargeEnoughForSeveralThreadsMatchesReference) {
    Bytes m = randomBytes(3000 * 1500, 33);
    const Bytes expected = analyzeMaskReference(m, 3000, 1500, 1, 50);
    analyzeMask(m.data(), 3000, 1500, 1, 50);
    EXPECT_EQ(m, expected);
}

TEST(AnalyzeTrafaret, MaskLargeEnoughForSeveralThreadsMatchesReference) {
    Bytes m = randomBytes(3000 * 1500, 34, 2);
    const Bytes expected = trafaretReference(m, 3000, 1500, 2, 6);
    analyzeTrafaret(m.data(), 3000, 1500, 2, 6);
    EXPECT_EQ(m, expected);
}

TEST(AnalyzeMask, WindowsThatDoNotFitChangeNothing) {
    struct Case {
        int w, h, r;
        const char* why;
    } cases[] = {
        {10, 3, 1, "fewer than 2r + 2 rows"},
        {3, 10, 1, "fewer than 2r + 2 columns"},
        {10, 10, -1, "negative radius"},
        {10, 10, -2147483647, "very negative radius"},
        {10, 1, 0, "one row"},
        {10, 10, 2147483647, "huge radius"},
    };
    // Each case must leave the mask unchanged byte for byte. For example, 10 x 3 with r = 1 fails
    // 1 < 3 - 1 - 1, and one row with r = 0 fails 0 < 0.
    for (const Case& c : cases) {
        Bytes m = randomBytes(c.w * c.h, 5);
        const Bytes before = m;
        analyzeMask(m.data(), c.w, c.h, c.r, 50);
        EXPECT_EQ(m, before) << c.why;
    }
}

TEST(AnalyzeMask, RadiusBeyond144StaysExact) {
    // A 32-bit s * 100 would overflow for a window of 401 x 401 full pixels.
    const int w = 403, h = 403, r = 200;
    Bytes m(w * h, 255);
    m[0] = 0;  // one dark pixel: the first window's sum falls just below 100 %
    m[(r + 2) * w + r] = 7;  // row H-1-r is one past the last centre visited
    // The window around (200, 200) holds one 0 and one 7 among 160801 pixels, so its floored
    // percentage is 99, below 100.
    analyzeMask(m.data(), w, h, r, 100);
    EXPECT_EQ(m[r * w + r], 0);
    EXPECT_EQ(m[(r + 2) * w + r], 7);
    // After the centre is reset, the second run's window at (200, 200) is still only a few pixels
    // short of full, so 99 is met.
    m[r * w + r] = 255;
    analyzeMask(m.data(), w, h, r, 99);
    EXPECT_EQ(m[r * w + r], 255);
}

}  // namespace
