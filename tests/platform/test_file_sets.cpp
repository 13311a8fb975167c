// Files that change together, read-only files, the leftovers of killed
// saves, what decoding a file takes, and settings read whole.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BmpFormat.h"
#include "CodecTestFiles.h"
#include "IniFiles.h"
#include "Jpeg.h"
#include "PixelMemory.h"
#include "PngImage.h"

namespace {

namespace fs = std::filesystem;
using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;

class FileSets : public codec_test::TempFolderTest {
protected:
    FileSets() : TempFolderTest("sets_") {}

    // The names in the folder (and in `sub` below it), sorted.
    std::vector<std::string> Names(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / sub)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

void WriteFinished(PictureFileWriter& w, const Bytes& b) {
    ASSERT_TRUE(w.Write(b.data(), b.size()));
    w.Finish();
}

// ---- all or nothing ------------------------------------------------------------

TEST_F(FileSets, ReplaceTogetherPutsEveryFileInPlace) {
    WriteAll(Path("a.bmp"), Bytes(10, 'a'));
    ASSERT_EQ(::chmod(Path("a.bmp").c_str(), 0640), 0);
    {
        PictureFileWriter a(Path("a.bmp")), b(Path("b.bmp"));
        WriteFinished(a, Bytes(20, 'A'));
        WriteFinished(b, Bytes(30, 'B'));
        // Finished files are on disk under their temporary names only.
        EXPECT_EQ(ReadAll(Path("a.bmp")), Bytes(10, 'a'));
        EXPECT_FALSE(fs::exists(Path("b.bmp")));
        PictureFileWriter* both[] = {&a, &b};
        ReplaceTogether(both, 2);
        EXPECT_TRUE(a.Replaced());
        EXPECT_TRUE(b.Replaced());
        // The old file is gone at once, not only with the writers.
        EXPECT_EQ(Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    }
    EXPECT_EQ(ReadAll(Path("a.bmp")), Bytes(20, 'A'));
    EXPECT_EQ(ReadAll(Path("b.bmp")), Bytes(30, 'B'));
    struct stat st {};
    ASSERT_EQ(::stat(Path("a.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// When one file cannot be put in place (here its temporary file was taken
// away after it was written), those put in place before it are taken back:
// every target holds its old file, or is absent as before, and nothing else
// is left.
TEST_F(FileSets, ReplaceTogetherTakesBackWhatItPutWhenOneFails) {
    fs::create_directory(dir_ / "sub");
    WriteAll(Path("a.bmp"), Bytes(10, 'a'));
    WriteAll(Path("sub/b.bmp"), Bytes(10, 'b'));
    std::string message;
    {
        PictureFileWriter a(Path("a.bmp")), c(Path("c.bmp")), b(Path("sub/b.bmp"));
        WriteFinished(a, Bytes(20, 'A'));
        WriteFinished(c, Bytes(20, 'C'));
        WriteFinished(b, Bytes(20, 'B'));
        for (const std::string& n : Names("sub"))
            if (n != "b.bmp") fs::remove(dir_ / "sub" / n);
        PictureFileWriter* all[] = {&a, &c, &b};
        try {
            ReplaceTogether(all, 3);
        } catch (const EFileError& e) {
            message = e.what();
        }
        for (PictureFileWriter* w : all) EXPECT_FALSE(w->Replaced()) << w->FileName();
    }
    EXPECT_EQ(message, "Cannot write file '" + Path("sub/b.bmp") + "': No such file or directory");
    EXPECT_EQ(ReadAll(Path("a.bmp")), Bytes(10, 'a'));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.bmp", "sub"}));
    EXPECT_EQ(Names("sub"), (std::vector<std::string>{"b.bmp"}));
    EXPECT_EQ(ReadAll(Path("sub/b.bmp")), Bytes(10, 'b'));
}

// ---- read-only files ------------------------------------------------------------

// The bits of the class the process falls in decide, for root as for anyone:
// the owner's for its own files, the group's for a member of the file's
// group, the others' otherwise.
TEST_F(FileSets, ReadOnlyTargetIsRefusedByItsPermissionBits) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* label;
        mode_t mode;
        bool otherOwner;  // owned by another user, in our group (root only)
        bool refused;
    } cases[] = {
        {"r--r--r--", 0444, false, true},
        {"r--------", 0400, false, true},
        {"owner r--, others rw-", 0466, false, true},
        {"rw-r--r--", 0644, false, false},
        {"-w-------", 0200, false, false},
        {"group rw- of another owner", 0464, true, false},
        {"group r-- of another owner, others rw-", 0446, true, true},
    };
    const UnicodeString name = Path("f.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.otherOwner && !root) continue;
        WriteAll(name, Bytes(10, 'o'));
        if (c.otherOwner) {
            ASSERT_EQ(::chown(name.c_str(), 65534, ::getegid()), 0);
        }
        ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
        std::string message;
        try {
            PictureFileWriter w(name);
            ASSERT_TRUE(w.Write("new", 3));
            w.Commit();
        } catch (const EFileError& e) {
            message = e.what();
        }
        if (c.refused) {
            EXPECT_EQ(message, "Cannot write file '" + name + "': the file is read-only");
            EXPECT_EQ(ReadAll(name), Bytes(10, 'o'));
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(ReadAll(name), (Bytes{'n', 'e', 'w'}));
        }
        EXPECT_EQ(Names(), std::vector<std::string>{"f.bmp"});
        fs::remove(fs::path(name.c_str()));
    }
}

// ---- leftovers of killed saves ----------------------------------------------------

TEST(PartFileTarget, OnlyTheWritersOwnNames) {
    const struct {
        const char* name;
        const char* target;
    } cases[] = {
        {"pano.jpg.part-0a1b2c", "pano.jpg"},
        {"a.part-ffffff", "a"},
        {"1-1.tmp.part-000000", "1-1.tmp"},
        {".part-0a1b2c", ""},  // no target
        {"pano.jpg.part-0A1B2C", ""},
        {"pano.jpg.part-0a1b2", ""},
        {"pano.jpg.part-0a1b2cd", ""},
        {"pano.jpg.part-0a1b2g", ""},
        {"pano.jpg-part-0a1b2c", ""},
        {"pano.jpg", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PartFileTarget(c.name), c.target) << c.name;
}

// A target reached through a link has its temporaries beside the file the
// link points to: that is where the leftovers are looked for.
TEST_F(FileSets, LeftoversAreLookedForBesideTheLinkedFile) {
    fs::create_directory(dir_ / "real");
    WriteAll(Path("real/x.png"), Bytes(3, 'x'));
    fs::create_symlink(dir_ / "real" / "x.png", dir_ / "link.png");
    WriteAll(Path("real/x.png.part-abcdef"), Bytes(3, 'p'));
    WriteAll(Path("real/y.png.part-abcdef"), Bytes(3, 'p'));
    const UnicodeString names[] = {Path("link.png"), Path("none.png")};
    RemoveLeftoverParts(names, 2);
    EXPECT_EQ(Names("real"), (std::vector<std::string>{"x.png", "y.png.part-abcdef"}));
}

// ---- what decoding a file takes -----------------------------------------------------

void WritePng(const UnicodeString& path, int w, int h, int colorType, bool interlaced) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    Bytes row(size_t(w) * channels, 0x80);
    std::vector<png_bytep> rows(size_t(h), row.data());
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The size comes from the headers; the decoder's memory counts what a file
// of that kind makes the decoder hold beside the picture: the whole picture
// again for a progressive JPEG (its coefficients) and for an interlaced PNG
// with alpha (put together before it is composited).
TEST_F(FileSets, ReadInfoGivesTheSizeAndTheDecodersMemory) {
    const int w = 640, h = 480;
    const uint64_t picture = uint64_t(w) * h;
    Bytes gray(size_t(w) * h * 3, 0x55);
    WriteAll(Path("base.jpg"), codec_test::Encode(gray, w, h, 3, JCS_RGB, [](jpeg_compress_struct&) {}));
    WriteAll(Path("prog.jpg"),
             codec_test::Encode(gray, w, h, 3, JCS_RGB, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }));
    WritePng(Path("plain.png"), w, h, PNG_COLOR_TYPE_RGB, false);
    WritePng(Path("adam7.png"), w, h, PNG_COLOR_TYPE_RGB_ALPHA, true);
    TBitmap bmp;
    bmp.SetSize(w, h);
    bmp.SaveToFile(Path("p.bmp"));

    const struct {
        const char* file;
        TPictureInfo (*read)(const UnicodeString&);
        uint64_t atLeast, below;
    } cases[] = {
        {"base.jpg", TJPEGImage::ReadInfo, 0, 2 * picture},
        {"prog.jpg", TJPEGImage::ReadInfo, 3 * picture, 8 * picture},  // 4:2:0, two bytes a coefficient
        {"plain.png", TPngImage::ReadInfo, 0, 2 * picture},
        {"adam7.png", TPngImage::ReadInfo, 4 * picture, 5 * picture},
        {"p.bmp", ReadBmpInfo, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TPictureInfo info = c.read(Path(c.file));
        EXPECT_EQ(info.Width, w);
        EXPECT_EQ(info.Height, h);
        EXPECT_GE(info.DecoderBytes, c.atLeast);
        EXPECT_LT(info.DecoderBytes, c.below);
    }
    // A file that is not a picture of that kind is refused as loading it is.
    WriteAll(Path("bad.png"), Bytes(40, 'x'));
    EXPECT_THROW(TPngImage::ReadInfo(Path("bad.png")), EInvalidGraphic);
    EXPECT_THROW(TJPEGImage::ReadInfo(Path("bad.png")), EInvalidGraphic);
    EXPECT_THROW(ReadBmpInfo(Path("bad.png")), EInvalidGraphic);
    EXPECT_THROW(ReadBmpInfo(Path("none.bmp")), EFileError);
}

// A figure set by a test, 0 included (nothing left is a figure, not the
// want of one), until the test clears it.
TEST(AvailableMemory, TheMachinesFigureUnlessATestSetsOne) {
    const std::optional<uint64_t> machine = AvailableMemory();
    ASSERT_TRUE(machine.has_value());
    EXPECT_GT(*machine, 0u);
    for (uint64_t forced : {uint64_t(12345), uint64_t(0)}) {
        SetAvailableMemoryForTesting(forced);
        EXPECT_EQ(AvailableMemory(), std::optional<uint64_t>(forced));
    }
    ClearAvailableMemoryForTesting();
    ASSERT_TRUE(AvailableMemory().has_value());
    EXPECT_GT(*AvailableMemory(), 0u);
}

// The memory limits of the process's control groups, version 2 and 1, over
// a made-up tree: the least headroom of the group and the groups above it;
// groups missing from the mount (a container's view) are passed over.
TEST_F(FileSets, ControlGroupLimitsLowerTheMemoryToBeHad) {
    constexpr uint64_t kNone = UINT64_MAX;
    const struct {
        const char* name;
        const char* self;  // the process's list of groups
        std::vector<std::pair<const char*, const char*>> files;  // below the mount: name, content
        uint64_t headroom;
    } cases[] = {
        {"v2, limit on the own group", "0::/user.slice/app\n",
         {{"user.slice/app/memory.max", "1000\n"}, {"user.slice/app/memory.current", "400\n"},
          {"user.slice/memory.max", "max\n"}},
         600},
        {"v2, a tighter limit above", "0::/user.slice/app\n",
         {{"user.slice/app/memory.max", "max\n"}, {"user.slice/memory.max", "500\n"},
          {"user.slice/memory.current", "450\n"}},
         50},
        {"v2, no limit", "0::/user.slice/app\n", {{"user.slice/app/memory.max", "max\n"}}, kNone},
        {"v2, usage past the limit", "0::/a\n", {{"a/memory.max", "100\n"}, {"a/memory.current", "130\n"}}, 0},
        {"v1, own group missing from the mount", "9:cpu,cpuacct:/x\n4:memory:/process_api/abc\n0::/\n",
         {{"memory/memory.limit_in_bytes", "2000\n"}, {"memory/memory.usage_in_bytes", "500\n"}},
         1500},
        {"v1, combined controllers", "3:cpu,memory:/g\n",
         {{"memory/g/memory.limit_in_bytes", "800\n"}, {"memory/g/memory.usage_in_bytes", "300\n"}},
         500},
        {"v1, no limit", "4:memory:/\n",
         {{"memory/memory.limit_in_bytes", "9223372036854771712\n"}, {"memory/memory.usage_in_bytes", "5\n"}},
         kNone},
        {"no list of groups", nullptr, {}, kNone},
        // The file cache the kernel can drop counts as free: usage less the
        // stat's reclaimable part, never below nothing used.
        {"v2, usage less the inactive file cache", "0::/app\n",
         {{"app/memory.max", "1000\n"}, {"app/memory.current", "900\n"},
          {"app/memory.stat", "anon 200\nfile 700\nactive_file 300\ninactive_file 400\nshmem 0\n"}},
         500},
        {"v2, without a stat the whole usage", "0::/app\n",
         {{"app/memory.max", "1000\n"}, {"app/memory.current", "900\n"}}, 100},
        {"v2, inactive cache above the usage", "0::/app\n",
         {{"app/memory.max", "1000\n"}, {"app/memory.current", "300\n"}, {"app/memory.stat", "inactive_file 350\n"}},
         1000},
        {"v2, nested: each group less its own cache", "0::/user.slice/app\n",
         {{"user.slice/app/memory.max", "1000\n"}, {"user.slice/app/memory.current", "800\n"},
          {"user.slice/app/memory.stat", "inactive_file 500\n"},  // leaves 700
          {"user.slice/memory.max", "2000\n"}, {"user.slice/memory.current", "1900\n"},
          {"user.slice/memory.stat", "inactive_file 1500\n"}},  // leaves 1600
         700},
        {"v2, nested: the cache below does not free the group above", "0::/user.slice/app\n",
         {{"user.slice/app/memory.max", "max\n"}, {"user.slice/app/memory.current", "800\n"},
          {"user.slice/app/memory.stat", "inactive_file 700\n"},
          {"user.slice/memory.max", "1000\n"}, {"user.slice/memory.current", "900\n"},
          {"user.slice/memory.stat", "inactive_file 100\n"}},
         200},
        {"v2, at its limit with no cache to drop", "0::/app\n",
         {{"app/memory.max", "1000\n"}, {"app/memory.current", "1000\n"},
          {"app/memory.stat", "anon 1000\ninactive_file 0\n"}},
         0},
        {"v1, usage less the whole subtree's inactive file cache", "5:memory:/g\n",
         {{"memory/g/memory.limit_in_bytes", "1000\n"}, {"memory/g/memory.usage_in_bytes", "900\n"},
          {"memory/g/memory.stat", "cache 700\ninactive_file 100\nactive_file 50\ntotal_cache 800\n"
                                   "total_inactive_file 600\ntotal_active_file 100\n"}},
         700},
        {"v1, nested, at the limit above", "5:memory:/a/b\n",
         {{"memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/a/b/memory.usage_in_bytes", "400\n"},
          {"memory/a/memory.limit_in_bytes", "500\n"}, {"memory/a/memory.usage_in_bytes", "600\n"},
          {"memory/a/memory.stat", "inactive_file 200\ntotal_inactive_file 50\n"}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir_ / "cgroup";
        fs::remove_all(root);
        for (const auto& [name, content] : c.files) {
            fs::create_directories((root / name).parent_path());
            WriteAll((root / name).string(), Bytes(content, content + std::strlen(content)));
        }
        const fs::path self = dir_ / "self";
        fs::remove(self);
        if (c.self) WriteAll(self.string(), Bytes(c.self, c.self + std::strlen(c.self)));
        EXPECT_EQ(CgroupMemoryHeadroom(root.string(), self.string()), c.headroom);
    }
}

// ---- settings ----------------------------------------------------------------------

// Values are read whole however long their lines (the library's own buffer
// holds 200 bytes), and the lines after them are read as they are.
TEST_F(FileSets, SettingsValuesAreReadWhole) {
    for (size_t length : {1, 180, 190, 196, 197, 198, 199, 200, 300, 4096, 100000, 1000000}) {
        SCOPED_TRACE(length);
        std::string value(length, 'v');
        for (size_t i = 0; i < length; i += 37) value[i] = static_cast<char>('a' + i % 26);
        for (const char* eol : {"\n", "\r\n"}) {
            const std::string text = std::string("[COMMON]") + eol + "TEMP_DIR=" + value + eol + "[FORM]" + eol +
                                     "STYLE=Luna" + eol;
            WriteAll(Path("s.ini"), Bytes(text.begin(), text.end()));
            TIniFile ini(Path("s.ini"));
            EXPECT_EQ(ini.ReadString("COMMON", "TEMP_DIR", "default"), value);
            EXPECT_EQ(ini.ReadString("FORM", "STYLE", "default"), "Luna");
            EXPECT_EQ(ini.ReadString("FORM", "OTHER", "default"), "default");
            EXPECT_EQ(ini.Fault(), "");
        }
    }
}

TEST_F(FileSets, OversizedSettingsFileIsNotRead) {
    std::string text = "[COMMON]\nTEMP_DIR=/x\n;";
    text.resize(TIniFile::kMaxSize, '-');
    WriteAll(Path("s.ini"), Bytes(text.begin(), text.end()));
    EXPECT_EQ(TIniFile(Path("s.ini")).ReadString("COMMON", "TEMP_DIR", "default"), "/x");
    text += "\n";
    WriteAll(Path("s.ini"), Bytes(text.begin(), text.end()));
    TIniFile ini(Path("s.ini"));
    EXPECT_EQ(ini.ReadString("COMMON", "TEMP_DIR", "default"), "default");
    EXPECT_EQ(ini.Fault(), "The settings file '" + Path("s.ini") +
                               "' is larger than 1 MiB and was not read: the default settings apply.");
    TIniFile none(Path("none.ini"));
    EXPECT_EQ(none.ReadString("COMMON", "TEMP_DIR", "default"), "default");
    EXPECT_EQ(none.Fault(), "");
}

}  // namespace
