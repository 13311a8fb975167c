// Files at the level of the system's descriptors, as the picture codecs and
// the file writer use them: the owner that closes a descriptor, the wording
// of a failed call, opening a picture file for reading, telling files apart,
// putting a file in place, flushing a folder, and moving every byte of a list
// of buffers.
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "UnicodeString.h"

// Owns an open file descriptor (or -1) and closes it when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up to the caller.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The message of a failed file call: "<what> '<file>': <the system's text
// for err>", e.g. "Cannot open file 'pano.jpg': No such file or directory".
UnicodeString Errno(const char* what, const UnicodeString& file, int err);

// The folder a path names its file in, to open it with, and the file's own
// name: "a/b.jpg" gives "a" and "b.jpg", "b.jpg" gives "." and "b.jpg",
// "/b.jpg" gives "/" and "b.jpg".
struct FolderAndName {
    UnicodeString folder;
    UnicodeString name;
};
FolderAndName SplitPath(const UnicodeString& path);
// The path of `name` in `folder`: "a" and "b.jpg" give "a/b.jpg", "/" and
// "b.jpg" give "/b.jpg".
UnicodeString JoinPath(const UnicodeString& folder, const UnicodeString& name);

// Opens a picture file for reading and returns its descriptor; `size`, when
// given, gets the file's size.  Throws EFileError naming the file when it
// cannot be opened or is not a regular file.
int OpenPictureFile(const UnicodeString& fileName, uint64_t* size = nullptr);

// A descriptor of the regular file `name` (relative to the folder
// descriptor `folder`, or AT_FDCWD) that serves to lock it: read-only where
// its bits allow, else write-only (a file only its owner may write, 0200);
// -1 with errno when neither can be had or `name` is a link.  Opening it
// changes nothing in the file.
int OpenToLock(int folder, const char* name);

// True when the two are one file (device and inode).
inline bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
// True while the open file `fd` is the file called `path` (not a link to it).
bool StillNamed(int fd, const UnicodeString& path);

// How PutInPlace() put a file in place: exchanged with the old file, which
// then lies under the file's former name; renamed over the old file, which
// is gone; or renamed where there was no file.
enum class Placed { Exchanged, OverOld, New };
// Puts the file `temp` in place as `target`, exchanging the two names where
// the file system can, else renaming; 0 or the errno of the failure.
int PutInPlace(const UnicodeString& temp, const UnicodeString& target, Placed* how = nullptr);

// Flushes a folder's entries (the names just changed in it) to the disk.
// The files are where they are whatever the disk says: nothing to report.
void SyncFolder(const UnicodeString& folder);

// preadv/writev take at most this many buffers a call.
constexpr int kMaxIov = IOV_MAX < 1024 ? IOV_MAX : 1024;

// Moves every byte of the `count` buffers with `io(buffers, n)`, a preadv or
// writev over what is left that returns the bytes moved or -1 with errno.
// Short transfers go on where they stopped and EINTR is retried; a
// transfer of nothing fails with errno set to `errnoAtEnd`.
//
//   TransferAll(parts, n, EIO, [fd](const iovec* v, int left) { return ::writev(fd, v, left); });
template <class Io>
bool TransferAll(const iovec* parts, int count, int errnoAtEnd, Io io) {
    iovec local[kMaxIov];
    while (count > 0) {
        const int n = std::min(count, kMaxIov);
        std::copy(parts, parts + n, local);
        iovec* v = local;
        int left = n;
        while (left > 0) {
            const ssize_t done = io(v, left);
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) return false;
            if (done == 0) {
                errno = errnoAtEnd;
                return false;
            }
            auto rest = static_cast<size_t>(done);
            while (left > 0 && rest >= v->iov_len) {
                rest -= v->iov_len;
                ++v;
                --left;
            }
            if (left > 0) {
                v->iov_base = static_cast<char*>(v->iov_base) + rest;
                v->iov_len -= rest;
            }
        }
        parts += n;
        count -= n;
    }
    return true;
}
