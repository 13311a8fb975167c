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
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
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
    if (fd >= 0 || errno != EACCES) return fd;
    return ::openat(folder, name, O_WRONLY | kFlags);
}
