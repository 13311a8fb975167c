/*
 * Tests the BMP reader and writer through TBitmap loading and saving, the in-memory decoder
 * DecodeBmp and the file writer PictureFileWriter. BuildBmp turns a BmpSpec into the exact bytes
 * of a file: headers, masks, palette, then pixel rows or raw run-length data. Each test writes
 * such bytes into the fixture's temporary folder, loads them, and compares Pixels of the result,
 * three bytes a pixel in blue-green-red order, with the expected colours. Refusals are checked for
 * the exception type, for the file name and a fault word in the message, and for a target bitmap
 * whose size and first byte stay as they were.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CodecTestFiles.h"
#include "BmpFormat.h"
#include "ChildProcess.h"
#include "FileSet.h"
#include "Graphics.h"

// Cases name only the header fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using Bgr = std::array<unsigned char, 3>;

using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;

// Fixture giving each test its own temporary folder: Path names a file inside it and dir_ is the
// folder itself, which is why directory counts in the tests see only their own files.
class BmpFiles : public codec_test::TempFolderTest {
protected:
    BmpFiles() : TempFolderTest("bmp_") {}
};

// Writes the low n bytes of v little-endian at offset `at`, with no bounds check, so the caller
// must have sized b; Put(b, 2, 0x1234, 2) stores 0x34 then 0x12.
void Put(Bytes& b, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// Reads n little-endian bytes back, starting from the highest so each shift makes room for the
// next lower byte: bytes 0x34, 0x12 give 0x1234. n must be at most 4.
uint32_t Get(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// Fills every byte of each row up to Stride, padding included, from a seeded generator, so a seed
// always gives the same picture and padding never happens to be zero.
void FillNoise(TBitmap& bmp, unsigned seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < bmp.Height(); ++y)
        for (size_t i = 0; i < bmp.Stride(); ++i) bmp.ScanLine(y)[i] = static_cast<unsigned char>(rng());
}

// A BMP built by hand.  `values` holds one number a pixel, top row first: a
// palette index, a packed 16/32-bit pixel, or 0xRRGGBB for 24 bits.
struct BmpSpec {
    // 12 selects the core layout with 16-bit width and height and 3-byte palette entries; every
    // other size uses the 32-bit field layout.
    uint32_t headerSize = 40;
    int width = 0, height = 0;  // height < 0: top-down rows
    // 1, 4 and 8 bits are packed as palette indices; any other depth stores each value as bpp/8
    // little-endian bytes.
    int bpp = 24;
    // The standard BMP codes: 0 plain, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha.
    uint32_t compression = 0;
    // Written from offset 54 on: after a 40-byte header they follow it, and in larger headers they
    // fill the header's own mask fields.
    std::vector<uint32_t> masks;  // red, green, blue[, alpha]
    std::vector<Bgr> palette;
    // Written to the clrUsed field at offset 46; 0 leaves the palette size to the bit depth.
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> values;
    Bytes stored;  // the pixel data as stored, in place of `values` (run-length data)
};

Bytes BuildBmp(const BmpSpec& s) {
    const bool core = s.headerSize == 12;
    const int h = s.height < 0 ? -s.height : s.height;
    // Rows are padded to a multiple of 4 bytes: 10 pixels at 1 bit give (10 + 31) / 32 * 4 = 4
    // bytes, and 3 pixels at 24 bits give (72 + 31) / 32 * 4 = 12.
    const size_t stride = (static_cast<size_t>(s.width) * s.bpp + 31) / 32 * 4;
    // Only a 40-byte header with compression 3 or 6 needs room for masks after it; three masks add
    // 12 bytes, moving the palette from 54 to 66.
    const size_t masksAfter = (s.headerSize == 40 && (s.compression == 3 || s.compression == 6)) ? 4 * s.masks.size() : 0;
    const size_t paletteAt = 14 + s.headerSize + masksAfter;
    const size_t entry = core ? 3 : 4;
    // The pixel data starts right after the palette: a 40-byte header with four 4-byte entries
    // gives 54 + 16 = 70.
    const size_t offBits = paletteAt + entry * s.palette.size();
    // The file is zero-filled, so reserved fields, sizeImage, resolutions and row padding stay 0
    // unless set below.
    Bytes b(offBits + (s.stored.empty() ? stride * h : s.stored.size()), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, static_cast<uint32_t>(b.size()), 4);
    Put(b, 10, static_cast<uint32_t>(offBits), 4);
    Put(b, 14, s.headerSize, 4);
    // The core header takes the absolute height, so a core file is always written bottom-up.
    if (core) {
        Put(b, 18, s.width, 2);
        Put(b, 20, h, 2);
        Put(b, 22, 1, 2);
        Put(b, 24, s.bpp, 2);
    } else {
        Put(b, 18, static_cast<uint32_t>(s.width), 4);
        // The signed height goes in as its two's-complement bits, so a negative height marks
        // top-down rows.
        Put(b, 22, static_cast<uint32_t>(s.height), 4);
        Put(b, 26, 1, 2);
        Put(b, 28, s.bpp, 2);
        Put(b, 30, s.compression, 4);
        Put(b, 46, s.colorsUsed, 4);
        for (size_t i = 0; i < s.masks.size(); ++i) Put(b, 54 + 4 * i, s.masks[i], 4);
    }
    // Entries are copied in stored blue-green-red order; the fourth byte of a 4-byte entry stays
    // zero.
    for (size_t i = 0; i < s.palette.size(); ++i)
        for (int c = 0; c < 3; ++c) b[paletteAt + entry * i + c] = s.palette[i][c];
    // Raw run-length data replaces row packing entirely; `values` is then ignored.
    if (!s.stored.empty()) {
        std::copy(s.stored.begin(), s.stored.end(), b.begin() + offBits);
        return b;
    }
    for (int fileRow = 0; fileRow < h; ++fileRow) {
        // Bottom-up files store the last picture row first: with h = 2, file row 0 holds picture
        // row y = 1.
        const int y = s.height < 0 ? fileRow : h - 1 - fileRow;
        unsigned char* row = b.data() + offBits + stride * fileRow;
        for (int x = 0; x < s.width; ++x) {
            const uint32_t v = s.values[static_cast<size_t>(y) * s.width + x];
            switch (s.bpp) {
                // The leftmost pixel takes the high bit: x = 0 sets bit 7 of byte 0, x = 9 sets
                // bit 6 of byte 1.
                case 1: row[x / 8] |= static_cast<unsigned char>(v << (7 - x % 8)); break;
                // Even x goes to the high nibble, odd x to the low one.
                case 4: row[x / 2] |= static_cast<unsigned char>(v << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = static_cast<unsigned char>(v); break;
                default:
                    // Little-endian bytes, so a 24-bit 0xRRGGBB is stored blue, green, red, as the
                    // format wants.
                    for (int i = 0; i < s.bpp / 8; ++i) row[x * (s.bpp / 8) + i] = static_cast<unsigned char>(v >> (8 * i));
            }
        }
    }
    return b;
}

// Collects each pixel's three bytes, top row first, skipping row padding, so two bitmaps compare
// equal on pixels alone.
std::vector<Bgr> Pixels(const TBitmap& bmp) {
    std::vector<Bgr> out;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const unsigned char* p = bmp.ScanLine(y) + 3 * x;
            out.push_back({p[0], p[1], p[2]});
        }
    return out;
}

Bgr Rgb(uint32_t rgb) {
    // Reorders 0xRRGGBB into the stored byte order: 0x112233 gives {0x33, 0x22, 0x11}.
    return {static_cast<unsigned char>(rgb), static_cast<unsigned char>(rgb >> 8), static_cast<unsigned char>(rgb >> 16)};
}

// Saves noise pictures of widths that need 0 to 3 padding bytes and checks every header field,
// bottom-up row order, zeroed padding, and that loading gives the same pixels.
TEST_F(BmpFiles, SaveWritesWindowsLayoutWithZeroPaddingAndLoadGivesItBack) {
    for (int w : {1, 2, 3, 4, 5, 17}) {
        for (int h : {1, 3}) {
            TBitmap bmp;
            bmp.SetSize(w, h);
            FillNoise(bmp, static_cast<unsigned>(w * 10 + h));  // padding bytes get noise too
            const UnicodeString name = Path("rt.bmp");
            bmp.SaveToFile(name);
            const Bytes f = ReadAll(name);
            const size_t stride = TBitmap::StrideFor(w);
            ASSERT_EQ(f.size(), 54 + stride * h) << w << "x" << h;
            EXPECT_EQ(f[0], 'B');
            EXPECT_EQ(f[1], 'M');
            EXPECT_EQ(Get(f, 2, 4), f.size());
            // Bytes 6 to 9 are the reserved fields; 34 holds sizeImage, and 38 to 53 (resolutions
            // and colour counts) must be zero.
            EXPECT_EQ(Get(f, 6, 4), 0u);
            EXPECT_EQ(Get(f, 10, 4), 54u);
            EXPECT_EQ(Get(f, 14, 4), 40u);
            EXPECT_EQ(Get(f, 18, 4), static_cast<uint32_t>(w));
            EXPECT_EQ(Get(f, 22, 4), static_cast<uint32_t>(h));  // positive: bottom-up
            EXPECT_EQ(Get(f, 26, 2), 1u);
            EXPECT_EQ(Get(f, 28, 2), 24u);
            EXPECT_EQ(Get(f, 30, 4), 0u);
            EXPECT_EQ(Get(f, 34, 4), stride * h);
            for (size_t i = 38; i < 54; ++i) EXPECT_EQ(f[i], 0) << i;
            for (int r = 0; r < h; ++r) {
                const unsigned char* fileRow = f.data() + 54 + stride * r;
                // File row r holds bitmap row h - 1 - r because the height is written positive.
                const unsigned char* pic = bmp.ScanLine(h - 1 - r);
                // Only the 3 * w pixel bytes are compared: the bitmap's own padding holds noise,
                // while the file's must be zero.
                EXPECT_EQ(0, memcmp(fileRow, pic, 3 * w)) << "file row " << r;
                for (size_t i = 3 * w; i < stride; ++i) EXPECT_EQ(fileRow[i], 0) << "padding of row " << r;
            }
            TBitmap back;
            back.LoadFromFile(name);
            ASSERT_EQ(back.Width(), w);
            ASSERT_EQ(back.Height(), h);
            EXPECT_EQ(Pixels(back), Pixels(bmp));
        }
    }
}

// Loading a saved 0 x 0 picture must reset a bitmap that was 3 x 3, so a load sets the size and
// does not merge into it.
TEST_F(BmpFiles, EmptyBitmapRoundTrips) {
    TBitmap empty, back;
    empty.SaveToFile(Path("e.bmp"));
    back.SetSize(3, 3);
    back.LoadFromFile(Path("e.bmp"));
    EXPECT_EQ(back.Width(), 0);
    EXPECT_EQ(back.Height(), 0);
}

TEST_F(BmpFiles, SaveReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    // A longer file of other bytes is there first, so the size check shows it was replaced rather
    // than overwritten in place.
    WriteAll(Path("x.bmp"), Bytes(5000, 7));
    TBitmap bmp;
    bmp.SetSize(4, 4);
    FillNoise(bmp, 3);
    bmp.SaveToFile(Path("x.bmp"));
    EXPECT_EQ(ReadAll(Path("x.bmp")).size(), 54u + 48u);
    // Exactly one entry in the folder: the writer left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Who may read a written file, while it is written and after: an owner-only
// file is never open to others, also where it replaces one that was; by
// default a new file follows the umask and a replaced one keeps its bits.
// A file being saved is its owner's alone until every byte is written,
// whatever bits it ends with: another user who opened it meanwhile could
// read the whole picture through that descriptor later.  It then gets the
// old file's bits, or those of any new file.
TEST_F(BmpFiles, WrittenFilesAreTheOwnersAloneUntilComplete) {
    struct Case {
        const char* label;
        mode_t umask;
        FileAccess access;
        int oldMode;  // of the file replaced; -1: none
        mode_t mode;  // of the file once written
    } cases[] = {
        {"new, default", 022, FileAccess::Default, -1, 0644},
        {"new, default, umask 027", 027, FileAccess::Default, -1, 0640},
        {"replacing, default", 022, FileAccess::Default, 0640, 0640},
        {"replacing one anybody may read", 022, FileAccess::Default, 0664, 0664},
        {"new, owner only", 022, FileAccess::OwnerOnly, -1, 0600},
        {"replacing, owner only", 022, FileAccess::OwnerOnly, 0666, 0600},
    };
    // Returns permission bits only; a failed stat gives 07777, which no expected mode equals.
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
    };
    // As root: whether another user can open the file, tried by a child
    // process that is that user.
    auto othersCanOpen = [](const std::string& path) {
        const std::optional<std::string> said = RunInChild([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no user");
            const int fd = ::open(path.c_str(), O_RDONLY);
            return std::string(fd >= 0 ? "opened" : "refused");
        });
        return said.value_or("no child");
    };
    // Only root can switch users, so the cross-user check runs only then; the mode checks run for
    // anyone.
    const bool root = ::geteuid() == 0;
    TBitmap bmp;
    bmp.SetSize(5, 3);
    FillNoise(bmp, 9);
    const UnicodeString name = Path("f.bmp");
    ::chmod(dir_.c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The umask changes the modes of newly created files; it is restored at the end of each
        // case.
        const mode_t oldMask = ::umask(c.umask);
        // Removes the file, then for a case with an old mode recreates it with exactly that mode;
        // chmod is not masked by the umask.
        auto replaceable = [&] {
            fs::remove(fs::path(name.c_str()));
            if (c.oldMode < 0) return;
            WriteAll(name, Bytes(10, 1));
            ASSERT_EQ(::chmod(name.c_str(), static_cast<mode_t>(c.oldMode)), 0);
        };
        // Both ways of completing a write must give the same final mode: Commit on its own, or
        // Finish followed by ReplaceTogether.
        for (bool asSet : {false, true}) {
            SCOPED_TRACE(asSet ? "finished for a set" : "committed alone");
            replaceable();
            {
                // Scoped so the writer's destructor has run before the final mode is read.
                PictureFileWriter out(name, c.access);
                ASSERT_TRUE(out.Write("BM", 2));
                std::vector<std::string> temps;
                // The temporary file is found by ".part-" in its name; exactly one must exist
                // while writing.
                for (const auto& e : fs::directory_iterator(dir_))
                    if (e.path().filename().string().find(".part-") != std::string::npos) temps.push_back(e.path());
                ASSERT_EQ(temps.size(), 1u);
                // Before any bytes are complete the temporary is owner-only, minus umask bits:
                // 0600 & ~027 is still 0600.
                EXPECT_EQ(modeOf(temps[0]), 0600u & ~c.umask) << "while written";
                if (root) {
                    EXPECT_EQ(othersCanOpen(temps[0]), "refused") << "while written";
                }
                if (asSet) {
                    out.Finish();
                    // After Finish the temporary already carries the final mode, before it
                    // replaces the target.
                    EXPECT_EQ(modeOf(temps[0]), c.mode) << "once finished";
                    PictureFileWriter* one[] = {&out};
                    ReplaceTogether(one, 1);
                } else {
                    out.Commit();
                }
            }
            EXPECT_EQ(modeOf(name), c.mode);
        }
        // The one-call WriteBmpFile must follow the same mode rules.
        replaceable();
        WriteBmpFile(name, bmp, c.access);
        EXPECT_EQ(modeOf(name), c.mode) << "WriteBmpFile";
        ::umask(oldMask);
    }
}

// Saving where the folder does not exist must throw EFileError whose message contains the full
// path.
TEST_F(BmpFiles, SaveIntoMissingFolderNamesTheFile) {
    TBitmap bmp;
    bmp.SetSize(2, 2);
    const UnicodeString name = Path("no/such/folder/p.bmp");
    try {
        bmp.SaveToFile(name);
        FAIL() << "no error";
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
}

// A hand-built file and the colours its pixels must read as, top row first, in Pixels order.
struct VariantCase {
    const char* name;
    BmpSpec spec;
    std::vector<Bgr> expected;
};

std::vector<VariantCase> Variants() {
    const std::vector<Bgr> pal4 = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    std::vector<VariantCase> cases;
    {   // 1 bit, 10 pixels wide: a row spans two bytes.
        // 10 pixels at 1 bit need 2 data bytes in a 4-byte row, so the decoder must cross a byte
        // boundary.
        BmpSpec s{.width = 10, .height = 2, .bpp = 1, .palette = {{1, 2, 3}, {200, 100, 50}}};
        s.values = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
        std::vector<Bgr> e;
        for (uint32_t v : s.values) e.push_back(s.palette[v]);
        cases.push_back({"1-bit", s, e});
    }
    {
        BmpSpec s{.width = 3, .height = 2, .bpp = 4, .palette = pal4};
        s.values = {3, 1, 2, 0, 3, 3};
        std::vector<Bgr> e;
        for (uint32_t v : s.values) e.push_back(pal4[v]);
        cases.push_back({"4-bit", s, e});
    }
    {   // clrUsed 2: indices past the palette read as black.
        // Values 2 and 255 lie past the two counted entries, so both read black.
        BmpSpec s{.width = 2, .height = 2, .bpp = 8, .palette = {{9, 8, 7}, {6, 5, 4}}, .colorsUsed = 2};
        s.values = {0, 1, 2, 255};
        cases.push_back({"8-bit short palette", s, {{9, 8, 7}, {6, 5, 4}, {0, 0, 0}, {0, 0, 0}}});
    }
    {   // Top-down 8-bit.
        BmpSpec s{.width = 2, .height = -2, .bpp = 8, .palette = pal4};
        s.values = {1, 2, 3, 0};
        cases.push_back({"8-bit top-down", s, {pal4[1], pal4[2], pal4[3], pal4[0]}});
    }
    {   // 16-bit BI_RGB is 5-5-5; 5-bit values scale to 8 bits rounded.
        BmpSpec s{.width = 3, .height = 1, .bpp = 16};
        // 0x7C00 is red 31, giving 255; 0x03E1 is green 31 and blue 1, and 1 * 255 / 31 = 8.2
        // rounds to 8; red 16 gives 131.6, rounded to 132.
        s.values = {0x7C00, 0x03E0 | 0x0001, (16u << 10) | (31u << 5) | 0};
        cases.push_back({"16-bit 555", s, {{0, 0, 255}, {8, 255, 0}, {0, 255, 132}}});
    }
    {
        BmpSpec s{.width = 3, .height = 1, .bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}};
        // Green 32 of 63 gives 32 * 255 / 63 = 129.5, rounded to 130; red 1 of 31 gives 8.2,
        // rounded to 8.
        s.values = {0xF800, 0x07E0, (1u << 11) | (32u << 5) | 31};
        cases.push_back({"16-bit 565 bitfields", s, {{0, 0, 255}, {0, 255, 0}, {255, 130, 8}}});
    }
    {   // Masks inside a version 4 header.
        BmpSpec s{.headerSize = 108, .width = 2, .height = 1, .bpp = 16, .compression = 3,
                  .masks = {0x7C00, 0x03E0, 0x001F, 0x8000}};
        // 0xFC00 has the alpha bit set as well as all red bits; the alpha mask does not change the
        // colour.
        s.values = {0xFC00, 0x001F};
        cases.push_back({"16-bit 555 v4 header", s, {{0, 0, 255}, {255, 0, 0}}});
    }
    {
        BmpSpec s{.width = 3, .height = -2, .bpp = 24};
        s.values = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203};
        std::vector<Bgr> e;
        for (uint32_t v : s.values) e.push_back(Rgb(v));
        cases.push_back({"24-bit top-down", s, e});
    }
    {   // The fourth byte is not alpha in BI_RGB; it is dropped.
        BmpSpec s{.width = 2, .height = 2, .bpp = 32};
        s.values = {0x00112233, 0xFF445566, 0x80778899, 0x12ABCDEF};
        cases.push_back({"32-bit", s, {Rgb(0x112233), Rgb(0x445566), Rgb(0x778899), Rgb(0xABCDEF)}});
    }
    {   // Version 5 header with RGBA masks in another byte order.
        BmpSpec s{.headerSize = 124, .width = 2, .height = -1, .bpp = 32, .compression = 3,
                  .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}};
        // Red sits in the low byte here, so 0x00030201 reads as red 1, green 2, blue 3.
        s.values = {0x00030201, 0xFFCCBBAA};
        cases.push_back({"32-bit v5 RGBA masks", s, {Rgb(0x010203), Rgb(0xAABBCC)}});
    }
    {   // 10 bits a channel are rounded to 8 bits.
        BmpSpec s{.headerSize = 56, .width = 1, .height = 1, .bpp = 32, .compression = 3,
                  .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}};
        // Red 1023 gives 255, green 512 gives 127.6 rounded to 128, blue 3 gives 0.75 rounded to
        // 1.
        s.values = {(1023u << 20) | (512u << 10) | 3u};
        cases.push_back({"32-bit 10-10-10", s, {{1, 128, 255}}});
    }
    {
        // A 52-byte header holds the three masks at offsets 54 to 65 as header fields.
        BmpSpec s{.headerSize = 52, .width = 1, .height = 1, .bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}};
        s.values = {0x001F};
        cases.push_back({"16-bit v2 header", s, {{255, 0, 0}}});
    }
    {   // BI_ALPHABITFIELDS with four masks after a 40-byte header.
        BmpSpec s{.width = 1, .height = 1, .bpp = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
        // The alpha bits 0x80 are dropped; only the three colour fields show.
        s.values = {0x80102030};
        cases.push_back({"32-bit alpha bitfields", s, {Rgb(0x102030)}});
    }
    {   // The old core header: 3-byte palette entries.
        BmpSpec s{.headerSize = 12, .width = 3, .height = 2, .bpp = 8, .palette = pal4};
        s.values = {0, 1, 2, 3, 2, 1};
        std::vector<Bgr> e;
        for (uint32_t v : s.values) e.push_back(pal4[v]);
        cases.push_back({"core 8-bit", s, e});
    }
    {
        BmpSpec s{.headerSize = 12, .width = 2, .height = 1, .bpp = 24};
        s.values = {0x0A0B0C, 0xFFFEFD};
        cases.push_back({"core 24-bit", s, {Rgb(0x0A0B0C), Rgb(0xFFFEFD)}});
    }
    return cases;
}

// Each variant is read both from a file and through DecodeBmp on the same bytes, and both must
// give the expected colours.
TEST_F(BmpFiles, EveryCommonVariantReadsAs24BitRows) {
    for (const VariantCase& c : Variants()) {
        const Bytes file = BuildBmp(c.spec);
        const UnicodeString name = Path("v.bmp");
        WriteAll(name, file);
        TBitmap bmp;
        ASSERT_NO_THROW(bmp.LoadFromFile(name)) << c.name;
        EXPECT_EQ(bmp.Width(), c.spec.width) << c.name;
        EXPECT_EQ(bmp.Height(), std::abs(c.spec.height)) << c.name;
        EXPECT_EQ(Pixels(bmp), c.expected) << c.name;
        // The same bytes through the in-memory decoder.
        TBitmap mem;
        DecodeBmp(file.data(), file.size(), "mem", mem);
        EXPECT_EQ(Pixels(mem), c.expected) << c.name;
    }
}

// A valid 3 x 2 picture is damaged one field at a time; each case must name the file and contain
// its fault word.
TEST_F(BmpFiles, BadFilesAreRefusedNamingFileAndFault) {
    const BmpSpec good{.width = 3, .height = 2, .bpp = 24, .values = {1, 2, 3, 4, 5, 6}};
    const Bytes base = BuildBmp(good);
    struct Bad {
        const char* name;
        Bytes bytes;
        const char* fault;
    };
    // Copies the valid file, applies one edit and returns the copy, so the cases never share
    // changes.
    auto with = [&](auto edit) {
        Bytes b = base;
        edit(b);
        return b;
    };
    // 0xFFFFFFFD is -3 as a signed width; 0x7FFFFFFF rows expect "truncated" since the file holds
    // far too few bytes; offset 20 points into the header.
    const Bad cases[] = {
        {"empty file", {}, "too short"},
        {"signature", with([](Bytes& b) { b[0] = 'P'; }), "not a BMP"},
        {"pixels cut short", with([](Bytes& b) { b.pop_back(); }), "truncated"},
        {"header cut short", Bytes(base.begin(), base.begin() + 30), "truncated"},
        {"RLE8 on 24 bits", with([](Bytes& b) { Put(b, 30, 1, 4); }), "run-length"},
        {"bit depth 7", with([](Bytes& b) { Put(b, 28, 7, 2); }), "bit depth"},
        {"header size 20", with([](Bytes& b) { Put(b, 14, 20, 4); }), "header"},
        {"offset past the end", with([](Bytes& b) { Put(b, 10, 1000, 4); }), "offset"},
        {"offset inside the header", with([](Bytes& b) { Put(b, 10, 20, 4); }), "offset"},
        {"negative width", with([](Bytes& b) { Put(b, 18, 0xFFFFFFFDu, 4); }), "width"},
        {"height of INT_MIN", with([](Bytes& b) { Put(b, 22, 0x80000000u, 4); }), "height"},
        {"huge height", with([](Bytes& b) { Put(b, 22, 0x7FFFFFFFu, 4); }), "truncated"},
        {"masks on 24 bits", with([](Bytes& b) { Put(b, 30, 3, 4); }), "masks"},
    };
    for (const Bad& c : cases) {
        const UnicodeString name = Path("bad.bmp");
        WriteAll(name, c.bytes);
        TBitmap bmp;
        // A 2 x 1 bitmap marked with 42 shows whether a failed load touched it.
        bmp.SetSize(2, 1);
        bmp.ScanLine(0)[0] = 42;
        try {
            bmp.LoadFromFile(name);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EInvalidGraphic& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(name), std::string::npos) << c.name << ": " << msg;
            EXPECT_NE(msg.find(c.fault), std::string::npos) << c.name << ": " << msg;
        }
        EXPECT_EQ(bmp.Width(), 2) << c.name << ": a failed load changed the bitmap";
        EXPECT_EQ(bmp.ScanLine(0)[0], 42) << c.name;
    }
    // A non-contiguous mask.
    BmpSpec masked{.width = 1, .height = 1, .bpp = 16, .compression = 3, .masks = {0xF00F, 0x07E0, 0x001F}, .values = {0}};
    // Red mask 0xF00F has a gap between its bits; only the exception type is checked.
    WriteAll(Path("m.bmp"), BuildBmp(masked));
    TBitmap bmp;
    EXPECT_THROW(bmp.LoadFromFile(Path("m.bmp")), EInvalidGraphic);
}

// Colour fields wider than 8 bits are rounded to 8 bits as the narrower
// ones are, checked against the rounded quotient for every value of fields
// of up to 16 bits and around every half-way point of a 20-bit field.
TEST_F(BmpFiles, WideColourFieldsAreRoundedTo8Bits) {
    const struct {
        const char* name;
        uint32_t masks[3];  // red, green, blue
        int tested;         // the channel whose values run through: 0 red, 1 green, 2 blue
    } cases[] = {
        {"10-bit red", {0x3FF00000, 0x000FFC00, 0x000003FF}, 0},
        {"10-bit green", {0x3FF00000, 0x000FFC00, 0x000003FF}, 1},
        {"10-bit blue", {0x3FF00000, 0x000FFC00, 0x000003FF}, 2},
        {"12-bit green", {0x000000FF, 0x000FFF00, 0xFFF00000}, 1},
        {"16-bit red", {0xFFFF0000, 0x0000FFFF, 0}, 0},
        {"20-bit red", {0xFFFFF000, 0x00000FC0, 0x0000003F}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t mask = c.masks[c.tested];
        // The field's shift and its all-ones value: 0x3FF00000 gives low 20 and max 1023.
        const int low = std::countr_zero(mask);
        const uint32_t max = mask >> low;
        std::vector<uint32_t> fieldValues;
        // Fields of up to 16 bits are tried at every value; a 20-bit one at each of 255 half-way
        // points plus and minus 2, and at its maximum. Level 0 gives 0.5 * 1048575 / 255 = 2056,
        // so 2054 to 2058.
        if (max <= 0xFFFF) {
            for (uint32_t v = 0; v <= max; ++v) fieldValues.push_back(v);
        } else {
            for (int level = 0; level < 255; ++level) {
                const uint32_t half = static_cast<uint32_t>((level + 0.5) * max / 255);
                for (uint32_t v = half - 2; v <= half + 2; ++v) fieldValues.push_back(v);
            }
            fieldValues.push_back(max);
        }
        // One row with one pixel per value; the 56-byte header holds the masks in its own fields,
        // alpha mask 0.
        BmpSpec s{.headerSize = 56, .width = static_cast<int>(fieldValues.size()), .height = 1, .bpp = 32,
                  .compression = 3, .masks = {c.masks[0], c.masks[1], c.masks[2], 0}};
        // Each value is shifted into its field, leaving the other channels zero.
        for (uint32_t v : fieldValues) s.values.push_back(v << low);
        WriteAll(Path("wide.bmp"), BuildBmp(s));
        TBitmap bmp;
        bmp.LoadFromFile(Path("wide.bmp"));
        ASSERT_EQ(bmp.Width(), s.width);
        // Channel 0 (red) is byte 2, since rows store blue first.
        const int byte = 2 - c.tested;  // rows hold blue, green, red
        int wrong = 0;
        // Stops after five mismatches so one bad field does not flood the output.
        for (size_t i = 0; i < fieldValues.size() && wrong < 5; ++i) {
            // The rounded quotient: a 10-bit 512 gives 127.6, so 128.
            const long expected = std::lround(fieldValues[i] * 255.0 / max);
            const int got = bmp.ScanLine(0)[3 * i + byte];
            if (got != expected) {
                ++wrong;
                ADD_FAILURE() << "field value " << fieldValues[i] << ": " << got << ", not " << expected;
            }
        }
    }
}

// Run-length data is written a byte pair at a time, bottom row first.
Bytes Runs(std::initializer_list<int> bytes) {
    Bytes b;
    // Each number keeps its low byte, so RLE4 pairs like 0x12 carry two indices.
    for (int v : bytes) b.push_back(static_cast<unsigned char>(v));
    return b;
}

// No entry is black, so pixels left at entry 0 differ from black ones (-1).
const std::vector<Bgr> kRunPalette = {{1, 2, 3}, {200, 100, 50}, {10, 250, 10}, {90, 90, 200}};

// RLE8 (compression 1) for 8 bits, RLE4 (2) otherwise; the runs replace packed rows.
BmpSpec RunLengthSpec(int bpp, int width, int height, Bytes runs) {
    return {.width = width, .height = height, .bpp = bpp, .compression = bpp == 8 ? 1u : 2u,
            .palette = kRunPalette, .stored = std::move(runs)};
}

// RLE8 and RLE4 files with every escape (encoded and absolute runs, line
// ends, deltas, the end mark) as the format defines them.  Pixels that the
// runs leave unset read as palette entry 0; a run may fill the row's padding,
// as ImageMagick's runs do.
TEST_F(BmpFiles, RunLengthFilesReadAsTheirRuns) {
    // Pairs are count and index, or 0 and an escape: 0 end of line, 1 end of picture, 2 delta.
    // Tracing the first case: 3,1 and 2,2 fill the bottom row with 1,1,1,2,2; 0,0 ends it; 5,3
    // fills the middle row; 1,2 and 4,0 give the top row 2,0,0,0,0; 0,1 ends.
    const struct {
        const char* name;
        BmpSpec spec;
        std::vector<int> expected;  // palette indices, top row first; -1 black
    } cases[] = {
        {"RLE8 runs and line ends",
         RunLengthSpec(8, 5, 3, Runs({3, 1, 2, 2, 0, 0, 5, 3, 0, 0, 1, 2, 4, 0, 0, 0, 0, 1})),
         {2, 0, 0, 0, 0, /**/ 3, 3, 3, 3, 3, /**/ 1, 1, 1, 2, 2}},
        {"RLE8 absolute runs, an odd one padded",
         RunLengthSpec(8, 5, 2, Runs({0, 3, 1, 2, 3, 0, 2, 1, 0, 0, 0, 4, 3, 2, 1, 0, 1, 2, 0, 1})),
         {3, 2, 1, 0, 2, /**/ 1, 2, 3, 1, 1}},
        {"RLE8 delta and early ends leave palette entry 0",
         RunLengthSpec(8, 5, 3, Runs({1, 1, 0, 0, 0, 2, 3, 0, 1, 3, 0, 2, 0, 1, 2, 2, 0, 1})),
         {0, 0, 0, 0, 2, /**/ 0, 0, 0, 3, 0, /**/ 1, 0, 0, 0, 0}},
        {"RLE8 unset pixels with a black entry 0", [] {
             // With entry 0 black, unset pixels read black: 1,1 sets bottom x 0, the delta 0,2,1,0
             // moves to middle x 1, 1,2 sets it, and the top row stays unset.
             BmpSpec s = RunLengthSpec(8, 3, 3, Runs({1, 1, 0, 0, 0, 2, 1, 0, 1, 2, 0, 1}));
             s.palette[0] = {0, 0, 0};
             return s;
         }(),
         {-1, -1, -1, /**/ -1, 2, -1, /**/ 1, -1, -1}},
        {"RLE8 runs over the row padding",
         RunLengthSpec(8, 5, 2, Runs({5, 2, 3, 1, 0, 0, 8, 3, 0, 0, 0, 1})),
         {3, 3, 3, 3, 3, /**/ 2, 2, 2, 2, 2}},
        {"RLE8 index past the palette is black",
         RunLengthSpec(8, 2, 1, Runs({1, 200, 1, 3, 0, 1})),
         {-1, 3}},
        {"RLE8 without its end mark after the last row",
         RunLengthSpec(8, 3, 2, Runs({3, 1, 0, 0, 3, 2, 0, 0})),
         {2, 2, 2, /**/ 1, 1, 1}},
        {"RLE8 without an end mark after the last pixel",
         RunLengthSpec(8, 3, 2, Runs({3, 1, 0, 0, 2, 2, 1, 3})),
         {2, 2, 3, /**/ 1, 1, 1}},
        {"RLE4 runs alternate two indices",
         RunLengthSpec(4, 7, 2, Runs({7, 0x12, 0, 0, 3, 0x33, 4, 0x01, 0, 1})),
         {3, 3, 3, 0, 1, 0, 1, /**/ 1, 2, 1, 2, 1, 2, 1}},
        {"RLE4 absolute runs padded to whole bytes and words",
         RunLengthSpec(4, 7, 2, Runs({0, 5, 0x12, 0x30, 0x20, 0, 2, 0x33, 0, 0, 0, 3, 0x21, 0x30, 0, 1})),
         {2, 1, 3, 0, 0, 0, 0, /**/ 1, 2, 3, 0, 2, 3, 3}},
        {"RLE4 delta past pixels and rows",
         RunLengthSpec(4, 4, 3, Runs({1, 0x20, 0, 2, 2, 2, 2, 0x31, 0, 1})),
         {0, 0, 0, 3, /**/ 0, 0, 0, 0, /**/ 2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bgr> expected;
        // -1 means black; any other index names a kRunPalette entry.
        for (int i : c.expected) expected.push_back(i < 0 ? Bgr{0, 0, 0} : kRunPalette[i]);
        const Bytes file = BuildBmp(c.spec);
        WriteAll(Path("rle.bmp"), file);
        TBitmap bmp;
        ASSERT_NO_THROW(bmp.LoadFromFile(Path("rle.bmp")));
        EXPECT_EQ(bmp.Width(), c.spec.width);
        // All specs here have a positive height, so it is compared unchanged.
        EXPECT_EQ(bmp.Height(), c.spec.height);
        EXPECT_EQ(Pixels(bmp), expected);
        TBitmap mem;
        DecodeBmp(file.data(), file.size(), "mem", mem);
        EXPECT_EQ(Pixels(mem), expected);
    }
}

