#include "sys/module_table.h"

#include <mutex>
#include <set>
#include <unordered_map>

#include "sys/errors.h"

namespace sys {

struct ModuleImpl {
    std::u16string name;
    bool missing = false;
    std::mutex mutex;  // guards entries
    ModuleEntries entries;
    int loads = 0;
    int frees = 0;
};

namespace {

std::u16string NormalizedModuleName(std::u16string_view name) {
    std::u16string result;
    result.reserve(name.size() + 4);
    for (char16_t c : name) {
        result.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c);
    }
    if (result.find(u'.') == std::u16string::npos) {
        result += u".dll";
    }
    return result;
}

class ModuleTable {
public:
    static ModuleTable& Instance() {
        static ModuleTable table;
        return table;
    }

    std::shared_ptr<ModuleImpl> Find(std::u16string_view name) {
        std::lock_guard lock(m_mutex);
        auto it = m_registered.find(NormalizedModuleName(name));
        return it == m_registered.end() ? nullptr : it->second;
    }

    std::shared_ptr<ModuleImpl> FindBuiltin(std::u16string_view name) {
        std::lock_guard lock(m_mutex);
        auto it = m_builtin.find(NormalizedModuleName(name));
        return it == m_builtin.end() ? nullptr : it->second;
    }

    // Puts module under name and returns what stood there (null when nothing did).
    std::shared_ptr<ModuleImpl> Replace(std::u16string_view name, std::shared_ptr<ModuleImpl> module) {
        std::lock_guard lock(m_mutex);
        auto key = NormalizedModuleName(name);
        std::shared_ptr<ModuleImpl> previous;
        auto it = m_registered.find(key);
        if (it != m_registered.end()) {
            previous = it->second;
        }
        if (module) {
            m_registered[key] = std::move(module);
        } else if (it != m_registered.end()) {
            m_registered.erase(it);
        }
        return previous;
    }

    HMODULE Load(std::u16string_view name) {
        std::lock_guard lock(m_mutex);
        auto it = m_registered.find(NormalizedModuleName(name));
        if (it == m_registered.end() || it->second->missing) {
            return nullptr;
        }
        std::shared_ptr<ModuleImpl> module = it->second;
        {
            std::lock_guard moduleLock(module->mutex);
            ++module->loads;
        }
        auto& loaded = m_loaded[module.get()];
        loaded.first = module;
        ++loaded.second;
        return module.get();
    }

    bool IsLoaded(HMODULE module) {
        std::lock_guard lock(m_mutex);
        return m_loaded.count(module) != 0;
    }

    bool Free(HMODULE module) {
        std::lock_guard lock(m_mutex);
        auto it = m_loaded.find(module);
        if (it == m_loaded.end()) {
            return false;
        }
        {
            std::lock_guard moduleLock(module->mutex);
            ++module->frees;
        }
        if (--it->second.second == 0) {
            m_loaded.erase(it);
        }
        return true;
    }

private:
    ModuleTable() {
        for (auto& [name, entries] : BuiltinModules()) {
            auto module = std::make_shared<ModuleImpl>();
            module->name = name;
            module->entries = std::move(entries);
            auto key = NormalizedModuleName(name);
            m_builtin[key] = module;
            m_registered[key] = module;
        }
    }

    std::mutex m_mutex;
    std::unordered_map<std::u16string, std::shared_ptr<ModuleImpl>> m_builtin;
    std::unordered_map<std::u16string, std::shared_ptr<ModuleImpl>> m_registered;
    // A loaded module stays alive until its last FreeLibrary, even after it is unregistered.
    std::unordered_map<ModuleImpl*, std::pair<std::shared_ptr<ModuleImpl>, int>> m_loaded;
};

FARPROC LookupEntry(ModuleImpl& module, const char* entryName) {
    std::lock_guard lock(module.mutex);
    auto it = module.entries.find(entryName);
    return it == module.entries.end() ? nullptr : it->second;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE module = ModuleTable::Instance().Load(name);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr || !ModuleTable::Instance().IsLoaded(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    FARPROC entry = LookupEntry(*module, procName);
    if (entry == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return entry;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || !ModuleTable::Instance().Free(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC SystemEntry(const char16_t* moduleName, const char* entryName) {
    auto& table = ModuleTable::Instance();
    if (auto module = table.Find(moduleName); module && !module->missing) {
        if (FARPROC entry = LookupEntry(*module, entryName)) {
            return entry;
        }
    }
    auto builtin = table.FindBuiltin(moduleName);
    return builtin ? LookupEntry(*builtin, entryName) : nullptr;
}

ScopedModule::ScopedModule(const std::u16string& name, ModuleEntries entries)
    : m_name(name)
    , m_module(std::make_shared<ModuleImpl>()) {
    m_module->name = name;
    m_module->entries = std::move(entries);
    m_previous = ModuleTable::Instance().Replace(m_name, m_module);
}

ScopedModule::~ScopedModule() {
    ModuleTable::Instance().Replace(m_name, m_previous);
}

int ScopedModule::LoadCount() const {
    std::lock_guard lock(m_module->mutex);
    return m_module->loads;
}

int ScopedModule::FreeCount() const {
    std::lock_guard lock(m_module->mutex);
    return m_module->frees;
}

ScopedMissingModule::ScopedMissingModule(const std::u16string& name)
    : m_name(name) {
    auto missing = std::make_shared<ModuleImpl>();
    missing->name = name;
    missing->missing = true;
    m_previous = ModuleTable::Instance().Replace(m_name, missing);
}

ScopedMissingModule::~ScopedMissingModule() {
    ModuleTable::Instance().Replace(m_name, m_previous);
}

ScopedEntryOverride::ScopedEntryOverride(const std::u16string& moduleName, const std::string& entryName,
                                         FARPROC replacement)
    : m_moduleName(moduleName)
    , m_entryName(entryName)
    , m_previous(nullptr) {
    if (auto module = ModuleTable::Instance().Find(m_moduleName)) {
        std::lock_guard lock(module->mutex);
        m_previous = module->entries[m_entryName];
        module->entries[m_entryName] = replacement;
    }
}

ScopedEntryOverride::~ScopedEntryOverride() {
    if (auto module = ModuleTable::Instance().Find(m_moduleName)) {
        std::lock_guard lock(module->mutex);
        if (m_previous) {
            module->entries[m_entryName] = m_previous;
        } else {
            module->entries.erase(m_entryName);
        }
    }
}

}  // namespace sys
