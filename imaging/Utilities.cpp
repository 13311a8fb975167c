#include "Utilities.h"

#include "SysUtils.h"

UnicodeString getFieldFromString(int index, UnicodeString text, UnicodeString separator) {
    if (separator.empty() || index < 0) return UnicodeString();
    // Fields are counted from the left; a separator found at p is skipped
    // whole, so occurrences never overlap ("aaa" split at "aa": "", "a").
    size_t p = 0;
    int field = 0;
    while (p < text.size()) {
        if (field == index) {
            const size_t at = text.find(separator, p);
            return UnicodeString(text.substr(p, at == std::string::npos ? std::string::npos : at - p));
        }
        if (text.compare(p, separator.size(), separator) == 0) {
            p += separator.size();
            ++field;
        } else {
            ++p;
        }
    }
    return UnicodeString();
}

void GetFilesFromDirectory(UnicodeString folder, UnicodeString mask, bool recursive, bool withFolders, TStringList* list) {
    if (!list) return;
    TSearchRec rec;
    if (FindFirst(folder + "/" + mask, faNormal, rec) == 0) {
        do {
            list->Add(folder + "/" + rec.Name);
        } while (FindNext(rec) == 0);
    }
    FindClose(rec);
    if (!recursive) return;
    if (FindFirst(folder + "/*", faDirectory, rec) != 0) {
        FindClose(rec);
        return;
    }
    do {
        // A link to a folder is not followed: it could lead back to an
        // ancestor and never end.
        if ((rec.Attr & faDirectory) && !(rec.Attr & faSymLink) && rec.Name != "." && rec.Name != "..") {
            const UnicodeString sub = folder + "/" + rec.Name;
            if (withFolders) list->Add(sub);
            GetFilesFromDirectory(sub, mask, true, withFolders, list);
        }
    } while (FindNext(rec) == 0);
    FindClose(rec);
}
