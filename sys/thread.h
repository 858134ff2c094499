#pragma once

// Starting a thread. The routine runs at once, on a thread of its own, with the parameter
// it is given. The handle names the thread only: the program learns that a routine has
// returned from the routine itself, never waits on the handle, and closes it with
// CloseHandle whenever it likes, which leaves the thread running to its end.

#include <cstddef>

#include "sys/types.h"

namespace sys {

using LPTHREAD_START_ROUTINE = DWORD(void* parameter);

// No thread attributes and no creation flags are supported (null and 0); a stack size of 0
// is the system's default. Null with the last error set when no thread can be started
// (ERROR_NOT_ENOUGH_MEMORY when the system has no room for another).
HANDLE CreateThread(void* threadAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE* startAddress,
                    void* parameter, DWORD creationFlags, DWORD* threadId);

}  // namespace sys
