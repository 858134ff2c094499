#include "tests/support/module_hooks.h"

#include <memory>
#include <utility>

namespace corvane::testing {

namespace {

sys::ModuleRef Put(const std::u16string& name, sys::ModuleRef module) {
    return sys::ReplaceModule(name, [&](const sys::ModuleRef&) { return module; });
}

// A copy of `module` whose entry `name` is `entry` (none when null).
sys::ModuleRef WithEntry(const sys::Module& module, const std::string& name, sys::FARPROC entry) {
    sys::ModuleEntries entries = module.Entries();
    if (entry != nullptr) {
        entries[name] = entry;
    } else {
        entries.erase(name);
    }
    return std::make_shared<const sys::Module>(std::move(entries));
}

}  // namespace

ScopedModule::ScopedModule(const std::u16string& name, sys::ModuleEntries entries)
    : m_name(name)
    , m_module(std::make_shared<const sys::Module>(std::move(entries))) {
    m_previous = Put(m_name, m_module);
}

ScopedModule::~ScopedModule() {
    Put(m_name, m_previous);
}

int ScopedModule::LoadCount() const {
    return m_module->LoadCount();
}

int ScopedModule::FreeCount() const {
    return m_module->FreeCount();
}

ScopedMissingModule::ScopedMissingModule(const std::u16string& name)
    : m_name(name) {
    m_previous = Put(m_name, nullptr);
}

ScopedMissingModule::~ScopedMissingModule() {
    Put(m_name, m_previous);
}

ScopedEntryOverride::ScopedEntryOverride(const std::u16string& moduleName, const std::string& entryName,
                                         sys::FARPROC replacement)
    : m_moduleName(moduleName)
    , m_entryName(entryName)
    , m_replacedCall(sys::SystemEntry(moduleName.c_str(), entryName.c_str())) {
    sys::ReplaceModule(m_moduleName, [&](const sys::ModuleRef& current) -> sys::ModuleRef {
        if (!current) {
            return nullptr;
        }
        m_previous = current->Entry(m_entryName.c_str());
        return WithEntry(*current, m_entryName, replacement);
    });
}

ScopedEntryOverride::~ScopedEntryOverride() {
    sys::ReplaceModule(m_moduleName, [&](const sys::ModuleRef& current) -> sys::ModuleRef {
        return current ? WithEntry(*current, m_entryName, m_previous) : nullptr;
    });
}

}  // namespace corvane::testing
