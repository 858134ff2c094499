#include "cli/cli_support.h"
#include "cli/commands.h"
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
    auto summary = std::make_shared<PingSummary>();
    const WorkerOutcome outcome =
        RunWorker(*host, [summary](std::shared_ptr<WorkerChannel> channel) { PingThreadProc(channel, summary); });
    if (outcome.stopped) {
        ExitAfterStop(outcome);
    }
    return summary->replies > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
