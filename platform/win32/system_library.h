#pragma once

// System libraries that are not KnownDLLs, bound at run time from the system folder only.
// A plain LoadLibraryW looks in the program's own folder first, so a file named like the
// library beside a program unpacked in a downloads folder would run with the user's rights.
// LOAD_LIBRARY_SEARCH_SYSTEM32 looks nowhere else, whatever the process's search order.

#include "platform/win32/windows_headers.h"

namespace sys::platform {

// The library of this name from the system folder, or null with the last error set.
inline ::HMODULE LoadSystemLibrary(const wchar_t* name) {
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// An entry of a bound library as a pointer of its own type, or null.
template <typename Fn>
Fn* SystemEntry(::HMODULE module, const char* name) {
    // Through the generic function pointer type, which converts to any other unwarned.
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace sys::platform
