// The standard streams and the console, on the real functions. The records are the same
// (a handle, a count); only the types differ in name: Windows' DWORD is unsigned long.

#include "platform/win32/windows_headers.h"

#include "platform/win32/win32_impl.h"

namespace sys::platform {

namespace {

void KeepLastError() {
    SetLastError(static_cast<DWORD>(::GetLastError()));
}

}  // namespace

HANDLE GetStdHandle(DWORD stdHandle) {
    ::HANDLE handle = ::GetStdHandle(stdHandle);
    if (handle == reinterpret_cast<::HANDLE>(static_cast<::LONG_PTR>(-1))) {
        KeepLastError();
    }
    return handle;
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
    ::DWORD systemMode = 0;
    if (!::GetConsoleMode(console, &systemMode)) {
        KeepLastError();
        return FALSE;
    }
    if (mode != nullptr) {
        *mode = static_cast<DWORD>(systemMode);
    }
    return TRUE;
}

BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, DWORD* charsWritten, void* reserved) {
    ::DWORD written = 0;
    const BOOL ok = ::WriteConsoleW(console, buffer, charsToWrite, &written, reserved) ? TRUE : FALSE;
    if (!ok) {
        KeepLastError();
    }
    if (charsWritten != nullptr) {
        *charsWritten = static_cast<DWORD>(written);
    }
    return ok;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
    ::DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file, buffer, bytesToWrite, &written, static_cast<::LPOVERLAPPED>(overlapped)) ? TRUE : FALSE;
    if (!ok) {
        KeepLastError();
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = static_cast<DWORD>(written);
    }
    return ok;
}

}  // namespace sys::platform
