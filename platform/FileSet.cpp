#include "FileSet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "FileDescriptor.h"
#include "SetRecord.h"
#include "SysUtils.h"

namespace {

std::mutex checkLock;
NameChangeCheck nameChangeCheck;

void SyncFolders(PictureFileWriter* const* writers, int count) {
    std::set<UnicodeString> folders;
    for (int i = 0; i < count; ++i) folders.insert(ExtractFileDir(writers[i]->Target()));
    for (const UnicodeString& folder : folders) SyncFolder(folder);
}

// What a name stands for when a set is saved: an existing file by device
// and inode; a name without a file by its folder's device and inode and
// the name, so that two paths into one folder (a link to it, a bind mount)
// are found to be one; a link that is not followed by itself.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // a name without a file: the name in the folder dev/ino, or the whole path

    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && (exists || name == o.name);
    }
};

FileIdentity IdentityOf(const UnicodeString& name) {
    FileIdentity id;
    UnicodeString target;
    const bool followed = ResolveSaveTarget(name, target) == 0;
    struct stat st {};
    if ((followed ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st)) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    const FolderAndName where = SplitPath(target);
    id.name = where.name;
    if (::stat(where.folder.c_str(), &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    } else {
        id.name = target;
    }
    return id;
}

UnicodeString JoinLines(const std::vector<UnicodeString>& lines) {
    UnicodeString text;
    for (const UnicodeString& line : lines) {
        if (line.empty()) continue;
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

UnicodeString CountWord(int n) {
    static const char* const words[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    return n >= 0 && n < 10 ? UnicodeString(words[n]) : IntToStr(n);
}

}  // namespace

// The changes of names that put finished files in place and take them back.
struct SetPlacement {
    static int Check(NameChange change, const PictureFileWriter& w) {
        NameChangeCheck check;
        {
            std::lock_guard<std::mutex> hold(checkLock);
            check = nameChangeCheck;
        }
        return check ? check(change, w) : 0;
    }

    // Locks the old file, shared, for as long as it may lie under the
    // temporary name: no sweep may take it for a leftover then.  A lock
    // that cannot be had leaves the save to go on unguarded: the only
    // holder that refuses it holds the file exclusively, which keeps
    // sweeps off it as well.
    static void HoldOld(PictureFileWriter& w) {
        w.oldFd_ = OpenToLock(AT_FDCWD, w.target_.c_str());
        if (w.oldFd_ >= 0) (void)::flock(w.oldFd_, LOCK_SH | LOCK_NB);
    }
    static void ReleaseOld(PictureFileWriter& w) {
        if (w.oldFd_ >= 0) ::close(w.oldFd_);
        w.oldFd_ = -1;
    }

    // Puts a finished file in place; 0 or the errno of the failure.
    static int Place(PictureFileWriter& w) {
        if (const int err = Check(NameChange::Place, w)) return err;
        using State = PictureFileWriter::State;
        struct stat st {};
        if (::lstat(w.target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) HoldOld(w);
        Placed how = Placed::New;
        if (const int err = PutInPlace(w.temp_, w.target_, &how)) {
            ReleaseOld(w);
            return err;
        }
        // Exchanged, the old file now lies under temp_; else it is gone.
        if (how != Placed::Exchanged) ReleaseOld(w);
        w.state_ = how == Placed::Exchanged ? State::Exchanged : how == Placed::New ? State::Created : State::Renamed;
        return 0;
    }

    // True while the target holds this writer's new file.
    static bool HoldsOwnFile(const PictureFileWriter& w) { return StillNamed(w.fd_, w.target_); }

    // Takes a placed file back; 0, or the errno of the failure (-1 for a
    // file that a plain rename put over its old one, kReplacedMeanwhile for
    // a target that no longer holds this writer's file: what is there now
    // is another program's, and is left alone).
    static int TakeBack(PictureFileWriter& w) {
        using State = PictureFileWriter::State;
        if (w.state_ == State::Writing) return 0;
        if (w.state_ == State::Renamed) return -1;
        if (const int err = Check(NameChange::TakeBack, w)) return err;
        if (!HoldsOwnFile(w)) {
            if (w.state_ == State::Exchanged) return PictureFileWriter::kReplacedMeanwhile;
            w.state_ = State::Writing;
            w.temp_.clear();
            return 0;
        }
        if (w.state_ == State::Exchanged) {
            if (::renameat2(AT_FDCWD, w.temp_.c_str(), AT_FDCWD, w.target_.c_str(), RENAME_EXCHANGE) != 0) return errno;
            ReleaseOld(w);
        } else if (::rename(w.target_.c_str(), w.temp_.c_str()) != 0) {
            return errno;
        }
        w.state_ = State::Writing;
        return 0;
    }

    // For a file that stays in place although the set failed: an old file
    // under the temporary name is kept (see the rules in FileSet.h); the
    // temporary name of any other holds nothing of this writer's any more.
    static void Keep(PictureFileWriter& w, int why) {
        if (w.state_ != PictureFileWriter::State::Exchanged) {
            w.temp_.clear();
            return;
        }
        w.keptWhy_ = why;
        int err = Check(NameChange::KeepOld, w);
        std::random_device seed;
        const FolderAndName where = SplitPath(w.target_);
        const UnicodeString stem = JoinPath(where.folder, SaveNameStem(where.folder, where.name));
        for (int attempt = 0; attempt < 100 && err == 0; ++attempt) {
            const UnicodeString name = Format("%s.old-%06x", stem.c_str(), seed() & 0xFFFFFF);
            if (::renameat2(AT_FDCWD, w.temp_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
                w.kept_ = name;
                w.temp_.clear();
                ReleaseOld(w);
                Disown(w);
                return;
            }
            if (errno != EEXIST) err = errno;
        }
        w.kept_ = w.temp_;
        w.temp_.clear();
        Disown(w);
        if (w.oldFd_ < 0) {
            w.oldFd_ = OpenToLock(AT_FDCWD, w.kept_.c_str());
            if (w.oldFd_ >= 0) (void)::flock(w.oldFd_, LOCK_SH | LOCK_NB);
        }
        // Left open on purpose: the lock, and with it the kept file, lasts
        // until the process ends.
        w.oldFd_ = -1;
    }

    // The target holds another program's file, not this writer's.
    static void Disown(PictureFileWriter& w) {
        if (w.keptWhy_ == PictureFileWriter::kReplacedMeanwhile) w.state_ = PictureFileWriter::State::Writing;
    }

    // After a set went in place: the old files go, the locks with them.
    static void Settle(PictureFileWriter& w) {
        if (w.state_ == PictureFileWriter::State::Exchanged) ::unlink(w.temp_.c_str());
        w.temp_.clear();
        ::close(w.fd_);
        w.fd_ = -1;
        ReleaseOld(w);
    }
};

void ReplaceTogether(PictureFileWriter* const* writers, int count, UnicodeString* notice) {
    if (notice) notice->clear();
    // One copy of the editor at a time puts files in place in a folder.
    std::vector<UnicodeString> targets, lockedFolders;
    for (int i = 0; i < count; ++i) targets.push_back(writers[i]->Target());
    FolderLocks locks;
    UnicodeString busy;
    if (!locks.AddFoldersOf(targets, busy, &lockedFolders))
        throw EFileError(Format("Cannot save the set: another copy of the editor is putting files in place in "
                                "'%s' and has not finished.",
                                busy.c_str()));
    // What an interrupted save left beside these targets is finished first:
    // its record would otherwise be overtaken by this set.
    const UnicodeString finished = FinishInterruptedSets(lockedFolders, nullptr, locks);
    if (notice) *notice = finished;

    // The record lies in each folder that holds a target, and flushing its
    // name there flushes the new files' names with it: a record on the disk
    // always finds them.
    std::vector<SetRecordEntry> entries;
    for (int i = 0; i < count; ++i) {
        SetRecordEntry e;
        e.target = AbsoluteSavePath(writers[i]->Target());
        e.temp = AbsoluteSavePath(writers[i]->Temporary());
        struct stat st {};
        if (e.target.empty() || e.temp.empty() || ::fstat(writers[i]->Descriptor(), &st) != 0)
            throw EFileError(Errno("Cannot write file", writers[i]->FileName(), errno ? errno : ENOENT));
        e.ino = st.st_ino;
        entries.push_back(e);
    }
    SetRecord record(entries);

    for (int i = 0; i < count; ++i) {
        const int err = SetPlacement::Place(*writers[i]);
        if (err == 0) continue;
        for (int j = i - 1; j >= 0; --j)
            if (const int why = SetPlacement::TakeBack(*writers[j])) SetPlacement::Keep(*writers[j], why);
        SyncFolders(writers, i);
        record.Remove();
        throw EFileError(Errno("Cannot write file", writers[i]->FileName(), err));
    }
    SyncFolders(writers, count);
    for (int i = 0; i < count; ++i) (void)SetPlacement::Check(NameChange::Settle, *writers[i]);
    record.Remove();
    for (int i = 0; i < count; ++i) SetPlacement::Settle(*writers[i]);
}

NameChangeCheck SetNameChangeCheckForTesting(NameChangeCheck check) {
    std::lock_guard<std::mutex> hold(checkLock);
    std::swap(check, nameChangeCheck);
    return check;
}

bool FindOneFileTwice(const UnicodeString* names, int count, int& first, int& second) {
    std::vector<FileIdentity> ids;
    for (int i = 0; i < count; ++i) ids.push_back(IdentityOf(names[i]));
    for (int j = 1; j < count; ++j)
        for (int i = 0; i < j; ++i)
            if (ids[size_t(i)] == ids[size_t(j)]) {
                first = i;
                second = j;
                return true;
            }
    return false;
}

FileSetWriter::FileSetWriter(const UnicodeString* names, int count, FileAccess access)
    : names_(names, names + count), writers_(static_cast<size_t>(count)), faults_(static_cast<size_t>(count) + 1) {
    // A link another user planted is not followed, not even to look for
    // leftovers beside where it leads.
    bool planted = false;
    for (int i = 0; i < count; ++i) {
        UnicodeString target, link;
        if (ResolveSaveTarget(names[i], target, &link) == EACCES && !link.empty()) {
            faults_[size_t(i) + 1] = PlantedLinkMessage(names[i], link);
            planted = true;
        }
    }
    if (planted) return;
    int a = 0, b = 0;
    if (FindOneFileTwice(names, count, a, b)) {
        faults_[0] = Format("Cannot save the set: '%s' and '%s' are the same file.", names[a].c_str(), names[b].c_str());
        return;
    }
    // What saves killed part way left beside these names is of no use.
    RemoveLeftoverParts(names, count);
    for (int i = 0; i < count; ++i) {
        try {
            writers_[size_t(i)] = std::make_unique<PictureFileWriter>(names[i], access);
        } catch (const Exception& e) {
            faults_[size_t(i) + 1] = e.Message();
        }
    }
}

FileSetWriter::~FileSetWriter() = default;

bool FileSetWriter::Writable() const { return JoinLines(faults_).empty(); }

void FileSetWriter::Fail(int i, const UnicodeString& fault) {
    if (!fault.empty()) faults_[size_t(i) + 1] = fault;
}

void FileSetWriter::Commit() {
    if (!Writable()) return;
    std::vector<PictureFileWriter*> all;
    for (const auto& w : writers_) all.push_back(w.get());
    try {
        ReplaceTogether(all.data(), static_cast<int>(all.size()), &notice_);
    } catch (const Exception& e) {
        faults_[0] = e.Message();
    }
}

UnicodeString FileSetWriter::Message() const {
    UnicodeString text = JoinLines(faults_);
    if (text.empty()) return text;
    UnicodeString replaced, kept;
    bool meanwhile = false;
    for (size_t i = 0; i < writers_.size(); ++i) {
        const PictureFileWriter* w = writers_[i].get();
        if (!w) continue;
        if (w->Replaced()) replaced += (replaced.empty() ? "'" : ", '") + names_[i] + "'";
        if (w->KeptOld().empty()) continue;
        if (w->KeptWhy() == PictureFileWriter::kReplacedMeanwhile) {
            meanwhile = true;
            kept += Format("\nAnother program put a file of its own in place of '%s' meanwhile; the old '%s' is kept "
                           "as '%s'.",
                           names_[i].c_str(), names_[i].c_str(), w->KeptOld().c_str());
        } else {
            kept += Format("\nThe old '%s' could not be put back (%s) and is kept as '%s'.", names_[i].c_str(),
                           std::strerror(w->KeptWhy()), w->KeptOld().c_str());
        }
    }
    if (!replaced.empty()) {
        text += "\nOnly part of the set was saved; replaced: " + replaced + ".";
    } else if (meanwhile) {
        text += "\nNothing was saved.";
    } else {
        const int n = static_cast<int>(names_.size());
        text += n == 1 ? UnicodeString("\nNothing was saved: the file is as it was.")
                       : "\nNothing was saved: the " + CountWord(n) + " files are as they were.";
    }
    return text + kept;
}
