#pragma once

// The TraceRT worker: traces the route to the host of the last Resolve, one report line
// and one notification per hop, then "Completed.". Each hop is a record first; its line is
// rendered from it, and a listener may receive the same record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/worker_channel.h"
#include "icmp/probe.h"
#include "sys/winsock.h"
#include "trace/as_lookup.h"
#include "trace/path_mtu.h"
#include "trace/trace_route.h"

namespace corvane {

// The window's parameters of a trace.
inline constexpr sys::BYTE kTraceMaxHops = 30;
inline constexpr sys::DWORD kTraceTimeoutMs = 30000;
inline constexpr sys::DWORD kTraceProbesPerHop = 3;
// With AS numbers: a hop's line waits at most this long for its node's AS (the look-up
// starts at the hop's first answer, so the hop's other probes usually cover it), and no
// hop's line waits at all once one such wait ran out or the look-up failed at once.
inline constexpr sys::DWORD kTraceAsWaitMs = 1000;
inline constexpr sys::DWORD kTraceAsDeadlineMs = 3000;

struct TraceParameters {
    sys::BYTE maxHops = kTraceMaxHops;
    sys::DWORD probesPerHop = kTraceProbesPerHop;
    sys::DWORD timeoutMs = kTraceTimeoutMs;
    bool reverseNames = true;  // false: the hop lines show addresses alone
    bool asNumbers = false;    // look each node's origin AS up and show it on its line
    sys::DWORD asWaitMs = kTraceAsWaitMs;
    sys::DWORD asDeadlineMs = kTraceAsDeadlineMs;
    // Set: the trace goes over IPv6 to this address, the TTL being the hop limit; unset:
    // over IPv4 to the host text.
    std::optional<sys::SOCKADDR_IN6> ipv6Destination;
    // Set: TCP connects or UDP datagrams to this target (its address looked up already, of
    // either family) in place of the echoes; a hop is the node whose ICMP error ended the
    // probe, and the trace ends at the destination's own answer.
    std::optional<ProbeTarget> transport;
    // Also the path MTU up to each hop (trace/path_mtu.h), searched for right after the
    // hop's probes, and to the destination at the end.
    bool pathMtu = false;
};

struct HopRecord {
    int hop = 0;
    sys::DWORD error = 0;  // 0 when every probe answered, else the code that ended the hop
    IpAddress address;     // the last node that answered; none when nobody did
    std::optional<std::u16string> name;  // the node's reverse name, when looked up and found
    std::optional<AsInfo> as;            // the node's origin AS, when looked up and found
    // One entry per probe of the hop: its round trip, or none for the probe that failed and
    // for those not sent after it.
    std::vector<std::optional<sys::DWORD>> probesMs;
    sys::DWORD minimumMs = 0;  // all three 0 when error is not
    sys::DWORD averageMs = 0;
    sys::DWORD maximumMs = 0;
    // The same in microseconds (probesUs has an entry where probesMs has one); the window's
    // line shows the milliseconds only.
    std::vector<std::optional<std::uint64_t>> probesUs;
    std::uint64_t minimumUs = 0;
    std::uint64_t averageUs = 0;
    std::uint64_t maximumUs = 0;
    // A TCP or UDP trace's probe kind, port and what the hop's last answer said.
    ProbeKind probe = ProbeKind::IcmpEcho;
    std::uint16_t port = 0;
    ProbeAnswer answer = ProbeAnswer::None;
    sys::DWORD status = 0;  // that answer's IP status
    std::optional<HopMtu> mtu;  // with TraceParameters::pathMtu only
};

// The hop's record from the engine's result; the reverse look-up only when asked for.
HopRecord MakeHopRecord(int hop, const HopResult& result, bool reverseName);

// The line of one hop: the times and the reverse name (or the dotted address alone), or
// three stars and the error text (which brings the line break). With a path MTU figure, its
// column stands after the times (or the stars): MtuColumn's text. A hop with an AS ends in
// " [AS64500 EXAMPLE-NET]" (the number alone when the AS has no name).
std::u16string HopLine(const HopRecord& record);
std::u16string HopLine(int hop, const HopResult& result);

// What corvane-cli's exit status reads: the destination's own echo reply, not an error
// it or a router sent in the echo's place.
struct TraceSummary {
    bool destinationAnswered = false;
};

// How a trace ended, as a listener receives it.
struct TraceEnd {
    bool reached = false;
    int hops = 0;
    IpAddress destination;  // none when the host did not resolve
    sys::DWORD error = 0;   // why the trace could not start (the host did not resolve), else 0
    bool pathMtuSearched = false;  // TraceParameters::pathMtu; then the two below
    std::optional<sys::DWORD> pathMtu;
    std::optional<BlackHole> blackHole;
    sys::DWORD pathMtuError = 0;  // PathMtuSearch::Error
};

// Receives the records on the worker's thread, under the report's lock right after the
// line went into the report.
class TraceListener {
public:
    virtual void OnHop(const HopRecord& record) = 0;
    virtual void OnFinished(const TraceEnd& end) = 0;

protected:
    ~TraceListener() = default;
};

// The handler of the TraceRT worker: each probe one ICMP echo with its own binding of the
// library, each hop one line in the report. A Stop makes it decline, which ends the trace.
class CTraceRouteReporter final : public CTraceRouteHandler {
public:
    explicit CTraceRouteReporter(std::shared_ptr<WorkerChannel> channel, const TraceParameters& parameters = {},
                                 TraceListener* listener = nullptr);

