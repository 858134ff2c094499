#pragma once

// The standard output streams and the console. A stream that is a console takes wide text
// (WriteConsoleW), so that text in any script shows as it is whatever the console's code
// page; a stream redirected to a file or a pipe is not a console (GetConsoleMode fails on
// it) and takes bytes (WriteFile).

#include "sys/types.h"

namespace sys {

inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// The process's handle for a standard stream; null when it has none, INVALID_HANDLE_VALUE
// with the last error set on failure. The same handle on every call; not to be closed.
HANDLE GetStdHandle(DWORD stdHandle);

// TRUE and the console's mode when the handle is a console; FALSE with
// ERROR_INVALID_HANDLE for anything else (a file, a pipe, a handle that is not open).
BOOL GetConsoleMode(HANDLE console, DWORD* mode);

// Writes charsToWrite UTF-16 units to a console and gives the count written.
BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, DWORD* charsWritten, void* reserved);

// Writes bytes to a file or a pipe; a write may take fewer bytes than it was given
// (bytesWritten says how many), the caller writes the rest. overlapped must be null.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);

}  // namespace sys
