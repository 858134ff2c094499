// The system's own message texts, which the program's FormatMessageW falls back to for a
// code its table lacks.

#include "platform/win32/win32_impl.h"
#include "platform/win32/windows_headers.h"

namespace sys::platform {

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments) {
    const DWORD length = ::FormatMessageW(flags, source, messageId, languageId, reinterpret_cast<wchar_t*>(buffer),
                                          size, static_cast<va_list*>(arguments));
    if (length == 0) {
        SetLastError(::GetLastError());
    }
    return length;
}

}  // namespace sys::platform
