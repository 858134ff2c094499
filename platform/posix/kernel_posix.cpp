#include <sys/utsname.h>
#include <time.h>

#include <charconv>
#include <cstring>

#include "platform/posix/posix_impl.h"

namespace sys::posix {

namespace {
constexpr LONGLONG kNanosecondsPerSecond = 1000000000;
}

// The system version is the kernel's: its release "6.18.44-..." gives major 6, minor 18.
BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    utsname names{};
    if (uname(&names) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const char* release = names.release;
    const char* end = release + std::strlen(release);
    DWORD major = 0;
    DWORD minor = 0;
    auto parsed = std::from_chars(release, end, major);
    if (parsed.ec == std::errc() && parsed.ptr != end && *parsed.ptr == '.') {
        std::from_chars(parsed.ptr + 1, end, minor);
    }
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = 0;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = u'\0';
    return TRUE;
}

// The counter counts nanoseconds of the monotonic clock.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kNanosecondsPerSecond;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
    return TRUE;
}

}  // namespace sys::posix
