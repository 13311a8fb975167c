/*
 * Tests the file and environment helpers against a fresh scratch folder holding a hidden file, a
 * folder, a named pipe and three kinds of symbolic link. FindFirst, FindNext and FindClose are
 * driven as one search loop, and each case checks which entries an attribute filter lets through
 * and what attributes each carries. FileExists, DeleteFile and ExtractFileDir are checked on the
 * same entries and on plain paths. The Environment fixture records each variable's value before
 * its first change and puts it back after the test, so GetEnvironmentVariable's fallback for TEMP
 * can be tried with its inputs set or unset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "SysUtils.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder:
//   plain.tmp  Upper.TMP  other.txt  .hidden.tmp  folder.tmp/  fifo.tmp (a pipe)
//   link.tmp -> plain.tmp   dirlink.tmp -> folder.tmp   broken.tmp -> (nothing)
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
        std::string pattern = (fs::temp_directory_path() / "platform-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        for (const char* f : {"plain.tmp", "Upper.TMP", "other.txt", ".hidden.tmp"}) std::ofstream(at(f)) << "x";
        fs::create_directory(at("folder.tmp"));
        // The pipe is neither file nor folder, which is what makes it count as a system file
        // below.
        ASSERT_EQ(::mkfifo(at("fifo.tmp").c_str(), 0600), 0);
        fs::create_symlink(at("plain.tmp"), at("link.tmp"));
        fs::create_directory_symlink(at("folder.tmp"), at("dirlink.tmp"));
        fs::create_symlink(at("missing"), at("broken.tmp"));
    }
    void TearDown() override {
        std::error_code ec;
        // root stays empty when mkdtemp failed; the error_code form keeps a failed removal from
        // throwing in teardown.
        if (!root.empty()) fs::remove_all(root, ec);
    }
    std::string at(const std::string& name) const { return root + "/" + name; }

    // Every entry a search returns, by name, with its attributes; `first`
    // receives FindFirst's result.
    std::map<std::string, int> search(const std::string& pattern, int attr, int* first = nullptr) {
        std::map<std::string, int> found;
        TSearchRec rec;
        // A search yields entries while the result is zero; the map keeps one attribute set per
        // name.
        int rc = FindFirst(pattern, attr, rec);
        if (first) *first = rc;
        for (; rc == 0; rc = FindNext(rec)) found[rec.Name] = rec.Attr;
        FindClose(rec);
        // FindClose must clear the handle whether or not the search found anything.
        EXPECT_EQ(rec.FindHandle, nullptr);
        return found;
    }
    static std::set<std::string> names(const std::map<std::string, int>& m) {
        std::set<std::string> s;
        for (const auto& [name, attr] : m) s.insert(name);
        return s;
    }
    std::string root;
};

// Hidden files, folders and system files (the pipe, the broken link) appear only when the filter
// names them; faNormal and zero filter alike.
TEST_F(Files, FindFirstSkipsHiddenSystemAndFoldersUnlessTheFilterNamesThem) {
    struct Case {
        const char* mask;
        int attr;
        std::set<std::string> expected;
    } cases[] = {
        {"*.tmp", faNormal, {"plain.tmp", "link.tmp"}},
        {"*.tmp", 0, {"plain.tmp", "link.tmp"}},
        {"*.tmp", faDirectory, {"plain.tmp", "link.tmp", "folder.tmp", "dirlink.tmp"}},
        {"*.tmp", faHidden, {"plain.tmp", "link.tmp", ".hidden.tmp"}},
        {"*.tmp", faSysFile, {"plain.tmp", "link.tmp", "fifo.tmp", "broken.tmp"}},
        {"*.tmp", faAnyFile,
         {"plain.tmp", "link.tmp", ".hidden.tmp", "folder.tmp", "dirlink.tmp", "fifo.tmp", "broken.tmp"}},
        {"*.TMP", faNormal, {"Upper.TMP"}},  // matching is case-sensitive
        {"p?ain.*", faNormal, {"plain.tmp"}},
        {"*", faNormal, {"plain.tmp", "link.tmp", "Upper.TMP", "other.txt"}},
    };
    for (const Case& c : cases) {
        int first = -1;
        EXPECT_EQ(names(search(at(c.mask), c.attr, &first)), c.expected) << c.mask << " filter " << c.attr;
        EXPECT_EQ(first, 0) << c.mask;
    }
}

// A link takes the type of what it names, so dirlink.tmp is both folder and link, while a link to
// nothing counts as a system file.
TEST_F(Files, FindFirstReportsEachEntrysAttributes) {
    const std::map<std::string, int> all = search(at("*"), faAnyFile);
    struct Case {
        const char* name;
        int set, clear;
    } cases[] = {
        {"plain.tmp", 0, faDirectory | faHidden | faSysFile | faSymLink},
        {".hidden.tmp", faHidden, faDirectory | faSysFile},
        {"folder.tmp", faDirectory, faHidden | faSysFile | faSymLink},
        {"dirlink.tmp", faDirectory | faSymLink, faHidden | faSysFile},
        {"link.tmp", faSymLink, faDirectory | faHidden | faSysFile},
        {"fifo.tmp", faSysFile, faDirectory | faHidden},
        {"broken.tmp", faSysFile | faSymLink, faDirectory},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(all.count(c.name)) << c.name;
        const int attr = all.at(c.name);
        EXPECT_EQ(attr & c.set, c.set) << c.name << ": " << attr;
        EXPECT_EQ(attr & c.clear, 0) << c.name << ": " << attr;
    }
    // Even faAnyFile never returns the folder's own entries.
    EXPECT_EQ(all.count("."), 0u);
    EXPECT_EQ(all.count(".."), 0u);
}

TEST_F(Files, FindFirstWithoutMatchOrFolderReturnsAnError) {
    int first = 0;
    EXPECT_TRUE(search(at("*.none"), faAnyFile, &first).empty());
    EXPECT_NE(first, 0);
    EXPECT_TRUE(search(at("nowhere/*.tmp"), faAnyFile, &first).empty());
    EXPECT_NE(first, 0);
    TSearchRec untouched;
    // Closing a default record must be harmless, and FindNext on it reports an error instead of an
    // entry.
    FindClose(untouched);  // closing a search that never ran
    EXPECT_NE(FindNext(untouched), 0);
}

// Links are followed, so only a link to a regular file counts; a doubled separator still resolves.
TEST_F(Files, FileExistsOnlyForRegularFiles) {
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {at("plain.tmp"), true},    {at("link.tmp"), true},    {at("folder.tmp"), false},
        {at("dirlink.tmp"), false}, {at("broken.tmp"), false}, {at("fifo.tmp"), false},
        {at("missing"), false},     {"", false},               {root + "//plain.tmp", true},
    };
    for (const Case& c : cases) EXPECT_EQ(FileExists(c.path), c.expected) << c.path;
}

// DeleteFile reports false for a name already gone, an empty path or a folder, and leaves the
// folder in place.
TEST_F(Files, DeleteFileRemovesFilesAndLinksButNoFolder) {
    EXPECT_TRUE(DeleteFile(at("other.txt")));
    EXPECT_FALSE(fs::exists(at("other.txt")));
    EXPECT_FALSE(DeleteFile(at("other.txt")));  // already gone

    EXPECT_TRUE(DeleteFile(at("link.tmp")));  // the link, not what it names
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(at("link.tmp"))));
    EXPECT_TRUE(fs::exists(at("plain.tmp")));

    EXPECT_FALSE(DeleteFile(at("folder.tmp")));
    EXPECT_TRUE(fs::is_directory(at("folder.tmp")));
    EXPECT_FALSE(DeleteFile(""));
}

// Only the last separator is dropped, so "/a//c.jpg" keeps "/a/", a bare root stays "/", and a
// trailing separator ends an empty file name.
TEST(ExtractFileDir, FolderPartWithoutTrailingSeparator) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/b/c.jpg", "/a/b"}, {"/a/b/", "/a/b"}, {"a/c.jpg", "a"}, {"c.jpg", ""},
        {"/c.jpg", "/"},        {"", ""},          {"/a//c.jpg", "/a/"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractFileDir(c.path), std::string(c.expected)) << c.path;
}

// Sets or clears environment variables for one test and restores them after.
class Environment : public ::testing::Test {
protected:
    // A variable that had a value is set back to it; one that had none is removed.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const char* value) {
        // Only the first change of a name in a test records its value, so later changes cannot
        // overwrite the original.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// An empty TEMP counts as unset: the lookup goes to TMPDIR, and with both unset or empty it
// settles on "/tmp".
TEST_F(Environment, TempFallsBackToTmpdirThenTmp) {
    struct Case {
        const char* name;
        const char* temp;    // nullptr: unset
        const char* tmpdir;  // nullptr: unset
        const char* expected;
    } cases[] = {
        {"TEMP set", "/x/temp", "/y/tmpdir", "/x/temp"},
        {"TEMP unset", nullptr, "/y/tmpdir", "/y/tmpdir"},
        {"TEMP empty", "", "/y/tmpdir", "/y/tmpdir"},
        {"neither", nullptr, nullptr, "/tmp"},
        {"both empty", "", "", "/tmp"},
    };
    for (const Case& c : cases) {
        set("TEMP", c.temp);
        set("TMPDIR", c.tmpdir);
        EXPECT_EQ(GetEnvironmentVariable("TEMP"), std::string(c.expected)) << c.name;
    }
}

// The fallback belongs to TEMP alone: another unset or empty variable reads as "" even while
// TMPDIR is set.
TEST_F(Environment, OtherVariablesHaveNoFallback) {
    set("HALVORIN_TEST_VARIABLE", "a value");
    EXPECT_EQ(GetEnvironmentVariable("HALVORIN_TEST_VARIABLE"), "a value");
    set("HALVORIN_TEST_VARIABLE", nullptr);
    EXPECT_EQ(GetEnvironmentVariable("HALVORIN_TEST_VARIABLE"), "");
    set("TMPDIR", "/y/tmpdir");
    set("HALVORIN_TEST_VARIABLE", "");
    EXPECT_EQ(GetEnvironmentVariable("HALVORIN_TEST_VARIABLE"), "");
}

}  // namespace
