// Text conversions, the system version and the high-resolution counter, each on the real
// function. OSVERSIONINFOW and LARGE_INTEGER have Windows' layout (checked below); wide
// text is UTF-16 on both sides, char16_t here and wchar_t in Windows' declarations.

#include "platform/win32/windows_headers.h"

#include <cstddef>

#include "platform/win32/system_library.h"
#include "platform/win32/win32_impl.h"
#include "sys/modules.h"

namespace sys::platform {

namespace {

static_assert(sizeof(WCHAR) == sizeof(::WCHAR));

static_assert(sizeof(OSVERSIONINFOW) == sizeof(::OSVERSIONINFOW));
static_assert(offsetof(OSVERSIONINFOW, dwOSVersionInfoSize) == offsetof(::OSVERSIONINFOW, dwOSVersionInfoSize));
static_assert(offsetof(OSVERSIONINFOW, dwMajorVersion) == offsetof(::OSVERSIONINFOW, dwMajorVersion));
static_assert(offsetof(OSVERSIONINFOW, dwMinorVersion) == offsetof(::OSVERSIONINFOW, dwMinorVersion));
static_assert(offsetof(OSVERSIONINFOW, dwBuildNumber) == offsetof(::OSVERSIONINFOW, dwBuildNumber));
static_assert(offsetof(OSVERSIONINFOW, dwPlatformId) == offsetof(::OSVERSIONINFOW, dwPlatformId));
static_assert(offsetof(OSVERSIONINFOW, szCSDVersion) == offsetof(::OSVERSIONINFOW, szCSDVersion));

static_assert(sizeof(LARGE_INTEGER) == sizeof(::LARGE_INTEGER));
static_assert(alignof(LARGE_INTEGER) == alignof(::LARGE_INTEGER));
static_assert(offsetof(LARGE_INTEGER, QuadPart) == offsetof(::LARGE_INTEGER, QuadPart));

void KeepLastError() {
    SetLastError(static_cast<DWORD>(::GetLastError()));
}

}  // namespace

int WideCharToMultiByte(unsigned codePage, DWORD flags, LPCWSTR wide, int wideLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar) {
    ::BOOL usedDefault = 0;
    const int written = ::WideCharToMultiByte(codePage, flags, reinterpret_cast<const wchar_t*>(wide), wideLength, out,
                                              outSize, defaultChar, usedDefaultChar != nullptr ? &usedDefault : nullptr);
    if (written == 0) {
        KeepLastError();
    }
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = usedDefault;
    }
    return written;
}

int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* bytes, int byteLength, LPWSTR out,
                        int outSize) {
    const int written =
        ::MultiByteToWideChar(codePage, flags, bytes, byteLength, reinterpret_cast<wchar_t*>(out), outSize);
    if (written == 0) {
        KeepLastError();
    }
    return written;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (!::GetVersionExW(reinterpret_cast<::OSVERSIONINFOW*>(info))) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!::QueryPerformanceFrequency(reinterpret_cast<::LARGE_INTEGER*>(frequency))) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!::QueryPerformanceCounter(reinterpret_cast<::LARGE_INTEGER*>(count))) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

}  // namespace sys::platform

namespace sys {

void RestrictLibrarySearchToSystem() {
    // Cannot fail with this flag on a system that has the function; the program needs such
    // a system (Windows 8, or 7 with the update that brought it).
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The system's own libraries may load the DNS client and IP helper libraries by bare
    // name when first needed, and not every loader applies the restriction above to such a
    // load (Wine's socket library delay-loads both through a search that starts in the
    // program's folder). Bound from the system folder now, for the life of the process, a
    // later load by name finds them already in place.
    for (const wchar_t* name : {L"iphlpapi.dll", L"dnsapi.dll"}) {
        platform::LoadSystemLibrary(name);
    }
}

}  // namespace sys
