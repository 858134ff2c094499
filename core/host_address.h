#pragma once

// The IPv4 address that an ICMP exchange or a route trace goes to: a dotted address as it
// stands, otherwise the first address that the legacy resolver gives for the name.

#include <optional>

#include "sys/types.h"
#include "sys/winsock.h"

namespace corvane {

struct HostAddress {
    sys::DWORD address = 0;  // network byte order
    bool dotted = false;     // the text was a dotted address; no name was looked up
};

// The host text goes to the resolvers in the conversion code page; a text that does not
// convert is no name at all. Nothing when the name does not resolve, with the resolver's
// code as the thread's last error.
std::optional<HostAddress> ResolveHostAddress(const sys::WCHAR* host);

// The IPv6 address that an echo or a trace over IPv6 goes to: the first IPv6 address the
// system resolver gives for the name, or the literal as written (with its zone, when it has
// one). Nothing when there is none, with the resolver's code as the thread's last error.
std::optional<sys::SOCKADDR_IN6> ResolveHostAddress6(const sys::WCHAR* host);

}  // namespace corvane
