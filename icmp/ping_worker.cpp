#include "icmp/ping_worker.h"

#include "core/system_text.h"
#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/sync.h"

namespace corvane {

namespace {

struct PingStatistics {
    sys::DWORD minimum = 0xFFFFFFFF;
    sys::DWORD maximum = 0;
    sys::DWORD sum = 0;
    sys::DWORD replies = 0;

    void Add(sys::DWORD roundTrip) {
        minimum = roundTrip < minimum ? roundTrip : minimum;
        maximum = roundTrip > maximum ? roundTrip : maximum;
        sum += roundTrip;  // unsigned 32-bit, as the line prints it
        ++replies;
    }
};

std::u16string ReplyLine(const EchoResult& result) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&result.Address);
    return DottedAddress(bytes) + u" replied in RTT:" + DecimalSigned(static_cast<std::int32_t>(result.RoundTripTime))
           + u" ms\r\n";
}

// The system's text ends with its own line break, so nothing follows it.
std::u16string FailureLine(sys::DWORD code) {
    return u"Request failed: " + SystemMessageWithBreak(code);
}

std::u16string StatisticsLine(const PingStatistics& statistics) {
    return u"min/avg/max: " + Decimal(statistics.minimum) + u"/" + Decimal(statistics.sum / statistics.replies) + u"/"
           + Decimal(statistics.maximum) + u"\r\n";
}

}  // namespace

void PingThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<PingSummary> summary) {
    // From a Stop on, this thread's waits for echo replies end at once.
    sys::SetThreadCancelEvent(channel->CancelEvent());
    struct ClearCancelEvent {
        ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
    } clearCancelEvent;

    const std::optional<std::u16string> host = channel->TakeHost();
    if (!host) {
        return;
    }
    CIcmpApi binding;
    EchoResult result;
    PingStatistics statistics;
    if (!channel->EditReport([](ReportText& report) { report.Clear(); })) {
        return;
    }

    for (int echo = 0; echo < kPingEchoes && !channel->Stopped(); ++echo) {
        std::u16string line;
        if (SendIcmpEcho(host->c_str(), binding, result, kPingTtl, kPingTimeoutMs, kPingPayloadBytes, 0, sys::FALSE)) {
            line = ReplyLine(result);
            statistics.Add(result.RoundTripTime);
        } else {
            line = FailureLine(sys::GetLastError());
        }
        if (!channel->EditReport([&](ReportText& report) { report.Append(line); })) {
            return;
        }
        channel->Notify(0);
    }

    const bool finished = channel->EditReport([&](ReportText& report) {
        if (statistics.replies > 0) {
            report.Append(StatisticsLine(statistics));
        }
        report.Append(u"Completed.\r\n");
    });
    if (!finished) {
        return;
    }
    if (summary) {
        summary->replies = static_cast<int>(statistics.replies);
    }
    channel->Notify(1);
}

}  // namespace corvane
