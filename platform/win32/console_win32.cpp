// The standard streams and the console, on the real functions. The records are the same
// (a handle, a count); only the types differ in name: Windows' DWORD is unsigned long.

#include "platform/win32/windows_headers.h"

#include "platform/win32/win32_impl.h"
#include "sys/terminal.h"

#include <cstddef>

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

// The console records are the system's own, field for field.
static_assert(sizeof(sys::COORD) == sizeof(::COORD));
static_assert(sizeof(sys::CONSOLE_SCREEN_BUFFER_INFO) == sizeof(::CONSOLE_SCREEN_BUFFER_INFO));
static_assert(offsetof(sys::CONSOLE_SCREEN_BUFFER_INFO, srWindow) == offsetof(::CONSOLE_SCREEN_BUFFER_INFO, srWindow));
static_assert(sizeof(sys::INPUT_RECORD) == sizeof(::INPUT_RECORD));
static_assert(offsetof(sys::INPUT_RECORD, Event) == offsetof(::INPUT_RECORD, Event));
static_assert(sizeof(sys::KEY_EVENT_RECORD) == sizeof(::KEY_EVENT_RECORD));
static_assert(offsetof(sys::KEY_EVENT_RECORD, uChar) == offsetof(::KEY_EVENT_RECORD, uChar));

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
    if (!::SetConsoleMode(console, mode)) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
    if (!::GetConsoleScreenBufferInfo(console, reinterpret_cast<::CONSOLE_SCREEN_BUFFER_INFO*>(info))) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL GetNumberOfConsoleInputEvents(HANDLE console, DWORD* count) {
    ::DWORD events = 0;
    if (!::GetNumberOfConsoleInputEvents(console, &events)) {
        KeepLastError();
        return FALSE;
    }
    if (count != nullptr) {
        *count = static_cast<DWORD>(events);
    }
    return TRUE;
}

BOOL ReadConsoleInputW(HANDLE console, INPUT_RECORD* buffer, DWORD length, DWORD* read) {
    ::DWORD got = 0;
    if (!::ReadConsoleInputW(console, reinterpret_cast<::INPUT_RECORD*>(buffer), length, &got)) {
        KeepLastError();
        return FALSE;
    }
    if (read != nullptr) {
        *read = static_cast<DWORD>(got);
    }
    return TRUE;
}

}  // namespace sys::platform
