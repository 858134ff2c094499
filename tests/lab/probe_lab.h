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

#include "tests/lab/lab_network.h"

namespace corvane::lab {

struct ProbeLabPlan {
    std::string label;
    std::string net;             // the first two octets of every IPv4 address
    int first_subnet = 0;        // third octet of the client's link; the next links count up
    std::string net6;            // the IPv6 prefix before the link number, e.g. "fd00:60"
    std::uint16_t open_tcp = 0;     // dest listens
    std::uint16_t closed_tcp = 0;   // nothing listens: dest resets
    std::uint16_t dropped_tcp = 0;  // r1 drops the SYNs
    std::uint16_t reply_udp = 0;    // dest answers each datagram
    std::uint16_t closed_udp = 0;   // nothing there: dest's port unreachable
    std::uint16_t dropped_udp = 0;  // r1 drops the datagrams

    // Link j joins node j (client 0, r1 1, r2 2) to node j + 1 (dest 3); the end nearer the
    // client is .1, the other .2.
    std::string V4(int link, bool far) const {
        return net + "." + std::to_string(first_subnet + link) + "." + (far ? "2" : "1");
    }
    std::string V6(int link, bool far) const {
        return net6 + std::to_string(link) + "::" + (far ? "2" : "1");
    }
    // A router's answer comes from its address on the link toward the client.
    std::string HopV4(int hop) const { return V4(hop - 1, true); }
    std::string HopV6(int hop) const { return V6(hop - 1, true); }
    std::string DestV4() const { return V4(2, true); }
    std::string DestV6() const { return V6(2, true); }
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
