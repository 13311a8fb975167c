#include "IniFiles.h"

#include <INIReader.h>
#include <ini.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>

#include "SysUtils.h"

namespace {

// inih reads a line into a buffer of ini_max_line bytes and takes the rest
// of a longer line as the next line: a long value would come out cut short.
// With the buffer on the heap it grows up to that limit, so a limit above
// the file's size lets no line be cut.  The limit is the library's global:
// it is set for this parse only.
std::unique_ptr<INIReader> ParseWhole(const std::string& text) {
    static std::mutex parsing;
    std::lock_guard<std::mutex> hold(parsing);
    const bool useStack = ini_use_stack, allowRealloc = ini_allow_realloc;
    const int maxLine = ini_max_line;
    ini_use_stack = false;
    ini_allow_realloc = true;
    // Room for "\r\n" and the terminator; never below the buffer's first
    // size, which the library does not check.
    ini_max_line = std::max(static_cast<int>(text.size()) + 3, std::max(ini_initial_alloc, maxLine));
    auto reader = std::make_unique<INIReader>(text.data(), text.size());
    ini_use_stack = useStack;
    ini_allow_realloc = allowRealloc;
    ini_max_line = maxLine;
    return reader;
}

}  // namespace

TIniFile::TIniFile(const UnicodeString& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in.is_open()) return;  // every key gives its default
    // One byte past the limit tells a file that is too large.
    std::string text(static_cast<size_t>(kMaxSize) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kMaxSize)) {
        fault_ = Format("The settings file '%s' is larger than 1 MiB and was not read: the default settings apply.",
                        fileName.c_str());
        return;
    }
    reader_ = ParseWhole(text);
}

TIniFile::~TIniFile() = default;

UnicodeString TIniFile::ReadString(const UnicodeString& section, const UnicodeString& ident, const UnicodeString& def) const {
    if (!reader_ || reader_->ParseError() < 0) return def;
    if (!reader_->HasValue(section, ident)) return def;
    return UnicodeString(reader_->Get(section, ident, def));
}
