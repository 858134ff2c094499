#include "platform/posix/handles_posix.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace sys::platform {

namespace {

class HandleTable {
public:
    static HandleTable& Instance() {
        static HandleTable table;
        return table;
    }

    HANDLE Open(std::shared_ptr<KernelObject> object) {
        std::lock_guard lock(m_mutex);
        // Multiples of four, as Windows gives them: never null, never INVALID_HANDLE_VALUE,
        // and never the same value twice in the life of the process.
        m_last += 4;
        m_objects.emplace(m_last, std::move(object));
        return reinterpret_cast<HANDLE>(m_last);
    }

    std::shared_ptr<KernelObject> Lookup(HANDLE handle) {
        std::lock_guard lock(m_mutex);
        auto it = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == m_objects.end() ? nullptr : it->second;
    }

    bool Remove(HANDLE handle) {
        std::shared_ptr<KernelObject> object;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_objects.find(reinterpret_cast<std::uintptr_t>(handle));
            if (it == m_objects.end()) {
                return false;
            }
            object = std::move(it->second);
            m_objects.erase(it);
        }
        // The object goes (and releases what it holds) outside the table's lock.
        return true;
    }

private:
    std::mutex m_mutex;
    std::uintptr_t m_last = 0;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> m_objects;
};

}  // namespace

HANDLE OpenHandle(std::shared_ptr<KernelObject> object) {
    return HandleTable::Instance().Open(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    return HandleTable::Instance().Lookup(handle);
}

bool RemoveHandle(HANDLE handle) {
    return HandleTable::Instance().Remove(handle);
}

}  // namespace sys::platform
