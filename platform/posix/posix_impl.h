#pragma once

// What the Linux implementations share beyond the entry points (platform/builtin_entries.h).

#include "platform/builtin_entries.h"

namespace sys::platform {

// The descriptor that becomes readable when the calling thread's cancel event is set, or
// -1 when the thread has none; long waits poll it beside their socket.
int ThreadCancelDescriptor();

}  // namespace sys::platform
