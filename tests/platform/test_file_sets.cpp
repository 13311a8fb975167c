// Files that change together, what decoding a file takes, and settings read
// whole.
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BmpFormat.h"
#include "ChildProcess.h"
#include "FileSet.h"
#include "CodecTestFiles.h"
#include "IniFiles.h"
#include "Jpeg.h"
#include "PixelMemory.h"
#include "PngImage.h"
#include "SysUtils.h"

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

// The test's word on each change of names ReplaceTogether makes, for as
// long as it lives.
class NameChangeFaults {
public:
    explicit NameChangeFaults(NameChangeCheck check) : previous_(SetNameChangeCheckForTesting(std::move(check))) {}
    ~NameChangeFaults() { SetNameChangeCheckForTesting(previous_); }

private:
    NameChangeCheck previous_;
};

// While a set is put in place, the old file of a target exchanged already
// lies under the temporary name.  A sweep at that moment (another copy of
// the editor saving beside the same names) leaves it, so that taking it
// back still gives every target its old file.
TEST_F(FileSets, SweepWhileASetIsPutInPlaceLeavesItsOldFiles) {
    const UnicodeString names[] = {Path("a.bmp"), Path("b.bmp")};
    WriteAll(names[0], Bytes(10, 'a'));
    WriteAll(names[1], Bytes(10, 'b'));
    std::string message;
    {
        PictureFileWriter a(names[0]), b(names[1]);
        WriteFinished(a, Bytes(20, 'A'));
        WriteFinished(b, Bytes(20, 'B'));
        NameChangeFaults faults([&](NameChange change, const PictureFileWriter& w) {
            if (change != NameChange::Place || w.FileName() != names[1]) return 0;
            RemoveLeftoverParts(names, 2);
            return EIO;
        });
        PictureFileWriter* both[] = {&a, &b};
        try {
            ReplaceTogether(both, 2);
        } catch (const EFileError& e) {
            message = e.what();
        }
        EXPECT_FALSE(a.Replaced());
    }
    EXPECT_EQ(message, "Cannot write file '" + names[1] + "': Input/output error");
    EXPECT_EQ(ReadAll(names[0]), Bytes(10, 'a'));
    EXPECT_EQ(ReadAll(names[1]), Bytes(10, 'b'));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// When a file cannot be put in place and one put before it cannot be taken
// back, no old file is lost: that one stays in place and its old file is
// kept beside it, "<name>.old-XXXXXX", or under its temporary name where
// even that rename fails, which no sweep then removes while this process
// lives.  A file made where there was none has no old file to keep.  The
// file that fails does so for real (its temporary file was taken away);
// taking back and keeping fail as the case says.
TEST_F(FileSets, ReplaceTogetherKeepsEveryOldFileWhenTakingBackFails) {
    struct Case {
        const char* label;
        int absent;  // a file that did not exist before, or -1
        int fails;   // the one that cannot be put in place
        std::set<int> noTakeBack;
        bool noKeep;        // renaming the old file aside fails as well
        const char* holds;  // what each name holds after: o(ld), n(ew), -(nothing)
        std::array<const char*, 3> kept;  // where each old file lies: ".old-", ".part-" or ""
    } cases[] = {
        {"the third fails, the second cannot be taken back", -1, 2, {1}, false, "ono", {"", ".old-", ""}},
        {"the third fails, neither can be taken back", -1, 2, {0, 1}, false, "nno", {".old-", ".old-", ""}},
        {"the second fails, the first cannot be taken back", -1, 1, {0}, false, "noo", {".old-", "", ""}},
        {"nor can the old file be renamed aside", -1, 2, {1}, true, "ono", {"", ".part-", ""}},
        {"a file made new cannot be taken back", 1, 2, {1}, false, "ono", {"", "", ""}},
    };
    const char* files[3] = {"a.bmp", "b.bmp", "c.bmp"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        UnicodeString names[3];
        auto old = [](int i) { return Bytes(10, static_cast<unsigned char>('a' + i)); };
        auto now = [](int i) { return Bytes(20, static_cast<unsigned char>('A' + i)); };
        for (int i = 0; i < 3; ++i) {
            names[i] = Path(files[i]);
            if (i != c.absent) WriteAll(names[i], old(i));
        }
        std::string message;
        UnicodeString kept[3];
        {
            PictureFileWriter a(names[0]), b(names[1]), d(names[2]);
            PictureFileWriter* all[] = {&a, &b, &d};
            for (int i = 0; i < 3; ++i) WriteFinished(*all[i], now(i));
            for (const std::string& n : Names())
                if (SaveNameStemOf(n, "part") == files[c.fails]) fs::remove(dir_ / n);
            NameChangeFaults faults([&](NameChange change, const PictureFileWriter& w) {
                int i = 0;
                while (w.FileName() != names[i]) ++i;
                if (change == NameChange::TakeBack && c.noTakeBack.count(i)) return EACCES;
                if (change == NameChange::KeepOld && c.noKeep) return EIO;
                return 0;
            });
            try {
                ReplaceTogether(all, 3);
            } catch (const EFileError& e) {
                message = e.what();
            }
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(all[i]->Replaced(), c.holds[i] == 'n') << files[i];
                kept[i] = all[i]->KeptOld();
                if (!kept[i].empty()) {
                    EXPECT_EQ(all[i]->KeptWhy(), EACCES) << files[i];
                }
            }
        }
        EXPECT_EQ(message, "Cannot write file '" + names[c.fails] + "': No such file or directory");
        // A sweep afterwards (the next save's) takes none of them either.
        RemoveLeftoverParts(names, 3);
        std::vector<std::string> expected;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(files[i]);
            if (i == c.absent && c.holds[i] == 'o') {
                EXPECT_FALSE(fs::exists(dir_ / files[i]));
            } else {
                expected.push_back(files[i]);
                EXPECT_EQ(ReadAll(names[i]), c.holds[i] == 'n' ? now(i) : old(i));
            }
            if (*c.kept[i] == 0) {
                EXPECT_EQ(kept[i], "");
                continue;
            }
            if (kept[i].empty()) {
                ADD_FAILURE() << "the old file is not kept";
                continue;
            }
            const std::string name = fs::path(kept[i].c_str()).filename().string();
            EXPECT_EQ(ExtractFileDir(kept[i]), dir_.string());
            EXPECT_EQ(name.substr(0, std::strlen(files[i])), files[i]);
            EXPECT_EQ(name.substr(std::strlen(files[i]), std::strlen(c.kept[i])), c.kept[i]);
            EXPECT_EQ(name.size(), std::strlen(files[i]) + std::strlen(c.kept[i]) + 6);
            EXPECT_EQ(ReadAll(kept[i]), old(i));
            expected.push_back(name);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(), expected);
    }
}

