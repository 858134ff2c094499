#pragma once

// The one probe interface of ping, the trace and the report: a probe with a TTL (or hop
// limit) sent to one destination, and what came back. The kinds sit side by side behind
// it: the ICMP echo (IPv4 and IPv6, through the ICMP echo library) and the TCP and UDP
// probes (transport_probe.h, through the system's sockets). A command chooses the kind
// once, when it makes its prober, and never looks at it again to send.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/ip_address.h"
#include "sys/winsock.h"

namespace corvane {

enum class ProbeKind : std::uint8_t { IcmpEcho, Tcp, Udp };

// Where a run's probes go: the address (IPv4 or IPv6) or, for the IPv4 echo, the host text
// that the echo library looks up itself, as the window's ping does.
struct ProbeTarget {
    ProbeKind kind = ProbeKind::IcmpEcho;
    IpAddress address;            // empty: the IPv4 echo to `host`
    std::u16string host;
    std::uint16_t port = 0;       // TCP and UDP: the destination port
    sys::WORD payloadBytes = 32;  // ICMP echo and UDP: the bytes sent
};

// The default destination ports: the web's for TCP, traceroute's first for UDP.
inline constexpr std::uint16_t kDefaultTcpPort = 80;
inline constexpr std::uint16_t kDefaultUdpPort = 33434;

// What an answer says, beyond its IP status.
enum class ProbeAnswer : std::uint8_t {
    None,         // no answer (the outcome's error says why)
    EchoReply,    // an ICMP echo reply
    Open,         // TCP: the SYN-ACK; the port is open (the connection is reset at once)
    Closed,       // TCP: a reset; the port is closed, the host answered
    Reply,        // UDP: a datagram from the destination's port
    PortUnreachable,  // UDP: the destination's port unreachable; the host answered
    IcmpError,    // an ICMP error from a node (time exceeded, unreachable): status says which
};

// The text of an answer kind for the reports and JSON ("open", "closed", ...); empty for None.
std::string ProbeAnswerName(ProbeAnswer answer);
// The words after a node's address for an answer of the destination's port, as the
// report lines have them (" port 80 open", " port 33434 unreachable (the host answered)");
// empty for any other answer.
std::u16string PortAnswerText(ProbeAnswer answer, std::uint16_t port);
// The option and JSON name of a kind: "icmp", "tcp", "udp".
std::string ProbeKindName(ProbeKind kind);

struct ProbeOutcome {
    bool answered = false;
    ProbeAnswer answer = ProbeAnswer::None;
    IpAddress from;                 // the node that answered
    sys::DWORD status = 0;          // IP status (IP_SUCCESS for the destination's own answer)
    sys::DWORD error = 0;           // when not answered: the cause
    sys::DWORD roundTripMs = 0;
    std::uint64_t roundTripUs = 0;
    sys::DWORD bytes = 0;           // ICMP echo: the echoed data's size
    int replyTtl = 0;               // ICMP echo over IPv4: the reply's TTL

    // The destination itself answered: an echo reply, an open or closed port, a UDP reply
    // or its port unreachable.
    bool DestinationAnswered() const;
};

class Prober {
public:
    virtual ~Prober() = default;
    // One probe with `ttl` (the hop limit over IPv6), waiting at most timeoutMs. Each
    // probe's answer is its own: it never takes another probe's. A Stop (the thread's
    // cancel event) ends the wait at once with ERROR_CANCELLED.
    virtual ProbeOutcome Send(sys::BYTE ttl, sys::DWORD timeoutMs) = 0;
};

// A prober of the target's kind. `hops`: the probes are to find routers (a trace), so the
// kind must be able to name the router of an ICMP error; without that on this system the
// prober is not made and `error` says why (sys::ERROR_NOT_SUPPORTED when the system lacks
// the method).
std::unique_ptr<Prober> MakeProber(const ProbeTarget& target, bool hops, sys::DWORD& error);

}  // namespace corvane
