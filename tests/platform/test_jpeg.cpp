#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "CodecTestFiles.h"
#include "Jpeg.h"

namespace {

namespace fs = std::filesystem;

using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;
using codec_test::Rows;
using codec_test::Encode;
using codec_test::JpegWithSize;

class JpegFiles : public codec_test::TempFolderTest {
protected:
    JpegFiles() : TempFolderTest("jpeg_") {}
};

// Smooth shading with some texture, like a photograph.
void FillPhoto(TBitmap& bmp, int w, int h) {
    bmp.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = bmp.ScanLine(y) + 3 * x;
            p[0] = static_cast<unsigned char>(120 + 80 * std::sin(x / 9.0) * std::cos(y / 13.0));
            p[1] = static_cast<unsigned char>(40 + 150 * y / h + 10 * std::sin((x + y) / 3.0));
            p[2] = static_cast<unsigned char>(200 - 150 * x / w);
        }
}

struct Segment {
    unsigned char marker;
    Bytes data;  // without the length field
};

// The marker segments up to the first SOS.
std::vector<Segment> Segments(const Bytes& f) {
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const unsigned char m = f[i + 1];
        const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        out.push_back({m, Bytes(f.begin() + i + 4, f.begin() + std::min(f.size(), i + 2 + len))});
        if (m == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// The example tables of the JPEG standard, in natural order.
constexpr int kStdLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kStdChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A standard table at a quality, clamped to baseline values, in zigzag order.
Bytes ScaledTable(const int* natural, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    Bytes zz(64);
    for (int k = 0; k < 64; ++k) zz[k] = static_cast<unsigned char>(std::clamp((natural[kZigzag[k]] * scale + 50) / 100, 1, 255));
    return zz;
}

TEST_F(JpegFiles, SavedFileCarriesTheFixedEncoderSettings) {
    TBitmap bmp;
    FillPhoto(bmp, 70, 45);
    TJPEGImage jpeg;
    jpeg.Assign(&bmp);
    jpeg.SaveToFile(Path("s.jpg"));
    const Bytes f = ReadAll(Path("s.jpg"));
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);
    const std::vector<Segment> segs = Segments(f);
    ASSERT_FALSE(segs.empty());

    // JFIF 1.01, density unit 0, density 1:1, no thumbnail, first.
    ASSERT_EQ(segs[0].marker, 0xE0);
    EXPECT_EQ(segs[0].data, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

    std::vector<Bytes> quant(4);
    std::vector<std::pair<int, Bytes>> huff;  // class<<4|id, counts and values
    int frames = 0;
    for (const Segment& s : segs) {
        EXPECT_TRUE(s.marker == 0xE0 || s.marker == 0xDB || s.marker == 0xC4 || s.marker == 0xC0 || s.marker == 0xDA)
            << "unexpected marker " << std::hex << int(s.marker);
        if (s.marker == 0xDB) {
            for (size_t i = 0; i + 65 <= s.data.size(); i += 65) {
                ASSERT_EQ(s.data[i] >> 4, 0) << "8-bit tables only";
                quant[s.data[i] & 15] = Bytes(s.data.begin() + i + 1, s.data.begin() + i + 65);
            }
        } else if (s.marker == 0xC4) {
            size_t i = 0;
            while (i + 17 <= s.data.size()) {
                size_t n = 0;
                for (int k = 1; k <= 16; ++k) n += s.data[i + k];
                huff.push_back({s.data[i], Bytes(s.data.begin() + i + 1, s.data.begin() + i + 17 + n)});
                i += 17 + n;
            }
        } else if (s.marker == 0xC0) {
            ++frames;
            // Baseline: 8-bit precision, height, width, three components:
            // Y 2x2 with table 0, Cb and Cr 1x1 with table 1.
            EXPECT_EQ(s.data, (Bytes{8, 0, 45, 0, 70, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
        } else if (s.marker == 0xDA) {
            // One interleaved scan over all three components.
            ASSERT_GE(s.data.size(), 1u);
            EXPECT_EQ(s.data[0], 3);
        }
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(quant[0], ScaledTable(kStdLuminance, 90));
    EXPECT_EQ(quant[1], ScaledTable(kStdChrominance, 90));

    // The standard Huffman tables: counts from the standard, values as
    // libjpeg's defaults hold them (no optimised tables).
    jpeg_compress_struct ref{};
    jpeg_error_mgr err{};
    ref.err = jpeg_std_error(&err);
    jpeg_create_compress(&ref);
    ref.in_color_space = JCS_RGB;
    ref.input_components = 3;
    jpeg_set_defaults(&ref);
    const unsigned char dcLum[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const unsigned char dcChr[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    const unsigned char acLum[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    const unsigned char acChr[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    auto expected = [](const unsigned char* counts, const JHUFF_TBL* t) {
        Bytes b(counts, counts + 16);
        int n = 0;
        for (int k = 0; k < 16; ++k) n += counts[k];
        for (int k = 0; k < n; ++k) b.push_back(t->huffval[k]);
        return b;
    };
    const std::vector<std::pair<int, Bytes>> standard = {
        {0x00, expected(dcLum, ref.dc_huff_tbl_ptrs[0])},
        {0x10, expected(acLum, ref.ac_huff_tbl_ptrs[0])},
        {0x01, expected(dcChr, ref.dc_huff_tbl_ptrs[1])},
        {0x11, expected(acChr, ref.ac_huff_tbl_ptrs[1])},
    };
    jpeg_destroy_compress(&ref);
    EXPECT_EQ(huff, standard);
}

TEST_F(JpegFiles, OutputEqualsLibjpegWithFloatDctAndDiffersFromIntegerDct) {
    TBitmap bmp;
    FillPhoto(bmp, 97, 61);
    TJPEGImage jpeg;
    jpeg.Assign(&bmp);
    jpeg.SaveToFile(Path("f.jpg"));
    Bytes bgr = Rows(bmp);
    auto reference = [&](J_DCT_METHOD dct) {
        return Encode(bgr, 97, 61, 3, JCS_EXT_BGR, [dct](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, 90, TRUE);
            c.dct_method = dct;
        });
    };
    const Bytes written = ReadAll(Path("f.jpg"));
    EXPECT_EQ(written, reference(JDCT_FLOAT));
    EXPECT_NE(written, reference(JDCT_ISLOW));
}

TEST_F(JpegFiles, RoundTripStaysCloseToThePicture) {
    TBitmap bmp, back;
    FillPhoto(bmp, 80, 64);
    TJPEGImage out, in;
    out.Assign(&bmp);
    out.SaveToFile(Path("r.jpg"));
    in.LoadFromFile(Path("r.jpg"));
    in.AssignTo(&back);
    ASSERT_EQ(back.Width(), 80);
    ASSERT_EQ(back.Height(), 64);
    const Bytes a = Rows(bmp), b = Rows(back);
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(sum / a.size(), 3.0);
    EXPECT_LT(worst, 48);
}

// Four flat 16 x 16 squares, so that every colour survives compression.
struct Quad {
    const char* name;
    int components;
    J_COLOR_SPACE in;
    std::function<void(jpeg_compress_struct&)> setup;
    std::array<std::array<unsigned char, 4>, 4> samples;  // per square, in `in` order
    std::array<std::array<unsigned char, 3>, 4> expected;  // blue, green, red
};

Bytes QuadSamples(const Quad& q) {
    Bytes s(32 * 32 * q.components);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < q.components; ++c)
                s[(size_t(y) * 32 + x) * q.components + c] = q.samples[(y / 16) * 2 + x / 16][c];
    return s;
}

TEST_F(JpegFiles, GrayRgbCmykYcckAndProgressiveFilesBecomeBgrRows) {
    auto inv = [](int c, int m, int y, int k) {  // Adobe stores ink inverted
        return std::array<unsigned char, 4>{static_cast<unsigned char>(255 - c), static_cast<unsigned char>(255 - m),
                                            static_cast<unsigned char>(255 - y), static_cast<unsigned char>(255 - k)};
    };
    // With inverted samples C', K': red = C' * K' / 255, and so on.
    const std::array<std::array<unsigned char, 4>, 4> cmyk = {inv(0, 0, 0, 0), inv(255, 0, 0, 0), inv(0, 0, 255, 128),
                                                             inv(100, 50, 0, 0)};
    const std::array<std::array<unsigned char, 3>, 4> cmykBgr = {
        std::array<unsigned char, 3>{255, 255, 255}, {255, 255, 0}, {0, 127, 127}, {255, 205, 155}};
    const std::array<std::array<unsigned char, 4>, 4> rgb = {std::array<unsigned char, 4>{255, 0, 0, 0},
                                                            {0, 255, 0, 0}, {0, 0, 255, 0}, {30, 90, 200, 0}};
    const std::array<std::array<unsigned char, 3>, 4> rgbBgr = {std::array<unsigned char, 3>{0, 0, 255},
                                                               {0, 255, 0}, {255, 0, 0}, {200, 90, 30}};
    const Quad cases[] = {
        {"grayscale", 1, JCS_GRAYSCALE, [](jpeg_compress_struct&) {},
         {std::array<unsigned char, 4>{0}, {80}, {170}, {255}},
         {std::array<unsigned char, 3>{0, 0, 0}, {80, 80, 80}, {170, 170, 170}, {255, 255, 255}}},
        {"YCbCr 4:4:4", 3, JCS_RGB, [](jpeg_compress_struct& c) { c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1; },
         rgb, rgbBgr},
        {"RGB", 3, JCS_RGB, [](jpeg_compress_struct& c) { jpeg_set_colorspace(&c, JCS_RGB); }, rgb, rgbBgr},
        {"progressive", 3, JCS_RGB, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }, rgb, rgbBgr},
        {"Adobe CMYK", 4, JCS_CMYK, [](jpeg_compress_struct& c) { jpeg_set_colorspace(&c, JCS_CMYK); }, cmyk, cmykBgr},
        {"Adobe YCCK", 4, JCS_CMYK, [](jpeg_compress_struct& c) { jpeg_set_colorspace(&c, JCS_YCCK); }, cmyk, cmykBgr},
        // Without the Adobe marker CMYK samples are plain ink amounts.
        {"plain CMYK", 4, JCS_CMYK,
         [](jpeg_compress_struct& c) {
             jpeg_set_colorspace(&c, JCS_CMYK);
             c.write_Adobe_marker = FALSE;
         },
         {std::array<unsigned char, 4>{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 128}, {100, 50, 0, 0}}, cmykBgr},
    };
    for (const Quad& q : cases) {
        WriteAll(Path("k.jpg"), Encode(QuadSamples(q), 32, 32, q.components, q.in, [&](jpeg_compress_struct& c) {
                     jpeg_set_quality(&c, 95, TRUE);
                     q.setup(c);
                 }));
        TJPEGImage jpeg;
        TBitmap bmp;
        ASSERT_NO_THROW(jpeg.LoadFromFile(Path("k.jpg"))) << q.name;
        jpeg.AssignTo(&bmp);
        ASSERT_EQ(bmp.Width(), 32) << q.name;
        ASSERT_EQ(bmp.Height(), 32) << q.name;
        for (int sq = 0; sq < 4; ++sq) {
            const unsigned char* p = bmp.ScanLine((sq / 2) * 16 + 8) + 3 * ((sq % 2) * 16 + 8);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], q.expected[sq][c], 4) << q.name << " square " << sq << " channel " << c;
        }
    }
}

Bytes EncodePhoto(const TBitmap& photo, bool progressive, bool arithmetic) {
    return Encode(Rows(photo), photo.Width(), photo.Height(), 3, JCS_EXT_BGR, [=](jpeg_compress_struct& c) {
        if (progressive) jpeg_simple_progression(&c);
        c.arith_code = arithmetic;
    });
}

void ExpectTruncated(TJPEGImage& jpeg, const UnicodeString& name) {
    try {
        jpeg.LoadFromFile(name);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid JPEG file '" + std::string(name) + "': file truncated");
    }
    EXPECT_TRUE(jpeg.Empty());
}

// Whatever the entropy coding, a file cut short is refused with the same
// message.  One that lacks only its final EOI marker gives every pixel when
// Huffman-coded; arithmetic-coded data cannot tell that end from a cut, so
// such a file is refused as truncated too.  The arithmetic decoder makes up
// missing data without a warning: a strip of one row of blocks shows that a
// cut inside the last row is refused too, a column one whose made-up rows
// cost few made-up bytes.
TEST_F(JpegFiles, TruncatedFileIsRefusedButAHuffmanFileMissingOnlyItsEndMarkerLoads) {
    TBitmap bmp, strip, column;
    FillPhoto(bmp, 64, 64);
    FillPhoto(strip, 512, 16);
    FillPhoto(column, 16, 96);
    TJPEGImage jpeg;
    jpeg.Assign(&bmp);
    jpeg.SaveToFile(Path("full.jpg"));
    const struct {
        const char* name;
        Bytes file;
        size_t shortCut;  // bytes cut off the end besides the EOI
        bool loadsWithoutEoi;
    } cases[] = {
        {"baseline", ReadAll(Path("full.jpg")), 38, true},
        {"progressive", EncodePhoto(bmp, true, false), 38, true},
        {"arithmetic-coded", EncodePhoto(bmp, false, true), 100, false},
        {"progressive arithmetic-coded", EncodePhoto(bmp, true, true), 100, false},
        {"arithmetic-coded strip", EncodePhoto(strip, false, true), 150, false},
        {"arithmetic-coded column", EncodePhoto(column, false, true), 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& f = c.file;
        TBitmap whole, noEoi;
        WriteAll(Path("whole.jpg"), f);
        jpeg.LoadFromFile(Path("whole.jpg"));
        jpeg.AssignTo(&whole);
        ASSERT_GT(whole.Width(), 0);

        WriteAll(Path("noeoi.jpg"), Bytes(f.begin(), f.end() - 2));
        if (c.loadsWithoutEoi) {
            EXPECT_NO_THROW(jpeg.LoadFromFile(Path("noeoi.jpg")));
            jpeg.AssignTo(&noEoi);
            EXPECT_EQ(Rows(noEoi), Rows(whole));
        } else {
            ExpectTruncated(jpeg, Path("noeoi.jpg"));
        }

        for (size_t cut : {f.size() / 2, f.size() - 2 - c.shortCut, size_t(200), size_t(3)}) {
            SCOPED_TRACE(cut);
            WriteAll(Path("cut.jpg"), Bytes(f.begin(), f.begin() + cut));
            ExpectTruncated(jpeg, Path("cut.jpg"));
        }
    }
}

// A sound arithmetic-coded file whose lower rows are flat ends its data early
// (the encoder leaves out the zeros that would end it), and files often
// carry bytes after their EOI marker (padding, a camera's trailer): such a
// file is whole and loads as it does without the trailer.
TEST_F(JpegFiles, SoundArithmeticFileWithBytesAfterItsEndLoads) {
    TBitmap bmp;
    FillPhoto(bmp, 640, 480);
    for (int y = 432; y < 480; ++y) std::memset(bmp.ScanLine(y), 0, 3 * 640);  // a black band at the foot
    const struct {
        const char* name;
        Bytes trailer;
    } trailers[] = {
        {"two zero bytes", Bytes(2, 0)},
        {"a text", Bytes(300, 'x')},
        {"a trailer of 200 kB", Bytes(200000, 0xAB)},
    };
    for (bool progressive : {false, true}) {
        const Bytes f = EncodePhoto(bmp, progressive, true);
        TJPEGImage jpeg;
        TBitmap whole;
        WriteAll(Path("whole.jpg"), f);
        ASSERT_NO_THROW(jpeg.LoadFromFile(Path("whole.jpg")));
        jpeg.AssignTo(&whole);
        for (const auto& t : trailers) {
            SCOPED_TRACE(std::string(progressive ? "progressive, " : "sequential, ") + t.name);
            Bytes padded = f;
            padded.insert(padded.end(), t.trailer.begin(), t.trailer.end());
            WriteAll(Path("padded.jpg"), padded);
            TBitmap got;
            EXPECT_NO_THROW(jpeg.LoadFromFile(Path("padded.jpg")));
            jpeg.AssignTo(&got);
            EXPECT_EQ(Rows(got), Rows(whole));
        }
    }
}

// What the reference decoder (libjpeg at its defaults, as its djpeg program
// runs it) makes of a whole file: blue-green-red rows.
Bytes ReferenceDecode(const Bytes& f) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    Bytes rows(size_t(d.output_width) * 3 * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rows.data() + size_t(d.output_scanline) * 3 * d.output_width;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return rows;
}

// A file cut anywhere in its last bytes never loads with made-up pixels.
// Huffman-coded data shows where it runs short, so a file that lacks only
// its EOI marker still gives every pixel.  Arithmetic-coded data cannot
// tell a cut from a clean end (the decoder completes it with zeros
// unasked), so such a file whose data runs into the end of the file, also
// one that lacks only its EOI, is refused.  The picture is wide, so that
// its last row of blocks holds far more bytes than the cuts take off.
TEST_F(JpegFiles, FileCutInItsLastBytesIsRefusedWhateverItsCoding) {
    TBitmap bmp;
    FillPhoto(bmp, 640, 40);
    auto encode = [&](bool progressive, bool arithmetic, int restartRows) {
        return Encode(Rows(bmp), bmp.Width(), bmp.Height(), 3, JCS_EXT_BGR, [=](jpeg_compress_struct& c) {
            if (progressive) jpeg_simple_progression(&c);
            c.arith_code = arithmetic;
            c.restart_in_rows = restartRows;
        });
    };
    const struct {
        const char* name;
        Bytes file;
        bool loadsWithoutEoi;
    } cases[] = {
        {"Huffman sequential", encode(false, false, 0), true},
        {"Huffman progressive", encode(true, false, 0), true},
        {"Huffman with restart markers", encode(false, false, 1), true},
        {"arithmetic sequential", encode(false, true, 0), false},
        {"arithmetic progressive", encode(true, true, 0), false},
        {"arithmetic with restart markers", encode(false, true, 1), false},
        {"arithmetic progressive with restart markers", encode(true, true, 1), false},
    };
    constexpr size_t kDeepestCut = 150;  // bytes cut off besides the EOI
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& f = c.file;
        ASSERT_GT(f.size(), kDeepestCut + 200);
        ASSERT_EQ(f[f.size() - 2], 0xFF);
        ASSERT_EQ(f[f.size() - 1], 0xD9);
        TJPEGImage jpeg;
        TBitmap got;
        WriteAll(Path("whole.jpg"), f);
        ASSERT_NO_THROW(jpeg.LoadFromFile(Path("whole.jpg")));
        jpeg.AssignTo(&got);
        EXPECT_EQ(Rows(got), ReferenceDecode(f));

        WriteAll(Path("noeoi.jpg"), Bytes(f.begin(), f.end() - 2));
        if (c.loadsWithoutEoi) {
            EXPECT_NO_THROW(jpeg.LoadFromFile(Path("noeoi.jpg")));
            jpeg.AssignTo(&got);
            EXPECT_EQ(Rows(got), ReferenceDecode(f));
        } else {
            ExpectTruncated(jpeg, Path("noeoi.jpg"));
        }
        // Every cut, one line for each that is not refused as truncated.
        const UnicodeString name = Path("cut.jpg");
        const std::string truncated = "Invalid JPEG file '" + std::string(name) + "': file truncated";
        std::string wrong;
        for (size_t cut = 1; cut <= kDeepestCut; ++cut) {
            WriteAll(name, Bytes(f.begin(), f.end() - 2 - cut));
            std::string outcome = "loaded";
            try {
                jpeg.LoadFromFile(name);
            } catch (const Exception& e) {
                outcome = e.what();
            }
            if (outcome != truncated || !jpeg.Empty())
                wrong += "\n  " + std::to_string(cut) + " bytes cut besides the EOI: " + outcome;
            // A fresh file each time: truncating one just written waits for
            // its write-back on some file systems.
            fs::remove(fs::path(name.c_str()));
        }
        EXPECT_EQ(wrong, "");
    }
}

// The same cut arithmetic-coded files, a few hundred bytes, with a header
// that claims 45085 x 16384 pixels: refused where the data ends, instead of
// decoding gigabytes of made-up rows.  (The progressive one claims fewer
// rows: libjpeg holds every coefficient of such a picture from the start,
// which the AddressSanitizer build pays for by the gigabyte.)
TEST_F(JpegFiles, CutArithmeticCodedFileClaimingAHugePictureIsRefused) {
    TBitmap bmp;
    FillPhoto(bmp, 64, 64);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "sequential");
        const Bytes f = EncodePhoto(bmp, progressive, true);
        const unsigned rows = progressive ? 2048 : 16384;
        WriteAll(Path("huge.jpg"), JpegWithSize(Bytes(f.begin(), f.begin() + f.size() / 2), 45085, rows));
        TJPEGImage jpeg;
        ExpectTruncated(jpeg, Path("huge.jpg"));
    }
}

TEST_F(JpegFiles, LoadErrorsNameTheFile) {
    TJPEGImage jpeg;
    WriteAll(Path("text.jpg"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    try {
        jpeg.LoadFromFile(Path("text.jpg"));
        FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find(Path("text.jpg")), std::string::npos) << e.what();
    }
    EXPECT_THROW(jpeg.LoadFromFile(Path("missing.jpg")), EFileError);
    EXPECT_THROW(jpeg.LoadFromFile(dir_.string()), EFileError);
}

TEST_F(JpegFiles, PicturesJpegCannotHoldAreRefusedWithoutCreatingAFile) {
    TJPEGImage jpeg;
    EXPECT_THROW(jpeg.SaveToFile(Path("empty.jpg")), EInvalidGraphic);
    TBitmap wide;
    wide.SetSize(65501, 1);
    jpeg.Assign(&wide);
    EXPECT_THROW(jpeg.SaveToFile(Path("wide.jpg")), EInvalidGraphic);
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
