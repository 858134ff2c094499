#pragma once

// Own IP over IPv6: this machine's IPv6 addresses, from the adapter list (GetAdaptersAddresses,
// bound at run time from the IP helper library), each with its reverse name where there is one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local/own_ip.h"
#include "sys/types.h"

namespace corvane {

struct OwnIpv6Address {
    std::uint8_t address[16] = {};  // network order
    bool linkLocal = false;
    std::u16string interfaceName;   // the adapter's friendly name
    sys::DWORD scopeId = 0;         // the address's scope: for a link-local one, its interface's index
};

// The addresses of the adapters that are up, loopback left out: global and unique-local
// ones first, then link-local ones, each group in the adapters' order. Nothing, with the
// cause as the thread's last error, when the adapter list is not to be had.
std::optional<std::vector<OwnIpv6Address>> OwnIpv6Addresses();

// A link-local address's zone as this system writes it, and so as its programs take it
// back: on Windows the interface index ("fe80::1%12", as ipconfig and ping print it; no
// Windows program takes an adapter's friendly name there), on Linux the interface name
// ("fe80::1%eth0", as ip and ping print it). Empty for other addresses.
std::u16string OwnIpv6Zone(const OwnIpv6Address& address);

// The address as a user writes it: RFC 5952 text, "%zone" after a link-local one.
std::u16string OwnIpv6AddressText(const OwnIpv6Address& address);

// The record of one address, with its reverse name (one look-up, which needs the socket
// layer started); index counts from 0.
OwnAddressRecord MakeOwnAddressRecord6(int index, const OwnIpv6Address& address);

// The line of one address, in the IPv4 list's shape: "  n\tname [addr]" or "  n\taddr".
std::u16string OwnIpv6AddressLine(int index, const OwnIpv6Address& address);

// The command's body over IPv6: empties the report and fills it with the address lines,
// each record going to the listener under the report's lock right after its line. Returns
// how many lines it wrote; nothing, with the cause as the thread's last error and the
// report untouched, when the adapter list is not to be had.
std::optional<int> ReportOwnIpv6(DialogShared& dialog, OwnAddressListener* listener = nullptr);

}  // namespace corvane
