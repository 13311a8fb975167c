// Writing one file: read-only targets, links, the leftovers of killed saves.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecTestFiles.h"
#include "FileSet.h"
#include "FileWriter.h"
#include "SysUtils.h"

namespace {

namespace fs = std::filesystem;
using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;

// Saves "new" as `name`, committed alone or put in place as a set of one.
void WriteNew(const UnicodeString& name, bool asSet) {
    PictureFileWriter w(name);
    ASSERT_TRUE(w.Write("new", 3));
    if (asSet) {
        w.Finish();
        PictureFileWriter* one[] = {&w};
        ReplaceTogether(one, 1);
    } else {
        w.Commit();
    }
}

// WriteNew() alone: "" when it saved, else the fault.
std::string SaveNewAlone(const UnicodeString& name) {
    try {
        WriteNew(name, false);
    } catch (const EFileError& e) {
        return e.what();
    }
    return "";
}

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

// The bits of the class the process falls in decide: the owner's for its
// own files, the group's for a member of the file's group, the others'
// otherwise.  Root, who may write any file, is refused only a file without
// any write bit.
TEST_F(FileWriters, ReadOnlyTargetIsRefusedByItsPermissionBits) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* label;
        mode_t mode;
        bool otherOwner;  // owned by another user, in our group (root only)
        bool refused;
        bool refusedForRoot;
    } cases[] = {
        {"r--r--r--", 0444, false, true, true},
        {"r--------", 0400, false, true, true},
        {"owner r--, others rw-", 0466, false, true, false},
        {"rw-r--r--", 0644, false, false, false},
        {"-w-------", 0200, false, false, false},
        {"group rw- of another owner", 0464, true, false, false},
        {"group r-- of another owner, others rw-", 0446, true, true, false},
        {"another owner's rw-rw-r--", 0664, true, false, false},
        {"another owner's r--r--r--", 0444, true, true, true},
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
        const std::string message = SaveNewAlone(name);
        if (root ? c.refusedForRoot : c.refused) {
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

// ---- links ----------------------------------------------------------------------

// A name that is a link is saved where the link points, and the link stays:
// the file it names is replaced, or made when it is not there yet, in the
// folder the link points into, whether the file is saved alone or as one of
// a set.  Relative link text counts from the link's folder.
TEST_F(FileWriters, LinksAreWrittenWhereTheyPointAndStay) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> links;  // name, link text
        const char* old;      // a file there before, or nullptr
        const char* written;  // where the bytes go
    } cases[] = {
        {"to a file", {{"p.png", "real/p.png"}}, "real/p.png", "real/p.png"},
        {"to a file, absolute", {{"p.png", "@/real/p.png"}}, "real/p.png", "real/p.png"},
        {"to no file yet", {{"p.png", "real/new.png"}}, nullptr, "real/new.png"},
        {"to no file yet, absolute", {{"p.png", "@/real/new.png"}}, nullptr, "real/new.png"},
        {"from a folder of links, up and down", {{"links/p.png", "../real/new.png"}}, nullptr, "real/new.png"},
        {"a chain ending in no file", {{"p.png", "q.png"}, {"q.png", "real/new.png"}}, nullptr, "real/new.png"},
    };
    for (const Case& c : cases) {
        for (bool asSet : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (asSet ? ", in a set" : ", alone"));
            for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
            fs::create_directory(dir_ / "real");
            fs::create_directory(dir_ / "links");
            for (const auto& [name, text] : c.links) {
                const std::string t = text[0] == '@' ? (dir_.string() + (text + 1)) : std::string(text);
                fs::create_symlink(t, dir_ / name);
            }
            if (c.old) WriteAll(Path(c.old), Bytes(10, 'o'));
            const UnicodeString name = Path(c.links[0].first);
            WriteNew(name, asSet);
            EXPECT_EQ(ReadAll(Path(c.written)), (Bytes{'n', 'e', 'w'}));
            for (const auto& [n, text] : c.links) EXPECT_TRUE(fs::is_symlink(dir_ / n)) << n;
            EXPECT_EQ(Names("real"), std::vector<std::string>{fs::path(c.written).filename().string()});
        }
    }
}

