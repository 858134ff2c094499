#pragma once

// Own IP over IPv6: this machine's IPv6 addresses, from the adapter list (GetAdaptersAddresses,
// bound at run time from the IP helper library), each with its reverse name where there is one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/types.h"

namespace corvane {

struct OwnIpv6Address {
    std::uint8_t address[16] = {};  // network order
    bool linkLocal = false;
    std::u16string interfaceName;   // the adapter's friendly name, for a link-local address's "%name"
};

// The addresses of the adapters that are up, loopback left out: global and unique-local
// ones first, then link-local ones, each group in the adapters' order. Nothing, with the
// cause as the thread's last error, when the adapter list is not to be had.
std::optional<std::vector<OwnIpv6Address>> OwnIpv6Addresses();

// The address as a user writes it: RFC 5952 text, "%name" after a link-local one.
std::u16string OwnIpv6AddressText(const OwnIpv6Address& address);

// The line of one address, in the IPv4 list's shape: "  n\tname [addr]" or "  n\taddr",
// the name from a reverse look-up (which needs the socket layer started).
std::u16string OwnIpv6AddressLine(int index, const OwnIpv6Address& address);

}  // namespace corvane
