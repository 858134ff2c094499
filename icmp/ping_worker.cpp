#include "icmp/ping_worker.h"

#include <algorithm>
#include <chrono>

#include "core/system_text.h"
#include "core/ip_address.h"
#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/sync.h"

namespace corvane {

void PingTotals::Add(const EchoRecord& echo) {
    ++sent;
    if (!echo.answered || (echo.probe != ProbeKind::IcmpEcho && echo.answer == ProbeAnswer::IcmpError)) {
        return;
    }
    minimum = echo.roundTripMs < minimum ? echo.roundTripMs : minimum;
    maximum = echo.roundTripMs > maximum ? echo.roundTripMs : maximum;
    sum += echo.roundTripMs;
    minimumUs = std::min(minimumUs, echo.roundTripUs);
    maximumUs = std::max(maximumUs, echo.roundTripUs);
    sumUs += echo.roundTripUs;
    ++answered;
    if (IsDestinationAnswer(echo.status)) {
        ++received;
    }
}

sys::DWORD PingTotals::LossPercent() const {
    if (sent == 0) {
        return 0;
    }
    return static_cast<sys::DWORD>((static_cast<std::uint64_t>(sent - received) * 100) / sent);
}

namespace {

// What a TCP or UDP probe's answer says, before its round trip.
std::u16string TransportAnswer(const EchoRecord& echo) {
    const std::u16string port = PortAnswerText(echo.answer, echo.port);
    return !port.empty() ? port : u" answered: " + WithoutFinalLineBreak(SystemMessageWithBreak(echo.status));
}

}  // namespace

std::u16string EchoLine(const EchoRecord& echo) {
    if (!echo.answered) {
        return u"Request failed: " + SystemMessageWithBreak(echo.error);
    }
    const std::u16string address =
        echo.address.IsV6() ? AddressWideText(echo.address) : DottedAddress(echo.address.V4());
    if (echo.probe != ProbeKind::IcmpEcho) {
        return address + TransportAnswer(echo) + u", RTT:" + DecimalSigned(static_cast<std::int32_t>(echo.roundTripMs))
               + u" ms\r\n";
    }
    return address + u" replied in RTT:"
           + DecimalSigned(static_cast<std::int32_t>(echo.roundTripMs)) + u" ms\r\n";
}

std::u16string TotalsLines(const PingTotals& totals, bool totalsLine) {
    std::u16string lines;
    if (totals.answered > 0) {
        lines = u"min/avg/max: " + Decimal(totals.minimum) + u"/" + Decimal(totals.Average()) + u"/"
                + Decimal(totals.maximum) + u"\r\n";
    }
    if (totalsLine) {
        lines += u"sent/received/loss: " + Decimal(totals.sent) + u"/" + Decimal(totals.received) + u"/"
                 + Decimal(totals.LossPercent()) + u"%\r\n";
    }
    return lines;
}

namespace {

EchoRecord Record(const ProbeOutcome& outcome, const ProbeTarget& target, int sequence) {
    EchoRecord echo;
    echo.sequence = sequence;
    echo.probe = target.kind;
    echo.port = target.port;
    echo.answer = outcome.answer;
    echo.answered = outcome.answered;
    if (!outcome.answered) {
        echo.error = outcome.error;
        return echo;
    }
    echo.address = outcome.from;
    if (target.kind == ProbeKind::IcmpEcho) {
        echo.address.scopeId = 0;  // the echo's lines have always shown the address alone
    }
    echo.bytes = outcome.bytes;
    echo.replyTtl = outcome.replyTtl;
    echo.roundTripMs = outcome.roundTripMs;
    echo.roundTripUs = outcome.roundTripUs;
    echo.status = outcome.status;
    return echo;
}

// What the run probes: the echo to the host text over IPv4, as the window's ping does; to
// the IPv6 address with -6; the TCP or UDP target.
ProbeTarget TargetOf(const std::u16string& host, const PingParameters& parameters) {
    if (parameters.transport) {
        return *parameters.transport;
    }
    ProbeTarget target;
    target.payloadBytes = parameters.payloadBytes;
    if (parameters.ipv6Destination) {
        // The system reports neither the echoed data's size nor the hop limit of an IPv6
        // answer; both stay 0 in the record.
        target.address =
            IpAddress::FromV6(parameters.ipv6Destination->sin6_addr.u.Byte, parameters.ipv6Destination->sin6_scope_id);
    } else {
        target.host = host;
    }
    return target;
}

}  // namespace

void PingThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<PingSummary> summary,
                    const PingParameters& parameters, PingListener* listener) {
    // From a Stop on, this thread's waits for echo replies end at once.
    sys::SetThreadCancelEvent(channel->CancelEvent());
    struct ClearCancelEvent {
        ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
    } clearCancelEvent;

    std::optional<std::u16string> host = channel->TakeHost();
    if (!host) {
        return;
    }
    // A dotted address is no name: no echo of the run asks the name server again.
    if (parameters.ipv4Destination) {
        host = DottedAddress(*parameters.ipv4Destination);
    }
    const ProbeTarget target = TargetOf(*host, parameters);
    sys::DWORD proberError = 0;
    const std::unique_ptr<Prober> prober = MakeProber(target, false, proberError);
    // The caller's one look-up failed: each echo fails with its code, as it would have after
    // a look-up of its own (once there is an echo library to send it with).
    const bool lookUpFailed = !parameters.transport && !parameters.ipv6Destination && !parameters.ipv4Destination
                              && parameters.ipv4ResolveError != 0 && CIcmpApi().m_hModule != nullptr;
    PingTotals totals;
    if (!channel->EditReport([](ReportText& report) { report.Clear(); })) {
        return;
    }

    for (int sequence = 1; parameters.continuous || sequence <= parameters.count; ++sequence) {
        if (sequence > 1 && parameters.intervalMs > 0
            && !channel->PauseUnlessStopped(std::chrono::milliseconds(parameters.intervalMs))) {
            return;
        }
        if (channel->Stopped()) {
            break;
        }
        ProbeOutcome outcome;
        if (lookUpFailed) {
            outcome.error = parameters.ipv4ResolveError;
        } else if (prober) {
            outcome = prober->Send(parameters.ttl, parameters.timeoutMs);
        } else {
            outcome.error = proberError;
        }
        const EchoRecord echo = Record(outcome, target, sequence);
        const std::u16string line = EchoLine(echo);
        const bool written = channel->EditReport([&](ReportText& report) {
            report.Append(line);
            totals.Add(echo);
            if (listener) {
                listener->OnEcho(echo, totals);
            }
        });
        if (!written) {
            return;
        }
        channel->Notify(0);
    }

    const bool finished = channel->EditReport([&](ReportText& report) {
        report.Append(TotalsLines(totals, parameters.totalsLine));
        report.Append(u"Completed.\r\n");
        if (listener) {
            listener->OnFinished(totals);
        }
    });
    if (!finished) {
        return;
    }
    if (summary) {
        summary->replies = static_cast<int>(totals.received);
    }
    channel->Notify(1);
}

}  // namespace corvane
