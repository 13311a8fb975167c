// Errors, file routines and small system calls of the editor's platform layer.
#pragma once

#include <functional>
#include <stdexcept>

#include "UnicodeString.h"

// Every failure the platform layer reports is an Exception whose message
// names what failed (for a file: the file and the fault).
class Exception : public std::runtime_error {
public:
    explicit Exception(const UnicodeString& message) : std::runtime_error(message) {}
    UnicodeString Message() const { return UnicodeString(what()); }
};
// An allocation that could not be made.
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};
// A file that could not be opened, read or written.
class EFileError : public Exception {
public:
    using Exception::Exception;
};
// A file whose contents are not a picture this layer can decode.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// ---- files -----------------------------------------------------------------

bool FileExists(const UnicodeString& fileName);  // a regular file (links followed)
bool DeleteFile(const UnicodeString& fileName);  // true when the file was removed
// The folder part of a path, without a trailing separator ("/a/b/c.jpg" -> "/a/b").
UnicodeString ExtractFileDir(const UnicodeString& path);

// Directory search.  Attributes of an entry: hidden when its name starts with
// a dot, system when it is neither a regular file nor a directory (after
// following links), directory for a directory, symlink when the entry itself
// is a symbolic link (whatever it points to).
enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
    faSymLink = 0x400,
    faAnyFile = 0x1FF,
};

struct TSearchRec {
    UnicodeString Name;  // the entry's name without its folder
    int Attr = 0;
    long long Size = 0;
    void* FindHandle = nullptr;  // owned by the search; released by FindClose
};

// Looks for entries matching `path` (a folder, a separator and a mask with
// '*' and '?' wildcards; matching is case-sensitive).  An entry carrying the
// hidden, system or directory attribute is skipped unless `attr` names that
// attribute.  "." and ".." are never returned.  Returns 0 and fills `rec`
// with the first match, or a non-zero error code when nothing matches or the
// folder cannot be read (FindClose is then still allowed).
int FindFirst(const UnicodeString& path, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);

// ---- environment -----------------------------------------------------------

// The variable's value, or the empty string when it is not set.  "TEMP",
// which every Windows user has, falls back when unset or empty to TMPDIR
// and then to "/tmp".
UnicodeString GetEnvironmentVariable(const UnicodeString& name);

void Sleep(unsigned milliseconds);

// ---- beep -------------------------------------------------------------------

enum : unsigned { MB_OK = 0, MB_ICONEXCLAMATION = 0x30 };
// Sounds a warning beep through the handler the application installed (the
// GUI's beep); without one it does nothing.
void MessageBeep(unsigned type);
// Installs the handler MessageBeep calls; returns the previous one.
std::function<void(unsigned)> SetMessageBeepHandler(std::function<void(unsigned)> handler);
