#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/destination.h"
#include "cli/json_output.h"
#include "core/host_name.h"
#include "trace/trace_worker.h"

namespace corvane::cli {

int RunTrace(const CommandLine& line) {
    auto host = DecodeHost(line.host);
    if (!host) {
        return kExitUsage;
    }
    if (line.live && !LiveTerminalPresent()) {
        PrintMessage(Stream::Error, "corvane-cli: --live draws on a terminal, and the standard input or output is "
                                    "not one; for a file or a pipe use --report\n");
        return kExitUsage;
    }
    if (!StartSockets()) {
        return kExitFailure;
    }
    const std::optional<Destination> destination = PrepareDestination(line, *host, "tracert");
    if (!destination) {
        return kExitFailure;
    }
    if (line.report || line.live) {
        // The method's check, with its one Error line where the system lacks it.
        if ((line.tcp || line.udp) && !PrepareTransportTarget(line, *host, "tracert", *destination, true)) {
            return kExitFailure;
        }
        const auto run = line.live ? RunTraceLiveCommand : RunTraceReportCommand;
        if (destination->ipv6) {
            return run(line, *host,
                       IpAddress::FromV6(destination->ipv6->sin6_addr.u.Byte, destination->ipv6->sin6_scope_id));
        }
        const std::optional<sys::DWORD> address = ResolveIpv4Destination(line, *host, "tracert");
        if (!address) {
            return kExitFailure;
        }
        return run(line, *host, IpAddress::FromV4(*address));
    }
    const std::optional<ProbeTarget> transport = PrepareTransportTarget(line, *host, "tracert", *destination, true);
    if ((line.tcp || line.udp) && !transport) {
        return kExitFailure;
    }
    TraceParameters parameters;
    parameters.maxHops = static_cast<sys::BYTE>(line.maxHops);
    parameters.probesPerHop = line.probes;
    parameters.timeoutMs = line.timeoutMs.value_or(kTraceTimeoutMs);
    parameters.reverseNames = !line.numeric;
    parameters.asNumbers = line.asNumbers;
    parameters.ipv6Destination = destination->ipv6;
    parameters.transport = transport;
    parameters.pathMtu = line.mtu;

    JsonLines lines;
    TraceJson json(lines, line.asNumbers);
    TraceListener* listener = nullptr;
    WorkerShow show;
    if (line.json) {
        NormalizeHostName(*host);
        lines.Start("tracert", &*host);
        listener = &json;
        show.printReport = false;
        show.onStop = [&json](ReportText&) { json.OnStopped(); };
    }
    auto summary = std::make_shared<TraceSummary>();
    const WorkerOutcome outcome = RunWorker(
        *host,
        [summary, parameters, listener](std::shared_ptr<WorkerChannel> channel) {
            TraceThreadProc(channel, summary, parameters, listener);
        },
        show);
    if (outcome.stopped) {
        ExitAfterStop(outcome);
    }
    return summary->destinationAnswered ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
