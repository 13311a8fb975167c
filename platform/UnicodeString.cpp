/*
 * Implements UnicodeString's 1-based substring, strict integer parsing and ASCII lower-casing, and
 * Format, a printf-style formatter. Format switches the calling thread to the C locale for the
 * call, so numbers print the same way under every locale.
 */
#include "UnicodeString.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <locale.h>

UnicodeString UnicodeString::SubString(int start, int count) const {
    long long first = start;
    // The sum is taken in long long so that start + count cannot overflow. Example: SubString(0,
    // 3) on "abcdef" clamps first to 1, keeps last at 3, and returns "ab".
    long long last = static_cast<long long>(start) + count;  // exclusive, 1-based
    if (first < 1) first = 1;
    if (last > static_cast<long long>(size()) + 1) last = static_cast<long long>(size()) + 1;
    // A non-positive count, or a start past the end, gives an empty string.
    if (last <= first) return UnicodeString();
    return UnicodeString(substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first)));
}

int UnicodeString::ToIntDef(int def) const {
    // Blanks and tabs may surround the number, and one sign may lead it. For example, " -12 "
    // gives -12, while "12a", "+", "" and "3000000000" give def.
    size_t i = 0, n = size();
    while (i < n && (at(i) == ' ' || at(i) == '\t')) ++i;
    size_t j = n;
    while (j > i && (at(j - 1) == ' ' || at(j - 1) == '\t')) --j;
    if (i == j) return def;
    std::string body = substr(i, j - i);
    size_t k = (body[0] == '+' || body[0] == '-') ? 1 : 0;
    if (k == body.size()) return def;
    for (size_t m = k; m < body.size(); ++m)
        if (body[m] < '0' || body[m] > '9') return def;
    errno = 0;
    long long v = std::strtoll(body.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return def;
    return static_cast<int>(v);
}

UnicodeString UnicodeString::LowerCase() const {
    UnicodeString r(*this);
    // Only ASCII letters change; bytes of UTF-8 multibyte sequences are all 0x80 or above and stay
    // as they are.
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

UnicodeString LowerCase(const UnicodeString& s) { return s.LowerCase(); }

UnicodeString IntToStr(int value) { return UnicodeString(std::to_string(value)); }

namespace {

// Numbers in texts read the same under every locale.  The C library formats
// them by the locale in force, which the application object sets from the
// environment (a decimal comma under de_DE.UTF-8): formatting is done in the
// "C" locale instead, on the calling thread only.
class CLocaleScope {
public:
    // uselocale returns the locale the thread had before. If newlocale failed, nothing is
    // switched, previous_ stays null, and the destructor does nothing.
    CLocaleScope() : previous_(CLocale() ? uselocale(CLocale()) : locale_t(nullptr)) {}
    ~CLocaleScope()
    {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t CLocale()
    {
        // The locale is created once, shared by all threads, and never freed.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return c;
    }
    locale_t previous_;
};

}  // namespace

UnicodeString Format(const char* fmt, ...) {
    CLocaleScope numbers;
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf consumes ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    // This pass only measures the output; a zero or negative length (a format error) yields an
    // empty string.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    UnicodeString out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}
