#pragma once

// The tests' hooks into the system layer's module table, all built on its one point of
// change (sys::ReplaceModule). Each puts something in place for its own lifetime and puts
// back what stood there; nest them, and let them end in the reverse order.

#include <string>

#include "sys/module_table.h"

namespace corvane::testing {

// Puts a module with these entries under a name, hiding what was there (a built-in module
// or an earlier registration). A module loaded while registered stays usable until freed.
class ScopedModule {
public:
    ScopedModule(const std::u16string& name, sys::ModuleEntries entries);
    ~ScopedModule();
    ScopedModule(const ScopedModule&) = delete;
    ScopedModule& operator=(const ScopedModule&) = delete;

    // How many times the module has been loaded and freed so far.
    int LoadCount() const;
    int FreeCount() const;

private:
    std::u16string m_name;
    sys::ModuleRef m_module;
    sys::ModuleRef m_previous;
};

// Makes a name load nothing (LoadLibraryW fails with ERROR_MOD_NOT_FOUND).
class ScopedMissingModule {
public:
    explicit ScopedMissingModule(const std::u16string& name);
    ~ScopedMissingModule();
    ScopedMissingModule(const ScopedMissingModule&) = delete;
    ScopedMissingModule& operator=(const ScopedMissingModule&) = delete;

private:
    std::u16string m_name;
    sys::ModuleRef m_previous;
};

// Replaces one entry point of the module registered under a name (built-in or not; a name
// that loads nothing is left alone), by registering a copy of it with that one entry
// changed. Overrides of different entries may end in any order.
class ScopedEntryOverride {
public:
    ScopedEntryOverride(const std::u16string& moduleName, const std::string& entryName, sys::FARPROC replacement);
    ~ScopedEntryOverride();
    ScopedEntryOverride(const ScopedEntryOverride&) = delete;
    ScopedEntryOverride& operator=(const ScopedEntryOverride&) = delete;

    // The entry point that the direct system call went through before, for a replacement
    // that watches the real call rather than standing in for it.
    template <typename Fn>
    Fn* Replaced() const {
        return reinterpret_cast<Fn*>(m_replacedCall);
    }

private:
    std::u16string m_moduleName;
    std::string m_entryName;
    sys::FARPROC m_previous = nullptr;  // the registered module's own entry, if it had one
    sys::FARPROC m_replacedCall = nullptr;
};

}  // namespace corvane::testing
