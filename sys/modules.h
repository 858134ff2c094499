#pragma once

// Libraries bound at run time by name. They are modules of a table kept by the system
// layer (sys/module_table.h): the platform's built-in ones, and the modules behind the
// direct system calls ("kernel32.dll", "ws2_32.dll"), which every sys:: function goes
// through by name.
//
// Module names compare without regard to case, and a name without an extension means
// the ".dll" of that name, as the Windows loader has it.

#include <map>
#include <string>

#include "sys/types.h"

namespace sys {

using FARPROC = void (*)();

class Module;
using HMODULE = const Module*;  // only ever compared with the table's loaded modules

HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);  // leaves the last error unchanged on success

// The entry points of one module, by name.
using ModuleEntries = std::map<std::string, FARPROC>;

template <typename Fn>
FARPROC AsFarProc(Fn* fn) {
    return reinterpret_cast<FARPROC>(fn);
}

// Restricts the process's library search to the system folder, for every library loaded
// from then on; each program calls it first thing in its entry point. On Windows a library
// named like a system one beside the program (a download folder, say) would otherwise be
// found first. Nothing to do where libraries are not searched for beside the program.
void RestrictLibrarySearchToSystem();

// Names of the modules behind the direct system calls.
inline constexpr char16_t kKernelModule[] = u"kernel32.dll";
inline constexpr char16_t kSocketModule[] = u"ws2_32.dll";

}  // namespace sys
