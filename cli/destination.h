#pragma once

// The address a ping or a trace goes to over the family asked for (-4, -6 or neither), and
// the Error line that ends the command when there is none.

#include <optional>
#include <string>

#include "cli/command_line.h"
#include "icmp/probe.h"
#include "sys/winsock.h"

namespace corvane::cli {

struct Destination {
    std::optional<sys::SOCKADDR_IN6> ipv6;  // set with -6
    // Without -6: the IPv4 address (network byte order) the host text resolved to, once for
    // the whole run; unset when it did not resolve, with the resolver's code in ipv4Error.
    std::optional<sys::DWORD> ipv4;
    sys::DWORD ipv4Error = 0;
};

// With -6: the host's first IPv6 address (a literal as written), once this process is
// known to be allowed to send IPv6 echoes. Without -6: the host's IPv4 address as the
// legacy resolver gives it (a dotted address as written), looked up once; a host with no
// IPv4 address but IPv6 ones is refused with a line that says "use -6". Nothing
// when the run cannot start, after its Error line (or with --json its start and summary
// objects) went out; command names the command in the JSON start object.
std::optional<Destination> PrepareDestination(const CommandLine& line, std::u16string host, const char* command);

// The IPv4 address a run without -6 goes to: a dotted address as written, otherwise the
// legacy resolver's first address for the name. Nothing when there is none, after the same
// Error line (or JSON objects) as PrepareDestination.
std::optional<sys::DWORD> ResolveIpv4Destination(const CommandLine& line, std::u16string host, const char* command);

// With --tcp or --udp: the run's probe target (the destination's address over the family
// asked for, the port), once a prober of that kind can be made here; `hops` when the run
// is to find routers (tracert). Nothing when it cannot run, after the one Error line (or
// the JSON objects): the host has no address, or the system lacks the method. Without
// either option nothing is done and nothing is returned.
std::optional<ProbeTarget> PrepareTransportTarget(const CommandLine& line, std::u16string host, const char* command,
                                                  const Destination& destination, bool hops);

}  // namespace corvane::cli
