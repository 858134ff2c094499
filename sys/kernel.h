#pragma once

// The system services of the program that are not sockets: message texts, text
// conversions, the system version and the high-resolution counter.

#include "sys/errors.h"
#include "sys/types.h"

namespace sys {

// FormatMessageW
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
inline constexpr DWORD LANG_USER_DEFAULT = 0x0400;

// Writes the table's text for messageId or, for a code the table lacks, the system's own
// text as one line, where the system has one. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is
// really a WCHAR** that receives a text to release with LocalFree, and size is a minimum.
// Returns the length written without the terminator, or 0 with the last error set:
// ERROR_MR_MID_NOT_FOUND when neither has a text, ERROR_INSUFFICIENT_BUFFER when the
// text does not fit. On failure a caller's buffer holds the empty text, never a stale one.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL memory);

// Text conversions
inline constexpr unsigned CP_ACP = 0;
inline constexpr unsigned CP_THREAD_ACP = 3;
inline constexpr unsigned CP_UTF8 = 65001;
inline constexpr DWORD MB_COMPOSITE = 0x00000002;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;  // UTF-8 only

// Both return the count written (terminator included when the length was -1), or 0 with
// the last error set: ERROR_INSUFFICIENT_BUFFER when the output does not fit,
// ERROR_NO_UNICODE_TRANSLATION for undecodable input (an unpaired surrogate, an invalid
// byte sequence), ERROR_INVALID_PARAMETER or ERROR_INVALID_FLAGS for a wrong call.
// Undecodable input fails only with WC_ERR_INVALID_CHARS or MB_ERR_INVALID_CHARS on every
// platform: without them Windows puts in replacement characters (and its ANSI code page
// is not UTF-8, so CP_ACP text converts differently there).
// With an output size of 0 they return the size that is needed.
int WideCharToMultiByte(unsigned codePage, DWORD flags, LPCWSTR wide, int wideLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* bytes, int byteLength, LPWSTR out,
                        int outSize);

// The system version
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};

BOOL GetVersionExW(OSVERSIONINFOW* info);

// The high-resolution counter
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);

}  // namespace sys