    sys::BOOL ContinueAfterProbe(int probe, const ProbeResult& result) override;
    sys::BOOL ReportHop(int hop, const HopResult& result) override;
    sys::BOOL SendProbe(const sys::WCHAR* probeText, ProbeResult& result, sys::BYTE ttl, sys::DWORD timeout,
                        sys::WORD payloadSize) override;

    int HopsReported() const { return m_hops; }
    // In an IPv6 or a TCP or UDP trace, the node that answered the hop reported last; none
    // when nobody did.
    const IpAddress& LastHopAddress6() const { return m_lastHopAddress6; }
    // In a TCP or UDP trace, whether the destination itself answered the hop reported last.
    bool LastHopWasDestination() const { return m_lastHopDestination; }
    // With pathMtu: the search, once the first hop has made it.
    const PathMtuSearch* MtuSearch() const { return m_mtuSearch ? &*m_mtuSearch : nullptr; }

private:
    // The AS of the hop's node, waiting for it as TraceParameters says.
    std::optional<AsInfo> AwaitAs(const IpAddress& address);
    HopMtu SearchPathMtu(int hop, const HopRecord& record);

    std::shared_ptr<WorkerChannel> m_channel;
    TraceParameters m_parameters;
    TraceListener* m_listener;
    std::vector<std::optional<sys::DWORD>> m_probes;  // of the hop under way
    std::vector<std::optional<std::uint64_t>> m_probesUs;
    int m_hops = 0;
    IpAddress m_hopAddress6;      // of the hop under way
    IpAddress m_lastHopAddress6;
    std::unique_ptr<AsLookup> m_asLookup;  // the run's one cache; none without AS numbers
    bool m_asWaits = true;                 // false once a wait ran out
    std::unique_ptr<Prober> m_transport;  // a TCP or UDP trace's prober
    ProbeAnswer m_hopAnswer = ProbeAnswer::None;  // of the hop under way
    sys::DWORD m_hopStatus = 0;
    bool m_hopDestination = false;
    bool m_lastHopDestination = false;
    std::u16string m_probeText;   // the IPv4 destination as the probes have it
    std::optional<PathMtuSearch> m_mtuSearch;  // made at the first hop, with pathMtu
};

// The worker's routine; summary (may be null) is written before the final notification;
// listener may be null.
void TraceThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<TraceSummary> summary = nullptr,
                     const TraceParameters& parameters = {}, TraceListener* listener = nullptr);

}  // namespace corvane