// A 37 x 9 picture of eight colours that ImageMagick wrote as RLE8 (its runs
// cover each row's padding) and as an uncompressed 4-bit BMP.
TEST_F(BmpFiles, ImageMagickRunLengthFileReadsAsItsUncompressedTwin) {
    // Folder of sample files set by the build.
    const std::string data = PLATFORM_TEST_DATA;
    const Bytes rle = ReadAll(data + "/imagemagick-rle8.bmp");
    ASSERT_GT(rle.size(), 54u);
    // Compression 1 confirms the sample really is RLE8.
    ASSERT_EQ(Get(rle, 30, 4), 1u) << "RLE8";
    TBitmap runs, plain;
    runs.LoadFromFile(data + "/imagemagick-rle8.bmp");
    plain.LoadFromFile(data + "/imagemagick-plain4.bmp");
    ASSERT_EQ(runs.Width(), 37);
    ASSERT_EQ(runs.Height(), 9);
    EXPECT_EQ(Pixels(runs), Pixels(plain));
    const unsigned char* topLeft = runs.ScanLine(0);
    // The top-left pixel of the sample must read as 0x1428C8.
    EXPECT_EQ((Bgr{topLeft[0], topLeft[1], topLeft[2]}), Rgb(0x1428C8));
}

// Damaged runs are refused naming the file and the fault, never writing
// outside the bitmap (the AddressSanitizer build runs this table too), and
// the bitmap loaded into keeps its picture.
TEST_F(BmpFiles, DamagedRunsAreRefusedNamingTheFile) {
    // Width 5 at 8 bits gives rows of 8 bytes, so a run of 8 fits the padding but 9 is refused; 7
    // pixels at 4 bits give 4-byte rows of 8 pixels, so an RLE4 run of 9 is refused too.
    const struct {
        const char* name;
        BmpSpec spec;
        const char* fault;
    } cases[] = {
        {"run past the row padding", RunLengthSpec(8, 5, 2, Runs({9, 1, 0, 1})), "end of a row"},
        {"second run past the row padding", RunLengthSpec(8, 5, 2, Runs({5, 1, 4, 1, 0, 1})), "end of a row"},
        {"absolute run past the row padding",
         RunLengthSpec(8, 5, 2, Runs({0, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1})), "end of a row"},
        {"RLE4 run past the row padding", RunLengthSpec(4, 7, 2, Runs({9, 0x11, 0, 1})), "end of a row"},
        {"run past the last row", RunLengthSpec(8, 5, 2, Runs({0, 0, 0, 0, 1, 1, 0, 1})), "end of the picture"},
        {"delta to the last row, then a run", RunLengthSpec(8, 5, 2, Runs({0, 2, 0, 2, 1, 1})), "end of the picture"},
        {"line end past the last row", RunLengthSpec(8, 5, 2, Runs({0, 0, 0, 0, 0, 0, 0, 1})), "end of the picture"},
        {"delta past the right end", RunLengthSpec(8, 5, 2, Runs({2, 1, 0, 2, 7, 0, 0, 1})), "delta past"},
        {"delta past the top", RunLengthSpec(8, 5, 2, Runs({0, 2, 0, 3, 0, 1})), "delta past"},
        {"data stops inside the picture", RunLengthSpec(8, 5, 2, Runs({5, 1, 0, 0})), "truncated"},
        {"data stops inside a pair", RunLengthSpec(8, 5, 2, Runs({5, 1, 0, 0, 5})), "truncated"},
        {"data stops inside a delta", RunLengthSpec(8, 5, 2, Runs({0, 2, 1})), "truncated"},
        {"data stops inside an absolute run", RunLengthSpec(8, 5, 2, Runs({0, 4, 1, 2})), "truncated"},
        {"RLE8 on 4 bits", [] {
             // RLE8 compression on a 4-bit header must be refused as the wrong depth.
             BmpSpec s = RunLengthSpec(8, 5, 2, Runs({0, 1}));
             s.bpp = 4;
             return s;
         }(), "depth"},
        {"top-down RLE8", RunLengthSpec(8, 5, -2, Runs({0, 1})), "top-down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UnicodeString name = Path("bad-runs.bmp");
        WriteAll(name, BuildBmp(c.spec));
        TBitmap bmp;
        // The marker shows whether a refused file changed the bitmap.
        bmp.SetSize(2, 1);
        bmp.ScanLine(0)[0] = 42;
        try {
            bmp.LoadFromFile(name);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(name), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.fault), std::string::npos) << msg;
        }
        EXPECT_EQ(bmp.Width(), 2);
        EXPECT_EQ(bmp.ScanLine(0)[0], 42);
    }
}

