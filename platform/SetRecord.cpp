/*
 * Keeps a multi-file save recoverable after a kill. Before the files of a set go in place,
 * SetRecord writes the same record into each folder that holds a target. The record lists each
 * target, its temporary file and that file's inode, plus the paths of every copy of the record.
 * Folders are locked with flock through FolderLocks. On a later save or open,
 * FinishInterruptedSets finds leftover records, checks them strictly with Parse, and then either
 * finishes the renames, discards the set, or reports a mixed state. StampSet and StampsHold let a
 * caller notice that files changed between two moments.
 */
#include "SetRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "FileDescriptor.h"
#include "FileWriter.h"
#include "SysUtils.h"

namespace {

// Parse rejects any record whose first two fields differ from these.
const char kMagic[] = "halvorin set record";
const char kVersion[] = "1";
// A record names a few paths: anything larger is not one.
constexpr off_t kMaxRecord = 1 << 20;

// Atomic, so a test can change the wait while other threads read it; it defaults to ten seconds.
std::atomic<long long> lockWaitMs{10000};

// XORs each byte in, then multiplies, over the whole string, so a torn or partly rewritten record
// fails Parse.
uint64_t Checksum(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Fields end in a NUL byte, which no path holds.
void AddField(std::string& out, const std::string& field) {
    // The last field is also closed by a NUL, so a whole record always ends in one; Parse rejects
    // bytes that do not.
    out += field;
    out += '\0';
}

struct Parsed {
    std::vector<SetRecordEntry> entries;
    std::vector<UnicodeString> records;
};

// Fields in order are magic, version, entry count, then target, temp and inode for each entry,
// then record count, the record paths, and 16 hex digits of the checksum of everything before.
// With one entry and one record that makes 9 fields.
std::string Serialise(const std::vector<SetRecordEntry>& entries, const std::vector<UnicodeString>& records) {
    std::string out;
    AddField(out, kMagic);
    AddField(out, kVersion);
    AddField(out, std::to_string(entries.size()));
    for (const SetRecordEntry& e : entries) {
        AddField(out, e.target);
        AddField(out, e.temp);
        AddField(out, std::to_string(static_cast<unsigned long long>(e.ino)));
    }
    AddField(out, std::to_string(records.size()));
    for (const UnicodeString& r : records) AddField(out, r);
    AddField(out, Format("%016" PRIx64, Checksum(out)));
    return out;
}

bool ParseCount(const std::string& field, unsigned long long& n) {
    // Only plain digits, at most 19 of them, so the value fits in unsigned long long and the signs
    // and spaces that strtoull would accept are refused.
    if (field.empty() || field.size() > 19) return false;
    for (char c : field)
        if (c < '0' || c > '9') return false;
    n = std::strtoull(field.c_str(), nullptr, 10);
    return true;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Reads a record, checking that it names only what a save of this editor
// writes: absolute targets, each with a temporary file of the save's own
// form beside it, and records of the record's own form.
bool Parse(const std::string& bytes, Parsed& out) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\0', at);
        if (end == std::string::npos) return false;
        fields.emplace_back(bytes, at, end - at);
        at = end + 1;
    }
    // Five fields is only a first cut; the count checks below enforce the real length.
    if (fields.size() < 5 || fields[0] != kMagic || fields[1] != kVersion) return false;
    // The bytes end in a NUL, so the checksum field starts its length plus one before the end. For
    // 100 bytes, 100 - 16 - 1 = 83, and bytes 0 to 82 are what Serialise summed.
    const size_t sumAt = bytes.size() - fields.back().size() - 1;
    if (fields.back() != Format("%016" PRIx64, Checksum(bytes.substr(0, sumAt)))) return false;
    size_t i = 2;
    unsigned long long n = 0;
    // Allows 1 to 64 entries, and guarantees the fields for every triple plus the record count and
    // checksum before indexing. For n = 2 at i = 3, at least 3 + 6 + 2 = 11 fields are needed.
    if (!ParseCount(fields[i++], n) || n == 0 || n > 64 || fields.size() < i + 3 * n + 2) return false;
    for (unsigned long long k = 0; k < n; ++k) {
        SetRecordEntry e;
        e.target = fields[i++];
        e.temp = fields[i++];
        unsigned long long ino = 0;
        if (!ParseCount(fields[i++], ino)) return false;
        e.ino = static_cast<ino_t>(ino);
        if (!IsAbsolute(e.target) || !IsAbsolute(e.temp)) return false;
        const FolderAndName target = SplitPath(e.target), temp = SplitPath(e.temp);
        // The temporary file must lie in the target's own folder, and its name must be the
        // target's stem in the "part" form.
        if (target.folder != temp.folder || target.name.empty()) return false;
        const UnicodeString stem = SaveNameStemOf(temp.name, "part");
        if (stem.empty() || stem != SaveNameStem(target.folder, target.name)) return false;
        out.entries.push_back(e);
    }
    // An exact count: the record paths plus the checksum, with no field to spare.
    if (!ParseCount(fields[i++], n) || n == 0 || n > 64 || fields.size() != i + n + 1) return false;
    for (unsigned long long k = 0; k < n; ++k) {
        const UnicodeString record = fields[i++];
        if (!IsAbsolute(record) || SaveNameStemOf(SplitPath(record).name, "set").empty()) return false;
        out.records.push_back(record);
    }
    return true;
}

// Accepts only sizes from 1 byte to kMaxRecord. pread ignores the file position, and a file that
// shrinks mid-read gives false.
bool ReadWhole(int fd, std::string& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > kMaxRecord) return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Removes a record of this user's under its own name.
void RemoveRecordFile(const UnicodeString& path) {
    struct stat st {};
    // lstat keeps a symlink under the name from being followed; only a regular file owned by the
    // effective user is unlinked.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) (void)::unlink(path.c_str());
}

// Three targets give 'a', 'b' and 'c'.
UnicodeString QuotedList(const std::vector<SetRecordEntry>& entries) {
    UnicodeString text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += i + 1 == entries.size() ? " and " : ", ";
        text += "'" + entries[i].target + "'";
    }
    return text;
}

