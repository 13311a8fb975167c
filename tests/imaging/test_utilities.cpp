/*
 * Tests two helpers. getFieldFromString picks one numbered field out of a string split by a tab or
 * a longer separator, and is checked against tables of cases. GetFilesFromDirectory lists files
 * that match a mask. The Listing fixture builds a fresh scratch folder for each test, with hidden
 * entries, a file inside a folder whose name matches the mask, a broken link, a link to a file and
 * a link that loops back to the root. It removes the folder again afterwards. Its helpers turn the
 * output list into sorted vectors, so results can be compared regardless of order except where
 * order is the point.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SysUtils.h"
#include "Utilities.h"

namespace fs = std::filesystem;

namespace {

// ---- field splitter ----------------------------------------------------------

TEST(GetFieldFromString, TabSeparatedRecords) {
    // Adjacent separators give an empty field between them ("x\t\ty", index 1). Any index below 0
    // or past the last field gives "", including INT_MIN and INT_MAX.
    struct Case {
        const char* text;
        int index;
        const char* expected;
    } cases[] = {
        {"x\ty", 0, "x"},      {"x\ty", 1, "y"},        {"x\ty", 2, ""},        {"x\t", 0, "x"},
        {"x\t", 1, ""},        {"\ty", 0, ""},          {"\ty", 1, "y"},        {"x\t\ty", 0, "x"},
        {"x\t\ty", 1, ""},     {"x\t\ty", 2, "y"},      {"x\t\ty", 3, ""},      {"whole", 0, "whole"},
        {"whole", 1, ""},      {"", 0, ""},             {"x\ty", -1, ""},       {"x\ty", INT_MIN, ""},
        {"x\ty", INT_MAX, ""}, {"12\t345\t6", 1, "345"}, {"del_row\t7", 1, "7"}, {"\t", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(getFieldFromString(c.index, c.text, "\t"), c.expected) << '"' << c.text << "\" " << c.index;
}

// Matching runs from the left without overlap: "aaa" by "aa" is split at offset 0, so field 0 is
// "" and field 1 is "a". Matching is case-sensitive, as "AbxaB" stays whole. An empty separator
// gives "" for every index.
TEST(GetFieldFromString, LongerSeparatorIsMatchedWhole) {
    struct Case {
        const char* text;
        const char* separator;
        int index;
        const char* expected;
    } cases[] = {
        {"xabyab", "ab", 0, "x"}, {"xabyab", "ab", 1, "y"}, {"xabyab", "ab", 2, ""},
        {"aaa", "aa", 0, ""},     {"aaa", "aa", 1, "a"},     {"aaa", "aa", 2, ""},
        {"xa", "ab", 0, "xa"},    {"xa", "ab", 1, ""},       {"AbxaB", "ab", 0, "AbxaB"},
        {"x\ty", "", 0, ""},      {"x\ty", "", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getFieldFromString(c.index, c.text, c.separator), c.expected)
            << '"' << c.text << "\" by \"" << c.separator << "\" " << c.index;
    }
}

// ---- folder lister -----------------------------------------------------------

// A scratch folder:
//   a.tmp  b.tmp  c.txt  .hidden.tmp  x.tmp/  broken.tmp -> (nothing)
//   tolink.tmp -> a.tmp
//   sub/d.tmp  sub/deeper/e.tmp  sub/up -> ..  (a loop)  x.tmp/inner.tmp
//   .hid/f.tmp
class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the buffer must be writable and root
        // takes the name it produced.
        std::string pattern = (fs::temp_directory_path() / "imgcore-list-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // The parent folders are created first so that nested names such as "sub/deeper/e.tmp" can
        // be written.
        for (const char* f : {"a.tmp", "b.tmp", "c.txt", ".hidden.tmp", "sub/d.tmp", "sub/deeper/e.tmp", "x.tmp/inner.tmp", ".hid/f.tmp"}) {
            fs::create_directories((fs::path(root) / f).parent_path());
            std::ofstream(fs::path(root) / f) << "x";
        }
        // The target is never created, so this link dangles.
        fs::create_symlink(fs::path(root) / "missing", fs::path(root) / "broken.tmp");
        fs::create_symlink(fs::path(root) / "a.tmp", fs::path(root) / "tolink.tmp");
        // sub/up points at the root itself, so a walk that followed it would never end.
        fs::create_directory_symlink(fs::path(root), fs::path(root) / "sub" / "up");
    }
    void TearDown() override {
        std::error_code ec;
        // ASSERT in SetUp returns before root is set, which leaves it empty. The error_code
        // overload keeps a failed removal from throwing out of TearDown.
        if (!root.empty()) fs::remove_all(root, ec);
    }
    // Copies the TStringList into a vector so that gtest can compare and print it.
    std::vector<std::string> list(const UnicodeString& folder, const char* mask, bool recursive, bool withFolders) {
        TStringList out;
        GetFilesFromDirectory(folder, mask, recursive, withFolders, &out);
        std::vector<std::string> v;
        for (int i = 0; i < out.Count(); ++i) v.push_back(out[i]);
        return v;
    }
    // Turns names relative to root into full paths and sorts them, to match sorted(list(...)).
    std::vector<std::string> paths(std::vector<std::string> names) const {
        for (auto& n : names) n = root + "/" + n;
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string root;
};

TEST_F(Listing, MaskWithoutRecursionSkipsHiddenSystemAndFolders) {
    // Neither .hidden.tmp, nor the broken link (a system file), nor the
    // folder x.tmp; the link to a file is a file.
    EXPECT_EQ(sorted(list(root, "*.tmp", false, false)), paths({"a.tmp", "b.tmp", "tolink.tmp"}));
    EXPECT_EQ(sorted(list(root, "*.txt", false, false)), paths({"c.txt"}));
    EXPECT_EQ(list(root, "*.none", false, false), std::vector<std::string>{});
}

TEST_F(Listing, TrailingSeparatorIsKeptDoubled) {
    // With a trailing "/" on the folder, the joined paths contain "//", and they must still name
    // existing files.
    const std::vector<std::string> got = sorted(list(root + "/", "*.tmp", false, false));
    const std::vector<std::string> expected = {root + "//a.tmp", root + "//b.tmp", root + "//tolink.tmp"};
    EXPECT_EQ(got, expected);
    for (const auto& p : got) EXPECT_TRUE(FileExists(p)) << p;
}

TEST_F(Listing, MissingFolderAddsNothing) {
    EXPECT_EQ(list(root + "/nowhere", "*.tmp", true, true), std::vector<std::string>{});
    // An empty folder name combined with a mask that matches nothing must also add nothing.
    EXPECT_EQ(list("", "*.none-such", false, false), std::vector<std::string>{});
}

TEST_F(Listing, FolderFlagWithoutRecursionListsNoFolders) {
    EXPECT_EQ(sorted(list(root, "*.tmp", false, true)), paths({"a.tmp", "b.tmp", "tolink.tmp"}));
}

TEST_F(Listing, RecursionListsFilesAtAnyDepthButNoFolders) {
    // x.tmp is descended whatever its name; .hid and everything in it are
    // left out; the link sub/up leads back to the root and is not followed.
    EXPECT_EQ(sorted(list(root, "*.tmp", true, false)),
              paths({"a.tmp", "b.tmp", "tolink.tmp", "sub/d.tmp", "sub/deeper/e.tmp", "x.tmp/inner.tmp"}));
}

TEST_F(Listing, RecursionWithFoldersIsDepthFirst) {
    const std::vector<std::string> got = list(root, "*.tmp", true, true);
    EXPECT_EQ(sorted(got), paths({"a.tmp", "b.tmp", "tolink.tmp", "sub", "sub/d.tmp", "sub/deeper", "sub/deeper/e.tmp", "x.tmp",
                                  "x.tmp/inner.tmp"}));
    // Gives the position of a path in the unsorted result, or got.size() if it is absent.
    auto at = [&](const std::string& name) { return std::find(got.begin(), got.end(), root + "/" + name) - got.begin(); };
    // A folder's own files first, then each subfolder directly followed by
    // everything inside it.
    for (const char* file : {"a.tmp", "b.tmp", "tolink.tmp"}) {
        EXPECT_LT(at(file), at("sub"));
        EXPECT_LT(at(file), at("x.tmp"));
    }
    // Inside sub, its own file d.tmp comes first, then the subfolder deeper, then deeper's
    // contents.
    EXPECT_EQ(at("sub/d.tmp"), at("sub") + 1);
    EXPECT_EQ(at("sub/deeper"), at("sub") + 2);
    EXPECT_EQ(at("sub/deeper/e.tmp"), at("sub") + 3);
    EXPECT_EQ(at("x.tmp/inner.tmp"), at("x.tmp") + 1);
}

TEST_F(Listing, ExistingLinesAreKept) {
    // Lines already in the list are placed before the call, so the check shows that the call
    // appends instead of clearing.
    TStringList out;
    out.Add("first");
    out.Add("second");
    GetFilesFromDirectory(root, "b.*", false, false, &out);
    ASSERT_EQ(out.Count(), 3);
    EXPECT_EQ(out[0], "first");
    EXPECT_EQ(out[1], "second");
    EXPECT_EQ(out[2], root + "/b.tmp");
}

TEST_F(Listing, UnreadableSubfolderContributesNothing) {
    // Permission bits do not stop root from reading, so the test would prove nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fs::permissions(fs::path(root) / "sub", fs::perms::none);
    const std::vector<std::string> got = sorted(list(root, "*.tmp", true, false));
    // Permissions are restored before the check so that TearDown's remove_all can still enter sub.
    fs::permissions(fs::path(root) / "sub", fs::perms::owner_all);
    EXPECT_EQ(got, paths({"a.tmp", "b.tmp", "tolink.tmp", "x.tmp/inner.tmp"}));
}

}  // namespace
