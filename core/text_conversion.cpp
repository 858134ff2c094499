#include "core/text_conversion.h"

#include <climits>
#include <cstdio>

#include "core/text_format.h"
#include "sys/kernel.h"

namespace corvane {

std::optional<std::u16string> Utf8ToWide(std::string_view utf8, ConversionError* error) {
    if (utf8.empty()) {
        return std::u16string();
    }
    if (utf8.size() > INT_MAX) {
        if (error) {
            error->code = sys::ERROR_INVALID_PARAMETER;
        }
        return std::nullopt;
    }
    const int length = static_cast<int>(utf8.size());
    const int units = sys::MultiByteToWideChar(sys::CP_UTF8, sys::MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    std::u16string wide(units > 0 ? static_cast<std::size_t>(units) : 0, u'\0');
    if (units <= 0
        || sys::MultiByteToWideChar(sys::CP_UTF8, sys::MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), units)
               != units) {
        if (error) {
            error->code = sys::GetLastError();
        }
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> WideToUtf8(std::u16string_view wide, ConversionError* error) {
    if (wide.empty()) {
        return std::string();
    }
    if (wide.size() > INT_MAX) {
        if (error) {
            error->code = sys::ERROR_INVALID_PARAMETER;
        }
        return std::nullopt;
    }
    const int length = static_cast<int>(wide.size());
    constexpr sys::DWORD kStrict = sys::WC_ERR_INVALID_CHARS;
    const int bytes = sys::WideCharToMultiByte(sys::CP_UTF8, kStrict, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
    if (bytes <= 0
        || sys::WideCharToMultiByte(sys::CP_UTF8, kStrict, wide.data(), length, utf8.data(), bytes, nullptr, nullptr)
               != bytes) {
        if (error) {
            error->code = sys::GetLastError();
        }
        return std::nullopt;
    }
    return utf8;
}

std::u16string WithPairedSurrogates(std::u16string_view wide) {
    std::u16string clean;
    clean.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            clean.push_back(unit);
            clean.push_back(wide[++i]);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            clean.push_back(u'\uFFFD');
        } else {
            clean.push_back(unit);
        }
    }
    return clean;
}

std::string WideToUtf8Lenient(std::u16string_view wide) {
    return WideToUtf8(WithPairedSurrogates(wide)).value_or(std::string());
}

std::u16string Utf8ToWideLenient(std::string_view utf8) {
    if (auto whole = Utf8ToWide(utf8)) {
        return *whole;
    }
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                                   : (lead >> 3) == 0x1E ? 4 : 0;
        std::optional<std::u16string> piece;
        if (length > 0 && i + length <= utf8.size()) {
            piece = Utf8ToWide(utf8.substr(i, length));
        }
        if (piece) {
            out += *piece;
            i += length;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
        }
    }
    return out;
}

bool IsControlCharacter(char16_t unit) {
    return unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

std::u16string EscapeControlCharacters(std::u16string_view text, EscapeForm form) {
    const std::u16string clean = WithPairedSurrogates(text);
    std::u16string shown;
    shown.reserve(clean.size());
    for (const char16_t unit : clean) {
        if (unit == u'\t' || !IsControlCharacter(unit)) {
            shown.push_back(unit);
            continue;
        }
        char escape[8];
        const auto value = static_cast<unsigned>(unit);
        if (form == EscapeForm::Json) {
            std::snprintf(escape, sizeof escape, "\\u%04x", value);
        } else {
            std::snprintf(escape, sizeof escape, value < 0x100 ? "\\x%02X" : "\\u%04X", value);
        }
        shown += WidenAscii(escape);
    }
    return shown;
}

}  // namespace corvane
