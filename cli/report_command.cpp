#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/terminal_text.h"
#include "core/host_name.h"
#include "trace/report_table.h"
#include "trace/trace_report.h"

namespace corvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// After Ctrl-C the engine ends its echoes and name look-ups at once; this long after the
// Ctrl-C (whatever part of it the worker's own stop grace took) is allowed for it to hand
// back the rounds so far before the run ends with "Stopped." alone.
constexpr std::chrono::milliseconds kTableAfterStop{3000};

// The run's result, handed from the worker thread to the main one.
struct ReportResult {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<TraceReport> report;
};

}  // namespace

void PrintReportTable(const TraceReport& report) {
    ReportText text;
    AppendReportTable(report, text);
    Print(Stream::Output, TerminalText(text.Text()));
}

ReportRequest ReportRequestOf(const CommandLine& line, const IpAddress& destination) {
    ReportRequest request;
    request.destination = destination;
    request.maxHops = static_cast<sys::BYTE>(line.maxHops);
    request.cycles = line.cycles.value_or(kReportDefaultCycles);
    request.intervalMs = line.reportIntervalMs.value_or(kReportDefaultIntervalMs);
    request.timeoutMs = line.timeoutMs.value_or(kReportDefaultTimeoutMs);
    request.numeric = line.numeric;
    request.asNumbers = line.asNumbers;
    if (line.tcp || line.udp) {
        request.probe = line.tcp ? ProbeKind::Tcp : ProbeKind::Udp;
        request.port = static_cast<std::uint16_t>(line.port.value_or(line.tcp ? kDefaultTcpPort : kDefaultUdpPort));
    }
    request.pathMtu = line.mtu;
    return request;
}

int RunTraceReportCommand(const CommandLine& line, std::u16string host, const IpAddress& destination) {
    ReportRequest request = ReportRequestOf(line, destination);

    auto result = std::make_shared<ReportResult>();
    // The table is printed once, at the end: the worker's report text stays empty, and a
    // Stop writes nothing there either; the table of the rounds so far says "Stopped.".
    WorkerShow show;
    show.printReport = false;
    // Set on this thread at the Ctrl-C, before the worker's stop grace begins.
    std::optional<Clock::time_point> stoppedAt;
    show.onStop = [&stoppedAt](ReportText&) { stoppedAt = Clock::now(); };
    const WorkerOutcome outcome = RunWorker(
        host,
        [result, request](std::shared_ptr<WorkerChannel> channel) mutable {
            // Ctrl-C stops the channel, which sets its cancel event: the engine's stop.
            request.stopEvent = channel->CancelEvent();
            TraceReport report = RunTraceReport(request);
            {
                std::lock_guard lock(result->mutex);
                result->report = std::move(report);
            }
            result->ready.notify_all();
            channel->Notify(1);
        },
        show);

    std::optional<TraceReport> report;
    {
        std::unique_lock lock(result->mutex);
        const Clock::time_point until = outcome.stopped && stoppedAt ? *stoppedAt + kTableAfterStop : Clock::now();
        result->ready.wait_until(lock, until, [&] { return result->report.has_value(); });
        report = result->report;
    }
    if (!report && line.json) {
        // Ended without the engine's table: no rounds to show, only how the run ended.
        report.emplace();
        report->destination = destination;
        report->stopped = outcome.stopped;
    }
    if (line.json) {
        JsonLines lines;
        NormalizeHostName(host);
        lines.Start("tracert", &host);
        WriteReportJson(lines, *report);
    } else if (report) {
        PrintReportTable(*report);
    } else if (outcome.stopped) {
        Print(Stream::Output, TerminalText(u"Stopped.\r\n"));
    }
    if (outcome.stopped) {
        ExitAfterStop(outcome);
    }
    return report && report->destinationReached ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
