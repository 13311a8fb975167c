#include "FileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "FileDescriptor.h"
#include "SetRecord.h"
#include "SysUtils.h"

namespace {

constexpr size_t kWriteBuffer = size_t(1) << 20;
// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;
// ".part-" and six hex digits: the longest suffix a save adds to a stem.
constexpr size_t kSuffix = 12;
// "~" and eight hex digits: what a shortened stem ends in.
constexpr size_t kHashTail = 9;

bool WriteAll(int fd, const iovec* parts, int count) {
    return TransferAll(parts, count, EIO, [fd](const iovec* v, int left) { return ::writev(fd, v, left); });
}

bool InGroup(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The process's umask, read without changing it: umask() can only be read
// by setting it, which would race the other threads' file creations.
mode_t CurrentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The kernel's rule for links in shared folders, applied to a link the
// writer follows itself: in a sticky folder that others may write, only a
// link of this user's or of the folder's owner is followed.
bool PlantedByAnotherUser(const UnicodeString& link, const struct stat& linkStat) {
    const uid_t me = ::geteuid();
    if (linkStat.st_uid == me) return false;
    struct stat folder {};
    if (::stat(SplitPath(link).folder.c_str(), &folder) != 0) return true;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
    return linkStat.st_uid != folder.st_uid;
}

uint32_t NameHash(const UnicodeString& name) {
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

int ResolveSaveTarget(const UnicodeString& fileName, UnicodeString& target, UnicodeString* plantedLink) {
    target = fileName;
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        if (hop == kMaxLinks) {
            target = fileName;
            return ELOOP;
        }
        if (PlantedByAnotherUser(target, st)) {
            if (plantedLink) *plantedLink = target;
            target = fileName;
            return EACCES;
        }
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
        // No longer a link: a file came in its place, and it is the target.
        if (n < 0 && errno == EINVAL) return 0;
        // A link that cannot be read, or that grew since it was looked at:
        // writing over it would put a plain file where the link was.
        if (n <= 0 || static_cast<size_t>(n) >= text.size()) {
            const int err = n < 0 ? errno : EAGAIN;
            target = fileName;
            return err;
        }
        text.resize(static_cast<size_t>(n));
        if (text[0] == '/') {
            target = text;
        } else {
            const size_t slash = target.find_last_of('/');
            target = slash == std::string::npos ? UnicodeString(text) : UnicodeString(target.substr(0, slash + 1) + text);
        }
    }
}

UnicodeString PlantedLinkMessage(const UnicodeString& fileName, const UnicodeString& link) {
    return Format("Cannot write file '%s': '%s' is a link that another user made in a folder everyone may write to; "
                  "it is not followed.",
                  fileName.c_str(), link.c_str());
}

bool IsReadOnly(const struct stat& st) {
    const uid_t me = ::geteuid();
    if (me == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const mode_t bit = st.st_uid == me ? S_IWUSR : InGroup(st.st_gid) ? S_IWGRP : S_IWOTH;
    return (st.st_mode & bit) == 0;
}

UnicodeString SaveNameStem(const UnicodeString& folder, const UnicodeString& name) {
    long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const size_t room = static_cast<size_t>(longest);
    if (name.size() + kSuffix <= room) return name;
    if (room < kSuffix + kHashTail + 1) return Format("~%08x", NameHash(name));
    size_t keep = room - kSuffix - kHashTail;
    // Not inside a character of several bytes: names stay readable text.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return UnicodeString(name.substr(0, keep)) + Format("~%08x", NameHash(name));
}

UnicodeString SaveNameStemOf(const UnicodeString& name, const char* tag) {
    const size_t tagLength = std::strlen(tag);
    const size_t suffix = tagLength + 8;  // ".", the tag, "-" and six hex digits
    if (name.size() <= suffix || name[name.size() - suffix] != '.' ||
        name.compare(name.size() - suffix + 1, tagLength, tag) != 0 || name[name.size() - 7] != '-')
        return UnicodeString();
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return UnicodeString();
    return UnicodeString(name.substr(0, name.size() - suffix));
}

void RemoveLeftoverParts(const UnicodeString* fileNames, int count) {
    std::map<std::string, std::set<std::string>> stems;  // folder -> stems of the targets in it
    for (int i = 0; i < count; ++i) {
        UnicodeString resolved;
        // Beside a link that is not followed nothing is the save's.
        if (ResolveSaveTarget(fileNames[i], resolved) == EACCES) continue;
        const FolderAndName where = SplitPath(resolved);
        stems[where.folder].insert(SaveNameStem(where.folder, where.name));
    }
    for (const auto& [folder, names] : stems) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) continue;
        DIR* dir = ::fdopendir(::dup(fd.get()));
        if (!dir) continue;
        std::vector<std::string> leftovers;
        while (const dirent* e = ::readdir(dir))
            if (names.count(SaveNameStemOf(e->d_name, "part"))) leftovers.emplace_back(e->d_name);
        ::closedir(dir);
        if (leftovers.empty()) continue;
        // What an interrupted set still needs is finished from its record,
        // never swept.
        const std::set<std::string> recorded = FilesNamedByRecords(folder);
        for (const std::string& name : leftovers) {
            if (recorded.count(name)) continue;
            struct stat seen {};
            if (::fstatat(fd.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
                seen.st_uid != ::geteuid())
                continue;
            UniqueFd file(OpenToLock(fd.get(), name.c_str()));
            struct stat held {};
            if (file.get() < 0 || ::fstat(file.get(), &held) != 0 || !SameFile(held, seen)) continue;
            // A live save holds its files locked: they stay.
            if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
            // The name may have gone to another file between the look and
            // the lock; only the file that was locked goes.
            struct stat now {};
            if (::fstatat(fd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held))
                (void)::unlinkat(fd.get(), name.c_str(), 0);
        }
    }
}

PictureFileWriter::PictureFileWriter(const UnicodeString& fileName, FileAccess access)
    : fileName_(fileName), target_(fileName), ownerOnly_(access == FileAccess::OwnerOnly) {
    if (fileName.empty()) throw EFileError("Cannot create file '': empty file name");
    UnicodeString planted;
    if (const int err = ResolveSaveTarget(fileName, target_, &planted)) {
        if (!planted.empty()) throw EFileError(PlantedLinkMessage(fileName, planted));
        throw EFileError(Errno("Cannot create file", fileName, err));
    }
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw EFileError(Errno("Cannot create file", fileName, EISDIR));
        // The folder's permission would let a rename replace the file: the
        // file's own bits must be asked.
        if (IsReadOnly(st)) throw EFileError(Format("Cannot write file '%s': the file is read-only", fileName.c_str()));
        hadOld_ = true;
        old_ = st;
    }
    const FolderAndName where = SplitPath(target_);
    const UnicodeString stem = SaveNameStem(where.folder, where.name);
    const UnicodeString prefix = target_.find('/') == std::string::npos ? stem : JoinPath(where.folder, stem);
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    int err = 0;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = Format("%s.part-%06x", prefix.c_str(), (seed() ^ (counter++ * 2654435761u)) & 0xFFFFFF);
        // For the owner alone until every byte is written: nobody else can
        // open it now and read the picture later through that descriptor.
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            err = errno;
            if (err != EEXIST) break;
            continue;
        }
        // A sweep may have taken the new file for a leftover before it was
        // locked: then it is the sweep's to remove, and another name is tried.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            err = EEXIST;
            continue;
        }
        struct stat made {}, named {};
        if (::fstat(fd, &made) != 0 || ::lstat(temp_.c_str(), &named) != 0 || !SameFile(made, named)) {
            ::close(fd);
            err = EEXIST;
            continue;
        }
        fd_ = fd;
    }
    if (fd_ < 0) {
        temp_.clear();
        throw EFileError(Errno("Cannot create file", fileName, err));
    }
    buffer_.resize(kWriteBuffer);
}

