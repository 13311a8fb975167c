#include "Utilities.h"

#include "SysUtils.h"

UnicodeString getFieldFromString(int index, UnicodeString text, UnicodeString separator) {
    const int len = text.Length();
    const int sepLen = separator.Length();
    if (sepLen == 0 || index < 0) return UnicodeString();
    int p = 1, field = 0;
    while (p <= len) {
        if (field == index) {
            const size_t at = text.find(separator, static_cast<size_t>(p - 1));
            const int end = at == std::string::npos ? len + 1 : static_cast<int>(at) + 1;
            return text.SubString(p, end - p);
        }
        if (text.compare(static_cast<size_t>(p - 1), static_cast<size_t>(sepLen), separator) == 0) {
            p += sepLen;
            ++field;
        } else {
            ++p;
        }
    }
    return UnicodeString();
}

void GetFilesFromDirectory(UnicodeString folder, UnicodeString mask, bool recursive, bool withFolders, TStringList* list) {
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
