/*
 * Implements the descriptor helpers on POSIX calls. PutInPlace() first tries an exchange of names,
 * which leaves the old file under the temporary name, and falls back to a plain rename when the
 * file system refuses exchanges or no old file exists, reporting which outcome happened.
 * OpenPictureFile() hands its descriptor out only after its checks pass; on a throw UniqueFd
 * closes it.
 */
#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "SysUtils.h"

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UnicodeString Errno(const char* what, const UnicodeString& file, int err) {
    return Format("%s '%s': %s", what, file.c_str(), std::strerror(err));
}

FolderAndName SplitPath(const UnicodeString& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {UnicodeString("."), path};
    return {UnicodeString(slash == 0 ? "/" : path.substr(0, slash)), UnicodeString(path.substr(slash + 1))};
}

UnicodeString JoinPath(const UnicodeString& folder, const UnicodeString& name) {
    // A folder already ending in a slash, such as "/", gets none added, so "/" and "b.jpg" give
    // "/b.jpg", not "//b.jpg".
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool StillNamed(int fd, const UnicodeString& path) {
    struct stat held {}, named {};
    // lstat, not stat: a symbolic link at path has its own inode, so it never matches the open
    // file.
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

int PutInPlace(const UnicodeString& temp, const UnicodeString& target, Placed* how) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        if (how) *how = Placed::Exchanged;
        return 0;
    }
    const int err = errno;
    // Some network and removable-disk file systems cannot exchange names;
    // with no old file there is nothing to exchange with.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP && err != ENOENT) return err;
    struct stat st {};
    // Looked at before the rename, since afterwards the target exists either way; this tells New
    // from OverOld.
    const bool none = ::lstat(target.c_str(), &st) != 0;
    if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
    if (how) *how = none ? Placed::New : Placed::OverOld;
    return 0;
}

void SyncFolder(const UnicodeString& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

int OpenPictureFile(const UnicodeString& fileName, uint64_t* size) {
    UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw EFileError(Errno("Cannot open file", fileName, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw EFileError(Errno("Cannot read file", fileName, errno));
    if (!S_ISREG(st.st_mode)) throw EFileError(Format("Cannot read file '%s': not a regular file", fileName.c_str()));
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return fd.release();
}

int OpenToLock(int folder, const char* name) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = ::openat(folder, name, O_RDONLY | kFlags);
    // Only a refused read is retried as a write; any other failure, such as ELOOP for a link under
    // O_NOFOLLOW, is returned as is.
    if (fd >= 0 || errno != EACCES) return fd;
    return ::openat(folder, name, O_WRONLY | kFlags);
}
