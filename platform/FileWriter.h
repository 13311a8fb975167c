// Writing one picture file so that a failure loses nothing, and the rules
// every save of a picture follows: which names a save makes, where a name
// that is a link is written, which files are read-only, and which leftovers
// of killed saves are swept.  Putting several files in place together (a
// panorama set) is FileSet.h's.
//
// Rules.
// - The temporary file.  The bytes go to a new file beside the target,
//   "<stem>.part-XXXXXX" (six lower-case hex digits), which replaces the
//   target only once everything was written.  A writer that goes without
//   putting its file in place removes it, so a failed save leaves neither a
//   half-written file nor a damaged old one.
// - Names within the folder's limit.  The stem is the target's own name,
//   unless that name and a 12-byte suffix would pass the longest name the
//   folder takes (255 bytes on most file systems): then it is the name's
//   first bytes, cut between characters, "~" and eight hex digits of a hash
//   of the whole name (SaveNameStem).  Every name a save makes beside a
//   target ("<stem>.part-", ".old-", ".set-" and six hex digits) fits.
// - Nobody else reads a file while it is saved.  The temporary file is
//   created for its owner alone (0600 less the umask) and gets its final
//   owner and bits only once all its bytes are written (Finish, Commit):
//   the old file's bits, or 0666 less the umask for a new file.  A replaced
//   file keeps its owner and group wherever the system allows it (root, or
//   a member of the group for the group); FileAccess::OwnerOnly files keep
//   0600 less the umask and this process's owner.
// - A live save is marked.  The writer holds an advisory lock (flock) on
//   its temporary file for its whole life, and on the old file while that
//   lies under the temporary name (FileSet.h).  A process that ends, killed
//   or not, lets its locks go; a temporary that nobody holds locked is a
//   leftover.
// - The leftover sweep.  RemoveLeftoverParts() removes the leftovers beside
//   a save's targets: files named exactly "<stem>.part-XXXXXX" for one of
//   the targets, that are regular files (not links) of this user, that no
//   record of a set being put in place names (SetRecord.h), and that it can
//   lock itself.  The temporaries and old files of a save under way in
//   another copy of the editor (or another thread) stay.  Nothing else is
//   ever removed.
// - Links.  A target that is a symbolic link (or a chain of them) is
//   written where it points, and the link stays as it was: the file it
//   names is replaced, or created when it does not exist yet, in the
//   folder the link points into, and the temporary file lies beside it.
//   Link text that is relative counts from the link's own folder.  Links
//   that lead round in a circle, or that cannot be read, are refused.  So
//   is, as the system refuses it to any program it resolves a path for, a
//   link in a sticky folder that others may write (/tmp) that belongs
//   neither to this user nor to the folder's owner: another user may have
//   put it there to lead the save onto a file of this user's.
// - Read-only files.  A target whose permission bits grant this process no
//   writing (IsReadOnly) is refused before anything is written: it is
//   never replaced, also by root when no write bit at all is set.
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <cstddef>
#include <vector>

#include "UnicodeString.h"

// Who may read a file that PictureFileWriter writes.
enum class FileAccess {
    // As any new file (0666 less the umask); a replaced file keeps its bits,
    // owner and group.
    Default,
    // The owner alone (0600 less the umask), from the file's first byte on
    // and whatever a replaced file allowed: for copies of the user's
    // pictures in a folder that others may enter.
    OwnerOnly,
};

// Writes one picture file by the rules above.
//
//   PictureFileWriter out(name);          // throws EFileError
//   if (!out.Write(header, 54)) out.ThrowWriteError();
//   out.Commit();                         // throws EFileError
//
// Files that must change together are finished one by one and put in place
// at once by ReplaceTogether() (FileSet.h):
//
//   a.Finish();  b.Finish();              // on disk, targets untouched
//   PictureFileWriter* both[] = {&a, &b};
//   ReplaceTogether(both, 2);             // all or nothing; throws EFileError
class PictureFileWriter {
public:
    // Creates the temporary file.  Throws EFileError naming the file for a
    // target that is read-only or a folder, a circle of links, a link
    // another user planted (naming the link), or a temporary file that
    // cannot be created (a missing folder, say).
    explicit PictureFileWriter(const UnicodeString& fileName, FileAccess access = FileAccess::Default);
    ~PictureFileWriter();
    PictureFileWriter(const PictureFileWriter&) = delete;
    PictureFileWriter& operator=(const PictureFileWriter&) = delete;

