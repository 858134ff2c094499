#pragma once

// The table behind LoadLibraryW and behind every direct system call: module names with
// their entry points. The platform folder fills it once (BuiltinModules); after that
// ReplaceModule is its one point of change, through which tests put in their fakes
// (tests/support/module_hooks.h). Nothing else in the program changes it.
//
// One lock guards the table, and it is never held while another is taken: a module's
// entries are fixed once it is made, so reading them needs no lock, and the load and
// free counts are atomic.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/modules.h"

namespace sys {

class Module {
public:
    explicit Module(ModuleEntries entries);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Null when the module has no entry of that name.
    FARPROC Entry(const char* name) const;
    const ModuleEntries& Entries() const { return m_entries; }

    // How many times it has been loaded and freed so far.
    int LoadCount() const { return m_loads.load(); }
    int FreeCount() const { return m_frees.load(); }
    void CountLoad() const { ++m_loads; }
    void CountFree() const { ++m_frees; }

private:
    const ModuleEntries m_entries;
    mutable std::atomic<int> m_loads{0};
    mutable std::atomic<int> m_frees{0};
};

using ModuleRef = std::shared_ptr<const Module>;

// Defined by each platform folder: the modules that load by name, those behind the direct
// system calls among them.
std::vector<std::pair<std::u16string, ModuleEntries>> BuiltinModules();

// Puts under `name` what `change` makes of the module registered there (null: the name
// loads nothing) and returns the module it replaced, for the caller to put back when it is
// done. A module loaded while registered stays usable until it is freed. `change` runs
// under the table's lock: it may build a module but must not call into the system layer.
ModuleRef ReplaceModule(std::u16string_view name, const std::function<ModuleRef(const ModuleRef& current)>& change);

// The entry point that a direct system call goes through: the registered module's, or the
// built-in one where the registered module lacks it or the name loads nothing. Null only
// for an entry that no built-in module has.
FARPROC SystemEntry(const char16_t* moduleName, const char* entryName);

}  // namespace sys
