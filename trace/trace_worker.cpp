#include "trace/trace_worker.h"

#include "core/reverse_name.h"
#include "core/system_text.h"
#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/sync.h"

namespace corvane {

CTraceRouteReporter::CTraceRouteReporter(std::shared_ptr<WorkerChannel> channel, const TraceParameters& parameters,
                                         TraceListener* listener)
    : m_channel(std::move(channel))
    , m_parameters(parameters)
    , m_listener(listener) {
}

sys::BOOL CTraceRouteReporter::ContinueAfterProbe(int, const ProbeResult&) {
    return m_channel->Stopped() ? sys::FALSE : sys::TRUE;
}

sys::BOOL CTraceRouteReporter::ReportHop(int hop, const HopResult& result) {
    HopRecord record = MakeHopRecord(hop, result, m_parameters.reverseNames);
    record.probesMs = std::move(m_probes);
    m_probes.clear();
    record.probesMs.resize(m_parameters.probesPerHop);
    const std::u16string line = HopLine(record);
    const bool written = m_channel->EditReport([&](ReportText& report) {
        report.Append(line);
        ++m_hops;
        if (m_listener) {
            m_listener->OnHop(record);
        }
    });
    if (!written) {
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
        m_probes.emplace_back(echo.RoundTripTime);
    } else {
        m_probes.emplace_back(std::nullopt);
    }
    return answered;
}

HopRecord MakeHopRecord(int hop, const HopResult& result, bool reverseName) {
    HopRecord record;
    record.hop = hop;
    record.error = result.ErrorCode;
    if (result.Address != 0) {
        record.address = IpAddress::FromV4(result.Address);
    }
    if (result.ErrorCode == 0) {
        record.minimumMs = result.Minimum;
        record.averageMs = result.Average;
        record.maximumMs = result.Maximum;
        if (reverseName) {
            record.name = ReverseName(result.Address);
        }
    }
    return record;
}

std::u16string HopLine(const HopRecord& record) {
    std::u16string line = u"  " + DecimalSigned(record.hop) + u"\t";
    if (record.error != 0) {
        // The system's text brings the line break.
        return line + u"*\t*\t*\tError: " + SystemMessageWithBreak(record.error);
    }
    auto milliseconds = [](sys::DWORD value) { return DecimalSigned(static_cast<std::int32_t>(value)) + u" ms\t"; };
    line += milliseconds(record.minimumMs) + milliseconds(record.averageMs) + milliseconds(record.maximumMs);
    const std::u16string dotted = DottedAddress(record.address.V4());
    if (record.name) {
        return line + *record.name + u" [" + dotted + u"]\r\n";
    }
    return line + dotted + u"\r\n";
}

std::u16string HopLine(int hop, const HopResult& result) {
    return HopLine(MakeHopRecord(hop, result, true));
}

void TraceThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<TraceSummary> summary,
                     const TraceParameters& parameters, TraceListener* listener) {
    // From a Stop on, this thread's waits for probe replies end at once.
    sys::SetThreadCancelEvent(channel->CancelEvent());
    struct ClearCancelEvent {
        ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
    } clearCancelEvent;

    const std::optional<std::u16string> host = channel->TakeHost();
    if (!host || !channel->EditReport([](ReportText& report) { report.Clear(); })) {
        return;
    }
    CTraceRouteReporter reporter(channel, parameters, listener);
    CHopArray hops;
    TraceOutcome outcome;
    const sys::BOOL ran = TraceRoute(host->c_str(), reporter, hops, parameters.maxHops, parameters.timeoutMs,
                                     parameters.probesPerHop, &outcome);
    TraceEnd end;
    end.reached = outcome.destinationReached;
    end.hops = reporter.HopsReported();
    if (outcome.destination != 0) {
        end.destination = IpAddress::FromV4(outcome.destination);
    } else if (!ran) {
        end.error = sys::GetLastError();
    }
    const bool finished = channel->EditReport([&](ReportText& report) {
        report.Append(u"Completed.\r\n");
        if (listener) {
            listener->OnFinished(end);
        }
    });
    if (!finished) {
        return;
    }
    if (summary) {
        summary->destinationReached = outcome.destinationReached;
    }
    channel->Notify(1);
}

}  // namespace corvane
