// Claiming the snapshot folder: the folder a store is given, the private
// folder it takes when that cannot be had, and what clearing it deletes.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "ChildProcess.h"
#include "HistoryFixture.h"

namespace fs = std::filesystem;

TEST(UndoRedoSetDir, AppendsSlashOnlyWhenMissing) {
    TempFolder t;
    const std::string plain = (t.path() / "a").string();
    UndoRedo a;
    a.SetDir(plain);
    EXPECT_EQ(a.dir, plain + "/");
    UndoRedo b;
    const std::string slashed = (t.path() / "b").string() + "/";
    b.SetDir(slashed);
    EXPECT_EQ(b.dir, slashed);
}

TEST(UndoRedoSetDir, CreatesMissingFoldersOwnerOnly) {
    TempFolder t;
    const fs::path deep = t.path() / "x" / "y";
    UndoRedo store;
    store.SetDir(deep.string());
    ASSERT_TRUE(fs::is_directory(deep));
    for (const fs::path& p : {t.path() / "x", deep}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The private folder a store made: "<TEMP>/Tolm-XXXXXX/", this user's and
// owner-only.
void ExpectPrivateFolder(const std::string& dir, const fs::path& temp) {
    const std::string prefix = (temp / "Tolm-").string();
    ASSERT_EQ(dir.substr(0, prefix.size()), prefix) << dir;
    EXPECT_EQ(dir.size(), prefix.size() + 7) << dir;
    EXPECT_EQ(dir.back(), '/');
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A store that cannot have the folder it is given (not a folder, not the
// user's, or taken by another copy) works in a private folder under TEMP,
// and makes nothing beside the folder it was given, nor at the root; the
// private folder goes with the store.
TEST(UndoRedoSetDir, FolderThatCannotBeHadGivesAPrivateOne) {
    TempFolder t;
    const fs::path temp = t.path() / "temp";
    fs::create_directory(temp);
    ScopedEnv env("TEMP", temp.string());
    std::ofstream(t.path() / "file") << "x";
    UndoRedo holder;
    holder.SetDir((t.path() / "taken").string());
    ASSERT_EQ(holder.dir, (t.path() / "taken").string() + "/");
    std::vector<std::string> given = {(t.path() / "file").string(), (t.path() / "file" / "snapshots").string(),
                                      (t.path() / "taken").string()};
    if (fs::is_directory("/proc")) given.push_back("/proc");
    for (const std::string& folder : given) {
        SCOPED_TRACE(folder);
        std::string dir;
        {
            UndoRedo store;
            store.SetDir(folder);
            dir = store.dir;
            ExpectPrivateFolder(dir, temp);
            EXPECT_NO_THROW(store.Clear());
            EXPECT_FALSE(fs::exists(folder + "-2"));
        }
        EXPECT_FALSE(fs::exists(dir));
    }
    EXPECT_TRUE(fs::is_regular_file(t.path() / "file"));
}

// A second store (a second copy of the editor) on the same folder takes a
// folder of its own, so clearing it leaves the first one's snapshots.
TEST_F(HistoryTest, SecondStoreOnSameFolderUsesItsOwnFolder) {
    const fs::path temp = temp_.path() / "temp";
    fs::create_directory(temp);
    ScopedEnv env("TEMP", temp.string());
    Record("del_row", 4, 3, 1);
    saveBitmaps->WaitIdle();
    ASSERT_TRUE(Exists(1, 1));

    UndoRedo second;
    second.SetDir(folder_);
    ExpectPrivateFolder(second.dir, temp);
    second.Clear();
    EXPECT_TRUE(Exists(1, 1));

    UndoRedo third;
    third.SetDir(folder_ + "/");
    ExpectPrivateFolder(third.dir, temp);
    EXPECT_NE(third.dir, second.dir);
}

TEST_F(HistoryTest, FolderOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    const fs::path temp = temp_.path() / "temp";
    fs::create_directory(temp);
    ScopedEnv env("TEMP", temp.string());
    const fs::path theirs = temp_.path() / "theirs";
    fs::create_directory(theirs);
    if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "root cannot give a folder away here";
    std::ofstream(theirs / "5-1.tmp") << "not ours";
    UndoRedo store;
    store.SetDir(theirs.string());
    ExpectPrivateFolder(store.dir, temp);
    store.Clear();
    EXPECT_TRUE(fs::exists(theirs / "5-1.tmp"));
}

// Private folders that copies which were killed left behind are removed by
// the next start, whatever folder it takes; a folder in use, one that is no
// private folder of the editor, and one of another user stay.
TEST(UndoRedoSetDir, StalePrivateFoldersAreRemovedAtStart) {
    TempFolder t;
    const fs::path temp = t.path() / "temp";
    fs::create_directory(temp);
    ScopedEnv env("TEMP", temp.string());
    auto make = [&temp](const char* name, std::vector<const char*> files) {
        fs::create_directory(temp / name);
        for (const char* f : files) std::ofstream(temp / name / f) << "x";
    };
    make("Tolm-Ab12cd", {".halvorin.lock", "3-1.tmp", "3-2.tmp", "4-1.tmp.part-00aa11"});  // killed
    make("Tolm-nolock", {"3-1.tmp"});             // no lock: not one of ours, or in the making
    make("Tolm-abc", {".halvorin.lock"});         // another name
    make("Tolm-abcdefg", {".halvorin.lock"});
    make("tolm-abcdef", {".halvorin.lock"});
    const bool root = ::geteuid() == 0;
    if (root) {
        make("Tolm-theirs", {".halvorin.lock", "3-1.tmp"});
        ASSERT_EQ(::chown((temp / "Tolm-theirs").c_str(), 65534, 65534), 0);
    }
    UndoRedo holder;
    holder.SetDir((t.path() / "taken").string());
    UndoRedo live;  // a running copy's private folder
    live.SetDir((t.path() / "taken").string());
    ExpectPrivateFolder(live.dir, temp);

    UndoRedo next;
    next.SetDir((t.path() / "elsewhere").string());
    EXPECT_EQ(next.dir, (t.path() / "elsewhere").string() + "/");
    EXPECT_FALSE(fs::exists(temp / "Tolm-Ab12cd"));
    EXPECT_TRUE(fs::exists(live.dir + ".halvorin.lock"));
    for (const char* kept : {"Tolm-nolock/3-1.tmp", "Tolm-abc", "Tolm-abcdefg", "tolm-abcdef"})
        EXPECT_TRUE(fs::exists(temp / kept)) << kept;
    if (root) {
        EXPECT_TRUE(fs::exists(temp / "Tolm-theirs" / "3-1.tmp"));
    }
}

// A copy that can have neither the given folder nor a private one writes
// no snapshot at all, rather than into a folder another copy may clear:
// undo then says that the snapshot could not be saved.
TEST_F(HistoryTest, NoFolderToBeHadWritesNoSnapshotAnywhere) {
    DestroyHistory();
    UndoRedo holder;
    holder.SetDir(folder_);
    ASSERT_EQ(holder.dir, folder_ + "/");
    std::ofstream(temp_.path() / "not-a-folder") << "x";
    ScopedEnv env("TEMP", (temp_.path() / "not-a-folder").string());
    CreateHistory(folder_);
    EXPECT_EQ(Undo->dir, "/dev/null/");
    Record("del_row", 4, 3, 1);
    Record("eraser", 4, 3, 2);
    saveBitmaps->WaitIdle();
    for (const auto& e : fs::directory_iterator(folder_)) EXPECT_EQ(e.path().filename(), ".halvorin.lock");
    try {
        UndoStep();
        FAIL() << "undo without its snapshot";
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find("could not be saved"), std::string::npos) << e.what();
    }
}

// A private folder goes when its copy of the editor exits; one whose copy
// was killed goes at the next start.  (Each copy is a child process.)
TEST(UndoRedoSetDir, PrivateFolderGoesAtExitOrAtTheNextStart) {
    TempFolder t;
    const fs::path temp = t.path() / "temp";
    fs::create_directory(temp);
    ScopedEnv env("TEMP", temp.string());
    const std::string taken = (t.path() / "taken").string();
    UndoRedo holder;
    holder.SetDir(taken);
    // Runs a copy that records a step in a private folder and ends with
    // exit() or is killed; returns its folder.
    auto copy = [&](bool killed) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return std::string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            CreateHistory(taken);
            TBitmap r, s, b;
            Put(r, Pattern(3, 2, 1));
            Put(s, Pattern(3, 2, 2));
            Put(b, Pattern(3, 2, 3));
            Undo->Save("del_row", &r, &s, &b);
            saveBitmaps->WaitIdle();
            const std::string dir = Undo->dir;
            if (::write(pipeFds[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size())) ::_exit(2);
            ::close(pipeFds[1]);
            if (killed) ::kill(::getpid(), SIGKILL);
            std::exit(0);
        }
        ::close(pipeFds[1]);
        char buf[4096];
        const ssize_t n = pid > 0 ? ::read(pipeFds[0], buf, sizeof buf) : -1;
        ::close(pipeFds[0]);
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    const std::string exited = copy(false);
    EXPECT_EQ(exited.substr(0, (temp / "Tolm-").string().size()), (temp / "Tolm-").string());
    EXPECT_FALSE(fs::exists(exited));
    const std::string killed = copy(true);
    ASSERT_FALSE(killed.empty());
    EXPECT_TRUE(fs::exists(killed + "1-1.tmp"));
    UndoRedo next;
    next.SetDir((t.path() / "elsewhere").string());
    EXPECT_FALSE(fs::exists(killed));
}

// ---- folders that cannot be written ------------------------------------------

namespace {

// The user that a test running as root becomes to show what an ordinary
// user sees.
constexpr uid_t kOrdinaryUser = 65534;

// Runs `body` in a child process and returns what it returned (or what it
// threw).  The child ends without this program's exit handlers.
std::string InChild(const std::function<std::string()>& body) {
    return RunInChild(body).value_or("error: the child did not report");
}

// A session of the editor over `folder`, in this process: the history is
// created, the opening step and an eraser step are recorded and the eraser
// step is undone.  Returns the folder the store took, a line break, and
// "undo ok" or what went wrong.
std::string Session(const std::string& folder) {
    CreateHistory(folder);
    TBitmap r, s, b;
    Put(r, Pattern(5, 4, 1));
    Put(s, Pattern(5, 4, 2));
    Put(b, Pattern(5, 4, 3));
    const std::vector<Picture> opened = {Grab(r), Grab(s), Grab(b)};
    Undo->Save("del_row", &r, &s, &b);
    Put(r, Pattern(5, 4, 4));
    Undo->Save("eraser", &r, &s, &b);
    std::string outcome;
    try {
        const int done = Undo->Undo(&r, &s, &b);
        outcome = done == 0 && std::vector<Picture>{Grab(r), Grab(s), Grab(b)} == opened ? "undo ok" : "undo wrong";
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    const std::string dir = Undo->dir;
    DestroyHistory();
    return dir + "\n" + outcome;
}

// Gives everything under `root` (itself included) to `uid`.
bool GiveTree(const fs::path& root, uid_t uid) {
    if (::lchown(root.c_str(), uid, uid) != 0) return false;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (::lchown(e.path().c_str(), uid, uid) != 0) return false;
    return true;
}

bool WriteText(const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Makes `folder` read-only for this process alone: a read-only bind mount
// of it in a mount namespace of its own, entered through a user namespace
// where the process may not mount otherwise.  Empty when done, else why not.
std::string MountReadOnly(const std::string& folder) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1";
        const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1";
        if (!WriteText("/proc/self/setgroups", "deny") || !WriteText("/proc/self/uid_map", uidMap) ||
            !WriteText("/proc/self/gid_map", gidMap))
            return "no user namespace of the same user";
    }
    // Nothing mounted here may reach the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not private: ") + std::strerror(errno);
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("no bind mount: ") + std::strerror(errno);
    // The flags of the mount it lies on stay (a user namespace may not drop them).
    struct statvfs sv {};
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (::statvfs(folder.c_str(), &sv) == 0) {
        if (sv.f_flag & ST_NOSUID) flags |= MS_NOSUID;
        if (sv.f_flag & ST_NODEV) flags |= MS_NODEV;
        if (sv.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
        if (sv.f_flag & ST_NOATIME) flags |= MS_NOATIME;
        if (sv.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
        if (sv.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    }
    if (::mount(nullptr, folder.c_str(), nullptr, flags, nullptr) != 0)
        return std::string("no read-only remount: ") + std::strerror(errno);
    return "";
}

// What a session in a child reported: the folder it took and how its undo
// went.  "skip: <reason>" when the child could not be set up.
struct Outcome {
    std::string dir, undo, skip;
};

Outcome Parse(const std::string& out) {
    if (out.rfind("skip: ", 0) == 0) return {"", "", out.substr(6)};
    const size_t nl = out.find('\n');
    if (nl == std::string::npos) return {out, "", ""};
    return {out.substr(0, nl), out.substr(nl + 1), ""};
}

// The names in a folder.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A snapshot folder under `t` as a user left it: with the lock file of an
// earlier run or without; `temp` beside it serves as TEMP.
struct LeftFolder {
    fs::path folder, temp;
    std::vector<std::string> names;  // what it holds
};

LeftFolder MakeLeftFolder(const TempFolder& t, bool lockFile) {
    LeftFolder f{t.path() / "snapshots", t.path() / "temp", {}};
    fs::create_directory(f.folder);
    fs::create_directory(f.temp);
    if (lockFile) {
        std::ofstream(f.folder / ".halvorin.lock");
        fs::permissions(f.folder / ".halvorin.lock", fs::perms::owner_read | fs::perms::owner_write);
    }
    f.names = Names(f.folder);
    return f;
}

// A private folder that a session in a child took: "<temp>/Tolm-XXXXXX/",
// gone with the session.
void ExpectPrivateFolderGone(const std::string& dir, const fs::path& temp) {
    const std::string prefix = (temp / "Tolm-").string();
    EXPECT_EQ(dir.substr(0, prefix.size()), prefix) << dir;
    EXPECT_EQ(dir.size(), prefix.size() + 7) << dir;
    EXPECT_FALSE(fs::exists(dir)) << dir;
}

}  // namespace

// A configured folder that its owner made read-only (or one that cannot
// even be entered) is not taken, whether a lock file of an earlier run lies
// in it or not: the session works in a private folder and its undo works.
// Run by root, the session runs in a child that gave up root for an
// ordinary user, to whom the folder is given: root may write whatever the
// bits say (the next test).
TEST(UndoRedoSetDir, FolderThatCannotBeWrittenIsNotTaken) {
    struct Case {
        const char* name;
        fs::perms mode;
        bool lockFile;
    };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec;
    const Case cases[] = {
        {"read-only, lock file of an earlier run", readOnly, true},
        {"read-only, no lock file", readOnly, false},
        {"cannot be entered, lock file of an earlier run", fs::perms::none, true},
    };
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const LeftFolder f = MakeLeftFolder(t, c.lockFile);
        ScopedEnv env("TEMP", f.temp.string());
        fs::permissions(f.folder, c.mode);
        // Root has to hand the folder to an ordinary user to show what an
        // ordinary user meets; where root may not change owners (a
        // container without that privilege), there is nothing to show.
        if (root && !GiveTree(t.path(), kOrdinaryUser)) GTEST_SKIP() << "root cannot hand files to an ordinary user here";
        const Outcome got = Parse(InChild([&] {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0))
                return std::string("skip: root cannot become an ordinary user here");
            return Session(f.folder.string());
        }));
        if (!got.skip.empty()) GTEST_SKIP() << got.skip;
        ExpectPrivateFolderGone(got.dir, f.temp);
        EXPECT_EQ(got.undo, "undo ok");
        fs::permissions(f.folder, fs::perms::owner_all);
        EXPECT_EQ(Names(f.folder), f.names);
    }
}

// What decides is whether files can be made in the folder, not its bits:
// root, who may write a folder whatever they say, takes a read-only folder
// of its own, and its undo works there.
TEST(UndoRedoSetDir, ReadOnlyBitsDoNotStopWhoMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may write where the bits forbid it";
    TempFolder t;
    const LeftFolder f = MakeLeftFolder(t, true);
    ScopedEnv env("TEMP", f.temp.string());
    fs::permissions(f.folder, fs::perms::owner_read | fs::perms::owner_exec);
    const Outcome got = Parse(Session(f.folder.string()));
    EXPECT_EQ(got.dir, f.folder.string() + "/");
    EXPECT_EQ(got.undo, "undo ok");
    EXPECT_TRUE(fs::exists(f.folder / "1-1.tmp"));
    EXPECT_FALSE(fs::exists(f.folder / ".halvorin.probe"));
}

// A folder on a mount that has become read-only is not taken, by root
// either, with or without a lock file of an earlier run.  (The mount is
// made in a child's own mount namespace.)
TEST(UndoRedoSetDir, FolderOnAReadOnlyMountIsNotTaken) {
    for (const bool lockFile : {true, false}) {
        SCOPED_TRACE(lockFile ? "lock file of an earlier run" : "no lock file");
        TempFolder t;
        const LeftFolder f = MakeLeftFolder(t, lockFile);
        ScopedEnv env("TEMP", f.temp.string());
        const Outcome got = Parse(InChild([&] {
            const std::string why = MountReadOnly(f.folder.string());
            if (!why.empty()) return "skip: cannot make a read-only mount here (" + why + ")";
            return Session(f.folder.string());
        }));
        if (!got.skip.empty()) GTEST_SKIP() << got.skip;
        ExpectPrivateFolderGone(got.dir, f.temp);
        EXPECT_EQ(got.undo, "undo ok");
        EXPECT_EQ(Names(f.folder), f.names);
    }
}

// The folder may be one the user chose: clearing it deletes the snapshot
// files and the writer's files of them, whatever other "*.tmp" lies there.
TEST_F(HistoryTest, ClearDeletesOnlySnapshotFiles) {
    const char* gone[] = {"1-1.tmp", "12-3.tmp", "4-2.tmp.part-a1b2c3", "0-9.tmp"};
    const char* kept[] = {".hidden.tmp", "keep.txt",  "tmp",       "a.tmp.bak", "sub.tmp",
                          "notes.tmp",   "old-1.tmp", "x.tmp",     "1-.tmp",    "-1.tmp",
                          "1-2-3.tmp",   "1-a.tmp",   "1-1.TMP",   "1 -1.tmp",  "4-2.tmp.part-A1B2C3",
                          "4-2.tmp.part-a1b2", "notes.tmp.part-a1b2c3", "1-1.tmp.old"};
    for (const char* name : gone) std::ofstream(Undo->dir + name) << "x";
    for (const char* name : kept) std::ofstream(Undo->dir + name) << "x";
    fs::remove(Undo->dir + "sub.tmp");
    fs::create_directory(Undo->dir + "sub.tmp");
    Undo->Clear();
    for (const char* name : gone) EXPECT_FALSE(fs::exists(Undo->dir + name)) << name;
    for (const char* name : kept) EXPECT_TRUE(fs::exists(Undo->dir + name)) << name;
}
