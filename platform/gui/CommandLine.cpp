/*
 * Params returns the test override when one is set, or else the application's arguments in the
 * local 8-bit encoding. ParamCount and ParamStr build a fresh list on each call.
 */
#include "CommandLine.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

std::vector<UnicodeString>& Override()
{
    static std::vector<UnicodeString> params;
    return params;
}

std::vector<UnicodeString> Params()
{
    if (!Override().empty()) return Override();
    std::vector<UnicodeString> params;
    for (const QString& arg : QCoreApplication::arguments()) {
        const QByteArray bytes = arg.toLocal8Bit();
        params.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    return params;
}

}  // namespace

int ParamCount()
{
    const size_t n = Params().size();
    // The program's name at index 0 is not counted, and an empty list gives 0 rather than -1.
    return n > 0 ? static_cast<int>(n) - 1 : 0;
}

UnicodeString ParamStr(int i)
{
    const std::vector<UnicodeString> params = Params();
    // A negative or too-large index gives the empty string instead of throwing.
    return (i >= 0 && static_cast<size_t>(i) < params.size()) ? params[static_cast<size_t>(i)] : UnicodeString();
}

void SetParamsForTesting(const std::vector<UnicodeString>& params) { Override() = params; }
