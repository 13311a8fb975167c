/*
 * Implements the file, folder-search, environment, sleep and beep routines on std::filesystem and
 * POSIX calls. A search reads the whole folder at once: FindFirst collects every match into a
 * heap-allocated list kept behind the record's FindHandle, FindNext hands the matches out one at a
 * time, and FindClose frees the list. A caller therefore calls FindFirst, then FindNext until it
 * returns non-zero, then FindClose. MessageBeep calls whatever handler SetMessageBeepHandler last
 * installed; both guard that handler with one mutex.
 */
#include "SysUtils.h"

#include <fnmatch.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
fs::path P(const UnicodeString& s) { return fs::path(static_cast<const std::string&>(s)); }
}  // namespace

bool FileExists(const UnicodeString& fileName) {
    std::error_code ec;
    return !fileName.empty() && fs::is_regular_file(P(fileName), ec);
}

bool DeleteFile(const UnicodeString& fileName) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is removed as a link, while a
    // real folder is refused.
    if (fileName.empty() || fs::is_directory(fs::symlink_status(P(fileName), ec))) return false;
    return fs::remove(P(fileName), ec) && !ec;
}

UnicodeString ExtractFileDir(const UnicodeString& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return UnicodeString();
    // A file at the root, such as "/a", gives "/" rather than an empty folder.
    if (slash == 0) return UnicodeString("/");
    return UnicodeString(path.substr(0, slash));
}

namespace {

struct SearchState {
    std::vector<TSearchRec> matches;
    size_t next = 0;
};

int EntryAttr(const fs::directory_entry& e, const std::string& name) {
    std::error_code ec;
    int attr = 0;
    if (!name.empty() && name[0] == '.') attr |= faHidden;
    if (e.is_symlink(ec)) attr |= faSymLink;
    fs::file_status st = e.status(ec);  // follows links
    if (fs::is_directory(st)) {
        attr |= faDirectory;
    } else if (fs::is_regular_file(st)) {
        attr |= faArchive;
    } else {
        attr |= faSysFile;
    }
    // The read-only bit is set only when no status call reported an error, so a broken link is not
    // marked read-only.
    if ((st.permissions() & fs::perms::owner_write) == fs::perms::none && !ec) attr |= faReadOnly;
    return attr;
}

}  // namespace

int FindFirst(const UnicodeString& path, int attr, TSearchRec& rec) {
    // Freeing any earlier search first lets one record be reused without leaking its list.
    FindClose(rec);
    std::string p(path);
    size_t slash = p.find_last_of('/');
    // "a.jpg" searches "." with the mask "a.jpg", and "/x.jpg" searches "/".
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string(1, '/') : p.substr(0, slash);
    std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);

    auto* state = new SearchState;
    std::error_code ec;
    // A folder that cannot be read leaves ec set, so the loop adds nothing and FindNext reports no
    // match.
    fs::directory_iterator it(fs::path(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (fnmatch(mask.c_str(), name.c_str(), 0) != 0) continue;
        int a = EntryAttr(*it, name);
        const int special = a & (faHidden | faSysFile | faDirectory);
        // Example: with attr = faDirectory, ".cache" carries faHidden|faDirectory, leaves faHidden
        // after the mask, and is skipped.
        if ((special & ~attr) != 0) continue;
        TSearchRec r;
        r.Name = UnicodeString(name);
        r.Attr = a;
        std::error_code sec;
        if (a & faArchive) r.Size = static_cast<long long>(it->file_size(sec));
        state->matches.push_back(std::move(r));
    }
    rec.FindHandle = state;
    return FindNext(rec);
}

int FindNext(TSearchRec& rec) {
    auto* state = static_cast<SearchState*>(rec.FindHandle);
    if (!state || state->next >= state->matches.size()) return 18;  // no more files
    // The stored matches carry a null FindHandle, so the handle is saved before the copy and
    // restored after it.
    void* handle = rec.FindHandle;
    rec = state->matches[state->next++];
    rec.FindHandle = handle;
    return 0;
}

void FindClose(TSearchRec& rec) {
    delete static_cast<SearchState*>(rec.FindHandle);
    rec.FindHandle = nullptr;
}

UnicodeString GetEnvironmentVariable(const UnicodeString& name) {
    // An empty value counts as unset.
    if (const char* v = std::getenv(name.c_str()); v && *v) return UnicodeString(v);
    // An empty TEMP would put the snapshot folder at the root.
    if (name == "TEMP") {
        if (const char* t = std::getenv("TMPDIR"); t && *t) return UnicodeString(t);
        return UnicodeString("/tmp");
    }
    return UnicodeString();
}

void Sleep(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {
std::mutex beepMutex;
std::function<void(unsigned)> beepHandler;
}  // namespace

void MessageBeep(unsigned type) {
    std::function<void(unsigned)> h;
    {
        std::lock_guard<std::mutex> lock(beepMutex);
        h = beepHandler;
    }
    if (h) h(type);
}

std::function<void(unsigned)> SetMessageBeepHandler(std::function<void(unsigned)> handler) {
    std::lock_guard<std::mutex> lock(beepMutex);
    // After the swap, the parameter holds the previous handler, which is returned.
    std::swap(handler, beepHandler);
    return handler;
}
