#pragma once

// What the Windows implementations share beyond the entry points (platform/builtin_entries.h).
//
// This header includes no Windows header, so it may be included beside any sys/ header.

#include "platform/builtin_entries.h"

namespace sys::platform {

// The calling thread's cancel event as a Windows event handle (the thread's own duplicate,
// valid while the thread names it), or null when the thread has none; long waits wait on
// it together with their own event, so a cancel ends them at once.
HANDLE ThreadCancelEvent();

// An entry of the system's IP helper library ("Iphlpapi.dll") from the binding that the ICMP
// functions use, or null when that binding found no such library or the library lacks it.
using UntypedEntry = void (*)();
UntypedEntry IpHelperEntry(const char* name);

}  // namespace sys::platform
