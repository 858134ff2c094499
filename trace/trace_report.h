#pragma once

// The loss and latency report: the path to a destination found once, then rounds of echoes
// to every hop of it, each hop's answers condensed into loss and round-trip figures.
//
// The rounds overlap: round r starts r intervals after the first whatever earlier echoes
// are still waiting, and a bounded pool of threads carries the echoes, each thread with its
// own binding of the echo library and its own handle per echo, so an answer can only reach
// the echo that asked for it. A run of N rounds costs about N intervals plus one timeout.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/report_text.h"
#include "sys/types.h"
#include "sys/winsock.h"

namespace corvane {

// At most this many echoes wait for their answers at once.
inline constexpr int kReportMaxInFlight = 16;
inline constexpr sys::DWORD kReportMaxCycles = 1000;
inline constexpr sys::DWORD kReportDefaultCycles = 10;
inline constexpr sys::DWORD kReportDefaultIntervalMs = 1000;
inline constexpr sys::DWORD kReportDefaultTimeoutMs = 2000;
// By default, a reverse name that has not come in this long after its look-up began is
// left out.
inline constexpr sys::DWORD kReportNameDeadlineMs = 2000;

// An address of either family; IPv4 in the first four bytes, network order.
struct NodeAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};
    sys::DWORD scopeId = 0;

    static NodeAddress V4(sys::DWORD networkOrder);
    static NodeAddress V6(const sys::IN6_ADDR& address, sys::DWORD scopeId = 0);
    sys::DWORD V4Address() const;
    std::u16string Text() const;
    bool operator==(const NodeAddress& other) const = default;
};

// One hop's figures so far. Times are milliseconds as the echo gives them.
class HopStatistics {
public:
    void AddAnswer(double milliseconds);
    void AddLoss() { ++m_sent; }

    int Sent() const { return m_sent; }
    int Received() const { return m_received; }
    // 0..100; 0 when nothing was sent.
    double LossPercent() const;
    // Nothing until the first answer.
    std::optional<double> Last() const;
    std::optional<double> Average() const;
    std::optional<double> Best() const;
    std::optional<double> Worst() const;
    // The sample standard deviation; 0 with one answer, nothing with none.
    std::optional<double> StandardDeviation() const;

private:
    int m_sent = 0;
    int m_received = 0;
    double m_last = 0;
    double m_best = 0;
    double m_worst = 0;
    double m_mean = 0;
    double m_squares = 0;  // sum of squared differences from the mean (Welford)
};

// One line of the report.
struct ReportHop {
    int hop = 0;  // the TTL or hop limit
    std::optional<NodeAddress> address;  // the node that answered last; none when none did
    int nodes = 0;                       // how many different nodes answered at this hop
    std::optional<std::u16string> name;  // its reverse name, when one came in time
    HopStatistics figures;
};

struct TraceReport {
    std::vector<ReportHop> hops;
    int rounds = 0;                    // rounds started
    bool destinationReached = false;   // the destination answered at least once
    bool stopped = false;              // a Stop ended the run
    sys::DWORD error = 0;              // a failure that ended the run (no echo library, ...)
};

struct ReportRequest {
    NodeAddress destination;
    sys::BYTE maxHops = 30;
    sys::DWORD cycles = kReportDefaultCycles;        // 1..kReportMaxCycles
    sys::DWORD intervalMs = kReportDefaultIntervalMs;
    sys::DWORD timeoutMs = kReportDefaultTimeoutMs;  // per echo
    bool numeric = false;                            // no reverse names
    sys::DWORD nameDeadlineMs = kReportNameDeadlineMs;  // per look-up, from its start
    // Setting it ends the run at once with the rounds so far; it becomes the cancel event
    // of the calling thread for the run, and of every echo thread. Required.
    sys::HANDLE stopEvent = nullptr;
};

// Called on the calling thread as each round starts, with the figures so far.
using ReportProgress = std::function<void(const TraceReport&)>;

// Runs the rounds and returns the table. cycles outside 1..kReportMaxCycles, a maxHops of
// 0 or no stop event give error ERROR_INVALID_PARAMETER and no rounds. The calling thread's
// cancel event is the stop event during the run and none after it.
TraceReport RunTraceReport(const ReportRequest& request, const ReportProgress& progress = {});

// The text table: a header, one line per hop, a note for a hop that answered from several
// nodes, then "Completed." or "Stopped.".
void AppendReportTable(const TraceReport& report, ReportText& text);

// The structured record of one hop and of the run, the figures as numbers and missing ones
// as nothing, for renderers other than the text table.
struct ReportHopRecord {
    int hop = 0;
    std::optional<std::string> address;
    std::optional<std::string> name;  // UTF-8
    int nodes = 0;
    double lossPercent = 0;
    int sent = 0;
    int received = 0;
    std::optional<double> last, average, best, worst, stdev;
};
struct ReportSummaryRecord {
    std::string destination;
    bool reached = false;
    bool stopped = false;
    int rounds = 0;
    int hops = 0;
};
std::vector<ReportHopRecord> ReportHopRecords(const TraceReport& report);
ReportSummaryRecord ReportSummary(const TraceReport& report, const NodeAddress& destination);

}  // namespace corvane
