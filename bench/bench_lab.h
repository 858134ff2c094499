#pragma once

// What every benchmark that measures in a lab shares: checking that a lab can be built
// here with the peers it needs, running the program itself again inside a lab host (so the
// launcher that enters the namespace is in no figure), and a line of routers to trace over.

#include <chrono>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"

namespace corvane::bench {

// A run's whole time, from starting the program to collecting its status, in milliseconds.
double Milliseconds(const lab::CommandResult& result);

// The running program's own path, to start it again inside a lab host.
std::string SelfPath();

// True when a lab can be built here and every one of `programs` is installed. Otherwise
// prints "`bench` skipped: why" and returns false, and the benchmark ends with status 0.
bool LabReady(const std::string& bench, const std::vector<std::string>& programs = {});

// Runs this program again in `host` with `args` and passes on what it printed; 0 when it
// succeeded, 1 (with how it ended) when it did not, or not within `limit`.
int RunSelfInside(lab::Lab& lab, const std::string& host, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit);

// The command line of a benchmark whose one option is "--runs N": the count in *runs (left
// as it is when not given); false, with the usage or the complaint printed, for anything
// else or a count below 1.
bool ReadRunsOption(const std::vector<std::string>& args, const std::string& bench, int* runs);

// The most routers a benchmark's chain takes.
inline constexpr int kMostChainRouters = 20;

// The same for "--runs N" and "--routers N" (1 to kMostChainRouters), in any order.
bool ReadRunsAndRoutersOptions(const std::vector<std::string>& args, const std::string& bench, int* runs,
                               int* routers);

// The addresses of a line of /24 links: link j is NET.(FIRST + j).0/24, its end toward the
// client .1 and its far end .2.
struct ChainPlan {
    std::string net;  // the first two octets, "198.18"
    int first = 1;    // the third octet of link 0

    std::string Address(int link, bool farEnd) const;
    std::string Subnet(int link) const;
    // A router answers from its address on the link toward the client.
    std::string HopAddress(int hop) const { return Address(hop - 1, true); }
};

// Node j of a chain with `routers` routers: "client", "r1" ... "rN", "dest".
std::string ChainNode(int j, int routers);

// Builds client -- r1 -- ... -- rN -- dest on `plan`'s links: link j joins node j and node
// j + 1. The client and the destination route through their neighbours, every router
// toward the client by default and to each farther link through the next router; the
// routers forward and answer every probe, however many come at once (no ICMP rate limit).
void BuildRouterChain(lab::Lab& lab, const ChainPlan& plan, int routers);

}  // namespace corvane::bench
