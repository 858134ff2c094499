#include "trace/trace_worker.h"

#include "core/host_address.h"
#include "core/reverse_name.h"
#include "core/system_text.h"
#include "core/ip_address.h"
#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/sync.h"

#include <chrono>
#include <thread>

namespace corvane {

CTraceRouteReporter::CTraceRouteReporter(std::shared_ptr<WorkerChannel> channel, const TraceParameters& parameters,
                                         TraceListener* listener)
    : m_channel(std::move(channel))
    , m_parameters(parameters)
    , m_listener(listener) {
    if (m_parameters.transport) {
        // The command checked that the prober can be made; a failure here is the probes'.
        sys::DWORD error = 0;
        m_transport = MakeProber(*m_parameters.transport, true, error);
    }
    if (m_parameters.asNumbers) {
        AsLookupOptions options;
        options.deadline = std::chrono::milliseconds(m_parameters.asDeadlineMs);
        // One hop at a time: two threads keep a silent server from holding up the next hop.
        options.threads = 2;
        m_asLookup = std::make_unique<AsLookup>(options);
    }
}

std::optional<AsInfo> CTraceRouteReporter::AwaitAs(const IpAddress& address) {
    if (!m_asLookup || address.Empty()) {
        return std::nullopt;
    }
    m_asLookup->Request(address);  // asked at the hop's first answer already; again costs nothing
    if (m_asWaits) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(m_parameters.asWaitMs);
        while (!m_asLookup->Settled(address) && !m_channel->Stopped()) {
            if (Clock::now() >= until) {
                // A server this slow would hold up every hop: the later ones take what is in.
                m_asWaits = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return m_asLookup->Find(address);
}

sys::BOOL CTraceRouteReporter::ContinueAfterProbe(int, const ProbeResult&) {
    return m_channel->Stopped() ? sys::FALSE : sys::TRUE;
}

sys::BOOL CTraceRouteReporter::ReportHop(int hop, const HopResult& result) {
    // IPv6 and TCP or UDP traces keep the hop's node here: the engine keeps IPv4 only.
    const bool ownNodes = m_parameters.ipv6Destination.has_value() || m_parameters.transport.has_value();
    HopRecord record = MakeHopRecord(hop, result, m_parameters.reverseNames && !ownNodes);
    if (ownNodes) {
        record.address = m_hopAddress6;
        if (result.ErrorCode == 0 && m_parameters.reverseNames && !record.address.Empty()) {
            record.name = record.address.IsV6() ? ReverseName6(record.address.bytes.data())
                                                : ReverseName(record.address.V4());
        }
        m_lastHopAddress6 = m_hopAddress6;
        m_hopAddress6 = IpAddress{};
    }
    if (result.ErrorCode == 0) {
        record.as = AwaitAs(record.address);
    }
    if (m_parameters.transport) {
        record.probe = m_parameters.transport->kind;
        record.port = m_parameters.transport->port;
        record.answer = result.ErrorCode == 0 ? m_hopAnswer : ProbeAnswer::None;
        record.status = result.ErrorCode == 0 ? m_hopStatus : 0;
        m_lastHopDestination = result.ErrorCode == 0 && m_hopDestination;
        m_hopAnswer = ProbeAnswer::None;
        m_hopStatus = 0;
        m_hopDestination = false;
    }
    record.probesMs = std::move(m_probes);
    m_probes.clear();
    record.probesMs.resize(m_parameters.probesPerHop);
    record.probesUs = std::move(m_probesUs);
    m_probesUs.clear();
    record.probesUs.resize(m_parameters.probesPerHop);
    if (m_parameters.pathMtu) {
        record.mtu = SearchPathMtu(hop, record);
    }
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

// A hop none of whose probes was answered is not searched: its silence would only cost
// the search's waits.
HopMtu CTraceRouteReporter::SearchPathMtu(int hop, const HopRecord& record) {
    if (!m_mtuSearch) {
        IpAddress destination;
        if (m_parameters.ipv6Destination) {
            destination = IpAddress::FromV6(m_parameters.ipv6Destination->sin6_addr.u.Byte,
                                            m_parameters.ipv6Destination->sin6_scope_id);
        } else if (const std::optional<HostAddress> resolved = ResolveHostAddress(m_probeText.c_str())) {
            destination = IpAddress::FromV4(resolved->address);
        }
        m_mtuSearch.emplace(EchoDfProbe(destination, m_parameters.timeoutMs), destination.IsV6());
    }
    if (record.address.Empty() || m_channel->Stopped()) {
        return HopMtu{};
    }
    return m_mtuSearch->Hop(hop);
}

// The library is bound and released around every probe; the release leaves the last
// error as the exchange set it, for the engine to read.
sys::BOOL CTraceRouteReporter::SendProbe(const sys::WCHAR* probeText, ProbeResult& result, sys::BYTE ttl,
                                         sys::DWORD timeout, sys::WORD payloadSize) {
    if (m_probeText.empty()) {
        m_probeText = probeText;
    }
    if (m_parameters.transport) {
        if (!m_transport) {
            sys::SetLastError(sys::ERROR_NOT_SUPPORTED);
            m_probes.emplace_back(std::nullopt);
            m_probesUs.emplace_back(std::nullopt);
            return sys::FALSE;
        }
        const ProbeOutcome outcome = m_transport->Send(ttl, timeout);
        if (!outcome.answered) {
            sys::SetLastError(outcome.error);
            m_probes.emplace_back(std::nullopt);
            m_probesUs.emplace_back(std::nullopt);
            return sys::FALSE;
        }
        m_hopAddress6 = outcome.from;
        m_hopAnswer = outcome.answer;
        m_hopStatus = outcome.status;
        m_hopDestination = outcome.DestinationAnswered();
        result.RoundTripTime = outcome.roundTripMs;
        result.RoundTripMicroseconds = outcome.roundTripUs;
        m_probes.emplace_back(outcome.roundTripMs);
        m_probesUs.emplace_back(outcome.roundTripUs);
        return sys::TRUE;
    }
    if (m_parameters.ipv6Destination) {
        CIcmp6Api binding;
        Echo6Result echo;
        const sys::BOOL answered =
            SendIcmp6Echo(*m_parameters.ipv6Destination, binding, echo, ttl, timeout, payloadSize);
        if (answered) {
            // The engine keeps IPv4 addresses only; the hop's IPv6 node is kept here.
            m_hopAddress6 = IpAddress::FromV6(echo.Address.u.Byte);
            if (m_asLookup) {
                m_asLookup->Request(m_hopAddress6);
            }
            result.RoundTripTime = echo.RoundTripTime;
            result.RoundTripMicroseconds = echo.RoundTripMicroseconds;
            m_probes.emplace_back(echo.RoundTripTime);
            m_probesUs.emplace_back(echo.RoundTripMicroseconds);
        } else {
            m_probes.emplace_back(std::nullopt);
            m_probesUs.emplace_back(std::nullopt);
        }
        return answered;
    }
    CIcmpApi binding;
    EchoResult echo;
    const sys::BOOL answered = SendIcmpEcho(probeText, binding, echo, ttl, timeout, payloadSize, 0, sys::FALSE);
    if (answered) {
        result.Address = echo.Address;
        result.RoundTripTime = echo.RoundTripTime;
        result.RoundTripMicroseconds = echo.RoundTripMicroseconds;
        m_probes.emplace_back(echo.RoundTripTime);
        if (m_asLookup) {
            m_asLookup->Request(IpAddress::FromV4(echo.Address));
        }
        m_probesUs.emplace_back(echo.RoundTripMicroseconds);
    } else {
        m_probes.emplace_back(std::nullopt);
        m_probesUs.emplace_back(std::nullopt);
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
        record.minimumUs = result.MinimumUs;
        record.averageUs = result.AverageUs;
        record.maximumUs = result.MaximumUs;
        if (reverseName) {
            record.name = ReverseName(result.Address);
        }
    }
    return record;
}

namespace {

// What a TCP or UDP trace's hop answered, after its node: the destination's port, or an
// ICMP error other than the time-exceeded answer every router gives.
std::u16string TransportHopAnswer(const HopRecord& record) {
    if (record.answer != ProbeAnswer::IcmpError) {
        return PortAnswerText(record.answer, record.port);
    }
    return record.status == sys::IP_TTL_EXPIRED_TRANSIT
               ? std::u16string()
               : u" (" + WithoutFinalLineBreak(SystemMessageWithBreak(record.status)) + u")";
}

}  // namespace

std::u16string HopLine(const HopRecord& record) {
    std::u16string line = u"  " + DecimalSigned(record.hop) + u"\t";
    const std::u16string mtu = record.mtu ? MtuColumn(*record.mtu) + u"\t" : std::u16string();
    if (record.error != 0) {
        // The system's text brings the line break.
        return line + u"*\t*\t*\t" + mtu + u"Error: " + SystemMessageWithBreak(record.error);
    }
    auto milliseconds = [](sys::DWORD value) { return DecimalSigned(static_cast<std::int32_t>(value)) + u" ms\t"; };
    line += milliseconds(record.minimumMs) + milliseconds(record.averageMs) + milliseconds(record.maximumMs) + mtu;
    const std::u16string dotted =
        record.address.IsV6() ? AddressWideText(record.address) : DottedAddress(record.address.V4());
    std::u16string as;
    if (record.as) {
        as = u" [AS" + Decimal(record.as->number) + (record.as->name.empty() ? u"" : u" " + record.as->name) + u"]";
    }
    const std::u16string answer = TransportHopAnswer(record);
    if (record.name) {
        return line + *record.name + u" [" + dotted + u"]" + answer + as + u"\r\n";
    }
    return line + dotted + answer + as + u"\r\n";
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
    sys::BOOL ran;
    IpAddress destination6;
    if (parameters.transport) {
        destination6 = parameters.transport->address;
        ran = TraceHops(AddressWideText(destination6), reporter, hops, parameters.maxHops, parameters.timeoutMs,
                        parameters.probesPerHop, [&](const HopResult&) { return reporter.LastHopWasDestination(); },
                        &outcome);
    } else if (parameters.ipv6Destination) {
        destination6 = IpAddress::FromV6(parameters.ipv6Destination->sin6_addr.u.Byte);
        ran = TraceHops(AddressWideText(destination6), reporter, hops, parameters.maxHops,
                        parameters.timeoutMs, parameters.probesPerHop,
                        [&](const HopResult&) {
                            const IpAddress& last = reporter.LastHopAddress6();
                            return !last.Empty() && last.bytes == destination6.bytes;
                        },
                        &outcome);
    } else {
        ran = TraceRoute(host->c_str(), reporter, hops, parameters.maxHops, parameters.timeoutMs,
                         parameters.probesPerHop, &outcome);
    }
    TraceEnd end;
    end.reached = outcome.destinationReached;
    end.hops = reporter.HopsReported();
    if (!destination6.Empty()) {
        end.destination = destination6;
    } else if (outcome.destination != 0) {
        end.destination = IpAddress::FromV4(outcome.destination);
    } else if (!ran) {
        end.error = sys::GetLastError();
    }
    end.pathMtuSearched = parameters.pathMtu;
    if (const PathMtuSearch* search = reporter.MtuSearch()) {
        end.pathMtu = search->PathMtu();
        end.blackHole = search->FirstBlackHole();
        end.pathMtuError = search->Error();
    }
    const bool finished = channel->EditReport([&](ReportText& report) {
        report.Append(u"Completed.\r\n");
        if (end.pathMtuSearched) {
            report.Append(PathMtuLines(end.pathMtu, end.blackHole, end.pathMtuError));
        }
        if (listener) {
            listener->OnFinished(end);
        }
    });
    if (!finished) {
        return;
    }
    if (summary) {
        summary->destinationAnswered = outcome.destinationAnswered;
    }
    channel->Notify(1);
}

}  // namespace corvane