// Links that go round in a circle, or into a folder that is not there, are
// refused naming the file; nothing is made and the links stay.
TEST_F(FileWriters, LinksThatLeadNowhereAreRefused) {
    const struct {
        const char* label;
        std::vector<std::pair<const char*, const char*>> links;
        const char* fault;
    } cases[] = {
        {"a circle", {{"p.png", "q.png"}, {"q.png", "p.png"}}, "Too many levels of symbolic links"},
        {"a link to itself", {{"p.png", "p.png"}}, "Too many levels of symbolic links"},
        {"into a missing folder", {{"p.png", "none/p.png"}}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        std::vector<std::string> names;
        for (const auto& [name, text] : c.links) {
            fs::create_symlink(text, dir_ / name);
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        try {
            PictureFileWriter w(Path("p.png"));
            ADD_FAILURE() << "no error";
        } catch (const EFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file '" + Path("p.png") + "': " + c.fault);
        }
        EXPECT_EQ(Names(), names);
        for (const std::string& n : names) EXPECT_TRUE(fs::is_symlink(dir_ / n)) << n;
    }
}

// In a sticky folder that others may write (/tmp), a link that is neither
// this user's nor the folder owner's may have been put there by another
// user to lead a save onto a file of this user's (of anyone's, for root):
// it is not followed, alone, in a set or as any step of a chain, and the
// save is refused naming it before anything is written or swept.  Links in
// other folders, and those of the user or the folder's owner, are followed.
TEST_F(FileWriters, LinksOtherUsersPlantedInSharedFoldersAreNotFollowed) {
    const bool root = ::geteuid() == 0;
    constexpr uid_t kOther = 65534;
    enum Who { Me, Other };
    struct Case {
        const char* label;
        mode_t folderMode;
        Who folderOwner, linkOwner;
        bool chain;  // the link is the second step of a chain that starts at a link of ours elsewhere
        bool refused;
    } cases[] = {
        {"my link in a shared folder", 01777, Me, Me, false, false},
        {"another user's link in my shared folder", 01777, Me, Other, false, true},
        {"the shared folder's owner's link", 01777, Other, Other, false, false},
        {"another user's link, the folder not sticky", 0777, Me, Other, false, false},
        {"another user's link, the sticky folder not open to others", 01775, Me, Other, false, false},
        {"another user's link as the second step of a chain", 01777, Me, Other, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!root && (c.folderOwner == Other || c.linkOwner == Other)) continue;  // only root can make them
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        fs::create_directory(dir_ / "home");
        fs::create_directory(dir_ / "shared");
        WriteAll(Path("home/notes.txt"), Bytes(10, 'u'));
        // A leftover of ours beside the file: a sweep that followed the link
        // would take it.
        WriteAll(Path("home/notes.txt.part-abcdef"), Bytes(3, 'p'));
        const fs::path link = dir_ / "shared" / "x_foreground.png";
        fs::create_symlink(dir_ / "home" / "notes.txt", link);
        if (c.linkOwner == Other) {
            ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
        }
        if (c.folderOwner == Other) {
            ASSERT_EQ(::chown((dir_ / "shared").c_str(), kOther, kOther), 0);
        }
        ASSERT_EQ(::chmod((dir_ / "shared").c_str(), c.folderMode), 0);
        if (c.chain) fs::create_symlink(link, dir_ / "x_foreground.png");
        const UnicodeString name = c.chain ? Path("x_foreground.png") : UnicodeString(link.string());
        const std::string refusal = PlantedLinkMessage(name, link.string());

        const std::string message = SaveNewAlone(name);
        EXPECT_EQ(message, c.refused ? refusal : "");
        EXPECT_EQ(ReadAll(Path("home/notes.txt")), c.refused ? Bytes(10, 'u') : (Bytes{'n', 'e', 'w'}));

        // As the Source of a set: refused before anything is written or swept.
        WriteAll(Path("home/notes.txt"), Bytes(10, 'u'));
        const UnicodeString set[] = {Path("x.png"), name, Path("x_background.png")};
        FileSetWriter writer(set, 3);
        EXPECT_EQ(writer.Writable(), !c.refused);
        if (c.refused) {
            writer.Commit();
            EXPECT_EQ(writer.Message(), refusal + "\nNothing was saved: the three files are as they were.");
            EXPECT_EQ(Names("home"), (std::vector<std::string>{"notes.txt", "notes.txt.part-abcdef"}));
            EXPECT_FALSE(fs::exists(dir_ / "x.png"));
        }
        EXPECT_EQ(ReadAll(Path("home/notes.txt")), Bytes(10, 'u'));
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// ---- owner, group and bits ------------------------------------------------------------

// A replaced file keeps its owner and group besides its bits wherever the
// system allows: always for root, the group for a user who is in it.  A
// file saved by root into another user's set stays that user's.
TEST_F(FileWriters, ReplacedFileKeepsItsOwnerAndGroup) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* label;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    std::vector<Case> cases;
    if (root) {
        cases = {{"another user's, rw-rw-r--", 65534, 65534, 0664},
                 {"another user's in root's group, rw-r-----", 65534, 0, 0640},
                 {"root's in another group, rw----r--", 0, 65534, 0604}};
    } else {
        // A group of the user's other than the one new files get.
        const int n = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
        if (n > 0 && ::getgroups(n, groups.data()) == n)
            for (gid_t g : groups)
                if (g != ::getegid()) {
                    cases.push_back({"one of the user's other groups, rw-rw-r--", ::geteuid(), g, 0664});
                    break;
                }
    }
    if (cases.empty()) GTEST_SKIP() << "the user is in no group but their own";
    const UnicodeString name = Path("f.png");
    for (const Case& c : cases) {
        for (bool asSet : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (asSet ? ", in a set" : ", alone"));
            WriteAll(name, Bytes(10, 'o'));
            ASSERT_EQ(::chown(name.c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
            WriteNew(name, asSet);
            struct stat st {};
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.uid);
            EXPECT_EQ(st.st_gid, c.gid);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(ReadAll(name), (Bytes{'n', 'e', 'w'}));
        }
    }
}

// ---- leftovers of killed saves ----------------------------------------------------

TEST(SaveNameStemOf, OnlyTheNamesASaveMakes) {
    const struct {
        const char* name;
        const char* tag;
        const char* stem;
    } cases[] = {
        {"pano.jpg.part-0a1b2c", "part", "pano.jpg"},
        {"a.part-ffffff", "part", "a"},
        {"1-1.tmp.part-000000", "part", "1-1.tmp"},
        {"pano.jpg.old-0a1b2c", "old", "pano.jpg"},
        {"pano.jpg.set-0a1b2c", "set", "pano.jpg"},
        {"pano.jpg.set-0a1b2c", "part", ""},  // another kind of name
        {"pano.jpg.part-0a1b2c", "set", ""},
        {".part-0a1b2c", "part", ""},  // no stem
        {"pano.jpg.part-0A1B2C", "part", ""},
        {"pano.jpg.part-0a1b2", "part", ""},
        {"pano.jpg.part-0a1b2cd", "part", ""},
        {"pano.jpg.part-0a1b2g", "part", ""},
        {"pano.jpg-part-0a1b2c", "part", ""},
        {"pano.jpg.part_0a1b2c", "part", ""},
        {"pano.jpg", "part", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SaveNameStemOf(c.name, c.tag), c.stem) << c.name << " " << c.tag;
}

// A target reached through a link has its temporaries beside the file the
// link points to: that is where the leftovers are looked for.
TEST_F(FileWriters, LeftoversAreLookedForBesideTheLinkedFile) {
    fs::create_directory(dir_ / "real");
    WriteAll(Path("real/x.png"), Bytes(3, 'x'));
    fs::create_symlink(dir_ / "real" / "x.png", dir_ / "link.png");
    WriteAll(Path("real/x.png.part-abcdef"), Bytes(3, 'p'));
    WriteAll(Path("real/y.png.part-abcdef"), Bytes(3, 'p'));
    // A link whose file does not exist yet: the file is made beside it.
    fs::create_symlink(fs::path("real") / "new.png", dir_ / "dangling.png");
    WriteAll(Path("real/new.png.part-012345"), Bytes(3, 'p'));
    const UnicodeString names[] = {Path("link.png"), Path("none.png"), Path("dangling.png")};
    RemoveLeftoverParts(names, 3);
    EXPECT_EQ(Names("real"), (std::vector<std::string>{"x.png", "y.png.part-abcdef"}));
}

// A save under way holds its temporary file locked: a sweep beside the same
// target (another copy of the editor saving it, say) leaves it, and the
// save goes on to put it in place.  What a killed save left is removed,
// also a file only its owner may write.
TEST_F(FileWriters, SweepLeavesTheTemporaryOfASaveUnderWay) {
    const UnicodeString target = Path("pano.png");
    WriteAll(target, Bytes(10, 'o'));
    // A save killed mid-write: a process that dies holding its writer.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            PictureFileWriter w(target);
            if (w.Write("cut", 3)) w.Finish();
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(Names().size(), 2u) << "the killed save's temporary file";
    // A leftover of a save of a file of bits -w-------.
    WriteAll(Path("pano.png.part-0a0a0a"), Bytes(3, 'p'));
    ASSERT_EQ(::chmod(Path("pano.png.part-0a0a0a").c_str(), 0200), 0);

    PictureFileWriter live(target);
    ASSERT_TRUE(live.Write("new", 3));
    std::vector<std::string> kept = Names();
    ASSERT_EQ(kept.size(), 4u);
    RemoveLeftoverParts(&target, 1);
    std::vector<std::string> left = Names();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], "pano.png");
    EXPECT_EQ(SaveNameStemOf(left[1], "part"), "pano.png");
    EXPECT_TRUE(std::count(kept.begin(), kept.end(), left[1]));
    live.Commit();
    EXPECT_EQ(ReadAll(target), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(Names(), std::vector<std::string>{"pano.png"});
}

}  // namespace
