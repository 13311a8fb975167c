// Robustness of the three picture codecs: damaged files of every kind are
// refused with the platform's errors (or decode to some valid picture), and
// a failed save keeps the file it would have replaced.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "CodecTestFiles.h"
#include "Graphics.h"
#include "Jpeg.h"
#include "PngImage.h"

namespace {

namespace fs = std::filesystem;

using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;
using codec_test::Rows;
using codec_test::Encode;
using codec_test::JpegWithSize;

class Codecs : public codec_test::TempFolderTest {
protected:
    Codecs() : TempFolderTest("corpus_") {}
};

void Put32Le(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put32Be(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void FillPicture(TBitmap& bmp, int w, int h) {
    bmp.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = bmp.ScanLine(y) + 3 * x;
            p[0] = static_cast<unsigned char>(x * 17 + y);
            p[1] = static_cast<unsigned char>(y * 29);
            p[2] = static_cast<unsigned char>((x ^ y) * 11);
        }
}

// An 8-bit palette BMP and a 32-bit bitfields BMP with a version 5 header,
// besides the 24-bit files the bitmap writes.
Bytes PaletteBmp() {
    const int w = 9, h = 5, stride = 12;
    Bytes b(14 + 40 + 4 * 16 + stride * h, 0);
    b[0] = 'B', b[1] = 'M';
    Put32Le(b, 2, static_cast<uint32_t>(b.size()));
    Put32Le(b, 10, 14 + 40 + 64);
    Put32Le(b, 14, 40);
    Put32Le(b, 18, w);
    Put32Le(b, 22, h);
    b[26] = 1, b[28] = 8;
    Put32Le(b, 46, 16);
    for (int i = 0; i < 64; ++i) b[54 + i] = static_cast<unsigned char>(i * 37);
    for (int i = 0; i < stride * h; ++i) b[118 + i] = static_cast<unsigned char>(i % 20);
    return b;
}

// The palette BMP's headers with run-length data (RLE8, or RLE4 on 4 bits):
// runs, an absolute run, a delta and line ends.  Without the end mark, which
// the data may leave out after its last row: absurd sizes then claim rows
// that the data lacks, instead of a legitimately blank giant picture.
Bytes RunLengthBmp(int bpp) {
    Bytes b = PaletteBmp();
    b.resize(118);  // headers and palette
    b[54] = b[55] = b[56] = 0;  // palette entry 0 black: unset pixels cost no memory
    b[28] = static_cast<unsigned char>(bpp);
    Put32Le(b, 30, bpp == 8 ? 1 : 2);
    const Bytes runs = bpp == 8 ? Bytes{9, 3, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 4, 7, 0, 0,  //
                                        0, 2, 2, 1, 3, 9, 0, 0, 12, 1, 0, 0}
                                : Bytes{9, 0x3A, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 4, 0x7E, 0, 0,  //
                                        0, 2, 2, 1, 3, 0x9F, 0, 0, 12, 0x11, 0, 0};
    b.insert(b.end(), runs.begin(), runs.end());
    Put32Le(b, 2, static_cast<uint32_t>(b.size()));
    Put32Le(b, 34, static_cast<uint32_t>(runs.size()));
    return b;
}

Bytes BitfieldsBmp() {
    const int w = 6, h = 4;
    Bytes b(14 + 124 + 4 * w * h, 0);
    b[0] = 'B', b[1] = 'M';
    Put32Le(b, 2, static_cast<uint32_t>(b.size()));
    Put32Le(b, 10, 14 + 124);
    Put32Le(b, 14, 124);
    Put32Le(b, 18, w);
    Put32Le(b, 22, static_cast<uint32_t>(-h));
    b[26] = 1, b[28] = 32, b[30] = 3;
    Put32Le(b, 54, 0x000003FF);
    Put32Le(b, 58, 0x000FFC00);
    Put32Le(b, 62, 0x3FF00000);
    for (int i = 0; i < 4 * w * h; ++i) b[138 + i] = static_cast<unsigned char>(i * 53);
    return b;
}

Bytes ProgressiveJpeg(const TBitmap& bmp) {
    return Encode(Rows(bmp), bmp.Width(), bmp.Height(), 3, JCS_EXT_BGR, [](jpeg_compress_struct& c) {
        jpeg_simple_progression(&c);
        c.restart_in_rows = 1;
    });
}

// With restart markers, as the progressive one: without them an absurd size
// is a sound arithmetic-coded picture whose blocks past the data are flat,
// which decodes (hundreds of megabytes) instead of being refused.
Bytes ArithmeticJpeg(const TBitmap& bmp) {
    return Encode(Rows(bmp), bmp.Width(), bmp.Height(), 3, JCS_EXT_BGR, [](jpeg_compress_struct& c) {
        c.arith_code = TRUE;
        c.restart_in_rows = 1;
    });
}

Bytes InterlacedPaletteAlphaPng(const UnicodeString& path) {
    const int w = 13, h = 9;
    FILE* f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; ++i) {
        palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 9), static_cast<png_byte>(i * 5)};
        alpha[i] = static_cast<png_byte>(i * 17);
    }
    png_set_PLTE(png, info, palette, 16);
    png_set_tRNS(png, info, alpha, 16, nullptr);
    png_write_info(png, info);
    Bytes row((w + 1) / 2);
    for (int pass = 0; pass < png_set_interlace_handling(png); ++pass)
        for (int y = 0; y < h; ++y) {
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<png_byte>(y * 31 + i * 7);
            png_write_row(png, row.data());
        }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return ReadAll(path);
}

