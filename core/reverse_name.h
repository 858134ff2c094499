#pragma once

// The name that a reverse look-up gives for an IPv4 or IPv6 address, as wide text.

#include <optional>
#include <string>

#include "sys/types.h"

namespace corvane {

// Nothing when there is no entry or the name does not convert (from the system ANSI code
// page, into at most 1024 wide units); the name may be empty.
std::optional<std::u16string> ReverseName(sys::DWORD networkOrderAddress);

// The same for an IPv6 address given as its sixteen bytes in network order.
std::optional<std::u16string> ReverseName6(const std::uint8_t address[16]);

}  // namespace corvane
