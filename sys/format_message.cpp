#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/kernel.h"
#include "sys/message_table.h"

namespace sys {

// Texts come from the program's own table on every platform, so reports read the same
// everywhere. A width of 0 ends the text with "\r\n" as the table stores it; any
// maximum width (FORMAT_MESSAGE_MAX_WIDTH_MASK included) gives the single line without
// a break, since no text of the table is longer than one line.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments) {
    (void)source;
    (void)languageId;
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
    if (tableText == nullptr) {
        clearOutput();
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::u16string text(tableText);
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