// Sets a PNG's IHDR size, with a valid checksum so that the size is read.
Bytes PngWithSize(Bytes b, uint32_t w, uint32_t h) {
    Put32Be(b, 16, w);
    Put32Be(b, 20, h);
    Put32Be(b, 29, static_cast<uint32_t>(crc32(0, &b[12], 17)));
    return b;
}

Bytes BmpWithSize(Bytes b, uint32_t w, uint32_t h) {
    Put32Le(b, 18, w);
    Put32Le(b, 22, h);
    return b;
}

struct Subject {
    std::string name;
    Bytes file;
    std::function<void(const UnicodeString&, TBitmap&)> load;
    std::vector<Bytes> resized;  // the file claiming absurd sizes
};

// Every variant of the file: cut at many lengths, bytes flipped (more of
// them in the headers), absurd sizes.
std::vector<Bytes> Variants(const Subject& s, unsigned seed) {
    std::vector<Bytes> out;
    const Bytes& f = s.file;
    for (size_t cut = 0; cut < f.size(); cut += cut < 160 ? 3 : f.size() / 40 + 1) out.emplace_back(f.begin(), f.begin() + cut);
    std::mt19937 rng(seed);
    for (int i = 0; i < 140; ++i) {
        Bytes b = f;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < flips; ++k) {
            const size_t at = i % 2 ? rng() % std::min<size_t>(f.size(), 200) : rng() % f.size();
            b[at] ^= static_cast<unsigned char>(1 + rng() % 255);
        }
        out.push_back(std::move(b));
    }
    out.insert(out.end(), s.resized.begin(), s.resized.end());
    return out;
}

