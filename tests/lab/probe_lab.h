#pragma once

// The lab of the TCP and UDP probes: client -- r1 -- r2 -- dest, where r1 drops the ICMP
// echo requests (IPv4 and IPv6) toward dest and every TCP SYN and UDP datagram to one port
// of each, while the rest passes. dest listens on one TCP port, answers UDP datagrams on
// one port and has neither on others. r2 can be made silent (its time-exceeded answers
// dropped). The tests refer to hosts and ports by role only; the plan holds the numbers.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/lab/chain_lab.h"
#include "tests/lab/lab_network.h"

namespace corvane::lab {

struct ProbeLabPlan {
    std::string label;
    ChainPlan chain;                // two routers: client -- r1 -- r2 -- dest
    std::uint16_t open_tcp = 0;     // dest listens
    std::uint16_t closed_tcp = 0;   // nothing listens: dest resets
    std::uint16_t dropped_tcp = 0;  // r1 drops the SYNs
    std::uint16_t reply_udp = 0;    // dest answers each datagram
    std::uint16_t closed_udp = 0;   // nothing there: dest's port unreachable
    std::uint16_t dropped_udp = 0;  // r1 drops the datagrams

    std::string HopV4(int hop) const { return Chain(chain).HopV4(hop); }
    std::string HopV6(int hop) const { return Chain(chain).HopV6(hop); }
    std::string DestV4() const { return Chain(chain).DestinationV4(); }
    std::string DestV6() const { return Chain(chain).DestinationV6(); }
};

extern const ProbeLabPlan kProbeLabPlan;

// dest's listener and UDP answerer, for IPv4 and IPv6, while the object lives.
class ProbeLabServices {
public:
    ProbeLabServices(Lab& lab, const ProbeLabPlan& plan);
    ~ProbeLabServices();
    ProbeLabServices(const ProbeLabServices&) = delete;
    ProbeLabServices& operator=(const ProbeLabServices&) = delete;

private:
    void Answer();

    int m_listener = -1;
    int m_udp = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_answerer;
};

// The shared lab of the plan (built once per test program), with its services running.
Lab& ProbeLab(const ProbeLabPlan& plan);

// While the object lives, r2's time-exceeded answers (IPv4 and IPv6) are dropped.
class SilentSecondRouter {
public:
    explicit SilentSecondRouter(Lab& lab);
    ~SilentSecondRouter();
    SilentSecondRouter(const SilentSecondRouter&) = delete;
    SilentSecondRouter& operator=(const SilentSecondRouter&) = delete;

private:
    Lab& m_lab;
};

}  // namespace corvane::lab
