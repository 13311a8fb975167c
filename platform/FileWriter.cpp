#include "FileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "FileDescriptor.h"
#include "SysUtils.h"

namespace {

constexpr size_t kWriteBuffer = size_t(1) << 20;
// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

bool WriteAll(int fd, const iovec* parts, int count) {
    return TransferAll(parts, count, EIO, [fd](const iovec* v, int left) { return ::writev(fd, v, left); });
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool InGroup(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

int ResolveSaveTarget(const UnicodeString& fileName, UnicodeString& target) {
    target = fileName;
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        if (hop == kMaxLinks) {
            target = fileName;
            return ELOOP;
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

bool IsReadOnly(const struct stat& st) {
    const mode_t bit = st.st_uid == ::geteuid() ? S_IWUSR : InGroup(st.st_gid) ? S_IWGRP : S_IWOTH;
    return (st.st_mode & bit) == 0;
}

UnicodeString PartFileTarget(const UnicodeString& name) {
    static constexpr size_t kSuffix = 12;  // ".part-" and six hex digits
    if (name.size() <= kSuffix || name.compare(name.size() - kSuffix, 6, ".part-") != 0) return UnicodeString();
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'a' || name[i] > 'f')) return UnicodeString();
    return UnicodeString(name.substr(0, name.size() - kSuffix));
}

void RemoveLeftoverParts(const UnicodeString* fileNames, int count) {
    std::map<std::string, std::set<std::string>> targets;  // folder -> names in it
    for (int i = 0; i < count; ++i) {
        UnicodeString resolved;
        ResolveSaveTarget(fileNames[i], resolved);
        const FolderAndName where = SplitPath(resolved);
        targets[where.folder].insert(where.name);
    }
    for (const auto& [folder, names] : targets) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) continue;
        DIR* dir = ::fdopendir(::dup(fd.get()));
        if (!dir) continue;
        std::vector<std::string> leftovers;
        while (const dirent* e = ::readdir(dir))
            if (names.count(PartFileTarget(e->d_name))) leftovers.emplace_back(e->d_name);
        ::closedir(dir);
        for (const std::string& name : leftovers) {
            struct stat seen {};
            if (::fstatat(fd.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
                seen.st_uid != ::geteuid())
                continue;
            UniqueFd file(OpenToLock(fd.get(), name.c_str()));
            struct stat held {};
            if (file.get() < 0 || ::fstat(file.get(), &held) != 0 || !SameInode(held, seen)) continue;
            // A live save holds its files locked: they stay.
            if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
            // The name may have gone to another file between the look and
            // the lock; only the file that was locked goes.
            struct stat now {};
            if (::fstatat(fd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(now, held))
                (void)::unlinkat(fd.get(), name.c_str(), 0);
        }
    }
}

PictureFileWriter::PictureFileWriter(const UnicodeString& fileName, FileAccess access)
    : fileName_(fileName), target_(fileName) {
    if (fileName.empty()) throw EFileError("Cannot create file '': empty file name");
    const bool ownerOnly = access == FileAccess::OwnerOnly;
    // Created with the final bits, so that nobody else can open the file
    // while it is written and keep it open after.
    const mode_t createMode = ownerOnly ? 0600 : 0666;
    mode_t mode = 0;
    if (const int err = ResolveSaveTarget(fileName, target_)) throw EFileError(Errno("Cannot create file", fileName, err));
    bool keepMode = false;
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw EFileError(Errno("Cannot create file", fileName, EISDIR));
        // The folder's permission would let a rename replace the file: the
        // file's own bits must be asked.
        if (IsReadOnly(st)) throw EFileError(Format("Cannot write file '%s': the file is read-only", fileName.c_str()));
        if (!ownerOnly) {
            mode = st.st_mode & 07777;
            keepMode = true;
        }
    }
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    int err = 0;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = Format("%s.part-%06x", target_.c_str(), (seed() ^ (counter++ * 2654435761u)) & 0xFFFFFF);
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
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
        if (::fstat(fd, &made) != 0 || ::lstat(temp_.c_str(), &named) != 0 || !SameInode(made, named)) {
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
    if (keepMode) (void)::fchmod(fd_, mode);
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

void PictureFileWriter::Commit() {
    if (!Flush()) ThrowWriteError();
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
    if (::fsync(fd_) != 0) {
        error_ = errno;
        ThrowWriteError();
    }
}
