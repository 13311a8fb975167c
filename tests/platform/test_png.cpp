#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AddressSpaceCap.h"
#include "ChildProcess.h"
#include "CodecTestFiles.h"
#include "PngImage.h"

namespace {

namespace fs = std::filesystem;

using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;
using codec_test::Rows;

class PngFiles : public codec_test::TempFolderTest {
protected:
    PngFiles() : TempFolderTest("png_") {}
};

// `raw` through zlib at level 7 with its defaults (window 15, memory level
// 8, default strategy): the stream the writer's settings must give.
Bytes DeflatedAtLevel7(const Bytes& raw) {
    z_stream z{};
    if (deflateInit2(&z, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    Bytes out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<unsigned char*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(done ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Half noise, half smooth shading: compresses some, but not to nothing.
void FillPicture(TBitmap& bmp, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    bmp.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = bmp.ScanLine(y) + 3 * x;
            const bool noisy = x < w / 2;
            p[0] = static_cast<unsigned char>(noisy ? rng() : x * 3);
            p[1] = static_cast<unsigned char>(noisy ? rng() : y * 5);
            p[2] = static_cast<unsigned char>(noisy ? rng() : x + y);
        }
}

struct Chunk {
    std::string type;
    Bytes data;
    bool crcOk;
};

std::vector<Chunk> Chunks(const Bytes& f) {
    static const unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<Chunk> out;
    if (f.size() < 8 || !std::equal(sig, sig + 8, f.begin())) return out;
    size_t i = 8;
    while (i + 12 <= f.size()) {
        const uint32_t len = Be32(&f[i]);
        if (i + 12 + len > f.size()) break;
        Chunk c{std::string(f.begin() + i + 4, f.begin() + i + 8), Bytes(f.begin() + i + 8, f.begin() + i + 8 + len), false};
        c.crcOk = crc32(0, &f[i + 4], len + 4) == Be32(&f[i + 8 + len]);
        out.push_back(c);
        i += 12 + len;
    }
    return out;
}

TEST_F(PngFiles, SavedFileCarriesTheFixedEncoderSettings) {
    const int w = 300, h = 200;
    TBitmap bmp;
    FillPicture(bmp, w, h, 1);
    TPngImage png;
    png.Assign(&bmp);
    png.SaveToFile(Path("s.png"));
    const std::vector<Chunk> chunks = Chunks(ReadAll(Path("s.png")));
    ASSERT_GE(chunks.size(), 4u) << "expected IHDR, several IDAT, IEND";

    ASSERT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.front().data, (Bytes{0, 0, 1, 44, 0, 0, 0, 200, 8, 2, 0, 0, 0}));
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    Bytes zdata;
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_TRUE(chunks[i].crcOk) << i;
        if (i == 0 || i + 1 == chunks.size()) continue;
        ASSERT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
        EXPECT_LE(chunks[i].data.size(), 65535u);
        if (i + 2 < chunks.size()) {
            EXPECT_EQ(chunks[i].data.size(), 65535u) << "only the last IDAT is short";
        }
        zdata.insert(zdata.end(), chunks[i].data.begin(), chunks[i].data.end());
    }

    // zlib header: deflate with a 32K window (a picture this size names the
    // default; see the small ones below); FLEVEL 3 is what zlib writes for
    // levels 7 to 9.
    ASSERT_GE(zdata.size(), 2u);
    EXPECT_EQ(zdata[0], 0x78);
    EXPECT_EQ(zdata[1] >> 6, 3);
    EXPECT_EQ((zdata[0] * 256 + zdata[1]) % 31, 0);
    EXPECT_EQ(zdata[1] & 0x20, 0) << "no preset dictionary";

    const size_t rowBytes = 1 + 3 * size_t(w);
    Bytes raw(rowBytes * h + 1);
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, zdata.data(), zdata.size()), Z_OK);
    ASSERT_EQ(rawSize, rowBytes * h);
    raw.resize(rawSize);
    for (int y = 0; y < h; ++y) {
        const unsigned char* r = &raw[rowBytes * y];
        // A picture wider than one pixel: every row Sub (see below for one
        // pixel wide).
        ASSERT_EQ(r[0], 1) << "row " << y << " is not filtered with Sub";
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int left = x ? bmp.ScanLine(y)[3 * (x - 1) + 2 - c] : 0;
                ASSERT_EQ(r[1 + 3 * x + c], static_cast<unsigned char>(bmp.ScanLine(y)[3 * x + 2 - c] - left))
                    << "pixel " << x << "," << y;
            }
    }

    // The same filtered rows through zlib at level 7 with its defaults
    // (window 15, memory level 8, default strategy) give the same stream.
    EXPECT_EQ(zdata, DeflatedAtLevel7(raw));
}

