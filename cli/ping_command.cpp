#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/destination.h"
#include "cli/json_output.h"
#include "core/host_name.h"
#include "icmp/ping_worker.h"

namespace corvane::cli {

int RunPing(const CommandLine& line) {
    auto host = DecodeHost(line.host);
    if (!host) {
        return kExitUsage;
    }
    if (!StartSockets()) {
        return kExitFailure;
    }
    const std::optional<Destination> destination = PrepareDestination(line, *host, "ping");
    if (!destination) {
        return kExitFailure;
    }
    const std::optional<ProbeTarget> transport = PrepareTransportTarget(line, *host, "ping", *destination, false);
    if ((line.tcp || line.udp) && !transport) {
        return kExitFailure;
    }
    PingParameters parameters;
    parameters.count = line.count.value_or(kPingEchoes);
    parameters.continuous = line.continuous;
    parameters.intervalMs = line.intervalMs;
    parameters.ttl = static_cast<sys::BYTE>(line.ttl);
    parameters.timeoutMs = line.timeoutMs.value_or(kPingTimeoutMs);
    parameters.payloadBytes = static_cast<sys::WORD>(line.payloadBytes);
    parameters.totalsLine = line.count.has_value() || line.continuous;
    parameters.ipv6Destination = destination->ipv6;
    // One look-up for the run: every echo goes to the same host, and a run at interval 0
    // sends the name server nothing more.
    parameters.ipv4Destination = destination->ipv4;
    parameters.ipv4ResolveError = destination->ipv4Error;
    parameters.transport = transport;

    JsonLines lines;
    PingJson listener(line.json ? &lines : nullptr);
    WorkerShow show;
    show.printReport = !line.json;
    if (line.json) {
        NormalizeHostName(*host);
        lines.Start("ping", &*host);
        show.onStop = [&listener](ReportText&) { listener.OnStopped(); };
    } else if (parameters.totalsLine) {
        // Stopped with Ctrl-C, a counted or continuous run still ends with its statistics.
        show.onStop = [&listener](ReportText& report) {
            report.Append(TotalsLines(listener.Totals(), true));
            report.Append(u"Stopped.\r\n");
        };
    }
    auto summary = std::make_shared<PingSummary>();
    const WorkerOutcome outcome = RunWorker(
        *host,
        [summary, parameters, &listener](std::shared_ptr<WorkerChannel> channel) {
            PingThreadProc(channel, summary, parameters, &listener);
        },
        show);
    if (outcome.stopped) {
        ExitAfterStop(outcome);
    }
    return summary->replies > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
