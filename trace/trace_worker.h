#pragma once

// The TraceRT worker: traces the route to the host of the last Resolve, one report line
// and one notification per hop, then "Completed.".

#include <memory>

#include "core/worker_channel.h"
#include "trace/trace_route.h"

namespace corvane {

inline constexpr sys::BYTE kTraceMaxHops = 30;
inline constexpr sys::DWORD kTraceTimeoutMs = 30000;
inline constexpr sys::DWORD kTraceProbesPerHop = 3;

// The handler of the TraceRT worker: each probe one ICMP echo with its own binding of the
// library, each hop one line in the report. A Stop makes it decline, which ends the trace.
class CTraceRouteReporter final : public CTraceRouteHandler {
public:
    explicit CTraceRouteReporter(std::shared_ptr<WorkerChannel> channel);

    sys::BOOL ContinueAfterProbe(int probe, const ProbeResult& result) override;
    sys::BOOL ReportHop(int hop, const HopResult& result) override;
    sys::BOOL SendProbe(const sys::WCHAR* probeText, ProbeResult& result, sys::BYTE ttl, sys::DWORD timeout,
                        sys::WORD payloadSize) override;

private:
    std::shared_ptr<WorkerChannel> m_channel;
};

// The line of one hop: the times and the reverse name (or the dotted address alone), or
// three stars and the error text.
std::u16string HopLine(int hop, const HopResult& result);

struct TraceSummary {
    bool destinationReached = false;
};

// The worker's routine; summary (may be null) is written before the final notification.
void TraceThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<TraceSummary> summary = nullptr);

}  // namespace corvane
