// Events are eventfds: a set event stays readable, so a wait can poll it beside a socket.
// Console control is a thread that waits for the interrupt and end signals, which every
// other thread has blocked.

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/posix/handles_posix.h"
#include "platform/posix/posix_impl.h"

namespace sys::platform {

namespace {

class EventObject : public KernelObject {
public:
    explicit EventObject(int fd)
        : m_fd(fd) {
    }
    ~EventObject() override { close(m_fd); }

    void Set() {
        if (!m_set.exchange(true)) {
            const std::uint64_t one = 1;
            // The counter only ever goes from 0 to 1, so the write cannot block or overflow.
            [[maybe_unused]] ssize_t written = write(m_fd, &one, sizeof one);
        }
    }
    bool IsSet() const { return m_set.load(); }
    int Descriptor() const { return m_fd; }

private:
    const int m_fd;
    std::atomic<bool> m_set{false};
};

// Held by reference, so the event stays usable by this thread's waits even when its
// handle is closed before the thread names another.
thread_local std::shared_ptr<EventObject> t_cancelEvent;

}  // namespace

// Only manual-reset events are used by the program; an auto-reset one is refused rather
// than given other semantics.
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    (void)securityAttributes;
    if (!manualReset || name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto event = std::make_shared<EventObject>(fd);
    if (initialState) {
        event->Set();
    }
    return OpenHandle(std::move(event));
}

BOOL SetEvent(HANDLE handle) {
    auto event = HandleObject<EventObject>(handle);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    if (!RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void SetThreadCancelEvent(HANDLE handle) {
    t_cancelEvent = HandleObject<EventObject>(handle);
}

bool ThreadCancelled() {
    return t_cancelEvent != nullptr && t_cancelEvent->IsSet();
}

int ThreadCancelDescriptor() {
    return t_cancelEvent != nullptr ? t_cancelEvent->Descriptor() : -1;
}

namespace {

std::atomic<PHANDLER_ROUTINE*> g_ctrlHandler{nullptr};
std::once_flag g_ctrlThreadStarted;

void WaitForControlSignals(sigset_t signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) {
            continue;
        }
        PHANDLER_ROUTINE* handler = g_ctrlHandler.load();
        const DWORD type = signal == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
        if (handler == nullptr || !handler(type)) {
            // Unhandled: the signal's ordinary effect, ending the process, with the
            // terminal as it was before the program changed its modes.
            RestoreTerminalForExit();
            ::signal(signal, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
            raise(signal);
        }
    }
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE* handler, BOOL add) {
    if (!add) {
        g_ctrlHandler.store(nullptr);
        return TRUE;
    }
    g_ctrlHandler.store(handler);
    std::call_once(g_ctrlThreadStarted, [] {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        // Threads inherit the mask: the ones started later leave these signals to the
        // waiting thread too.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        std::thread(WaitForControlSignals, signals).detach();
    });
    return TRUE;
}

}  // namespace sys::platform
