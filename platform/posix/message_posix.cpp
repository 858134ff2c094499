// The system's own message texts: Linux has none for the program's codes, which are
// Windows' codes, so a code the program's table lacks has no text at all.

#include "platform/posix/posix_impl.h"

namespace sys::platform {

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments) {
    (void)source;
    (void)messageId;
    (void)languageId;
    (void)arguments;
    if (buffer != nullptr && size > 0 && (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0) {
        buffer[0] = u'\0';
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

}  // namespace sys::platform
