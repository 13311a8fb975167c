// Read-only INI settings over inih.  Section and key names match without
// regard to case.
#pragma once

#include <memory>

#include "UnicodeString.h"

class INIReader;

class TIniFile {
public:
    explicit TIniFile(const UnicodeString& fileName);
    ~TIniFile();
    // The key's value; `def` when the file, the section or the key is
    // absent; the empty string for a key present with an empty value.
    UnicodeString ReadString(const UnicodeString& section, const UnicodeString& ident, const UnicodeString& def) const;

private:
    std::unique_ptr<INIReader> reader_;
};
