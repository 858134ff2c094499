#include "core/system_text.h"

#include "sys/kernel.h"

namespace corvane {

std::u16string SystemMessageLine(sys::DWORD code) {
    sys::WCHAR buffer[kMessageBufferUnits];
    const sys::DWORD length = sys::FormatMessageW(
        sys::FORMAT_MESSAGE_FROM_SYSTEM | sys::FORMAT_MESSAGE_IGNORE_INSERTS | sys::FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, code, sys::LANG_USER_DEFAULT, buffer, kMessageBufferUnits, nullptr);
    if (length == 0) {
        return kNoMessageText;
    }
    return std::u16string(buffer, length);
}

std::u16string SystemMessageWithBreak(sys::DWORD code) {
    sys::LPWSTR allocated = nullptr;
    const sys::DWORD length = sys::FormatMessageW(
        sys::FORMAT_MESSAGE_ALLOCATE_BUFFER | sys::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
        sys::LANG_USER_DEFAULT, reinterpret_cast<sys::LPWSTR>(&allocated), 0, nullptr);
    if (length == 0 || allocated == nullptr) {
        return std::u16string(kNoMessageText) + u"\r\n";
    }
    std::u16string text(allocated, length);
    sys::LocalFree(allocated);
    return text;
}

std::u16string WithoutFinalLineBreak(std::u16string text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) {
        text.resize(text.size() - 2);
    } else if (!text.empty() && text.back() == u'\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace corvane
