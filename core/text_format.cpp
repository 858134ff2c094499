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

std::u16string Fixed(double value, int decimals) {
    if (std::isnan(value)) {
        return u"nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? u"-inf" : u"inf";
    }
    // Room for the largest double with the most decimals taken.
    constexpr int kMostDecimals = 9;
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                std::clamp(decimals, 0, kMostDecimals));
    return WidenAscii(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::u16string FixedThree(double value) {
    return Fixed(value, 3);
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

std::u16string PadLeft(std::u16string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), u' ');
    }
    return text;
}

std::u16string PadRight(std::u16string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), u' ');
    }
    return text;
}

}  // namespace corvane
