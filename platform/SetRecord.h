// Putting a set in place so that no kill, crash or power cut leaves it half
// done, and no two copies of the editor put files in place in one folder at
// once: the record of a set being put in place, finishing a set from the
// record that an interrupted save left, and the lock on the folders.
// ReplaceTogether() (FileSet.h) uses all three; opening a set finishes
// what its record asks for first, and reads the set between two saves.
//
// Rules.
// - The record.  Once every new file of a set is written whole and flushed
//   to the disk under its temporary name, and before the first one goes in
//   place, a record names each target, its new file and that file's inode.
//   It is written under a temporary name, flushed, and then given its own
//   name "<stem>.set-XXXXXX" (FileWriter.h) in every folder that holds a
//   target, each copy naming them all and all the copies.  From then on
//   the set can be finished from any copy: its new files are whole.
// - A live save holds its records locked (flock) until every file is in
//   place and the folders are flushed; then the records go.  A record that
//   nobody holds locked belongs to an interrupted save.
// - Finishing.  A target that holds its new file is in place; a new file
//   still under its temporary name is put in place, exchanged with the old
//   file where there is one; then the records go, and the old files with
//   them.  When the new file of a target is at neither name, a set of which
//   nothing went in place yet is simply as it was: its records go.  Any
//   other set that cannot be finished (a file gone, a name that cannot be
//   changed) is left as it is, records included, and the user is told.
// - Trust.  Only records of this user's, regular files under their own
//   names, are acted on, and a record names only targets with absolute
//   paths and temporaries of the form a save makes beside them.
// - The sweep (FileWriter.h) never removes a file that a record names.
// - The folder lock.  A copy of the editor that puts a set in place, or
//   finishes one, holds an exclusive flock on every folder that holds one
//   of its targets, taken in one order; another copy waits for it, up to
//   SetLockWait(), and is refused after that.  A folder that cannot be
//   opened for reading goes unlocked.
// - Reading a set.  An open waits in the same way until no copy puts files
//   in place beside the set, stamps its files, and after reading them
//   checks that none changed (StampSet, StampsHold): it reads one set,
//   never half of one save and half of another.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "UnicodeString.h"

class PictureFileWriter;

// One file of a set being put in place.
struct SetRecordEntry {
    UnicodeString target;  // absolute path
    UnicodeString temp;    // absolute path of the new file, beside the target
    ino_t ino = 0;         // the new file's inode
};

// The records of one save, written and held locked while it lives.
class SetRecord {
public:
    // Writes the record into the folder of each target, flushed.  Throws
    // EFileError naming the record that could not be written; none is left
    // then.
    explicit SetRecord(const std::vector<SetRecordEntry>& entries);
    // Lets the locks go; the records stay unless Remove() was called.
    ~SetRecord();
    SetRecord(const SetRecord&) = delete;
    SetRecord& operator=(const SetRecord&) = delete;
    // Removes the records: the set is complete, or back as it was.
    void Remove();
    // Where the records lie.
    const std::vector<UnicodeString>& Paths() const { return paths_; }

private:
    std::vector<UnicodeString> paths_;                      // a record a folder
    std::vector<std::unique_ptr<PictureFileWriter>> files_;  // the records written, held locked
};

// Exclusive locks on folders (see The folder lock), held until it goes.
class FolderLocks {
public:
    FolderLocks() = default;
    ~FolderLocks();
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;
    // Locks `folder`, waiting up to SetLockWait() for another holder; true
    // when this object holds it (or the folder cannot be locked at all),
    // false when another holder kept it all that time.
    bool Add(const UnicodeString& folder);
    // Locks the folders that hold `files`, in the one order every copy takes
    // them in (device, inode), so that no two copies each wait for the
    // other; false, with `busy` the folder another holder kept, when one
    // could not be had in time.  `folders`, when given, gets each folder
    // once.
    bool AddFoldersOf(const std::vector<UnicodeString>& files, UnicodeString& busy,
                      std::vector<UnicodeString>* folders = nullptr);

private:
    std::map<std::pair<dev_t, ino_t>, int> held_;
};

// How long a copy waits for another copy's folder lock (10 seconds unless a
// test set it).
std::chrono::milliseconds SetLockWait();
std::chrono::milliseconds SetSetLockWaitForTesting(std::chrono::milliseconds wait);

// The absolute path of `path` (its folder resolved, the name kept); empty
// when its folder cannot be resolved.
UnicodeString AbsoluteSavePath(const UnicodeString& path);

// Finishes the interrupted sets whose records lie in `folders` (see
// Finishing): every record there, or, when `onlyTargets` is given, those
// that name one of its absolute target paths.  The folders of each record
// are locked in `locks` first; a record whose folders another copy holds
// stays for later.  Returns what the user is told, a paragraph a set
// finished or left; "" when there was nothing to tell.
UnicodeString FinishInterruptedSets(const std::vector<UnicodeString>& folders, const std::set<std::string>* onlyTargets,
                                    FolderLocks& locks);
// The same for the set of `names` as it is opened: the records beside
// their targets (links resolved as a save resolves them) that name one of
// them.
UnicodeString FinishInterruptedSetOf(const UnicodeString* names, int count);

// What a file is at one moment, to tell whether it changed since.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long changed = 0;  // the status change time, in nanoseconds
    bool operator==(const FileStamp&) const = default;
};

// Reading a set that another copy may be saving: waits until no copy puts
// files in place in the folders of `names` (up to SetLockWait()) and
// stamps each file then; false when another copy kept its lock all that
// time.  The files read between this and StampsHold() returning true are
// one set, never part of one save and part of another.
bool StampSet(const UnicodeString* names, int count, std::vector<FileStamp>& stamps);
bool StampsHold(const UnicodeString* names, int count, const std::vector<FileStamp>& stamps);

// The names, in `folder`, of the files that the records there name.
std::set<std::string> FilesNamedByRecords(const UnicodeString& folder);