// The zlib stream of a file: its IDAT chunks' data, joined.
Bytes ImageData(const Bytes& file) {
    Bytes z;
    for (const Chunk& c : Chunks(file))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

// The header's two exceptions to "Sub on every row, default window", both
// libpng's: a picture one pixel wide has filter None on every row, and a
// small one names in its zlib header the smallest window (at least 256
// bytes) that holds its filtered rows.  Its compressed data stay those of
// zlib's default window.
TEST_F(PngFiles, EveryRowIsFilteredWithSubUnlessThePictureIsOnePixelWide) {
    const struct {
        int w, h;
        int filter;  // of every row
        unsigned window;  // named in the zlib header
    } cases[] = {
        {1, 1, 0, 256},       // 4 bytes of filtered rows
        {1, 7, 0, 256},       // 28
        {1, 3000, 0, 16384},  // 12,000
        {2, 5, 1, 256},       // 35
        {33, 17, 1, 2048},    // 1,700
        {60, 90, 1, 16384},   // 16,290
        {61, 90, 1, 32768},   // 16,560: the default
        {300, 200, 1, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        TBitmap bmp;
        FillPicture(bmp, c.w, c.h, unsigned(c.w * c.h));
        TPngImage png;
        png.Assign(&bmp);
        png.SaveToFile(Path("w.png"));
        const Bytes z = ImageData(ReadAll(Path("w.png")));
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(z[0] & 15, 8) << "deflate";
        EXPECT_EQ(256u << (z[0] >> 4), c.window);
        EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);

        const size_t rowBytes = 1 + 3 * size_t(c.w);
        Bytes raw(rowBytes * c.h + 1);
        uLongf rawSize = raw.size();
        ASSERT_EQ(uncompress(raw.data(), &rawSize, z.data(), z.size()), Z_OK);
        ASSERT_EQ(rawSize, rowBytes * c.h);
        raw.resize(rawSize);
        for (int y = 0; y < c.h; ++y) {
            ASSERT_EQ(raw[rowBytes * y], c.filter) << "row " << y;
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int left = c.filter == 1 && x ? bmp.ScanLine(y)[3 * (x - 1) + 2 - k] : 0;
                    ASSERT_EQ(raw[rowBytes * y + 1 + 3 * x + k], static_cast<unsigned char>(bmp.ScanLine(y)[3 * x + 2 - k] - left))
                        << "pixel " << x << "," << y;
                }
        }

        // Past the two header bytes, the stream zlib gives at level 7 with its
        // default window, memory level and strategy.
        const Bytes ref = DeflatedAtLevel7(raw);
        EXPECT_EQ(Bytes(z.begin() + 2, z.end()), Bytes(ref.begin() + 2, ref.end()));
    }
}

TEST_F(PngFiles, RoundTripIsExact) {
    for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {33, 17}, {300, 260}}) {
        TBitmap bmp, back;
        FillPicture(bmp, w, h, unsigned(w));
        TPngImage out, in;
        out.Assign(&bmp);
        out.SaveToFile(Path("r.png"));
        in.LoadFromFile(Path("r.png"));
        in.AssignTo(&back);
        ASSERT_EQ(back.Width(), w);
        ASSERT_EQ(back.Height(), h);
        EXPECT_EQ(Rows(back), Rows(bmp)) << w << "x" << h;
    }
}

// ---- reading files of every colour type -------------------------------

struct PngSpec {
    const char* name;
    int colorType;
    int depth;
    bool interlaced;
    bool trns;  // palette alphas, or a transparent gray/colour equal to pixel 0
};

int Channels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

