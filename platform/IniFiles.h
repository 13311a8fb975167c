// Read-only INI settings over inih.  Section and key names match without
// regard to case.  Values are read whole, however long their lines.
#pragma once

#include <memory>

#include "UnicodeString.h"

class INIReader;

class TIniFile {
public:
    // The largest settings file read; a larger one is not read at all
    // (every key then gives its default) and Fault() says so.
    static constexpr long kMaxSize = 1 << 20;

    explicit TIniFile(const UnicodeString& fileName);
    ~TIniFile();
    // The key's value; `def` when the file, the section or the key is
    // absent; the empty string for a key present with an empty value.
    UnicodeString ReadString(const UnicodeString& section, const UnicodeString& ident, const UnicodeString& def) const;
    // Why the file was not read, for the user; empty when it was (or when
    // it does not exist).
    const UnicodeString& Fault() const { return fault_; }

private:
    std::unique_ptr<INIReader> reader_;
    UnicodeString fault_;
};
