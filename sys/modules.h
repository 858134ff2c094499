#pragma once

// Libraries bound at run time by name. On this platform they are built-in modules of a
// table kept by the system layer; tests register fake modules under the same names to
// drive every binding and failure path, and may replace single entry points of the
// modules behind the direct system calls ("kernel32.dll", "ws2_32.dll").
//
// Module names compare without regard to case, and a name without an extension means
// the ".dll" of that name, as the Windows loader has it.

#include <map>
#include <memory>
#include <string>

#include "sys/types.h"

namespace sys {

using FARPROC = void (*)();

struct ModuleImpl;
using HMODULE = ModuleImpl*;

HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);  // leaves the last error unchanged on success

// The entry points of one module, by name.
using ModuleEntries = std::map<std::string, FARPROC>;

template <typename Fn>
FARPROC AsFarProc(Fn* fn) {
    return reinterpret_cast<FARPROC>(fn);
}

// Puts a module under a name for the lifetime of the object, hiding what was there (a
// built-in module or an earlier registration), and restores that afterwards. A module
// loaded while registered stays usable until it is freed.
class ScopedModule {
public:
    ScopedModule(const std::u16string& name, ModuleEntries entries);
    ~ScopedModule();
    ScopedModule(const ScopedModule&) = delete;
    ScopedModule& operator=(const ScopedModule&) = delete;

    // How many times the module has been loaded and freed so far.
    int LoadCount() const;
    int FreeCount() const;

private:
    std::u16string m_name;
    std::shared_ptr<ModuleImpl> m_module;
    std::shared_ptr<ModuleImpl> m_previous;
};

// Makes a name load nothing (LoadLibraryW fails with ERROR_MOD_NOT_FOUND) while it lives.
class ScopedMissingModule {
public:
    explicit ScopedMissingModule(const std::u16string& name);
    ~ScopedMissingModule();
    ScopedMissingModule(const ScopedMissingModule&) = delete;
    ScopedMissingModule& operator=(const ScopedMissingModule&) = delete;

private:
    std::u16string m_name;
    std::shared_ptr<ModuleImpl> m_previous;
};

// Replaces one entry point of a registered module (built-in or not) while it lives.
class ScopedEntryOverride {
public:
    ScopedEntryOverride(const std::u16string& moduleName, const std::string& entryName, FARPROC replacement);
    ~ScopedEntryOverride();
    ScopedEntryOverride(const ScopedEntryOverride&) = delete;
    ScopedEntryOverride& operator=(const ScopedEntryOverride&) = delete;

private:
    std::u16string m_moduleName;
    std::string m_entryName;
    FARPROC m_previous;
};

// Names of the modules behind the direct system calls.
inline constexpr char16_t kKernelModule[] = u"kernel32.dll";
inline constexpr char16_t kSocketModule[] = u"ws2_32.dll";

// For the system layer itself: the entry point that a direct system call goes through
// (the built-in one unless a test replaced it).
FARPROC SystemEntry(const char16_t* moduleName, const char* entryName);

template <typename Fn>
Fn* SystemEntryAs(const char16_t* moduleName, const char* entryName) {
    return reinterpret_cast<Fn*>(SystemEntry(moduleName, entryName));
}

}  // namespace sys
