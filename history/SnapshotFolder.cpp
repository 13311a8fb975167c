#include "SnapshotFolder.h"

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "FileWriter.h"
#include "Classes.h"
#include "SysUtils.h"
#include "Utilities.h"

namespace {

constexpr const char* kLockName = ".halvorin.lock";
constexpr const char* kProbeName = ".halvorin.probe";
// A private snapshot folder is this followed by six letters and digits.
constexpr const char* kPrivatePrefix = "Tolm-";
// Names a folder that cannot exist: with it, no snapshot is written anywhere.
constexpr const char* kNoFolder = "/dev/null/";

// mkdir -p with owner-only permissions for every folder it creates.
bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    if (!MakeFolder(path.substr(0, slash))) return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Takes the lock file at `lockName`, creating it; -1 when it is held.
int TakeLock(const std::string& lockName, int flags) {
    const int fd = ::open(lockName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | flags, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a file can be made and removed in `folder` (with a trailing
// '/'), tried for real.  Called with the folder's lock held, so no other
// copy probes there at once; a probe that a killed copy left is removed
// first, and only a file this call creates counts (an existing file opens
// for writing also where no file can be made).
bool CanCreateFiles(const std::string& folder) {
    const std::string probe = folder + kProbeName;
    ::unlink(probe.c_str());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return ::unlink(probe.c_str()) == 0;
}

// Takes `path` if it can (see the header); returns the lock's descriptor,
// or -1.
int ClaimFolder(const std::string& path) {
    if (!MakeFolder(path)) return -1;
    const uid_t me = ::geteuid();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode) && st.st_uid != me) return -1;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) return -1;
    const std::string folder = path == "/" ? path : path + "/";
    const int fd = TakeLock(folder + kLockName, O_CREAT);
    if (fd >= 0 && !CanCreateFiles(folder)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "<number>-<number>.tmp": the names the store gives its snapshot files.
bool IsSnapshotName(const std::string& name) {
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || name.size() < dash + 6) return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    const auto digits = [&name](size_t from, size_t to) {
        if (from >= to) return false;
        for (size_t i = from; i < to; ++i)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    };
    return digits(0, dash) && digits(dash + 1, name.size() - 4);
}

// Deletes the snapshot files in `folder` (no trailing '/').
void DeleteSnapshotFiles(const UnicodeString& folder) {
    TStringList files;
    GetFilesFromDirectory(folder, "*.tmp", false, false, &files);
    GetFilesFromDirectory(folder, "*.tmp.part-*", false, false, &files);
    for (int i = 0; i < files.Count(); ++i) {
        const UnicodeString& path = files[i];
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const UnicodeString snapshot = SaveNameStemOf(name, "part");
        if (IsSnapshotName(snapshot.IsEmpty() ? name : std::string(snapshot))) DeleteFile(path);
    }
}

// A private folder: its snapshots, its lock file and the folder itself.
void RemovePrivateFolder(const std::string& path) {
    DeleteSnapshotFiles(path);
    ::unlink((path + "/" + kLockName).c_str());
    ::rmdir(path.c_str());
}

// Makes a private snapshot folder under the temporary folder, owner-only,
// and locks it; sets `path` and returns the lock's descriptor, or -1.
int MakePrivateFolder(std::string& path) {
    std::string pattern = std::string(GetEnvironmentVariable("TEMP")) + "/" + kPrivatePrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return -1;
    const std::string lockName = pattern + "/" + kLockName;
    const int fd = TakeLock(lockName + ".new", O_CREAT | O_EXCL);
    if (fd < 0 || ::rename((lockName + ".new").c_str(), lockName.c_str()) != 0) {
        if (fd >= 0) ::close(fd);
        ::unlink((lockName + ".new").c_str());
        ::rmdir(pattern.c_str());
        return -1;
    }
    path = pattern;
    return fd;
}

void SweepStalePrivateFolders() {
    const std::string root = GetEnvironmentVariable("TEMP");
    DIR* d = ::opendir(root.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    const size_t prefix = std::strlen(kPrivatePrefix);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix + 6 || name.compare(0, prefix, kPrivatePrefix) != 0) continue;
        if (!std::all_of(name.begin() + prefix, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        stale.push_back(root + "/" + name);
    }
    ::closedir(d);
    for (const std::string& path : stale) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int fd = TakeLock(path + "/" + kLockName, 0);
        if (fd < 0) continue;  // in use, or not one of ours
        RemovePrivateFolder(path);
        ::close(fd);
    }
}

}  // namespace

SnapshotFolder::~SnapshotFolder() { Release(); }

void SnapshotFolder::Release() {
    if (!private_.empty()) RemovePrivateFolder(private_);
    private_.clear();
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

void SnapshotFolder::Claim(const UnicodeString& folder) {
    UnicodeString wanted = folder;
    if (wanted.IsEmpty() || wanted.back() != '/') wanted += '/';
    Release();
    SweepStalePrivateFolders();
    const std::string base = wanted.size() > 1 ? wanted.substr(0, wanted.size() - 1) : wanted;
    int fd = ClaimFolder(base);
    if (fd >= 0) {
        lockFd_ = fd;
        path_ = wanted;
        return;
    }
    std::string mine;
    fd = MakePrivateFolder(mine);
    if (fd >= 0) {
        lockFd_ = fd;
        private_ = mine;
        path_ = UnicodeString(mine + "/");
        return;
    }
    path_ = kNoFolder;
}

void SnapshotFolder::DeleteSnapshots() const {
    if (path_.IsEmpty()) return;  // nothing claimed yet: nothing of ours to delete
    DeleteSnapshotFiles(path_.SubString(1, path_.Length() - 1));
}
