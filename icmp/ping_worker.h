#pragma once

// The Ping worker: echoes to the host of the last Resolve, a line and a notification after
// each, then the statistics and "Completed.". Each echo and the totals are records first;
// the report's lines are rendered from them, and a listener may receive the same records.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/ip_address.h"
#include "core/worker_channel.h"
#include "icmp/probe.h"
#include "sys/winsock.h"

namespace corvane {

// The window's parameters of a run.
inline constexpr int kPingEchoes = 5;
inline constexpr sys::BYTE kPingTtl = 10;
inline constexpr sys::DWORD kPingTimeoutMs = 5000;
inline constexpr sys::WORD kPingPayloadBytes = 32;

struct PingParameters {
    int count = kPingEchoes;
    bool continuous = false;      // until stopped; count is not used then
    sys::DWORD intervalMs = 0;    // pause between two echoes; a Stop ends it at once
    sys::BYTE ttl = kPingTtl;
    sys::DWORD timeoutMs = kPingTimeoutMs;
    sys::WORD payloadBytes = kPingPayloadBytes;
    bool totalsLine = false;      // the sent/received/loss line after the statistics
    // Set: the echoes go over IPv6 to this address (ttl is their hop limit) and the host
    // text is not looked up again; unset: over IPv4 to the host text.
    std::optional<sys::SOCKADDR_IN6> ipv6Destination;
    // Set (network byte order): every IPv4 echo goes to this address, looked up once by the
    // caller; unset: each echo looks the host text up again, as the window's do.
    std::optional<sys::DWORD> ipv4Destination;
    // Non-zero without ipv4Destination: the caller's one look-up failed with this code, and
    // each echo fails with it, as it would have after a look-up of its own.
    sys::DWORD ipv4ResolveError = 0;
    // Set: TCP connects or UDP datagrams to this target (its address already looked up) in
    // place of the echoes; ttl, timeoutMs and payloadBytes apply to them as to the echoes.
    std::optional<ProbeTarget> transport;
};

// Whether an answer in an echo's place is the destination's own echo reply: a router's
// answer (time exceeded, unreachable) is shown like a reply but reached nothing. The rule
// for every count of what reached the host: ping's received figure and exit status, and a
// trace's "destination reached".
inline bool IsDestinationAnswer(sys::DWORD ipStatus) {
    return ipStatus == 0;  // IP_SUCCESS
}

// One echo's outcome.
struct EchoRecord {
    int sequence = 0;  // from 1
    bool answered = false;
    // When answered: the node that answered, the echoed data's size, the reply's TTL, the
    // round trip and the IP status. When not: the cause.
    IpAddress address;
    sys::DWORD bytes = 0;
    int replyTtl = 0;
    sys::DWORD roundTripMs = 0;
    sys::DWORD status = 0;
    sys::DWORD error = 0;
    std::uint64_t roundTripUs = 0;  // the round trip in microseconds, when answered
    // The probe's kind, its port (TCP and UDP) and what its answer said.
    ProbeKind probe = ProbeKind::IcmpEcho;
    std::uint16_t port = 0;
    ProbeAnswer answer = ProbeAnswer::None;
};

// The counts and times of a run so far. The statistics line (the window's) covers every
// answer, a router's included; received and loss count the destination's own answers only.
struct PingTotals {
    sys::DWORD sent = 0;
    sys::DWORD answered = 0;  // any answer in the echo's place
    sys::DWORD received = 0;  // the destination's own echo replies
    sys::DWORD minimum = 0xFFFFFFFF;
    sys::DWORD maximum = 0;
    sys::DWORD sum = 0;  // unsigned 32-bit, as the statistics line prints it
    // The same times in microseconds, over the same answers; the sum does not wrap.
    std::uint64_t minimumUs = UINT64_MAX;
    std::uint64_t maximumUs = 0;
    std::uint64_t sumUs = 0;

    // An answered echo counts as received; a TCP or UDP probe only when the destination
    // itself answered (a router's ICMP error is shown, not received).
    void Add(const EchoRecord& echo);
    sys::DWORD Average() const { return answered ? sum / answered : 0; }
    std::uint64_t AverageUs() const { return answered ? sumUs / answered : 0; }
    // Of the echoes sent, those the destination did not answer itself: whole per cent,
    // rounded down, as ping's classic summary does; 0 when nothing was sent.
    sys::DWORD LossPercent() const;
};

// The report's lines. The failure line ends with the system's own text, which brings the
// line break.
std::u16string EchoLine(const EchoRecord& echo);
// "min/avg/max: ..." when an echo was answered (by anyone); with totalsLine,
// "sent/received/loss: ..." with the destination's own answers as received.
std::u16string TotalsLines(const PingTotals& totals, bool totalsLine);

// Receives the records on the worker's thread, each under the report's lock right after its
// line went into the report, so the listener never sees an echo the report does not show.
class PingListener {
public:
    virtual void OnEcho(const EchoRecord& echo, const PingTotals& totals) = 0;
    virtual void OnFinished(const PingTotals& totals) = 0;

protected:
    ~PingListener() = default;
};

// What a finished run counted, for callers that act on the outcome.
struct PingSummary {
    int replies = 0;  // the destination's own answers
};

// The worker's routine. It reads and writes the dialog's state only through the channel,
// and after a Stop it changes nothing and notifies nothing. summary (may be null) is
// written before the final notification; listener may be null.
void PingThreadProc(std::shared_ptr<WorkerChannel> channel, std::shared_ptr<PingSummary> summary = nullptr,
                    const PingParameters& parameters = {}, PingListener* listener = nullptr);

}  // namespace corvane
