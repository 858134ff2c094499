#pragma once

// The path MTU up to each hop of a trace: the largest packet that gets to the hop without
// being fragmented on the way, found with don't-fragment echoes of chosen sizes sent with
// the hop's TTL. Sizes are whole IP packets (headers included), as MTUs are counted.
//
// The search costs few probes. Hop by hop the MTU can only stay or fall, so each hop is
// first probed at the size the hop before it took, which passes unless a link between them
// is narrower. A too-big answer (a router's "fragmentation needed" or "packet too big", or
// the host's own refusal where its interface is narrower) that names the next-hop MTU is
// believed as far as the next probe: the search jumps to it. Where no figure comes
// (Windows' echo records carry none, a router may leave it out) the search is a binary
// search on sizes between the largest size known to pass and the smallest known not to.
//
// A black hole is a link that drops large packets and tells nobody: the probe vanishes.
// One vanished probe may just be lost, so it is sent again; when it vanishes again while
// the smallest packet the family must carry gets through to the same hop, silence counts
// as "too big" from then on and the binary search finds the largest size that passes. A
// hop that does not answer even that small probe is a silent router: it has no figure, and
// the next hop starts from the last size known to pass.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ip_address.h"
#include "sys/types.h"

namespace corvane {

// The smallest MTU a link of the family may have: IPv4's 68 (RFC 791), IPv6's 1280
// (RFC 8200).
inline constexpr sys::DWORD kMinimumMtuV4 = 68;
inline constexpr sys::DWORD kMinimumMtuV6 = 1280;
// The headers in front of an echo's data: IPv4 and ICMP, or IPv6 and ICMPv6.
inline constexpr sys::DWORD kEchoHeadersV4 = 20 + 8;
inline constexpr sys::DWORD kEchoHeadersV6 = 40 + 8;
// The largest probe carries the most data Windows' echo library takes (its ping's -l
// limit): 65528 bytes over IPv4, 65548 over IPv6, beyond every link's MTU but loopback's.
inline constexpr sys::DWORD kLargestMtuProbeData = 65500;
// A probe that vanishes costs its whole wait, and a black hole is found by many of them, so
// the wait of a don't-fragment probe is at most this long whatever the trace's own.
inline constexpr sys::DWORD kMtuProbeLongestWaitMs = 2000;

// What became of one don't-fragment probe.
struct DfProbeAnswer {
    enum class Kind {
        Reached,  // a node at the hop or before it answered, the probe was not too big for it
        TooBig,   // IP_PACKET_TOO_BIG: a router's answer, or the host's own refusal
        Silent,   // nothing came back in time
        Failed,   // the probe could not be sent (its cause in error)
    };
    Kind kind = Kind::Silent;
    IpAddress from;               // who answered; none for the host's own refusal and silence
    bool fromDestination = false; // it was the destination itself
    sys::DWORD nextHopMtu = 0;    // TooBig: the figure that came with it, 0 when none did
    sys::DWORD error = 0;         // Failed: the system's code
};

// Sends one don't-fragment probe of `size` bytes (the whole IP packet) with `ttl`.
using DfProbe = std::function<DfProbeAnswer(sys::BYTE ttl, sys::DWORD size)>;

// The echo library's don't-fragment probe to `destination` (IPv4 or IPv6), each probe an
// echo of its own that waits at most timeoutMs (capped at kMtuProbeLongestWaitMs).
DfProbe EchoDfProbe(const IpAddress& destination, sys::DWORD timeoutMs);

// What the search found for one hop.
struct HopMtu {
    // The path MTU up to the hop; none when the hop answered no probe at all (or the
    // search was cut short before it knew).
    std::optional<sys::DWORD> mtu;
    // It is smaller than the last figure before it: a link narrower than every one before
    // lies between the hop before and this one.
    bool drop = false;
    // That drop was found by silence: nobody said "too big" (a black hole).
    bool blackHole = false;
    // The node that said "too big" on the way to this hop, when one did.
    IpAddress limitedBy;
    sys::DWORD error = 0;  // a probe that could not be sent ended the hop's search
    int probes = 0;        // how many were sent for this hop
};

// Where large packets vanish without a word.
struct BlackHole {
    int afterHop = 0;           // the last hop the large packets still reached
    sys::DWORD largest = 0;     // the largest size that still passes the hop after it
};

// The search over a trace's hops, which are asked for in order (1, 2, ...).
class PathMtuSearch {
public:
    PathMtuSearch(DfProbe probe, bool ipv6);

    HopMtu Hop(int hop);

    // The path MTU so far (of the last hop with a figure), none before one has one.
    std::optional<sys::DWORD> PathMtu() const { return m_last; }
    // The first black hole on the path, when there is one.
    const std::optional<BlackHole>& FirstBlackHole() const { return m_blackHole; }
    // The size of the first probe: the largest (kLargestMtuProbeData of data).
    sys::DWORD LargestProbe() const { return m_largest; }
    // Why the search found nothing, when it could not search at all: ERROR_NOT_SUPPORTED
    // when a probe of the largest size got through to a router, which only a fragmented
    // packet can (an echo library that drops the don't-fragment flag, as Wine's does;
    // no network link is that wide). 0 otherwise.
    sys::DWORD Error() const { return m_error; }
    int Probes() const { return m_probes; }

private:
    DfProbeAnswer Send(int hop, sys::DWORD size, HopMtu& result);

    DfProbe m_probe;
    sys::DWORD m_minimum;
    sys::DWORD m_largest;
    std::optional<sys::DWORD> m_last;
    int m_lastHop = 0;  // the hop m_last is of
    std::optional<BlackHole> m_blackHole;
    int m_probes = 0;
    sys::DWORD m_error = 0;
};

// The MTU column: the figure, with " !F" where it drops after a router said "too big" and
// " !B" where it drops in a black hole; "-" for a hop with no figure.
std::u16string MtuColumn(const HopMtu& mtu);

// The path MTU lines at the end of a trace: the first black hole, if any, and
// "Path MTU: N" ("unknown" when no hop gave a figure, with the reason when the search
// could not search: `error`, PathMtuSearch::Error).
std::u16string PathMtuLines(const std::optional<sys::DWORD>& pathMtu, const std::optional<BlackHole>& blackHole,
                            sys::DWORD error = 0);

}  // namespace corvane
