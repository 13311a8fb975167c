#include "IniFiles.h"

#include <INIReader.h>

TIniFile::TIniFile(const UnicodeString& fileName) : reader_(std::make_unique<INIReader>(fileName)) {}

TIniFile::~TIniFile() = default;

UnicodeString TIniFile::ReadString(const UnicodeString& section, const UnicodeString& ident, const UnicodeString& def) const {
    if (reader_->ParseError() < 0) return def;
    if (!reader_->HasValue(section, ident)) return def;
    return UnicodeString(reader_->Get(section, ident, def));
}
