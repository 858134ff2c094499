#include <time.h>

#include "platform/posix/posix_impl.h"
#include "sys/modules.h"

namespace sys::platform {

namespace {

constexpr LONGLONG kNanosecondsPerSecond = 1000000000;

// The version the program asks for is that of the Windows this layer stands in for, not
// the kernel's. The program runs its direct DNS query stage and uses the thread's code
// page from major version 5 on, and this layer provides both on any kernel; the kernel's
// release would turn them off on every kernel 4.x or older, still in wide use. The answer
// is fixed at 6.2 build 9200: what GetVersionExW reports, on every Windows from 8 on, to a
// program without a compatibility manifest.
constexpr DWORD kReportedMajorVersion = 6;
constexpr DWORD kReportedMinorVersion = 2;
constexpr DWORD kReportedBuildNumber = 9200;

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = kReportedMajorVersion;
    info->dwMinorVersion = kReportedMinorVersion;
    info->dwBuildNumber = kReportedBuildNumber;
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

}  // namespace sys::platform

namespace sys {

// Libraries are found through the dynamic linker's own paths, never beside the program.
void RestrictLibrarySearchToSystem() {
}

}  // namespace sys