// Writes an 11 x 7 picture with random samples; returns the expected rows.
Bytes WriteVariant(const UnicodeString& path, const PngSpec& s, unsigned seed) {
    const int w = 11, h = 7, ch = Channels(s.colorType);
    const unsigned maxSample = s.depth == 16 ? 65535u : (1u << s.depth) - 1;
    std::mt19937 rng(seed);
    std::vector<png_color> palette;
    Bytes paletteAlpha;
    const unsigned paletteSize = s.colorType == PNG_COLOR_TYPE_PALETTE ? std::min(maxSample + 1, 200u) : 0;
    for (unsigned i = 0; i < paletteSize; ++i) {
        palette.push_back({static_cast<png_byte>(rng()), static_cast<png_byte>(rng()), static_cast<png_byte>(rng())});
        paletteAlpha.push_back(static_cast<png_byte>(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : rng()));
    }
    std::vector<unsigned> samples(size_t(w) * h * ch);
    for (unsigned& v : samples) v = paletteSize ? rng() % paletteSize : rng() % (maxSample + 1);

    FILE* f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, s.depth, s.colorType, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_color_16 trnsColor{};
    if (paletteSize) png_set_PLTE(png, info, palette.data(), static_cast<int>(paletteSize));
    if (s.trns && paletteSize) png_set_tRNS(png, info, paletteAlpha.data(), static_cast<int>(paletteSize), nullptr);
    if (s.trns && !paletteSize) {
        trnsColor.gray = static_cast<png_uint_16>(samples[0]);
        trnsColor.red = static_cast<png_uint_16>(samples[0]);
        trnsColor.green = static_cast<png_uint_16>(samples[1]);
        trnsColor.blue = static_cast<png_uint_16>(samples[2 % ch]);
        png_set_tRNS(png, info, nullptr, 0, &trnsColor);
    }
    png_write_info(png, info);
    std::vector<Bytes> rows(h, Bytes((size_t(w) * ch * s.depth + 7) / 8));
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * ch; ++i) {
            const unsigned v = samples[size_t(y) * w * ch + i];
            if (s.depth == 16) {
                rows[y][2 * i] = static_cast<png_byte>(v >> 8);
                rows[y][2 * i + 1] = static_cast<png_byte>(v);
            } else if (s.depth == 8) {
                rows[y][i] = static_cast<png_byte>(v);
            } else {
                rows[y][i * s.depth / 8] |= static_cast<png_byte>(v << (8 - s.depth - (i * s.depth) % 8));
            }
        }
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);

    // What the reader must give: samples to 8 bits (16-bit rounded), then
    // alpha composited over white.
    auto to8 = [&](unsigned v) -> unsigned {
        if (s.depth == 16) return (v * 2 + 257) / 514;
        return v * 255 / maxSample;
    };
    Bytes expected;
    for (size_t p = 0; p < size_t(w) * h; ++p) {
        const unsigned* px = &samples[p * ch];
        unsigned r, g, b, a = 255;
        switch (s.colorType) {
            case PNG_COLOR_TYPE_PALETTE:
                r = palette[px[0]].red, g = palette[px[0]].green, b = palette[px[0]].blue;
                if (s.trns) a = paletteAlpha[px[0]];
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                r = g = b = to8(px[0]);
                if (ch == 2) a = to8(px[1]);
                if (s.trns && px[0] == trnsColor.gray) a = 0;
                break;
            default:
                r = to8(px[0]), g = to8(px[1]), b = to8(px[2]);
                if (ch == 4) a = to8(px[3]);
                if (s.trns && px[0] == trnsColor.red && px[1] == trnsColor.green && px[2] == trnsColor.blue) a = 0;
        }
        for (unsigned c : {b, g, r}) expected.push_back(static_cast<unsigned char>((c * a + 255 * (255 - a) + 127) / 255));
    }
    return expected;
}

