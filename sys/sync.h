#pragma once

// Events, and waits that another thread can end. A thread names an event as its cancel
// event; from the moment that event is set, the thread's waits inside system calls that
// can take long (an ICMP echo waiting for its reply) end at once with ERROR_CANCELLED,
// so a Stop or the closing of the window never waits for a timeout to run out.

#include "sys/types.h"

namespace sys {

// A manual-reset or auto-reset event; null with the last error set on failure.
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
// Closes the handle of an event, a started program or a thread. A handle that is not
// open (closed already, or never handed out) gives FALSE and ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE object);

// The calling thread's cancel event (null, or a handle that is not an event: none). The
// thread keeps the event for as long as it is named here, even if its handle is closed.
void SetThreadCancelEvent(HANDLE event);
// True once the calling thread's cancel event is set.
bool ThreadCancelled();

// Console control: the handler runs on a thread of its own when the user interrupts the
// program (Ctrl-C) or asks it to end. Install it before any other thread starts.
inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
using PHANDLER_ROUTINE = BOOL(DWORD controlType);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE* handler, BOOL add);

}  // namespace sys