    // Appends bytes (small writes are gathered in a buffer).  These never
    // throw, so C callbacks may call them; false means the write failed and
    // ThrowWriteError() reports why.
    bool Write(const void* data, size_t size);
    // Appends the buffers in order with gather writes, no copy.
    bool WriteV(const iovec* parts, int count);
    [[noreturn]] void ThrowWriteError() const;
    // Flushes, gives the file its final owner and bits, closes it and moves
    // it into place.  Throws EFileError.
    void Commit();
    // Gives the temporary file its final owner and bits, flushes it to the
    // disk (fsync) and keeps it open, its target untouched, for
    // ReplaceTogether().  Throws EFileError.
    void Finish();
    // Flushes the file to the disk and gives it the name `name` in the
    // temporary file's folder, where no file may be yet, instead of the
    // target's: for files that are not the target's new version (the record
    // of a set, SetRecord.h).  The file stays open and locked while the
    // writer lives, and stays under `name` after it.  Throws EFileError.
    void FinishAs(const UnicodeString& name);
    // The open file, locked, after FinishAs().
    int Descriptor() const { return fd_; }
    // True once ReplaceTogether() has put this file in place and left it there.
    bool Replaced() const { return state_ == State::Created || state_ == State::Exchanged || state_ == State::Renamed; }
    // Where the old file lies when ReplaceTogether() failed and could not
    // take this one back ("<stem>.old-XXXXXX", or the temporary name);
    // empty otherwise.  KeptWhy() is the errno of the failed taking back,
    // or kReplacedMeanwhile when the target no longer held this writer's
    // file (another program had put a file of its own there; Replaced() is
    // false then).
    const UnicodeString& KeptOld() const { return kept_; }
    int KeptWhy() const { return keptWhy_; }
    static constexpr int kReplacedMeanwhile = -2;
    // The name as the caller gave it (for messages), and the path that gets
    // replaced (where a link points).
    const UnicodeString& FileName() const { return fileName_; }
    const UnicodeString& Target() const { return target_; }
    // The temporary file while it holds something of this writer's.
    const UnicodeString& Temporary() const { return temp_; }

private:
    friend struct SetPlacement;  // FileSet.cpp: changes the names of finished files
    // Where the temporary file went: nowhere yet; to a target that did not
    // exist; exchanged with the old target, which now lies under the
    // temporary name; or over the old target, which is gone.
    enum class State { Writing, Created, Exchanged, Renamed };
    bool Flush();
    void SetFinalOwnerAndBits();

    UnicodeString fileName_;
    UnicodeString target_;
    UnicodeString temp_;  // empty once nothing of this writer's lies under it
    int fd_ = -1;         // the temporary file, locked
    int oldFd_ = -1;      // the old file while it may lie under temp_, locked
    int error_ = 0;
    State state_ = State::Writing;
    bool ownerOnly_ = false;
    bool hadOld_ = false;  // the target existed: its owner and bits are kept
    struct stat old_ {};
    UnicodeString kept_;
    int keptWhy_ = 0;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
};

// The path a save of `fileName` writes (see Links above) into `target`:
// `fileName` itself unless it is a symbolic link.  Returns 0, or an errno
// (`target` then `fileName`) for links that go round in a circle (ELOOP),
// that cannot be read, or that another user planted in a shared folder
// (EACCES; `plantedLink`, when given, gets that link's path).
//
//   "pano.jpg" -> "../real/p.jpg", nothing there yet:  "<folder>/../real/p.jpg"
int ResolveSaveTarget(const UnicodeString& fileName, UnicodeString& target, UnicodeString* plantedLink = nullptr);

// The message of a save refused for a link another user planted.
UnicodeString PlantedLinkMessage(const UnicodeString& fileName, const UnicodeString& link);

// True when this process may not write the file by its permission bits: for
// root, when no write bit at all is set; for anyone else, when the bits of
// the class the process falls in (the owner's for the file's owner, the
// group's for a member of its group, the others' otherwise) grant none.
bool IsReadOnly(const struct stat& st);

// The stem of the names a save makes beside the target `name` in `folder`
// (see Names within the folder's limit): `name` itself when it is short
// enough.
UnicodeString SaveNameStem(const UnicodeString& folder, const UnicodeString& name);

// The stem of a name a save made: "pano.jpg" for "pano.jpg.part-0a1b2c"
// with `tag` "part"; empty for a name of any other form.
UnicodeString SaveNameStemOf(const UnicodeString& name, const char* tag);

// The leftover sweep (see the rules above) beside the targets of
// `fileNames`, links resolved as the writer resolves them.  Failures are
// ignored: a leftover stays for the next time.
void RemoveLeftoverParts(const UnicodeString* fileNames, int count);