// A missing file and a folder given as a file are both file errors, not picture errors.
TEST_F(BmpFiles, MissingFileAndFolderAreFileErrors) {
    TBitmap bmp;
    EXPECT_THROW(bmp.LoadFromFile(Path("none.bmp")), EFileError);
    EXPECT_THROW(bmp.LoadFromFile(dir_.string()), EFileError);
}

TEST_F(BmpFiles, PictureLargerThanMemoryIsOutOfMemoryNamingTheFile) {
    // A sparse 1-bit file whose pixels exist (as holes) but need 24 times
    // the file's size as 24-bit rows: terabytes.
    const int w = 2000000000, h = 1000;
    // Width and height 0 make BuildBmp write headers and palette only; the real size is patched in
    // after.
    BmpSpec s{.width = 0, .height = 0, .bpp = 1, .palette = {{0, 0, 0}, {255, 255, 255}}};
    Bytes head = BuildBmp(s);  // headers and palette only
    Put(head, 18, w, 4);
    Put(head, 22, h, 4);
    const UnicodeString name = Path("huge.bmp");
    WriteAll(name, head);
    // (2000000000 + 31) / 32 * 4 = 250000000 bytes a row, so 1000 rows need about 250 GB of holes,
    // while 24-bit rows would need 6000000000 bytes each.
    const uint64_t stride = (uint64_t(w) + 31) / 32 * 4;
    // Extending the file by truncate leaves holes, taking no disk space; without that support the
    // test is skipped.
    if (::truncate(name.c_str(), static_cast<off_t>(head.size() + stride * h)) != 0) GTEST_SKIP() << "no sparse files here";
    TBitmap bmp;
    try {
        bmp.LoadFromFile(name);
        FAIL() << "no error";
    } catch (const EOutOfMemory& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    // The failed load leaves the empty bitmap empty.
    EXPECT_EQ(bmp.Width(), 0);
}

TEST_F(BmpFiles, LargeBottomUpFileReadsEveryRowInPlace) {
    // More rows than one gathered read takes, odd width so rows carry padding.
    TBitmap bmp;
    // Width 7 gives 21 pixel bytes a row, so each file row carries 3 padding bytes.
    bmp.SetSize(7, 2500);
    FillNoise(bmp, 11);
    bmp.SaveToFile(Path("tall.bmp"));
    TBitmap back;
    back.LoadFromFile(Path("tall.bmp"));
    EXPECT_EQ(Pixels(back), Pixels(bmp));
}

}  // namespace
