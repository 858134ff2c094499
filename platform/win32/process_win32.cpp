// Starting programs and waiting on handles, on the real CreateProcessW and
// WaitForSingleObject. The program's STARTUPINFOW has only the fields it sets, so the real
// record is filled from it; PROCESS_INFORMATION has Windows' layout (checked below).
// The flush command is started by its full path in the system folder, never searched for.

#include "platform/win32/windows_headers.h"

#include <cstddef>
#include <string>

#include "platform/win32/win32_impl.h"

namespace sys {

const WCHAR kFlushDnsCommandLine[] = u"ipconfig /flushdns";

void AnnounceRunningProgram() {
    // Never closed here: it is to live as long as the process.
    ::CreateMutexW(nullptr, FALSE, L"Corvane.Running");
}

bool FlushDnsApplicationName(std::u16string& name) {
    wchar_t folder[MAX_PATH];
    const ::UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    name.assign(reinterpret_cast<const char16_t*>(folder), length);
    name += u"\\ipconfig.exe";
    return true;
}

}  // namespace sys

namespace sys::platform {

namespace {

static_assert(sizeof(PROCESS_INFORMATION) == sizeof(::PROCESS_INFORMATION));
static_assert(offsetof(PROCESS_INFORMATION, hProcess) == offsetof(::PROCESS_INFORMATION, hProcess));
static_assert(offsetof(PROCESS_INFORMATION, hThread) == offsetof(::PROCESS_INFORMATION, hThread));
static_assert(offsetof(PROCESS_INFORMATION, dwProcessId) == offsetof(::PROCESS_INFORMATION, dwProcessId));
static_assert(offsetof(PROCESS_INFORMATION, dwThreadId) == offsetof(::PROCESS_INFORMATION, dwThreadId));

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    if (startupInfo == nullptr || processInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::STARTUPINFOW real{};
    real.cb = sizeof real;
    real.dwFlags = startupInfo->dwFlags;
    real.wShowWindow = startupInfo->wShowWindow;
    const ::BOOL started = ::CreateProcessW(
        reinterpret_cast<const wchar_t*>(applicationName), reinterpret_cast<wchar_t*>(commandLine),
        static_cast<::LPSECURITY_ATTRIBUTES>(processAttributes), static_cast<::LPSECURITY_ATTRIBUTES>(threadAttributes),
        inheritHandles, creationFlags, environment, reinterpret_cast<const wchar_t*>(currentDirectory), &real,
        reinterpret_cast<::PROCESS_INFORMATION*>(processInformation));
    if (!started) {
        SetLastError(static_cast<DWORD>(::GetLastError()));
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    const ::DWORD result = ::WaitForSingleObject(object, milliseconds);
    if (result == WAIT_FAILED) {
        SetLastError(static_cast<DWORD>(::GetLastError()));
    }
    return static_cast<DWORD>(result);
}

}  // namespace sys::platform
