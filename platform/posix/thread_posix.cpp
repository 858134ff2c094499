// Threads are detached POSIX threads: nothing ever joins one, since the program learns the
// end of a routine from the routine itself. The handle is an entry of the handle table
// that names the thread and holds nothing the thread needs.

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/posix/handles_posix.h"
#include "platform/posix/posix_impl.h"

namespace sys::platform {

namespace {

class ThreadObject : public KernelObject {};

struct ThreadStart {
    LPTHREAD_START_ROUTINE* routine;
    void* parameter;
};

void* RunThread(void* argument) {
    const ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    start.routine(start.parameter);
    return nullptr;
}

std::atomic<DWORD> g_lastThreadId{0};

}  // namespace

HANDLE CreateThread(void* threadAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE* startAddress,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
    if (threadAttributes != nullptr || startAddress == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        const std::size_t smallest = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attributes, stackSize < smallest ? smallest : stackSize);
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{startAddress, parameter});
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, &RunThread, start.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    start.release();  // the thread's now
    if (threadId != nullptr) {
        *threadId = ++g_lastThreadId;
    }
    return OpenHandle(std::make_shared<ThreadObject>());
}

}  // namespace sys::platform
