#include "sys/module_table.h"

#include <mutex>
#include <unordered_map>

#include "sys/errors.h"

namespace sys {

Module::Module(ModuleEntries entries)
    : m_entries(std::move(entries)) {
}

FARPROC Module::Entry(const char* name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : it->second;
}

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

    ModuleRef Registered(std::u16string_view name) {
        const std::u16string key = NormalizedModuleName(name);
        std::lock_guard lock(m_mutex);
        auto it = m_registered.find(key);
        return it == m_registered.end() ? nullptr : it->second;
    }

    // Fixed from construction on, so read without the lock.
    ModuleRef Builtin(std::u16string_view name) const {
        auto it = m_builtin.find(NormalizedModuleName(name));
        return it == m_builtin.end() ? nullptr : it->second;
    }

    ModuleRef Replace(std::u16string_view name, const std::function<ModuleRef(const ModuleRef&)>& change) {
        const std::u16string key = NormalizedModuleName(name);
        std::lock_guard lock(m_mutex);
        auto it = m_registered.find(key);
        ModuleRef previous = it == m_registered.end() ? nullptr : it->second;
        ModuleRef replacement = change(previous);
        if (replacement) {
            m_registered[key] = std::move(replacement);
        } else if (it != m_registered.end()) {
            m_registered.erase(it);
        }
        return previous;
    }

    HMODULE Load(std::u16string_view name) {
        const std::u16string key = NormalizedModuleName(name);
        ModuleRef module;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_registered.find(key);
            if (it == m_registered.end()) {
                return nullptr;
            }
            module = it->second;
            auto& loaded = m_loaded[module.get()];
            loaded.first = module;
            ++loaded.second;
        }
        module->CountLoad();
        return module.get();
    }

    // The module behind a handle that LoadLibraryW gave and FreeLibrary has not yet taken
    // back; null for any other value, which is never read.
    ModuleRef Loaded(HMODULE handle) {
        std::lock_guard lock(m_mutex);
        auto it = m_loaded.find(handle);
        return it == m_loaded.end() ? nullptr : it->second.first;
    }

    bool Free(HMODULE handle) {
        ModuleRef module;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_loaded.find(handle);
            if (it == m_loaded.end()) {
                return false;
            }
            module = it->second.first;
            if (--it->second.second == 0) {
                m_loaded.erase(it);
            }
        }
        module->CountFree();
        return true;
    }

private:
    ModuleTable() {
        for (auto& [name, entries] : BuiltinModules()) {
            auto module = std::make_shared<const Module>(std::move(entries));
            auto key = NormalizedModuleName(name);
            m_builtin[key] = module;
            m_registered[key] = module;
        }
    }

    std::unordered_map<std::u16string, ModuleRef> m_builtin;
    std::mutex m_mutex;  // guards the two maps below
    std::unordered_map<std::u16string, ModuleRef> m_registered;
    // A loaded module stays alive until its last FreeLibrary, even after it is unregistered.
    std::unordered_map<HMODULE, std::pair<ModuleRef, int>> m_loaded;
};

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

FARPROC GetProcAddress(HMODULE handle, const char* procName) {
    ModuleRef module = handle != nullptr ? ModuleTable::Instance().Loaded(handle) : nullptr;
    if (module == nullptr || procName == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    FARPROC entry = module->Entry(procName);
    if (entry == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return entry;
}

BOOL FreeLibrary(HMODULE handle) {
    if (handle == nullptr || !ModuleTable::Instance().Free(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

ModuleRef ReplaceModule(std::u16string_view name, const std::function<ModuleRef(const ModuleRef& current)>& change) {
    return ModuleTable::Instance().Replace(name, change);
}

FARPROC SystemEntry(const char16_t* moduleName, const char* entryName) {
    auto& table = ModuleTable::Instance();
    if (ModuleRef module = table.Registered(moduleName)) {
        if (FARPROC entry = module->Entry(entryName)) {
            return entry;
        }
    }
    ModuleRef builtin = table.Builtin(moduleName);
    return builtin ? builtin->Entry(entryName) : nullptr;
}

}  // namespace sys
