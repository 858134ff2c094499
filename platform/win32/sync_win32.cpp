// Events, handles, the thread's cancel event and console control, on the real functions.
//
// A thread's cancel event is kept as a duplicate of the handle it names, so the thread
// can go on waiting on it after the caller closes its own handle; the duplicate is closed
// when the thread names another event or ends.

#include "platform/win32/windows_headers.h"

#include <atomic>

#include "platform/win32/win32_impl.h"

namespace sys::platform {

namespace {

void KeepLastError() {
    SetLastError(static_cast<DWORD>(::GetLastError()));
}

class CancelEvent {
public:
    CancelEvent() = default;
    CancelEvent(const CancelEvent&) = delete;
    CancelEvent& operator=(const CancelEvent&) = delete;
    ~CancelEvent() { Reset(nullptr); }

    void Reset(::HANDLE event) {
        if (m_event != nullptr) {
            ::CloseHandle(m_event);
        }
        m_event = event;
    }
    ::HANDLE Get() const { return m_event; }

private:
    ::HANDLE m_event = nullptr;
};

thread_local CancelEvent t_cancelEvent;

}  // namespace

HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    ::HANDLE event = ::CreateEventW(static_cast<::LPSECURITY_ATTRIBUTES>(securityAttributes), manualReset,
                                    initialState, reinterpret_cast<const wchar_t*>(name));
    if (event == nullptr) {
        KeepLastError();
    }
    return event;
}

BOOL SetEvent(HANDLE event) {
    if (!::SetEvent(event)) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (!::CloseHandle(object)) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

// A handle that cannot be duplicated (null, closed, never handed out) leaves the thread
// with no cancel event.
void SetThreadCancelEvent(HANDLE event) {
    ::HANDLE duplicate = nullptr;
    if (event != nullptr) {
        const ::HANDLE self = ::GetCurrentProcess();
        if (!::DuplicateHandle(self, event, self, &duplicate, SYNCHRONIZE, FALSE, 0)) {
            duplicate = nullptr;
        }
    }
    t_cancelEvent.Reset(duplicate);
}

bool ThreadCancelled() {
    const ::HANDLE event = t_cancelEvent.Get();
    return event != nullptr && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

HANDLE ThreadCancelEvent() {
    return t_cancelEvent.Get();
}

namespace {

std::atomic<PHANDLER_ROUTINE*> g_ctrlHandler{nullptr};

// Runs on the thread the system starts for the control event.
::BOOL WINAPI OnConsoleControl(::DWORD controlType) {
    PHANDLER_ROUTINE* handler = g_ctrlHandler.load();
    return handler != nullptr && handler(static_cast<DWORD>(controlType)) ? TRUE : FALSE;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE* handler, BOOL add) {
    if (!add) {
        g_ctrlHandler.store(nullptr);
        return ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE) ? TRUE : FALSE;
    }
    g_ctrlHandler.store(handler);
    if (!::SetConsoleCtrlHandler(&OnConsoleControl, TRUE)) {
        KeepLastError();
        return FALSE;
    }
    return TRUE;
}

}  // namespace sys::platform
