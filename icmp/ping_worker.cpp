#include "icmp/ping_worker.h"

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
    if (!echo.answered) {
        return;
    }
    minimum = echo.roundTripMs < minimum ? echo.roundTripMs : minimum;
    maximum = echo.roundTripMs > maximum ? echo.roundTripMs : maximum;
    sum += echo.roundTripMs;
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

std::u16string EchoLine(const EchoRecord& echo) {
    if (!echo.answered) {
        return u"Request failed: " + SystemMessageWithBreak(echo.error);
    }
    const std::u16string address =
        echo.address.IsV6() ? AddressWideText(echo.address) : DottedAddress(echo.address.V4());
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

EchoRecord SendEcho(const std::u16string& host, const CIcmpApi& binding, const PingParameters& parameters,
                    int sequence) {
    EchoRecord echo;
    echo.sequence = sequence;
    EchoResult result;
    if (SendIcmpEcho(host.c_str(), binding, result, parameters.ttl, parameters.timeoutMs, parameters.payloadBytes, 0,
                     sys::FALSE)) {
        echo.answered = true;
        echo.address = IpAddress::FromV4(result.Address);
        echo.bytes = result.DataSize;
        echo.replyTtl = result.Ttl;
        echo.roundTripMs = result.RoundTripTime;
        echo.roundTripUs = result.RoundTripMicroseconds;
        echo.status = result.Status;
    } else {
        echo.error = sys::GetLastError();
    }
    return echo;
}

// The system reports neither the echoed data's size nor the hop limit of an IPv6 answer;
// both stay 0 in the record.
EchoRecord SendEcho6(const sys::SOCKADDR_IN6& destination, const CIcmp6Api& binding,
                     const PingParameters& parameters, int sequence) {
    EchoRecord echo;
    echo.sequence = sequence;
    Echo6Result result;
    if (SendIcmp6Echo(destination, binding, result, parameters.ttl, parameters.timeoutMs, parameters.payloadBytes)) {
        echo.answered = true;
        echo.address = IpAddress::FromV6(result.Address.u.Byte);
        echo.roundTripMs = result.RoundTripTime;
        echo.roundTripUs = result.RoundTripMicroseconds;
        echo.status = result.Status;
    } else {
        echo.error = sys::GetLastError();
    }
    return echo;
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
    CIcmpApi binding;
    std::optional<CIcmp6Api> binding6;
    if (parameters.ipv6Destination) {
        binding6.emplace();
    }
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
        EchoRecord echo;
        if (binding6) {
            echo = SendEcho6(*parameters.ipv6Destination, *binding6, parameters, sequence);
        } else if (!parameters.ipv4Destination && parameters.ipv4ResolveError != 0 && binding.m_hModule != nullptr) {
            echo.sequence = sequence;
            echo.error = parameters.ipv4ResolveError;
        } else {
            echo = SendEcho(*host, binding, parameters, sequence);
        }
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
