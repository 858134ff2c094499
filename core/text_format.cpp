#include "core/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace corvane {

std::u16string WidenAscii(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) {
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

std::u16string Decimal(std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return WidenAscii(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::u16string DecimalSigned(std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return WidenAscii(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::u16string FixedThree(double value) {
    return FixedDecimals(value, 3);
}

std::u16string FixedDecimals(double value, int decimals) {
    if (std::isnan(value)) {
        return u"nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? u"-inf" : u"inf";
    }
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                std::clamp(decimals, 0, 9));
    return WidenAscii(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::u16string AlignRight(std::u16string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), u' ');
    }
    return text;
}

std::u16string AlignLeft(std::u16string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), u' ');
    }
    return text;
}

std::u16string DottedAddress(const std::uint8_t bytes[4]) {
    std::u16string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            text.push_back(u'.');
        }
        text += Decimal(bytes[i]);
    }
    return text;
}

std::u16string DottedAddress(std::uint32_t networkOrderAddress) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &networkOrderAddress, 4);
    return DottedAddress(bytes);
}

std::u16string Ipv6AddressText(const std::uint8_t bytes[16]) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    }
    // The longest run of zero groups; a single zero group stays as it is.
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0) {
            ++end;
        }
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    const bool mapped = bestStart == 0 && bestLength == 5 && groups[5] == 0xFFFF;
    const int lastGroup = mapped ? 6 : 8;
    std::u16string text;
    for (int i = 0; i < lastGroup; ++i) {
        if (i == bestStart) {
            text += u"::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != u':') {
            text += u':';
        }
        static constexpr char16_t kHex[] = u"0123456789abcdef";
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xF;
            if (digit == 0 && leading && shift != 0) {
                continue;
            }
            leading = false;
            text += kHex[digit];
        }
    }
    if (mapped) {
        text += u':' + DottedAddress(bytes + 12);
    }
    return text;
}

}  // namespace corvane
