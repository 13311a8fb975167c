// The folder a history store keeps its snapshot files in, claimed for the
// life of the store so that no second copy of the editor clears or
// overwrites its snapshots.
//
// Claiming.  Claim() creates the folder it is given (and missing parents)
// owner-only when it does not exist, and takes it when
//   - it is a folder of this user (reached, if through a link, by a link of
//     this user, so nobody else can point it at another of our folders),
//   - nobody else holds its lock: the lock file ".halvorin.lock" in it,
//     created when missing and locked (flock) for as long as the folder is
//     claimed, and
//   - files can be made and removed in it, tried for real on every claim,
//     the lock file there or not: a probe file ".halvorin.probe" is made and
//     removed while the lock is held.  The permission bits do not tell: root
//     may write where they forbid it (and so takes such a folder of its
//     own), nobody may on a read-only mount, and a lock file that an earlier
//     run left still opens in a folder that has since become read-only.
// A folder that cannot be had (locked by another copy, not a folder, not
// this user's, a link of someone else, not writable) is replaced by a
// private folder: "Tolm-XXXXXX" (six letters and digits) under the
// temporary folder (TEMP), owner-only and locked, removed with its snapshot
// files when the claim is given up (at the latest when the process exits).
// Its lock file gets its name only once it is locked, so a sweep never takes
// one still in the making.  When no folder at all can be had, Path() is
// "/dev/null/", where nothing can be written: nothing is ever written
// unguarded where another copy may clear it.
//
// Leftovers.  Every claim first removes the private folders that copies
// which ended without removing theirs (killed) left behind: this user's
// folders of that name under TEMP whose lock nobody holds.  Folders of that
// name without a lock file, or of another user, stay.
//
// Snapshot files.  The names "<number>-<number>.tmp" that are neither hidden
// nor system files, and the writer's temporary files of such names
// ("<name>.part-" and six hex digits: a snapshot cut short by the end of a
// process).  DeleteSnapshots() and the removal of a private folder delete
// these; every other file in the folder is the user's and stays.
//
// Everything here runs on the GUI thread.
#pragma once

#include <string>

#include "UnicodeString.h"

class SnapshotFolder {
public:
    SnapshotFolder() = default;
    // Gives the claim up (Release()).
    ~SnapshotFolder();
    SnapshotFolder(const SnapshotFolder&) = delete;
    SnapshotFolder& operator=(const SnapshotFolder&) = delete;

    // Gives up the folder claimed before, if any, removes stale private
    // folders, then claims `folder` (with or without a trailing '/') or, when
    // it cannot be had, a private folder, as described above.
    void Claim(const UnicodeString& folder);
    // Releases the lock; a private folder is removed with its snapshot files.
    // Path() stays as it was.
    void Release();
    // The folder claimed, ending in '/': `folder` as given plus a '/' when it
    // lacked one, the private folder, or "/dev/null/".  Empty before the
    // first Claim().
    const UnicodeString& Path() const { return path_; }
    // Deletes the snapshot files in Path(); a deletion that fails is ignored.
    void DeleteSnapshots() const;

private:
    UnicodeString path_;
    int lockFd_ = -1;
    std::string private_;  // the private folder made, without its '/'
};
