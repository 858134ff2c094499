#include "trace/trace_worker.h"

#include "core/reverse_name.h"
#include "core/system_text.h"
#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "sys/sync.h"

namespace corvane {

CTraceRouteReporter::CTraceRouteReporter(std::shared_ptr<WorkerChannel> channel)
    : m_channel(std::move(channel)) {
}

sys::BOOL CTraceRouteReporter::ContinueAfterProbe(int, const ProbeResult&) {
    return m_channel->Stopped() ? sys::FALSE : sys::TRUE;
}

sys::BOOL CTraceRouteReporter::ReportHop(int hop, const HopResult& result) {
    const std::u16string line = HopLine(hop, result);
    if (!m_channel->EditReport([&](ReportText& report) { report.Append(line); })) {
        return sys::FALSE;
    }
    m_channel->Notify(0);
    return sys::TRUE;
}

// The library is bound and released around every probe; the release leaves the last
// error as the exchange set it, for the engine to read.
sys::BOOL CTraceRouteReporter::SendProbe(const sys::WCHAR* probeText, ProbeResult& result, sys::BYTE ttl,
                                         sys::DWORD timeout, sys::WORD payloadSize) {
    CIcmpApi binding;
    EchoResult echo;
    const sys::BOOL answered = SendIcmpEcho(probeText, binding, echo, ttl, timeout, payloadSize, 0, sys::FALSE);
    if (answered) {
        result.Address = echo.Address;
        result.RoundTripTime = echo.RoundTripTime;
    }
    return answered;
}

std::u16string HopLine(int hop, const HopResult& result) {
    std::u16string line = u"  " + DecimalSigned(hop) + u"\t";
    if (result.ErrorCode != 0) {
        // The system's text brings the line break.
        return line + u"*\t*\t*\tError: " + SystemMessageWithBreak(result.ErrorCode);
    }
    auto milliseconds = [](sys::DWORD value) { return DecimalSigned(static_cast<std::int32_t>(value)) + u" ms\t"; };
    line += milliseconds(result.Minimum) + milliseconds(result.Average) + milliseconds(result.Maximum);
    const std::u16string dotted = DottedAddress(result.Address);
    if (const auto name = ReverseName(result.Address)) {
        return line + *name + u" [" + dotted + u"]\r\n";
    }
    return line + dotted + u"\r\n";
}

void TraceThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<TraceSummary> summary) {
    // From a Stop on, this thread's waits for probe replies end at once.
    sys::SetThreadCancelEvent(channel->CancelEvent());
    struct ClearCancelEvent {
        ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
    } clearCancelEvent;

    const std::optional<std::u16string> host = channel->TakeHost();
    if (!host || !channel->EditReport([](ReportText& report) { report.Clear(); })) {
        return;
    }
    CTraceRouteReporter reporter(channel);
    CHopArray hops;
    TraceOutcome outcome;
    TraceRoute(host->c_str(), reporter, hops, kTraceMaxHops, kTraceTimeoutMs, kTraceProbesPerHop, &outcome);
    if (!channel->EditReport([](ReportText& report) { report.Append(u"Completed.\r\n"); })) {
        return;
    }
    if (summary) {
        summary->destinationReached = outcome.destinationReached;
    }
    channel->Notify(1);
}

}  // namespace corvane
