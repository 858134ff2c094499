#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/kernel.h"
#include "sys/message_table.h"
#include "sys/module_table.h"

namespace sys {

namespace {

// Room for the system's text of one code; the longest are a few hundred characters.
constexpr DWORD kSystemTextUnits = 1024;

bool IsLineBreakOrBlank(char16_t c) {
    return c == u'\r' || c == u'\n' || c == u' ' || c == u'\t';
}

// The system's own text for a code, through the platform's FormatMessageW, made a single
// line like the table's: its line breaks become blanks and its trailing ones go. Empty
// when the system has none.
std::u16string SystemText(DWORD messageId, DWORD languageId) {
    auto* system = reinterpret_cast<decltype(FormatMessageW)*>(SystemEntry(kKernelModule, "FormatMessageW"));
    if (system == nullptr) {
        return {};
    }
    WCHAR buffer[kSystemTextUnits];
    const DWORD length = system(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
                                    | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, messageId, languageId, buffer, kSystemTextUnits, nullptr);
    if (length == 0 || length >= kSystemTextUnits) {
        return {};
    }
    // Each line break, with the blanks around it, becomes one blank.
    std::u16string text;
    for (DWORD i = 0; i < length; ++i) {
        if (buffer[i] != u'\r' && buffer[i] != u'\n') {
            text += buffer[i];
            continue;
        }
        while (!text.empty() && IsLineBreakOrBlank(text.back())) {
            text.pop_back();
        }
        while (i + 1 < length && IsLineBreakOrBlank(buffer[i + 1])) {
            ++i;
        }
        text += u' ';
    }
    while (!text.empty() && IsLineBreakOrBlank(text.back())) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Texts come from the program's own table on every platform, so reports read the same
// everywhere; only for a code the table lacks is the system's own text used, where the
// system has one. A width of 0 ends the text with "\r\n" as the table stores it; any
// maximum width (FORMAT_MESSAGE_MAX_WIDTH_MASK included) gives the single line without
// a break, since no text, the table's or the system's as taken here, is longer than one
// line.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments) {
    (void)source;
    (void)arguments;
    const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    auto clearOutput = [&] {
        if (allocate) {
            if (buffer) {
                *reinterpret_cast<LPWSTR*>(buffer) = nullptr;
            }
        } else if (buffer && size > 0) {
            buffer[0] = u'\0';
        }
    };

    if (buffer == nullptr || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) {
        clearOutput();
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* tableText = MessageTableText(messageId);
    std::u16string text = tableText != nullptr ? std::u16string(tableText) : SystemText(messageId, languageId);
    if (text.empty()) {
        clearOutput();
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0) {
        text += u"\r\n";
    }
    const std::size_t needed = text.size() + 1;

    if (allocate) {
        const std::size_t units = needed > size ? needed : size;
        auto* block = static_cast<LPWSTR>(std::calloc(units, sizeof(WCHAR)));
        if (block == nullptr) {
            clearOutput();
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text.c_str(), needed * sizeof(WCHAR));
        *reinterpret_cast<LPWSTR*>(buffer) = block;
        return static_cast<DWORD>(text.size());
    }

    if (needed > size) {
        clearOutput();
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
    return static_cast<DWORD>(text.size());
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

}  // namespace sys
