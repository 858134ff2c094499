#pragma once

// What the Linux implementations share beyond the entry points (platform/builtin_entries.h).

#include "platform/builtin_entries.h"

namespace sys::platform {

// The descriptor that becomes readable when the calling thread's cancel event is set, or
// -1 when the thread has none; long waits poll it beside their socket.
int ThreadCancelDescriptor();

// The terminal behind a console handle (a standard stream that is a tty); -1 with
// ERROR_INVALID_HANDLE for any other handle.
int TerminalDescriptor(HANDLE console);

// A terminal's console mode: for the input, what its termios settings mean; for an
// output, processed and wrapping, with virtual-terminal processing once it was set.
DWORD TerminalMode(int fd);

// WaitForSingleObject on a console input handle: WAIT_OBJECT_0 while input records wait
// (or the terminal is gone, so that the read reports it), WAIT_TIMEOUT after the time.
DWORD WaitForConsoleInput(int fd, DWORD milliseconds);

// Called on the way out of a fatal signal: the terminal's saved settings back, and with VT
// output on, the normal screen and a visible cursor. Async-signal-safe.
void RestoreTerminalForExit();

}  // namespace sys::platform
