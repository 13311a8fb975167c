// Writing one file: read-only targets, links, the leftovers of killed saves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecTestFiles.h"
#include "FileWriter.h"
#include "SysUtils.h"

namespace {

namespace fs = std::filesystem;
using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;

class FileWriters : public codec_test::TempFolderTest {
protected:
    FileWriters() : TempFolderTest("writer_") {}

    // The names in the folder (and in `sub` below it), sorted.
    std::vector<std::string> Names(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / sub)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---- read-only files ------------------------------------------------------------

// The bits of the class the process falls in decide, for root as for anyone:
// the owner's for its own files, the group's for a member of the file's
// group, the others' otherwise.
TEST_F(FileWriters, ReadOnlyTargetIsRefusedByItsPermissionBits) {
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
            struct stat st {};
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << "the replaced file's bits are kept";
            // Only root may read a file of bits -w------- as it is: the
            // owner may read it once the bits allow.
            ASSERT_EQ(::chmod(name.c_str(), c.mode | S_IRUSR), 0);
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
TEST_F(FileWriters, LeftoversAreLookedForBesideTheLinkedFile) {
    fs::create_directory(dir_ / "real");
    WriteAll(Path("real/x.png"), Bytes(3, 'x'));
    fs::create_symlink(dir_ / "real" / "x.png", dir_ / "link.png");
    WriteAll(Path("real/x.png.part-abcdef"), Bytes(3, 'p'));
    WriteAll(Path("real/y.png.part-abcdef"), Bytes(3, 'p'));
    const UnicodeString names[] = {Path("link.png"), Path("none.png")};
    RemoveLeftoverParts(names, 2);
    EXPECT_EQ(Names("real"), (std::vector<std::string>{"x.png", "y.png.part-abcdef"}));
}

}  // namespace