// ---- one file under two names ---------------------------------------------------

// Two names are one file when they lead to one file (device and inode), or,
// where there is no file yet, to one path, links followed.
TEST_F(FileSets, FindOneFileTwiceFollowsLinksAndHardLinks) {
    struct Case {
        const char* label;
        std::vector<const char*> files;                          // made with bytes of their own
        std::vector<std::pair<const char*, const char*>> links;  // name, link text ('@': absolute)
        std::vector<std::pair<const char*, const char*>> hard;   // name, the file it is a second name of
        int first, second;                                       // -1: none
    } cases[] = {
        {"three files", {"r", "s", "b"}, {}, {}, -1, -1},
        {"no files yet", {}, {}, {}, -1, -1},
        {"a link to another file, same bytes", {"r", "x", "b"}, {{"s", "x"}}, {}, -1, -1},
        {"the Source a link to the Result", {"r", "b"}, {{"s", "r"}}, {}, 0, 1},
        {"an absolute link", {"r", "s"}, {{"b", "@/r"}}, {}, 0, 2},
        {"a chain of links", {"s", "b"}, {{"r", "q"}, {"q", "@/b"}}, {}, 0, 2},
        {"a second hard link", {"r", "s"}, {}, {{"b", "r"}}, 0, 2},
        {"two links to one missing file", {"r"}, {{"s", "x"}, {"b", "@/x"}}, {}, 1, 2},
        {"a link to a missing name of the set", {}, {{"r", "s"}}, {}, 0, 1},
        {"through a folder link, no file yet", {}, {{"up", "."}, {"s", "up/r"}}, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        for (const char* f : c.files) WriteAll(Path(f), Bytes(3, static_cast<unsigned char>(f[0])));
        for (const auto& [name, text] : c.links)
            fs::create_symlink(text[0] == '@' ? dir_.string() + (text + 1) : std::string(text), dir_ / name);
        for (const auto& [name, of] : c.hard) fs::create_hard_link(dir_ / of, dir_ / name);
        const UnicodeString names[3] = {Path("r"), Path("s"), Path("b")};
        int first = -1, second = -1;
        EXPECT_EQ(FindOneFileTwice(names, 3, first, second), c.first >= 0);
        if (c.first >= 0) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
        }
    }
}

// Two names of one file that is not there yet are found to be one also
// where they reach its folder by two paths that no link resolution joins:
// a bind mount of the folder.  Made in a mount namespace of a child
// process of its own (a user namespace too, for a user other than root).
TEST_F(FileSets, NamesOfOneMissingFileThroughTwoMountsOfItsFolder) {
    const struct {
        const char* label;
        std::vector<std::pair<const char*, const char*>> links;  // name, link text below the folder
        const char* names[3];
    } cases[] = {
        {"two paths", {}, {"real/x.png", "mnt/x.png", "real/y.png"}},
        {"two links", {{"r", "real/x.png"}, {"s", "mnt/x.png"}}, {"r", "s", "real/y.png"}},
    };
    fs::create_directory(dir_ / "real");
    fs::create_directory(dir_ / "mnt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& [name, text] : c.links) {
            fs::remove(dir_ / name);
            fs::create_symlink(dir_ / text, dir_ / name);
        }
        const std::optional<std::string> said = RunInChild([&]() -> std::string {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (uid != 0) {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "skip: no user namespace";
                auto put = [](const char* file, const std::string& text) {
                    std::ofstream(file) << text;
                };
                put("/proc/self/setgroups", "deny");
                put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
                put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            } else if (::unshare(CLONE_NEWNS) != 0) {
                return "skip: no mount namespace";
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((dir_ / "real").c_str(), (dir_ / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("skip: no bind mount: ") + std::strerror(errno);
            const UnicodeString names[3] = {Path(c.names[0]), Path(c.names[1]), Path(c.names[2])};
            int first = -1, second = -1;
            if (!FindOneFileTwice(names, 3, first, second)) return "distinct";
            return std::to_string(first) + " " + std::to_string(second);
        });
        ASSERT_TRUE(said);
        if (said->rfind("skip", 0) == 0) GTEST_SKIP() << *said;
        EXPECT_EQ(*said, "0 1");
    }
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
