#pragma once

// The loss and latency report: the path to a destination found once, then rounds of echoes
// to every hop of it, each hop's answers condensed into loss and round-trip figures.
//
// Round r starts r intervals after the first. A hop whose echo of an earlier round is still
// waiting (for a thread or for its answer) gets no new one in that round, so a silent hop
// holds one echo thread, not one per round, and the table counts the echoes really sent. A
// bounded pool of threads carries the echoes, each thread with its own binding of the echo
// library and its own handle per echo, so an answer can only reach the echo that asked for
// it. Echoes to hops that have not answered yet hold at most half the threads, so silent
// hops cannot keep the answering ones waiting. An echo may start until kReportLateStart after the last round's interval has passed,
// so a run of N rounds takes at most N intervals, that allowance and one timeout (and the
// time it was paused).
//
// A run for a watch (cycles kReportUntilStopped) goes on until its stop event, and may be
// held and have its figures reset through a ReportControl: a pause holds the rounds not yet
// begun and moves the schedule on by the time it lasted, so the rounds after it keep their
// interval; a reset starts the figures and the count of rounds again and keeps the path,
// the nodes and their names.
//
// Whatever the run starts it ends: its echoes (and the path MTU search beside them, with
// pathMtuAlongside) are cancelled and joined before it returns, however it ends (done,
// stopped, failed), and the reverse-name look-ups still pending are
// abandoned (see trace/report_names.h). The AS look-ups (when asked for) run in the background
// too, and neither an echo, a round nor the end of the run waits for them: a hop shows its AS
// once the answer is in.

#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "icmp/probe.h"
#include "sys/types.h"
#include "trace/as_lookup.h"
#include "trace/hop_statistics.h"
#include "trace/path_mtu.h"