TEST_F(Codecs, DamagedFilesGiveAnErrorOrAPictureNeverACrash) {
    TBitmap bmp;
    FillPicture(bmp, 21, 14);
    bmp.SaveToFile(Path("base.bmp"));
    TJPEGImage jpeg;
    jpeg.Assign(&bmp);
    jpeg.SaveToFile(Path("base.jpg"));
    TPngImage png;
    png.Assign(&bmp);
    png.SaveToFile(Path("base.png"));

    auto loadBmp = [](const UnicodeString& n, TBitmap& out) { out.LoadFromFile(n); };
    auto loadJpeg = [&jpeg](const UnicodeString& n, TBitmap& out) {
        jpeg.LoadFromFile(n);
        jpeg.AssignTo(&out);
    };
    auto loadPng = [&png](const UnicodeString& n, TBitmap& out) {
        png.LoadFromFile(n);
        png.AssignTo(&out);
    };
    const uint32_t absurd[][2] = {{0x7FFFFFFF, 1}, {1, 0x7FFFFFFF}, {0x80000000, 0x80000000}, {0xFFFFFFFF, 0xFFFFFFFF},
                                  {65535, 65535}, {1000000, 1000000}, {0, 7}, {7, 0}};
    std::vector<Subject> subjects;
    auto add = [&](std::string name, Bytes file, auto load, auto resize) {
        Subject s{std::move(name), std::move(file), load, {}};
        for (const auto& a : absurd) s.resized.push_back(resize(s.file, a[0], a[1]));
        subjects.push_back(std::move(s));
    };
    add("24-bit BMP", ReadAll(Path("base.bmp")), loadBmp, BmpWithSize);
    add("8-bit BMP", PaletteBmp(), loadBmp, BmpWithSize);
    add("32-bit bitfields BMP", BitfieldsBmp(), loadBmp, BmpWithSize);
    add("RLE8 BMP", RunLengthBmp(8), loadBmp, BmpWithSize);
    add("RLE4 BMP", RunLengthBmp(4), loadBmp, BmpWithSize);
    add("baseline JPEG", ReadAll(Path("base.jpg")), loadJpeg, JpegWithSize);
    add("progressive JPEG", ProgressiveJpeg(bmp), loadJpeg, JpegWithSize);
    add("arithmetic-coded JPEG", ArithmeticJpeg(bmp), loadJpeg, JpegWithSize);
    add("PNG", ReadAll(Path("base.png")), loadPng, PngWithSize);
    add("interlaced palette PNG", InterlacedPaletteAlphaPng(Path("pal.png")), loadPng, PngWithSize);

    unsigned seed = 1;
    for (const Subject& s : subjects) {
        // The untouched file decodes.
        TBitmap whole;
        WriteAll(Path("c"), s.file);
        ASSERT_NO_THROW(s.load(Path("c"), whole)) << s.name;
        ASSERT_GT(whole.Width(), 0) << s.name;

        int refused = 0, decoded = 0;
        for (const Bytes& v : Variants(s, seed++)) {
            const UnicodeString name = Path("c");
            WriteAll(name, v);
            TBitmap out;
            try {
                s.load(name, out);
                ++decoded;
                // A decoded picture is whole: every row can be read.
                unsigned sum = 0;
                EXPECT_EQ(out.Width() == 0, out.Height() == 0) << s.name;
                if (out.Width() > 0)
                    for (int y = 0; y < out.Height(); ++y) sum += out.ScanLine(y)[3 * out.Width() - 1];
                (void)sum;
            } catch (const Exception& e) {
                ++refused;
                EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << s.name << ": " << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << s.name << ": an error outside the platform's types: " << e.what();
            }
            // A fresh file each time: truncating one just written waits for
            // its write-back on some file systems.
            fs::remove(fs::path(name.c_str()));
        }
        EXPECT_GT(refused, 0) << s.name;
        RecordProperty(s.name, std::to_string(refused) + " refused, " + std::to_string(decoded) + " decoded");
    }
}

// A save that fails part-way (here: the file size limit stands in for a full
// disk) reports the file and keeps what was there before.
TEST_F(Codecs, FailedSaveKeepsTheOldFileAndLeavesNothingBehind) {
    TBitmap bmp;
    FillPicture(bmp, 300, 200);
    struct Saver {
        const char* name;
        std::function<void(const UnicodeString&)> save;
    };
    const Saver savers[] = {
        {"BMP", [&](const UnicodeString& n) { bmp.SaveToFile(n); }},
        {"JPEG", [&](const UnicodeString& n) {
             TJPEGImage j;
             j.Assign(&bmp);
             j.SaveToFile(n);
         }},
        {"PNG", [&](const UnicodeString& n) {
             TPngImage p;
             p.Assign(&bmp);
             p.SaveToFile(n);
         }},
    };
    const Bytes old(3000, 0x5A);
    for (const Saver& s : savers) {
        const UnicodeString name = Path(std::string("old.") + s.name);
        WriteAll(name, old);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 4000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        try {
            s.save(name);
        } catch (const EFileError& e) {
            message = e.what();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_NE(message.find(name), std::string::npos) << s.name << ": " << message;
        EXPECT_EQ(ReadAll(name), old) << s.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << s.name << ": temporary file left";
        fs::remove(fs::path(name.c_str()));
    }
}

}  // namespace