TEST_F(PngFiles, EveryColourTypeAndDepthBecomesBgrRowsWithAlphaOverWhite) {
    const PngSpec cases[] = {
        {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, false, false},
        {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {"palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, false, false},
        {"palette 8-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"gray 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"gray 2-bit", PNG_COLOR_TYPE_GRAY, 2, false, false},
        {"gray 4-bit", PNG_COLOR_TYPE_GRAY, 4, false, false},
        {"gray 8-bit", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"gray 8-bit with tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"gray 16-bit", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"gray+alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"gray+alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
        {"RGB 8-bit with tRNS", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"interlaced RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
        {"interlaced palette 4-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, true},
    };
    unsigned seed = 0;
    for (const PngSpec& c : cases) {
        const Bytes expected = WriteVariant(Path("v.png"), c, ++seed);
        TPngImage png;
        TBitmap bmp;
        ASSERT_NO_THROW(png.LoadFromFile(Path("v.png"))) << c.name;
        png.AssignTo(&bmp);
        ASSERT_EQ(bmp.Width(), 11) << c.name;
        ASSERT_EQ(bmp.Height(), 7) << c.name;
        EXPECT_EQ(Rows(bmp), expected) << c.name;
    }
}

TEST_F(PngFiles, BadFilesAreRefusedNamingTheFile) {
    TBitmap bmp;
    FillPicture(bmp, 40, 30, 5);
    TPngImage png;
    png.Assign(&bmp);
    png.SaveToFile(Path("good.png"));
    const Bytes good = ReadAll(Path("good.png"));
    auto with = [&](auto edit) {
        Bytes b = good;
        edit(b);
        return b;
    };
    struct Bad {
        const char* name;
        Bytes bytes;
        const char* fault;  // part of the message
    } cases[] = {
        {"empty", {}, "truncated"},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, "PNG"},
        {"cut in the pixels", Bytes(good.begin(), good.begin() + good.size() / 2), "truncated"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), "truncated"},
        {"IDAT checksum", with([](Bytes& b) { b[b.size() - 20] ^= 0x40; }), ""},
        {"zero width", with([](Bytes& b) { b[16] = b[17] = b[18] = b[19] = 0; }), ""},
    };
    for (const Bad& c : cases) {
        const UnicodeString name = Path("bad.png");
        WriteAll(name, c.bytes);
        try {
            png.LoadFromFile(name);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(png.Empty()) << c.name;
    }
    EXPECT_THROW(png.LoadFromFile(Path("missing.png")), EFileError);
}

// ---- chunks the reader skips ------------------------------------------

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (24 - 8 * i)));
}

// A chunk whose length field says `claimed` whatever data follows, with a
// checksum of the data that does.
void AppendChunk(Bytes& f, const char* type, const Bytes& data, uint32_t claimed) {
    Put32(f, claimed);
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    f.insert(f.end(), typed.begin(), typed.end());
    Put32(f, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

Bytes Text(std::initializer_list<std::string> parts) {
    Bytes b;
    for (const std::string& p : parts) b.insert(b.end(), p.begin(), p.end() + 1);  // each with its NUL
    b.pop_back();
    return b;
}

// Sound data of each chunk type the reader skips: comments, compressed and
// international text, a suggested palette, a calibration and a scale.
struct SkippedChunk {
    const char* type;
    Bytes data;
};
std::vector<SkippedChunk> SkippedChunks() {
    Bytes hello = {'h', 'e', 'l', 'l', 'o'}, deflated(64);
    uLongf size = deflated.size();
    compress(deflated.data(), &size, hello.data(), hello.size());
    deflated.resize(size);
    Bytes ztxt = Text({"Comment", ""});
    ztxt.push_back(0);  // deflate
    ztxt.insert(ztxt.end(), deflated.begin(), deflated.end());
    Bytes splt = Text({"palette", ""});
    splt.push_back(8);  // depth
    for (unsigned char i = 0; i < 3; ++i) splt.insert(splt.end(), {i, 10, 20, 255, 0, 1});
    Bytes pcal = Text({"calibration", ""});
    for (int i = 0; i < 4; ++i) pcal.push_back(0);
    for (unsigned char v : {0, 0, 0, 255, 0, 2}) pcal.push_back(v);  // x0 = 0, x1 = 255, linear, two parameters
    const Bytes pcalRest = Text({"mm", "0.5", "2"});
    pcal.insert(pcal.end(), pcalRest.begin(), pcalRest.end());
    Bytes scal = {1};  // metres
    const Bytes scalRest = Text({"0.25", "0.5"});
    scal.insert(scal.end(), scalRest.begin(), scalRest.end());
    return {
        {"tEXt", Text({"Comment", "hello"})},
        {"zTXt", ztxt},
        {"iTXt", Text({"Comment", std::string(2, '\0') + "en", "", "hello"})},
        {"sPLT", splt},
        {"pCAL", pcal},
        {"sCAL", scal},
    };
}

// A 3 x 2 truecolour picture with `extra` before or after its image data.
Bytes PngWithChunk(const SkippedChunk& extra, uint32_t claimed, bool afterImageData, Bytes* rows) {
    Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    Put32(ihdr, 3);
    Put32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    AppendChunk(f, "IHDR", ihdr, 13);
    Bytes raw;
    rows->clear();
    for (int y = 0; y < 2; ++y) {
        raw.push_back(0);  // filter None
        for (int x = 0; x < 3; ++x) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(40 * x), static_cast<unsigned char>(90 + y),
                                          static_cast<unsigned char>(200 - 30 * x)};
            raw.insert(raw.end(), rgb, rgb + 3);
            rows->insert(rows->end(), {rgb[2], rgb[1], rgb[0]});
        }
    }
    Bytes idat(128);
    uLongf size = idat.size();
    compress(idat.data(), &size, raw.data(), raw.size());
    idat.resize(size);
    if (!afterImageData) AppendChunk(f, extra.type, extra.data, claimed);
    AppendChunk(f, "IDAT", idat, static_cast<uint32_t>(idat.size()));
    if (afterImageData) AppendChunk(f, extra.type, extra.data, claimed);
    AppendChunk(f, "IEND", {}, 0);
    return f;
}

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct ChildOutcome {
    bool finished = false;  // the child reported back
    std::string message;    // "loaded", or the error
    long peakGrowthKiB = 0;
};

// Runs `load` in a child process whose address space may grow by 1 GiB at
// most, and reports what it said and how much its peak resident memory
// grew.  The child is fresh, so that no earlier test's peak hides the load's.
ChildOutcome InChildUnderAnAddressSpaceCap(const std::function<std::string()>& load) {
    const std::optional<std::string> report = RunInChild([&load]() -> std::string {
        AddressSpaceCap cap(size_t(1) << 30);
        const long before = PeakResidentKiB();
        if (before < 0) return "";
        const std::string said = load();
        return std::to_string(PeakResidentKiB() - before) + "\n" + said;
    });
    ChildOutcome out;
    const size_t line = report ? report->find('\n') : std::string::npos;
    if (line == std::string::npos) return out;
    out.finished = true;
    out.peakGrowthKiB = std::atol(report->c_str());
    out.message = report->substr(line + 1);
    return out;
}

// Text, suggested palettes and calibrations mean nothing to the picture:
// the reader skips them unread, so the length a chunk claims costs no
// memory.  A sound one is passed over; one claiming more than the file
// holds is the end of a truncated file, found in the bytes there are.  The
// reader stops after the last row of pixels, so such a chunk after the
// image data is never reached, and the picture loads whole.  Each load
// runs in a child whose address space cannot hold a 2 GiB buffer, and may
// raise its peak memory by a few megabytes only (libpng would clear a
// buffer of the claimed length: 256 MiB and more).
TEST_F(PngFiles, ChunksTheReaderSkipsCostNoMemoryWhateverLengthTheyClaim) {
    constexpr long kFewMegabytesKiB = 16 << 10;
    const UnicodeString name = Path("chunk.png");
    const std::string truncated = "Invalid PNG file '" + std::string(name) + "': file truncated";
    const struct {
        const char* name;
        uint32_t claimed;  // 0: the chunk's true length
        bool afterImageData;
        bool loads;
    } placements[] = {
        {"sound, before the image data", 0, false, true},
        {"claiming 256 MiB, before the image data", uint32_t(256) << 20, false, false},
        {"claiming 2 GiB, before the image data", 0x7FFFFFFF, false, false},
        {"claiming 2 GiB, after the image data", 0x7FFFFFFF, true, true},
    };
    for (const SkippedChunk& chunk : SkippedChunks()) {
        for (const auto& p : placements) {
            SCOPED_TRACE(std::string(chunk.type) + " " + p.name);
            Bytes rows;
            const uint32_t claimed = p.claimed ? p.claimed : static_cast<uint32_t>(chunk.data.size());
            WriteAll(name, PngWithChunk(chunk, claimed, p.afterImageData, &rows));

            const ChildOutcome load = InChildUnderAnAddressSpaceCap([&] {
                try {
                    TPngImage png;
                    png.LoadFromFile(name);
                    TBitmap bmp;
                    png.AssignTo(&bmp);
                    return std::string(Rows(bmp) == rows ? "loaded" : "loaded other pixels");
                } catch (const Exception& e) {
                    return std::string(e.what());
                }
            });
            ASSERT_TRUE(load.finished) << "LoadFromFile: the child died";
            EXPECT_EQ(load.message, p.loads ? "loaded" : truncated) << "LoadFromFile";
            EXPECT_LT(load.peakGrowthKiB, kFewMegabytesKiB) << "LoadFromFile";

            const ChildOutcome info = InChildUnderAnAddressSpaceCap([&] {
                try {
                    const TPictureInfo i = TPngImage::ReadInfo(name);
                    return "size " + std::to_string(i.Width) + " x " + std::to_string(i.Height);
                } catch (const Exception& e) {
                    return std::string(e.what());
                }
            });
            ASSERT_TRUE(info.finished) << "ReadInfo: the child died";
            EXPECT_EQ(info.message, p.loads ? "size 3 x 2" : truncated) << "ReadInfo";
            EXPECT_LT(info.peakGrowthKiB, kFewMegabytesKiB) << "ReadInfo";
        }
    }
}

TEST_F(PngFiles, EmptyPictureIsRefusedWithoutCreatingAFile) {
    TPngImage png;
    EXPECT_THROW(png.SaveToFile(Path("e.png")), EInvalidGraphic);
    EXPECT_FALSE(fs::exists(Path("e.png")));
}

}  // namespace
