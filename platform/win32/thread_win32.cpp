// Threads on the real CreateThread. The routine has the program's own type, so it starts
// through a small routine of Windows' type that hands it its parameter.

#include "platform/win32/windows_headers.h"

#include <memory>

#include "platform/win32/win32_impl.h"

namespace sys::platform {

namespace {

struct ThreadStart {
    LPTHREAD_START_ROUTINE* routine;
    void* parameter;
};

::DWORD WINAPI RunThread(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    return start.routine(start.parameter);
}

}  // namespace

// Thread attributes and creation flags are refused as on the other platforms, so the
// program cannot come to rely on one that only some of them have.
HANDLE CreateThread(void* threadAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE* startAddress,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
    if (threadAttributes != nullptr || startAddress == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{startAddress, parameter});
    ::DWORD id = 0;
    ::HANDLE thread = ::CreateThread(nullptr, stackSize, &RunThread, start.get(), 0, &id);
    if (thread == nullptr) {
        SetLastError(static_cast<DWORD>(::GetLastError()));
        return nullptr;
    }
    start.release();  // the thread's now
    if (threadId != nullptr) {
        *threadId = static_cast<DWORD>(id);
    }
    return thread;
}

}  // namespace sys::platform
