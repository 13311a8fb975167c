// Saving files that belong together, as the three files of a panorama set
// do, so that they change together or not at all.  Each file is written by
// a PictureFileWriter (FileWriter.h), whose rules apply: temporary files
// beside the targets, links written where they point (not where another
// user's link in a shared folder points), read-only files refused,
// leftovers of killed saves swept.
//
// Rules.
// - Distinct files.  A set in which two names are one file (a link to
//   another of its names, a second hard link of it, two links to one name)
//   is refused before anything is written or swept: saving it would leave
//   that file holding whichever was put in place last.  Existing files are
//   compared by device and inode, names that do not exist yet by their
//   folder's device and inode and the name, links followed as the writer
//   follows them.  Reading such a set is no concern of this unit: it stays
//   allowed.
// - All or nothing.  Every file is written whole beside its target and
//   flushed to the disk (Finish()) before any target changes; then they are
//   put in place together.  Where a target exists, the new file and the old
//   one exchange names in one step, so each target always holds a whole
//   file, the old or the new.  When one cannot be put in place, those put
//   before it are taken back, so that every target holds its old file again.
// - Also when the process dies.  Before the first file goes in place, a
//   record of the set is written and flushed (SetRecord.h); a kill, crash
//   or power cut between the first file and the last leaves that record,
//   from which the next save into one of the set's folders, or the next
//   open of the set, finishes putting the new files in place.
// - One copy at a time.  While a set is put in place, its folders are
//   locked against every other copy of the editor putting files in place
//   there (SetRecord.h): a second copy waits its turn, and is refused after
//   SetLockWait().  A file is taken back only from a target that still
//   holds it: where another program put a file of its own meanwhile, that
//   file stays, and the old one is kept as below.
// - No old file is lost.  When taking a file back fails too, that file
//   stays in place, and its old version is kept beside it under a name no
//   sweep removes, "<stem>.old-XXXXXX" (six lower-case hex digits).
//   Where even that rename fails, it stays under the temporary name, and
//   this process holds it locked until it ends, so that no leftover sweep,
//   of this copy of the editor or another, removes it while the user reads
//   where it lies.  Nothing that holds an old file is ever unlinked then.
// - Only on a file system that cannot exchange two names (some network and
//   removable-disk ones) is an old file replaced by a plain rename that
//   cannot be taken back; Replaced() tells which targets hold their new
//   file then.
//
//   FileSetWriter set(names, 3);          // refusals become the faults
//   if (set.Writable())                   // fill and Finish() each file
//       for (int i = 0; i < 3; ++i) { Encode(set.File(i)); set.File(i).Finish(); }
//   set.Commit();                         // all or nothing
//   if (!set.Notice().empty()) Show(set.Notice());
//   if (!set.Message().empty()) Show(set.Message());
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "FileWriter.h"
#include "UnicodeString.h"

// Puts the files of finished writers (Finish()) in place together, by the
// rules above, then flushes their folders.  First it locks the folders and
// finishes the sets that interrupted saves left there; `notice`, when
// given, gets what the user is told of them ("" when nothing).  When one
// file cannot be put in place, EFileError names the file that failed, and
// each writer tells what its target holds: Replaced(), and KeptOld() for an
// old file kept aside.  The writers' destructors remove what is left: the
// temporary files and the old files put aside, except those kept.
void ReplaceTogether(PictureFileWriter* const* writers, int count, UnicodeString* notice = nullptr);

// Looks for two of the names that are one file (see Distinct files);
// their indexes go to `first` < `second`.
bool FindOneFileTwice(const UnicodeString* names, int count, int& first, int& second);

// Writes the files of a set under the rules above and words what became of
// them for the user.
class FileSetWriter {
public:
    // Refuses a set with a link another user planted (the fault of each
    // such name), or in which two names are one file (its one fault then).
    // Else removes the leftovers of killed saves beside the targets
    // (RemoveLeftoverParts) and opens a writer for each name; a name that
    // cannot be written (a read-only file, a folder in the way, a missing
    // folder) gets its fault, so that the set is refused before any work.
    FileSetWriter(const UnicodeString* names, int count, FileAccess access = FileAccess::Default);
    ~FileSetWriter();
    FileSetWriter(const FileSetWriter&) = delete;
    FileSetWriter& operator=(const FileSetWriter&) = delete;

    // True while no file has a fault: the files are to be written.
    bool Writable() const;
    // The writer of file `i` while Writable(); the files may be written and
    // finished on threads of their own, one thread a file.
    PictureFileWriter& File(int i) { return *writers_[static_cast<size_t>(i)]; }
    // Records why file `i` could not be written; an empty fault is none.
    void Fail(int i, const UnicodeString& fault);
    // While no file has a fault, puts them all in place (ReplaceTogether);
    // its failure becomes a fault.  Call it once, after every file was
    // finished.
    void Commit();
    // What the user is told of interrupted saves that Commit() finished
    // first (SetRecord.h); "" when there were none.
    const UnicodeString& Notice() const { return notice_; }
    // "" once every file is in place; else what the user is told: the
    // faults, a line each, then what the names hold now:
    //   Nothing was saved: the three files are as they were.
    // or
    //   Only part of the set was saved; replaced: '<name>', '<name>'.
    // and for each old file that could not be put back, where it lies:
    //   The old '<name>' could not be put back (<fault>) and is kept as '<path>'.
    UnicodeString Message() const;

private:
    std::vector<UnicodeString> names_;
    std::vector<std::unique_ptr<PictureFileWriter>> writers_;
    std::vector<UnicodeString> faults_;  // a slot a file, and one for the set
    UnicodeString notice_;
};

// For tests: asked before each change of names that ReplaceTogether makes
// for a writer, with the writer and which change it is; 0 lets it happen,
// an errno fails it as the system would have.  Settle is asked for each
// writer once all are in place, before the record goes; what it says is
// not heeded.  The empty function (the default) lets every change happen.
// Returns the function it replaces.
enum class NameChange { Place, TakeBack, KeepOld, Settle };
using NameChangeCheck = std::function<int(NameChange, const PictureFileWriter&)>;
NameChangeCheck SetNameChangeCheckForTesting(NameChangeCheck check);
