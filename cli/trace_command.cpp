#include "cli/cli_support.h"
#include "cli/commands.h"
#include "trace/trace_worker.h"

namespace corvane::cli {

int RunTrace(const CommandLine& line) {
    auto host = DecodeHost(line.host);
    if (!host) {
        return kExitUsage;
    }
    if (!StartSockets()) {
        return kExitFailure;
    }
    auto summary = std::make_shared<TraceSummary>();
    const WorkerOutcome outcome =
        RunWorker(*host, [summary](std::shared_ptr<WorkerChannel> channel) { TraceThreadProc(channel, summary); });
    if (outcome.stopped) {
        ExitAfterStop(outcome);
    }
    return summary->destinationReached ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
