#include "trace/trace_route.h"

#include <algorithm>

#include "core/host_address.h"
#include "core/text_format.h"
#include "sys/errors.h"

namespace corvane {

namespace {

// Probes until one fails or all are done; false when the handler declined.
bool ProbeHop(const std::u16string& probeText, CTraceRouteHandler& handler, sys::BYTE ttl, sys::DWORD timeout,
              sys::DWORD probesPerHop, ProbeResult& probe, HopResult& hop, sys::DWORD& sum, std::uint64_t& sumUs,
              bool& echoReplied) {
    for (sys::DWORD n = 1; n <= probesPerHop; ++n) {
        if (!handler.SendProbe(probeText.c_str(), probe, ttl, timeout, kTraceProbePayload)) {
            hop.ErrorCode = sys::GetLastError();
            return true;
        }
        if (probe.Status != 0) {
            hop.ErrorCode = probe.Status;
            return true;
        }
        echoReplied = true;
        sum += probe.RoundTripTime;
        hop.Minimum = probe.RoundTripTime < hop.Minimum ? probe.RoundTripTime : hop.Minimum;
        hop.Maximum = probe.RoundTripTime > hop.Maximum ? probe.RoundTripTime : hop.Maximum;
        sumUs += probe.RoundTripMicroseconds;
        hop.MinimumUs = std::min(hop.MinimumUs, probe.RoundTripMicroseconds);
        hop.MaximumUs = std::max(hop.MaximumUs, probe.RoundTripMicroseconds);
        if (!handler.ContinueAfterProbe(static_cast<int>(n), probe)) {
            return false;
        }
    }
    return true;
}

}  // namespace

sys::BOOL TraceHops(const std::u16string& probeText, CTraceRouteHandler& handler, CHopArray& hops, sys::BYTE maxHops,
                    sys::DWORD timeout, sys::DWORD probesPerHop, const std::function<bool(const HopResult&)>& reached,
                    TraceOutcome* outcome) {
    if (outcome) {
        *outcome = TraceOutcome{};
    }
    if (probesPerHop == 0) {
        sys::SetLastError(sys::ERROR_INVALID_PARAMETER);
        return sys::FALSE;
    }
    for (unsigned ttl = 1; ttl <= maxHops; ++ttl) {
        HopResult hop;
        hop.Minimum = 0xFFFFFFFF;
        hop.MinimumUs = UINT64_MAX;
        sys::DWORD sum = 0;
        std::uint64_t sumUs = 0;
        ProbeResult probe;  // status and address start at 0 once per hop, not per probe
        bool echoReplied = false;
        if (!ProbeHop(probeText, handler, static_cast<sys::BYTE>(ttl), timeout, probesPerHop, probe, hop, sum,
                      sumUs, echoReplied)) {
            sys::SetLastError(sys::ERROR_CANCELLED);
            return sys::FALSE;
        }
        hop.Address = probe.Address;
        if (hop.ErrorCode != 0) {
            hop.Minimum = 0;
            hop.Average = 0;
            hop.Maximum = 0;
            hop.MinimumUs = 0;
            hop.MaximumUs = 0;
        } else {
            hop.Average = sum / probesPerHop;
            hop.AverageUs = sumUs / probesPerHop;
        }
        if (!handler.ReportHop(static_cast<int>(ttl), hop)) {
            sys::SetLastError(sys::ERROR_CANCELLED);
            return sys::FALSE;
        }
        hops.push_back(hop);
        if (reached(hop)) {
            if (outcome) {
                outcome->destinationReached = true;
                // Only an echo reply is the destination's own answer; an error it sends in
                // the echo's place (unreachable, prohibited) ends the trace all the same.
                outcome->destinationAnswered = echoReplied;
            }
            return sys::TRUE;
        }
    }
    return sys::TRUE;
}

sys::BOOL TraceRoute(const sys::WCHAR* host, CTraceRouteHandler& handler, CHopArray& hops, sys::BYTE maxHops,
                     sys::DWORD timeout, sys::DWORD probesPerHop, TraceOutcome* outcome) {
    if (outcome) {
        *outcome = TraceOutcome{};
    }
    if (probesPerHop == 0) {
        sys::SetLastError(sys::ERROR_INVALID_PARAMETER);
        return sys::FALSE;
    }
    // One resolution per trace; every probe gets the same text, a dotted address, so no
    // probe looks a name up again.
    const std::optional<HostAddress> destination = ResolveHostAddress(host);
    if (!destination) {
        return sys::FALSE;
    }
    const std::u16string probeText = destination->dotted ? std::u16string(host) : DottedAddress(destination->address);
    const sys::BOOL ran = TraceHops(probeText, handler, hops, maxHops, timeout, probesPerHop,
                                    [&](const HopResult& hop) { return hop.Address == destination->address; }, outcome);
    if (outcome) {
        outcome->destination = destination->address;
    }
    return ran;
}

}  // namespace corvane
