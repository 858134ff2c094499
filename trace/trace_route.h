#pragma once

// A generic trace-route engine: for every TTL from 1 up to a maximum, a fixed number of
// probes sent through a handler, condensed into one hop, reported and appended to a
// table. It sends nothing itself, writes no text and touches no window.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sys/types.h"

namespace corvane {

// The outcome of one hop.
struct HopResult {
    sys::DWORD ErrorCode = 0;  // 0 when every probe succeeded, else the code that ended the hop
    sys::DWORD Address = 0;    // the last answering node, network byte order; 0 when none answered
    sys::DWORD Minimum = 0;    // milliseconds; all three are 0 when ErrorCode is not
    sys::DWORD Average = 0;
    sys::DWORD Maximum = 0;
    // The same figures from the probes' microseconds (average rounded down, as Average).
    std::uint64_t MinimumUs = 0;
    std::uint64_t AverageUs = 0;
    std::uint64_t MaximumUs = 0;
};

// What one probe yields. A handler that got a reply but wants the probe to count as failed
// writes a non-zero Status and still returns success.
struct ProbeResult {
    sys::DWORD Status = 0;
    sys::DWORD Address = 0;
    sys::DWORD RoundTripTime = 0;           // milliseconds
    std::uint64_t RoundTripMicroseconds = 0;  // the same round trip in microseconds
};

using CHopArray = std::vector<HopResult>;

// Sends the probes and receives the hops. Handlers live in their owner's scope and are
// never deleted through this interface.
class CTraceRouteHandler {
public:
    // After each successful probe; 0 ends the trace.
    virtual sys::BOOL ContinueAfterProbe(int probe, const ProbeResult& result) = 0;
    // Once per hop, the hop number being the TTL; 0 ends the trace.
    virtual sys::BOOL ReportHop(int hop, const HopResult& result) = 0;
    // One probe: non-zero with the reply's address and time in result, or 0 with the cause
    // as the thread's last error.
    virtual sys::BOOL SendProbe(const sys::WCHAR* probeText, ProbeResult& result, sys::BYTE ttl,
                                sys::DWORD timeout, sys::WORD payloadSize) = 0;

protected:
    ~CTraceRouteHandler() = default;
};

// The payload of every probe.
inline constexpr sys::WORD kTraceProbePayload = 32;

// How a trace ended, for callers that act on it.
struct TraceOutcome {
    sys::DWORD destination = 0;  // network byte order; 0 when the host did not resolve
    bool destinationReached = false;
    // The destination answered at least one probe of its hop with an echo reply.
    bool destinationAnswered = false;
};

// 1 when the trace ran to its end (destination reached or every hop done); 0 when the host
// did not resolve (last error as the resolver left it), the handler declined (last error
// ERROR_CANCELLED) or probesPerHop is 0 (ERROR_INVALID_PARAMETER).
sys::BOOL TraceRoute(const sys::WCHAR* host, CTraceRouteHandler& handler, CHopArray& hops, sys::BYTE maxHops,
                     sys::DWORD timeout, sys::DWORD probesPerHop, TraceOutcome* outcome = nullptr);

// The hops of a trace whose destination is known already (an IPv6 one, which the
// handler's probes reach by themselves): every probe gets probeText, from TTL 1 on, until
// reached holds for a hop just reported (outcome->destinationReached is then set) or
// maxHops are done. Returns as TraceRoute; outcome->destination stays 0.
sys::BOOL TraceHops(const std::u16string& probeText, CTraceRouteHandler& handler, CHopArray& hops, sys::BYTE maxHops,
                    sys::DWORD timeout, sys::DWORD probesPerHop, const std::function<bool(const HopResult&)>& reached,
                    TraceOutcome* outcome = nullptr);

}  // namespace corvane
