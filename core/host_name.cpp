#include "core/host_name.h"

namespace corvane {

bool IsHostWhiteSpace(char16_t unit) {
    switch (unit) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x00A0:
    // Unicode White_Space from U+0100 up (U+0085, also White_Space, is below U+0100 and
    // so deliberately not in the set).
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return unit >= 0x2000 && unit <= 0x200A;
    }
}

void NormalizeHostName(std::u16string& host) {
    static constexpr std::u16string_view kSchemeSeparator = u"://";
    if (auto scheme = host.find(kSchemeSeparator); scheme != std::u16string::npos) {
        host.erase(0, scheme + kSchemeSeparator.size());
    }
    if (auto path = host.find(u'/'); path != std::u16string::npos) {
        host.erase(path);
    }
    std::size_t begin = 0;
    while (begin < host.size() && IsHostWhiteSpace(host[begin])) {
        ++begin;
    }
    std::size_t end = host.size();
    while (end > begin && IsHostWhiteSpace(host[end - 1])) {
        --end;
    }
    host = host.substr(begin, end - begin);
}

}  // namespace corvane