// Finishes one interrupted set (see Finishing in the header).
UnicodeString FinishSet(const UnicodeString& recordPath, const Parsed& record) {
    // Each entry is one of three cases: its target already carries the recorded inode (placed),
    // its temporary file still does (pending), or neither does (the first such entry is kept as
    // lost).
    size_t placed = 0;
    std::vector<bool> pending(record.entries.size(), false);
    const SetRecordEntry* lost = nullptr;
    for (size_t i = 0; i < record.entries.size(); ++i) {
        const SetRecordEntry& e = record.entries[i];
        struct stat st {};
        if (::lstat(e.target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == e.ino) {
            ++placed;
        } else if (::lstat(e.temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == e.ino) {
            pending[i] = true;
        } else if (!lost) {
            lost = &e;
        }
    }
    if (lost) {
        // Nothing went in place: the names hold the set as it was.
        if (placed == 0) {
            for (const UnicodeString& r : record.records) RemoveRecordFile(r);
            return UnicodeString();
        }
        return Format("A save that was cut short could not be finished: the new '%s' is gone. %s are left as they are, "
                      "and so is its record '%s'.",
                      lost->target.c_str(), QuotedList(record.entries).c_str(), recordPath.c_str());
    }
    // Every folder visited so far, including the one that failed, is synced before returning, so
    // completed renames persist.
    std::set<UnicodeString> folders;
    for (size_t i = 0; i < record.entries.size(); ++i) {
        const SetRecordEntry& e = record.entries[i];
        folders.insert(SplitPath(e.target).folder);
        if (!pending[i]) continue;
        // PutInPlace returns a nonzero errno on failure.
        if (const int err = PutInPlace(e.temp, e.target)) {
            for (const UnicodeString& f : folders) SyncFolder(f);
            return Format("A save that was cut short could not be finished: %s. %s are left as they are, and so is "
                          "its record '%s'.",
                          Errno("Cannot write file", e.target, err).c_str(), QuotedList(record.entries).c_str(),
                          recordPath.c_str());
        }
    }
    for (const UnicodeString& f : folders) SyncFolder(f);
    // The records are removed only after the folder syncs, so a crash here leaves a record that
    // still describes the files.
    for (const UnicodeString& r : record.records) RemoveRecordFile(r);
    // What still lies under a temporary name is an old file.
    for (const SetRecordEntry& e : record.entries) {
        struct stat st {};
        // Only files with an inode other than the recorded one are removed.
        if (::lstat(e.temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino != e.ino) (void)::unlink(e.temp.c_str());
    }
    if (placed == record.entries.size()) return UnicodeString();  // it had finished all but its tidying
    return Format("A save that was cut short has been finished: %s now hold the set it saved.",
                  QuotedList(record.entries).c_str());
}

// The records in `folder`, by name.
std::vector<UnicodeString> RecordNames(const UnicodeString& folder) {
    // Returns bare names, not paths; an empty folder means the current directory.
    std::vector<UnicodeString> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir))
        if (!SaveNameStemOf(e->d_name, "set").empty()) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

}  // namespace

std::chrono::milliseconds SetLockWait() { return std::chrono::milliseconds(lockWaitMs.load()); }

// Returns the previous wait, so a test can restore it.
std::chrono::milliseconds SetSetLockWaitForTesting(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(lockWaitMs.exchange(wait.count()));
}

// Resolves only the folder, so a target that does not exist yet keeps its name. Returns empty when
// the folder cannot be resolved.
UnicodeString AbsoluteSavePath(const UnicodeString& path) {
    const FolderAndName where = SplitPath(path);
    char* real = ::realpath(where.folder.c_str(), nullptr);
    if (!real) return UnicodeString();
    const UnicodeString folder = real;
    std::free(real);
    return JoinPath(folder, where.name);
}

SetRecord::SetRecord(const std::vector<SetRecordEntry>& entries) {
    // A copy in each folder that holds a target, named after its first
    // target there and written as that target's temporary file first, so
    // that a record under its own name is always whole, and what a kill
    // leaves half written is swept as any leftover beside the target.
    std::map<UnicodeString, std::pair<UnicodeString, UnicodeString>> firsts;  // folder -> target, stem
    // emplace keeps the first target seen in each folder.
    for (const SetRecordEntry& e : entries) {
        const FolderAndName where = SplitPath(e.target);
        firsts.emplace(where.folder, std::make_pair(e.target, SaveNameStem(where.folder, where.name)));
    }
    std::random_device seed;
    for (const auto& [folder, first] : firsts)
        paths_.push_back(JoinPath(folder, Format("%s.set-%06x", first.second.c_str(), seed() & 0xFFFFFF)));
    const std::string bytes = Serialise(entries, paths_);
    try {
        for (const auto& [folder, first] : firsts) {
            auto out = std::make_unique<PictureFileWriter>(first.first, FileAccess::OwnerOnly);
            if (!out->Write(bytes.data(), bytes.size())) out->ThrowWriteError();
            // Until FinishAs, the copy exists only under a temporary name beside the target.
            out->FinishAs(paths_[files_.size()]);
            files_.push_back(std::move(out));
        }
    } catch (...) {
        // Unlinks the copies already named, then rethrows.
        Remove();
        throw;
    }
    // Makes every record name durable before the caller starts renaming targets.
    for (const auto& [folder, first] : firsts) SyncFolder(folder);
}

SetRecord::~SetRecord() = default;

// StillNamed keeps a path that now names another file from being unlinked.
void SetRecord::Remove() {
    for (size_t i = 0; i < files_.size(); ++i)
        if (StillNamed(files_[i]->Descriptor(), paths_[i])) (void)::unlink(paths_[i].c_str());
}

FolderLocks::~FolderLocks() {
    // Closing each descriptor releases its flock.
    for (const auto& [id, fd] : held_) ::close(fd);
}

// Returns true when the folder cannot be opened or the file system cannot lock it, so such folders
// go unlocked. Returns false only when the wait runs out.
bool FolderLocks::Add(const UnicodeString& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return true;
    const auto id = std::make_pair(st.st_dev, st.st_ino);
    // Folders are keyed by device and inode, so a second path to a held folder is not locked
    // again. A fresh descriptor's flock would conflict with the one already held and wait until
    // timeout.
    if (held_.count(id)) return true;
    // Polls with LOCK_NB every 10 ms instead of blocking, so the wait can end at the deadline.
    const auto until = std::chrono::steady_clock::now() + SetLockWait();
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        // A file system that cannot lock folders leaves them unlocked.
        if (errno != EWOULDBLOCK && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    held_.emplace(id, fd.release());
    return true;
}

bool FolderLocks::AddFoldersOf(const std::vector<UnicodeString>& files, UnicodeString& busy,
                               std::vector<UnicodeString>* folders) {
    std::vector<std::pair<std::pair<dev_t, ino_t>, UnicodeString>> order;
    for (const UnicodeString& file : files) {
        const UnicodeString folder = SplitPath(file).folder;
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) order.emplace_back(std::make_pair(st.st_dev, st.st_ino), folder);
    }
    // Sorting by device and inode makes every caller take locks in the same order, so two
    // processes cannot each hold a folder the other waits for. Folders that stat cannot reach are
    // skipped.
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && order[i].first == order[i - 1].first) continue;
        // On failure, the locks already taken stay held by this object.
        if (!Add(order[i].second)) {
            busy = order[i].second;
            return false;
        }
        if (folders) folders->push_back(order[i].second);
    }
    return true;
}

