#include "core/text_conversion.h"

#include <climits>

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

}  // namespace corvane