PictureFileWriter::~PictureFileWriter() {
    // Unlinked while still locked, so that no sweep meets it unlocked.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
    if (oldFd_ >= 0) ::close(oldFd_);
}

bool PictureFileWriter::Flush() {
    if (used_ == 0) return true;
    iovec v{buffer_.data(), used_};
    used_ = 0;
    if (!WriteAll(fd_, &v, 1)) {
        error_ = errno;
        return false;
    }
    return true;
}

bool PictureFileWriter::Write(const void* data, size_t size) {
    if (error_) return false;
    if (size <= buffer_.size() - used_) {
        std::memcpy(buffer_.data() + used_, data, size);
        used_ += size;
        return true;
    }
    if (!Flush()) return false;
    if (size < buffer_.size()) {
        std::memcpy(buffer_.data(), data, size);
        used_ = size;
        return true;
    }
    iovec v{const_cast<void*>(data), size};
    return WriteV(&v, 1);
}

bool PictureFileWriter::WriteV(const iovec* parts, int count) {
    if (error_ || !Flush()) return false;
    if (!WriteAll(fd_, parts, count)) {
        error_ = errno;
        return false;
    }
    return true;
}

void PictureFileWriter::ThrowWriteError() const { throw EFileError(Errno("Cannot write file", fileName_, error_ ? error_ : EIO)); }

// The old file's owner and group where the system allows them (the owner
// only for root), then its bits: a change of owner clears set-id bits, so
// the bits come last.  A new file gets 0666 less the umask.  A file system
// without owners or bits (FAT) refuses them: the file is saved all the same.
void PictureFileWriter::SetFinalOwnerAndBits() {
    if (ownerOnly_) return;
    mode_t mode = 0666 & ~CurrentUmask();
    if (hadOld_) {
        struct stat made {};
        if (::fstat(fd_, &made) == 0 && (made.st_uid != old_.st_uid || made.st_gid != old_.st_gid)) {
            if (::fchown(fd_, old_.st_uid, old_.st_gid) != 0 && made.st_gid != old_.st_gid)
                (void)::fchown(fd_, static_cast<uid_t>(-1), old_.st_gid);
        }
        mode = old_.st_mode & 07777;
    }
    (void)::fchmod(fd_, mode);
}

void PictureFileWriter::Commit() {
    if (!Flush()) ThrowWriteError();
    SetFinalOwnerAndBits();
    // The lock lives as long as any descriptor of the file: a second one
    // keeps it over the close, which must be checked before the rename, so
    // that no sweep takes the file while it is put in place.
    UniqueFd lock(::dup(fd_));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = errno;
        ThrowWriteError();
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = errno;
        ThrowWriteError();
    }
    temp_.clear();
}

void PictureFileWriter::Finish() {
    if (!Flush()) ThrowWriteError();
    SetFinalOwnerAndBits();
    if (::fsync(fd_) != 0) {
        error_ = errno;
        ThrowWriteError();
    }
}

void PictureFileWriter::FinishAs(const UnicodeString& name) {
    Finish();
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        struct stat st {};
        // A file system that cannot refuse to replace: the name is asked first.
        if ((err != EINVAL && err != ENOSYS) || ::lstat(name.c_str(), &st) == 0 ||
            ::rename(temp_.c_str(), name.c_str()) != 0) {
            error_ = err == EINVAL || err == ENOSYS ? EEXIST : err;
            throw EFileError(Errno("Cannot write file", name, error_));
        }
    }
    temp_.clear();
}
