#pragma once

// The name that a reverse look-up gives for an IPv4 or IPv6 address, as wide text.

#include <optional>
#include <string>

#include "core/ip_address.h"
#include "sys/types.h"
#include "sys/winsock.h"

namespace corvane {

// Nothing when there is no entry or the name does not convert (from the system ANSI code
// page, into at most 1024 wide units); the name may be empty.
std::optional<std::u16string> ReverseName(sys::DWORD networkOrderAddress);

// The same for an IPv6 address given as its sixteen bytes in network order.
std::optional<std::u16string> ReverseName6(const std::uint8_t address[16]);

// The two halves of a look-up, for a caller that may give up on the answer while the look-up
// runs (one cannot be cut short): the system's entry for either family (null for none),
// and the name in it. Between the two the caller decides whether it still wants the name;
// the entry belongs to the calling thread until its next look-up.
const sys::HOSTENT* ReverseEntry(const IpAddress& address);
std::optional<std::u16string> ReverseEntryName(const sys::HOSTENT* entry);

}  // namespace corvane
