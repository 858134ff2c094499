#pragma once

// The name that a reverse look-up gives for an IPv4 address, as wide text.

#include <optional>
#include <string>

#include "sys/types.h"

namespace corvane {

// Nothing when there is no entry or the name does not convert (from the system ANSI code
// page, into at most 1024 wide units); the name may be empty.
std::optional<std::u16string> ReverseName(sys::DWORD networkOrderAddress);

}  // namespace corvane
