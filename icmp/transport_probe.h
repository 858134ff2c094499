#pragma once

// The TCP and UDP kinds of the probe interface (probe.h), on the system's sockets.

#include <memory>

#include "icmp/probe.h"

namespace corvane {

// A TCP or UDP prober to target.address and target.port; null with `error` set when the
// system cannot give one (ERROR_NOT_SUPPORTED: it does not name the router of an ICMP
// error on such a socket, which a trace and every UDP probe need).
std::unique_ptr<Prober> MakeTransportProber(const ProbeTarget& target, bool hops, sys::DWORD& error);

}  // namespace corvane
