#pragma once

// The kernel objects behind handles (events, started programs) and the table of live
// handles. A handle is a number the table handed out, never an address: a closed, stale
// or foreign handle is looked up, found missing and refused with ERROR_INVALID_HANDLE,
// as on Windows, and nothing is ever read behind it. A call that uses an object holds it
// by a shared reference, so a close from another thread in the meantime frees it only
// once that call is done.

#include <memory>

#include "sys/types.h"

namespace sys::platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// A new handle for the object; the table keeps the object until the handle is closed.
HANDLE OpenHandle(std::shared_ptr<KernelObject> object);

// The object behind a live handle; null for any other value.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The same, when the object is of type T.
template <typename T>
std::shared_ptr<T> HandleObject(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Takes a live handle out of the table; false when it is not one.
bool RemoveHandle(HANDLE handle);

}  // namespace sys::platform