namespace corvane {

// At most this many echoes wait for their answers at once.
inline constexpr int kReportMaxInFlight = 16;
inline constexpr sys::DWORD kReportMaxCycles = 1000;
// As a request's cycles: rounds until the stop event (the live view's watch).
inline constexpr sys::DWORD kReportUntilStopped = 0;
inline constexpr sys::DWORD kReportDefaultCycles = 10;
inline constexpr sys::DWORD kReportDefaultIntervalMs = 1000;
inline constexpr sys::DWORD kReportDefaultTimeoutMs = 2000;
// By default, a reverse name that has not come in this long after its look-up began is
// left out.
inline constexpr sys::DWORD kReportNameDeadlineMs = 2000;
// By default, an AS answer that has not come in this long after its look-up began is left out.
inline constexpr sys::DWORD kReportAsDeadlineMs = 3000;
// How long past the last round's interval an echo of the run may still wait for a free
// thread; one that finds none by then is not sent.
inline constexpr std::chrono::milliseconds kReportLateStart{100};

// One line of the report, as the engine keeps it and every renderer draws it.
struct ReportHop {
    int hop = 0;                         // the TTL or hop limit
    std::optional<IpAddress> address;    // the node that answered last; none when none did
    int nodes = 0;                       // how many different nodes answered at this hop
    std::optional<std::u16string> name;  // its reverse name, when one came in time
    std::optional<AsInfo> as;            // its origin AS, when asked for and in so far
    HopStatistics figures;
    ProbeAnswer answer = ProbeAnswer::None;  // what the last answer at this hop said
    std::optional<HopMtu> mtu;           // with ReportRequest::pathMtu only
};

// The run as it stands: during the run (ReportProgress) and at its end.
struct TraceReport {
    IpAddress destination;
    std::vector<ReportHop> hops;
    int rounds = 0;                    // rounds started (since the last reset)
    unsigned resets = 0;               // the resets the figures have been through
    bool destinationReached = false;   // the destination answered at least once
    bool stopped = false;              // a Stop ended the run
    sys::DWORD error = 0;              // a failure that ended the run (no echo library, ...)
    bool asNumbers = false;            // the run looked the nodes' AS numbers up
    ProbeKind probe = ProbeKind::IcmpEcho;  // the run's probes, and their port (TCP, UDP)
    std::uint16_t port = 0;
    bool pathMtuSearched = false;      // ReportRequest::pathMtu; then the ones below
    std::optional<sys::DWORD> pathMtu;
    std::optional<BlackHole> blackHole;
    sys::DWORD pathMtuError = 0;  // PathMtuSearch::Error
    // The search has been through every hop of the path (not cut short by a stop), so
    // pathMtu is the path's, even in a run a Stop ended.
    bool pathMtuComplete = false;
};

// Holds and resets a run from another thread; the run looks at it every few milliseconds.
// The caller keeps it alive for the run.
class ReportControl {
public:
    void Pause() { m_paused.store(true); }
    void Resume() { m_paused.store(false); }
    bool Paused() const { return m_paused.load(); }
    // The figures start from nothing. Returns the count of resets asked for so far, which
    // the records taken after this reset carry (TraceReport::resets, ReportEcho::resets).
    unsigned Reset() { return m_resets.fetch_add(1) + 1; }
    unsigned Resets() const { return m_resets.load(); }

private:
    std::atomic<bool> m_paused{false};
    std::atomic<unsigned> m_resets{0};
};

// One echo's outcome as it ends: answered with its round trip, or lost.
struct ReportEcho {
    int hop = 0;
    int round = 0;                     // the round that sent it, 1 the first since the last reset
    std::optional<double> roundTripMs; // none: lost
    unsigned resets = 0;               // the resets before it (ReportControl::Reset)
};

// Called on an echo thread of the run as each counted echo ends, never after the run has
// returned; calls do not overlap. It must not wait for the run's own thread.
using ReportEchoSink = std::function<void(const ReportEcho&)>;

struct ReportRequest {
    IpAddress destination;
    sys::BYTE maxHops = 30;
    sys::DWORD cycles = kReportDefaultCycles;        // 1..kReportMaxCycles, or kReportUntilStopped
    sys::DWORD intervalMs = kReportDefaultIntervalMs;
    sys::DWORD timeoutMs = kReportDefaultTimeoutMs;  // per echo
    bool numeric = false;                            // no reverse names
    sys::DWORD nameDeadlineMs = kReportNameDeadlineMs;  // per look-up, from its start
    bool asNumbers = false;                             // look up each node's origin AS
    sys::DWORD asDeadlineMs = kReportAsDeadlineMs;      // per AS look-up, from its request
    // The echoes' kind: ICMP echo, or TCP connects or UDP datagrams to `port`. Each thread
    // has its prober, each TCP or UDP probe its own socket (so its own source port).
    ProbeKind probe = ProbeKind::IcmpEcho;
    std::uint16_t port = 0;
    // Also the path MTU up to each hop that answered (trace/path_mtu.h), searched for once
    // the rounds are done: one don't-fragment probe per hop where the MTU holds, a search
    // where it drops, each probe waiting at most timeoutMs (and kMtuProbeLongestWaitMs).
    bool pathMtu = false;
    // With pathMtu: the search runs beside the rounds rather than after them (the live
    // view, whose rounds go on until stopped), on a thread of its own that the run cancels
    // and joins when it ends. Each hop is searched once an echo of the rounds to it has
    // ended, in hop order, and its figure is in ReportHop::mtu of the progress from then on
    // (a progress call comes for each); a reset keeps the figures, which describe the path.
    // A run of counted rounds waits for the search to end after its rounds.
    bool pathMtuAlongside = false;
    // Setting it ends the run at once with the rounds so far; it is the cancel event of the
    // calling thread for the run. Required.
    sys::HANDLE stopEvent = nullptr;
    ReportControl* control = nullptr;  // optional: pause and reset
    ReportEchoSink echoes;             // optional: each echo as it ends
};

// Called on the calling thread as each round starts, after a reset and as each hop's path
// MTU comes in (ReportRequest::pathMtuAlongside), with the figures so far.
using ReportProgress = std::function<void(const TraceReport&)>;

// Whether an echo that failed with this code (the thread's last error) is a lost echo of
// the report, a condition of the network at that moment, rather than a failure that ends the
// run: every IP status (no answer in time, unreachable, ...), a network or host the system
// has no route to at that moment, and a send the local firewall refused.
bool CountsAsLostEcho(sys::DWORD code);

// Runs the rounds and returns the table. cycles above kReportMaxCycles, a maxHops of
// 0, no stop event or a destination of neither family give error ERROR_INVALID_PARAMETER
// and no rounds. The calling thread's cancel event is the stop event during the run and
// none after it.
TraceReport RunTraceReport(const ReportRequest& request, const ReportProgress& progress = {});

}  // namespace corvane
