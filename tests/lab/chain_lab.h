#pragma once

// A dual-stack chain of routers in a lab, the path that per-hop tests walk:
//
//   client --- r1 --- ... --- rN --- dest
//
// Link j joins node j (client = 0) to node j + 1 (dest = N + 1); its IPv4 subnet is
// 198.18.<first + j>.0/24 and its IPv6 one <v6 prefix>:<j + 1>::/64, the near side .1 (::1)
// and the far side .2 (::2). A router's answer leaves through its side of the link before
// it, so hop k answers from link k - 1's far side; the destination's from its own address.

#include <string>

#include "tests/lab/lab_network.h"

namespace corvane::lab {

struct ChainPlan {
    int routers = 3;
    int firstV4Subnet = 171;       // the third byte of link 0's IPv4 subnet
    std::string v6Prefix;          // e.g. "fd00:71"
};

class Chain {
public:
    explicit Chain(ChainPlan plan) : m_plan(std::move(plan)) {}

    std::string Node(int j) const;
    std::string V4(int link, int host) const;
    std::string V6(int link, int host) const;
    std::string HopV4(int hop) const { return V4(hop - 1, 2); }
    std::string HopV6(int hop) const { return V6(hop - 1, 2); }
    std::string DestinationV4() const { return HopV4(m_plan.routers + 1); }
    std::string DestinationV6() const { return HopV6(m_plan.routers + 1); }
    int Routers() const { return m_plan.routers; }

    // Builds it: hosts, links, routes, forwarding, no ICMP rate limit on the routers; then
    // waits until the client reaches the destination over both families (the first echoes
    // of a fresh lab are lost until the neighbours know each other).
    void Build(Lab& lab) const;

private:
    ChainPlan m_plan;
};

}  // namespace corvane::lab