UnicodeString FinishInterruptedSets(const std::vector<UnicodeString>& folders, const std::set<std::string>* onlyTargets,
                                    FolderLocks& locks) {
    std::vector<UnicodeString> told;
    std::set<std::string> seen;  // the copies of one record are one set
    for (const UnicodeString& folder : folders) {
        for (const UnicodeString& name : RecordNames(folder)) {
            const UnicodeString path = JoinPath(folder, name);
            UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            // Its save is still under way.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd.get(), path)) continue;
            std::string bytes;
            Parsed record;
            if (!ReadWhole(fd.get(), bytes) || !Parse(bytes, record)) continue;
            // Every copy has identical bytes, so the last 17 bytes (the checksum and its NUL)
            // identify the set.
            const std::string sum = bytes.substr(bytes.size() - 17);
            if (!seen.insert(sum).second) continue;
            // With no filter, every record counts; otherwise one matching target is enough.
            bool ours = !onlyTargets;
            for (const SetRecordEntry& e : record.entries) ours = ours || onlyTargets->count(e.target);
            if (!ours) continue;
            bool locked = true;
            // Stops at the first busy folder and leaves that set for a later call. Locks taken
            // here stay in `locks` for the caller.
            for (const SetRecordEntry& e : record.entries) locked = locked && locks.Add(SplitPath(e.target).folder);
            if (!locked) continue;
            const UnicodeString text = FinishSet(AbsoluteSavePath(path), record);
            if (!text.empty()) told.push_back(text);
        }
    }
    UnicodeString text;
    for (const UnicodeString& t : told) text += (text.empty() ? "" : "\n") + t;
    return text;
}

