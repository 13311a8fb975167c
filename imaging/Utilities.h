// Text and folder utilities beside the picture operations.
#pragma once

#include "Classes.h"
#include "UnicodeString.h"

// Field `index` (from 0) of `text` whose fields are joined by `separator`;
// the empty string when there is no such field, for a negative index or an
// empty separator.  getFieldFromString(1, "x\ty", "\t") == "y".
UnicodeString getFieldFromString(int index, UnicodeString text, UnicodeString separator);

// Appends to `list` folder + "/" + name for every file of `folder` that
// matches `mask` and is neither hidden nor a system file; with `recursive`
// it descends into subfolders (not hidden, not system, not reached through
// a link) and with `withFolders` also lists them, depth first.
void GetFilesFromDirectory(UnicodeString folder, UnicodeString mask, bool recursive, bool withFolders, TStringList* list);
