// Text type of the editor: UTF-8 bytes in a std::string, with the few
// helpers the rest of the code expects of a string.  Positions for
// SubString count from 1 and lengths count bytes (file names on Linux are
// bytes; every name this program builds or compares is ASCII).
#pragma once

#include <cstdarg>
#include <string>

class UnicodeString : public std::string {
public:
    using std::string::string;
    UnicodeString() = default;
    UnicodeString(const std::string& s) : std::string(s) {}
    UnicodeString(std::string&& s) : std::string(std::move(s)) {}

    int Length() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }

    // The `count` characters that start at 1-based position `start`; parts
    // outside the text are left out, so SubString(0, 3) gives the first two.
    UnicodeString SubString(int start, int count) const;

    // The decimal integer the whole text spells (surrounding blanks and a
    // sign allowed), or `def` for anything else, an overflow included.
    int ToIntDef(int def) const;

    // ASCII letters lowered; other bytes kept.
    UnicodeString LowerCase() const;
};

UnicodeString IntToStr(int value);
// printf-style formatting into a new string, in the "C" locale whatever
// the user's: Format("%g", 0.505) is "0.505" also under a decimal comma.
UnicodeString Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
UnicodeString LowerCase(const UnicodeString& s);