// Names whose target cannot be resolved are skipped. Folders are deduplicated in first-seen order.
// The locks are released on return.
UnicodeString FinishInterruptedSetOf(const UnicodeString* names, int count) {
    std::vector<UnicodeString> folders;
    std::set<std::string> targets;
    for (int i = 0; i < count; ++i) {
        UnicodeString target;
        if (ResolveSaveTarget(names[i], target) != 0) continue;
        const UnicodeString absolute = AbsoluteSavePath(target);
        if (absolute.empty()) continue;
        targets.insert(absolute);
        const UnicodeString folder = SplitPath(absolute).folder;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    FolderLocks locks;
    return FinishInterruptedSets(folders, &targets, locks);
}

// Gives the bare temporary-file names named by any valid record in `folder`. Unlike
// FinishInterruptedSets, it checks no lock or owner.
std::set<std::string> FilesNamedByRecords(const UnicodeString& folder) {
    std::set<std::string> named;
    for (const UnicodeString& name : RecordNames(folder)) {
        UniqueFd fd(::open(JoinPath(folder, name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        std::string bytes;
        Parsed record;
        if (fd.get() < 0 || !ReadWhole(fd.get(), bytes) || !Parse(bytes, record)) continue;
        for (const SetRecordEntry& e : record.entries) named.insert(SplitPath(e.temp).name);
    }
    return named;
}

namespace {

// stat follows symlinks. A missing file yields exists false. `changed` is ctime in nanoseconds, so
// 5 s and 7 ns give 5000000007.
FileStamp StampOf(const UnicodeString& name) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return stamp;
}

}  // namespace

// Stamps are taken while the target folders are locked, so no save of this editor is mid-way. On
// false, `stamps` is left unchanged; the locks end on return.
bool StampSet(const UnicodeString* names, int count, std::vector<FileStamp>& stamps) {
    // Where saves of the names put their files.
    std::vector<UnicodeString> targets(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ResolveSaveTarget(names[i], targets[size_t(i)]);
    FolderLocks locks;
    UnicodeString busy;
    if (!locks.AddFoldersOf(targets, busy)) return false;
    stamps.clear();
    for (int i = 0; i < count; ++i) stamps.push_back(StampOf(names[i]));
    return true;
}

bool StampsHold(const UnicodeString* names, int count, const std::vector<FileStamp>& stamps) {
    // A count that differs from the stored stamps means the set changed.
    if (stamps.size() != static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i)
        if (!(StampOf(names[i]) == stamps[static_cast<size_t>(i)])) return false;
    return true;
}
