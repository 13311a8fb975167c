// A set put in place when the process dies half way, when a second copy of
// the editor saves at the same moment, and with the longest names a folder
// takes: real saves in child processes, killed or held where the case says.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CodecTestFiles.h"
#include "FileSet.h"
#include "FileWriter.h"
#include "SetRecord.h"
#include "SysUtils.h"

namespace {

namespace fs = std::filesystem;
using codec_test::Bytes;
using codec_test::ReadAll;
using codec_test::WriteAll;

Bytes Old(int i) { return Bytes(10, static_cast<unsigned char>('a' + i)); }
Bytes New(int i) { return Bytes(20, static_cast<unsigned char>('A' + i)); }

// Saves `names` with FileSetWriter, file i holding `bytes(i)`; `check`
// sees every change of names.  Returns the set's message.
UnicodeString SaveSet(const std::vector<UnicodeString>& names, const std::function<Bytes(int)>& bytes,
                      const NameChangeCheck& check = {}, UnicodeString* notice = nullptr) {
    const NameChangeCheck previous = SetNameChangeCheckForTesting(check);
    FileSetWriter set(names.data(), static_cast<int>(names.size()));
    if (set.Writable()) {
        for (size_t i = 0; i < names.size(); ++i) {
            const Bytes b = bytes(static_cast<int>(i));
            if (!set.File(static_cast<int>(i)).Write(b.data(), b.size())) set.File(static_cast<int>(i)).ThrowWriteError();
            set.File(static_cast<int>(i)).Finish();
        }
    }
    set.Commit();
    SetNameChangeCheckForTesting(previous);
    if (notice) *notice = set.Notice();
    return set.Message();
}

// A child process that saves `names` with New() and dies (SIGKILL) when it
// is about to make `change` for file `at`.  True once it died so.
bool KillSaveAt(const std::vector<UnicodeString>& names, NameChange change, int at) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            SaveSet(names, New, [&](NameChange c, const PictureFileWriter& w) {
                if (c == change && w.FileName() == names[static_cast<size_t>(at)]) ::raise(SIGKILL);
                return 0;
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child process saving `names` with New() that stops before putting file
// `at` in place until Release(); `fail` makes that placement fail (EIO).
class HeldSave {
public:
    HeldSave(const std::vector<UnicodeString>& names, int at) {
        if (::pipe(reached_) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 1;
            try {
                const UnicodeString message = SaveSet(names, New, [&](NameChange c, const PictureFileWriter& w) {
                    if (c != NameChange::Place || w.FileName() != names[static_cast<size_t>(at)]) return 0;
                    char b = 1;
                    (void)!::write(reached_[1], &b, 1);
                    (void)!::read(release_[0], &b, 1);
                    return b == 'f' ? EIO : 0;
                });
                code = message.empty() ? 0 : 2;
            } catch (...) {
            }
            ::_exit(code);
        }
        char b = 0;
        held_ = pid_ > 0 && ::read(reached_[0], &b, 1) == 1;
    }
    ~HeldSave() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {reached_[0], reached_[1], release_[0], release_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool Held() const { return held_; }
    // Lets the save go on; its exit code: 0 saved, 2 refused with a message.
    int Release(bool fail) {
        const char b = fail ? 'f' : 'g';
        (void)!::write(release_[1], &b, 1);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int reached_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false, ended_ = false;
};

class SetRecords : public codec_test::TempFolderTest {
protected:
    SetRecords() : TempFolderTest("records_") {}

    void SetUp() override {
        TempFolderTest::SetUp();
        fs::create_directory(dir_ / "sub");
        // The Background in a folder of its own, as a link can put it: the
        // record must serve from either folder.
        names_ = {Path("p.bmp"), Path("p_foreground.bmp"), Path("sub/p_background.bmp")};
    }
    void Reset() {
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        fs::create_directory(dir_ / "sub");
        for (int i = 0; i < 3; ++i) WriteAll(names_[size_t(i)], Old(i));
    }
    // The names in the folder and in "sub", sorted, "sub/" before the latter.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (!e.is_directory()) names.push_back(fs::relative(e.path(), dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Records() const {
        std::vector<std::string> records;
        for (const std::string& n : Names())
            if (!SaveNameStemOf(fs::path(n).filename().string(), "set").empty()) records.push_back(n);
        return records;
    }
    UnicodeString Told() const {
        const std::string real = fs::canonical(dir_).string();
        return "A save that was cut short has been finished: '" + real + "/p.bmp', '" + real + "/p_foreground.bmp' and '" +
               real + "/sub/p_background.bmp' now hold the set it saved.";
    }

    std::vector<UnicodeString> names_;
};

const std::vector<std::string> kTheSet = {"p.bmp", "p_foreground.bmp", "sub/p_background.bmp"};

// A save killed anywhere between its first and its last change of names
// leaves a record; the next open of the set, a save of the same set, or a
// save of another set into its folder finishes putting the new files in
// place first, and says so.  One killed after everything went in place is
// tidied without a word: it had saved the set.
TEST_F(SetRecords, SaveKilledBetweenItsRenamesIsFinishedByTheNext) {
    const struct {
        const char* label;
        NameChange change;
        int at;
        const char* holds;  // what the names hold after the kill: o(ld), n(ew)
        bool told;
    } kills[] = {
        {"before the first file went in place", NameChange::Place, 0, "ooo", true},
        {"after the first", NameChange::Place, 1, "noo", true},
        {"after the second", NameChange::Place, 2, "nno", true},
        {"after the last, before its record went", NameChange::Settle, 0, "nnn", false},
    };
    enum Next { Open, SaveSame, SaveOther };
    for (const auto& k : kills) {
        for (Next next : {Open, SaveSame, SaveOther}) {
            SCOPED_TRACE(std::string(k.label) + (next == Open ? ", then opened" : next == SaveSame ? ", then saved again"
                                                                                                   : ", then another set saved"));
            Reset();
            ASSERT_TRUE(KillSaveAt(names_, k.change, k.at));
            ASSERT_EQ(Records().size(), 2u) << "a record in each folder";
            for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(names_[size_t(i)]), k.holds[i] == 'n' ? New(i) : Old(i)) << i;

            UnicodeString told;
            auto saved = New;
            if (next == Open) {
                told = FinishInterruptedSetOf(names_.data(), 3);
            } else if (next == SaveSame) {
                saved = [](int i) { return Bytes(30, static_cast<unsigned char>('0' + i)); };
                EXPECT_EQ(SaveSet(names_, saved, {}, &told), "");
            } else {
                EXPECT_EQ(SaveSet({Path("q.bmp")}, New, {}, &told), "");
            }
            EXPECT_EQ(told, k.told ? Told() : UnicodeString());
            for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(names_[size_t(i)]), saved(i)) << i;
            std::vector<std::string> expected = kTheSet;
            if (next == SaveOther) expected.insert(expected.begin() + 2, "q.bmp");
            EXPECT_EQ(Names(), expected);
        }
    }
}

// While the copy that wrote a record lives, its save is under way: an open
// leaves its record, no sweep takes its files, and another save into its
// folder waits for it, and is refused when it waits too long.  Released,
// that save completes.
TEST_F(SetRecords, RecordOfASaveUnderWayIsLeftAlone) {
    Reset();
    HeldSave held(names_, 1);
    ASSERT_TRUE(held.Held());
    const std::vector<std::string> during = Names();
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(ReadAll(names_[0]), New(0));

    EXPECT_EQ(FinishInterruptedSetOf(names_.data(), 3), "");
    RemoveLeftoverParts(names_.data(), 3);
    const std::chrono::milliseconds wait = SetSetLockWaitForTesting(std::chrono::milliseconds(300));
    const UnicodeString refused = SaveSet({Path("q.bmp")}, New);
    SetSetLockWaitForTesting(wait);
    EXPECT_EQ(refused, "Cannot save the set: another copy of the editor is putting files in place in '" +
                           dir_.string() + "' and has not finished.\nNothing was saved: the file is as it was.");
    EXPECT_EQ(Names(), during);

    EXPECT_EQ(held.Release(false), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(names_[size_t(i)]), New(i)) << i;
    EXPECT_EQ(Names(), kTheSet);
}

// A record whose new file is gone cannot be finished once part of its set
// went in place: the names, the files it names and the record stay, and the
// user is told where.  Where nothing went in place yet, the set is whole as
// it was, and the record simply goes.
TEST_F(SetRecords, SetThatCannotBeFinishedIsLeftAsItIs) {
    for (int placed : {1, 0}) {
        SCOPED_TRACE(placed ? "one file in place" : "none in place");
        Reset();
        ASSERT_TRUE(KillSaveAt(names_, NameChange::Place, placed));
        // The new Background taken away.
        for (const auto& e : fs::directory_iterator(dir_ / "sub"))
            if (SaveNameStemOf(e.path().filename().string(), "part") == "p_background.bmp") fs::remove(e.path());
        const std::vector<std::string> before = Names();
        const std::vector<std::string> records = Records();
        ASSERT_EQ(records.size(), 2u);

        const UnicodeString told = FinishInterruptedSetOf(names_.data(), 3);
        RemoveLeftoverParts(names_.data(), 3);
        if (placed) {
            const std::string real = fs::canonical(dir_).string();
            EXPECT_EQ(told.rfind("A save that was cut short could not be finished: the new '" + real +
                                     "/sub/p_background.bmp' is gone. '" + real + "/p.bmp', '" + real +
                                     "/p_foreground.bmp' and '" + real +
                                     "/sub/p_background.bmp' are left as they are, and so is its record '",
                                 0),
                      0u)
                << told;
            EXPECT_EQ(Names(), before);
            EXPECT_EQ(ReadAll(names_[0]), New(0));
        } else {
            EXPECT_EQ(told, "");
            EXPECT_TRUE(Records().empty());
            for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(names_[size_t(i)]), Old(i)) << i;
            EXPECT_EQ(Names(), kTheSet) << "the leftovers swept once no record names them";
        }
    }
}

// Only a record this user's save wrote is acted on: one that another user
// owns (made so by root) or whose bytes were changed stays as it is, and so
// do the names.
TEST_F(SetRecords, RecordsNotWrittenByThisUsersSavesAreNotActedOn) {
    const struct {
        const char* label;
        bool rootOnly;
        std::function<void(const fs::path&)> spoil;
    } cases[] = {
        {"another user's", true, [](const fs::path& r) { ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0); }},
        {"its bytes changed",
         false,
         [](const fs::path& r) {
             Bytes b = ReadAll(r.string());
             ASSERT_GT(b.size(), 40u);
             b[b.size() / 2] ^= 1;
             WriteAll(r.string(), b);
         }},
        {"cut short", false, [](const fs::path& r) { fs::resize_file(r, fs::file_size(r) / 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.rootOnly && ::geteuid() != 0) continue;
        Reset();
        ASSERT_TRUE(KillSaveAt(names_, NameChange::Place, 1));
        for (const std::string& r : Records()) c.spoil(dir_ / r);
        const std::vector<std::string> before = Names();
        EXPECT_EQ(FinishInterruptedSetOf(names_.data(), 3), "");
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(ReadAll(names_[0]), New(0));
        EXPECT_EQ(ReadAll(names_[1]), Old(1));
    }
}

// ---- a second copy ----------------------------------------------------------------

// Half way through putting the set in place, the first copy's set is not
// mixed with a second copy's: the second waits for the first to finish or
// take its files back, then puts its own set in place whole.
TEST_F(SetRecords, SecondCopyWaitsForTheFirstToPutItsSetInPlace) {
    for (bool firstFails : {true, false}) {
        SCOPED_TRACE(firstFails ? "the first copy fails and takes its file back" : "the first copy completes");
        Reset();
        HeldSave first(names_, 1);
        ASSERT_TRUE(first.Held());
        auto second = [](int i) { return Bytes(30, static_cast<unsigned char>('0' + i)); };
        UnicodeString message = "not run";
        std::thread copy([&] { message = SaveSet(names_, second); });
        // Only an ordering aid: the second copy is at its lock by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<Bytes> meanwhile;
        for (const UnicodeString& n : names_) meanwhile.push_back(ReadAll(n));
        EXPECT_EQ(first.Release(firstFails), firstFails ? 2 : 0);
        copy.join();
        EXPECT_EQ(meanwhile, (std::vector<Bytes>{New(0), Old(1), Old(2)})) << "the second copy put nothing in place";
        EXPECT_EQ(message, "");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(names_[size_t(i)]), second(i)) << i;
        EXPECT_EQ(Names(), kTheSet);
    }
}

// A file is taken back only from a target that still holds it: where
// another program put its own file there meanwhile, that file stays and the
// old one is kept beside it.
TEST_F(SetRecords, TakingBackLeavesAFileAnotherProgramPutInItsPlace) {
    Reset();
    const Bytes theirs(7, 'T');
    const UnicodeString message = SaveSet(names_, New, [&](NameChange c, const PictureFileWriter& w) {
        if (c != NameChange::Place || w.FileName() != names_[2]) return 0;
        WriteAll(Path("theirs.tmp"), theirs);
        fs::rename(dir_ / "theirs.tmp", dir_ / "p.bmp");
        return EIO;
    });
    std::vector<std::string> kept;
    for (const std::string& n : Names())
        if (SaveNameStemOf(n, "old") == "p.bmp") kept.push_back(n);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(message, "Cannot write file '" + names_[2] + "': Input/output error\nNothing was saved.\n" +
                           "Another program put a file of its own in place of '" + names_[0] +
                           "' meanwhile; the old '" + names_[0] + "' is kept as '" + Path(kept[0]) + "'.");
    EXPECT_EQ(ReadAll(names_[0]), theirs);
    EXPECT_EQ(ReadAll(Path(kept[0])), Old(0));
    EXPECT_EQ(ReadAll(names_[1]), Old(1));
    EXPECT_EQ(ReadAll(names_[2]), Old(2));
    EXPECT_EQ(Names(), (std::vector<std::string>{"p.bmp", kept[0], "p_foreground.bmp", "sub/p_background.bmp"}));
}

// A set read between StampSet() and StampsHold() is one set: a file saved
// anew or written over in between shows.
TEST_F(SetRecords, StampsShowAFileChangedSinceTheyWereTaken) {
    const struct {
        const char* label;
        std::function<void(const UnicodeString&)> change;
        bool holds;
    } cases[] = {
        {"nothing done", [](const UnicodeString&) {}, true},
        {"read again", [](const UnicodeString& n) { (void)ReadAll(n); }, true},
        {"saved anew", [](const UnicodeString& n) {
             PictureFileWriter w(n);
             ASSERT_TRUE(w.Write("new", 3));
             w.Commit();
         }, false},
        {"written over in place", [](const UnicodeString& n) { WriteAll(n, Bytes(10, 'z')); }, false},
        {"removed", [](const UnicodeString& n) { fs::remove(fs::path(n.c_str())); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        std::vector<FileStamp> stamps;
        ASSERT_TRUE(StampSet(names_.data(), 3, stamps));
        // The change time has a clock's grain: a change in the same tick as
        // the stamp would not show.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(names_[1]);
        EXPECT_EQ(StampsHold(names_.data(), 3, stamps), c.holds);
    }
}

// ---- long names -----------------------------------------------------------------

// The names a save makes beside a target stay within the folder's limit of
// 255 bytes, however long the target's name: a long one is cut between
// characters and told apart from its neighbours by a hash of the whole.
TEST(SaveNameStem, FitsTheFolderAndTellsLongNamesApart) {
    const std::string folder = ::testing::TempDir();
    const std::string shortName = "pano_background.png";
    EXPECT_EQ(SaveNameStem(folder, shortName), shortName);
    const std::string fits(243, 'a'), over(244, 'a');
    EXPECT_EQ(SaveNameStem(folder, fits), fits);
    const std::string a = std::string(240, 'x') + "_background.png", b = std::string(240, 'x') + "_foreground.png";
    for (const std::string& name : {over, a, b}) {
        const std::string stem = SaveNameStem(folder, name);
        EXPECT_LE(stem.size() + 12, 255u) << name;
        EXPECT_EQ(stem.substr(0, 200), name.substr(0, 200));
    }
    EXPECT_NE(SaveNameStem(folder, a), SaveNameStem(folder, b));
    // "é" is two bytes: no stem ends inside one.
    std::string accented;
    while (accented.size() < 260) accented += "\xC3\xA9";
    const std::string stem = SaveNameStem(folder, accented);
    const size_t cut = stem.find('~');
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(cut % 2, 0u);
    EXPECT_EQ(stem.substr(0, cut), accented.substr(0, cut));
}

// A set whose longest name is as long as the folder takes is saved, keeps
// an old file it cannot take back beside it, is finished after a kill, and
// has its leftovers swept.
TEST_F(SetRecords, SetWithTheLongestNamesAFolderTakes) {
    for (size_t longest : {243u, 244u, 250u, 255u}) {
        SCOPED_TRACE(longest);
        const std::string base(longest - std::strlen("_background.bmp"), 'n');
        std::vector<UnicodeString> names = {Path(base + ".bmp"), Path(base + "_foreground.bmp"),
                                            Path("sub/" + base + "_background.bmp")};
        names_ = names;
        Reset();
        EXPECT_EQ(SaveSet(names, New), "");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(names[size_t(i)]), New(i)) << i;

        Reset();
        const UnicodeString message = SaveSet(names, New, [&](NameChange c, const PictureFileWriter& w) {
            if (c == NameChange::Place && w.FileName() == names[2]) return EIO;
            if (c == NameChange::TakeBack && w.FileName() == names[0]) return EACCES;
            return 0;
        });
        std::vector<std::string> kept;
        for (const std::string& n : Names())
            if (!SaveNameStemOf(n, "old").empty()) kept.push_back(n);
        ASSERT_EQ(kept.size(), 1u) << message;
        EXPECT_EQ(ReadAll(Path(kept[0])), Old(0));

        Reset();
        ASSERT_TRUE(KillSaveAt(names, NameChange::Place, 1));
        EXPECT_FALSE(FinishInterruptedSetOf(names.data(), 3).empty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(names[size_t(i)]), New(i)) << i;
        EXPECT_EQ(Names().size(), 3u);

        // Killed before any file went in place, with no record yet: the
        // temporaries are leftovers, swept by the next save.
        Reset();
        const pid_t child = ::fork();
        if (child == 0) {
            FileSetWriter set(names.data(), 3);
            for (int i = 0; i < 3; ++i) {
                const Bytes b = New(i);
                if (set.File(i).Write(b.data(), b.size())) set.File(i).Finish();
            }
            ::raise(SIGKILL);
        }
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        EXPECT_EQ(Names().size(), 6u);
        EXPECT_EQ(SaveSet(names, New), "");
        EXPECT_EQ(Names().size(), 3u);
    }
}

}  // namespace
