#pragma once

// What every corvane-cli command shares: printing, the socket layer, the host argument,
// and running a background worker the way the window does.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_output.h"
#include "core/worker_channel.h"

namespace corvane::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStopped = 130;  // as a shell reports an end by Ctrl-C

// Starts the socket layer at version 1.1, as the window does, for the whole process;
// prints why on failure.
bool StartSockets();

// The host argument as wide text; prints a clear error when it is not UTF-8.
std::optional<std::u16string> DecodeHost(const std::string& argument);

struct WorkerOutcome {
    bool stopped = false;
    bool workerEnded = false;  // false: still in a system call after the grace time
};

// How a worker's run is shown.
struct WorkerShow {
    bool printReport = true;  // false: the routine's listener writes the output
    // Runs under the report's lock when Ctrl-C stops the run, after which no worker line
    // can come; empty: "Stopped." is appended.
    std::function<void(ReportText&)> onStop;
};

// Runs routine on a worker thread with host as the dialog's host text, printing the report
// as it grows, each line when its notification arrives. Ctrl-C is the Stop button: the
// report so far, then "Stopped." (or what show.onStop writes).
WorkerOutcome RunWorker(const std::u16string& host, std::function<void(std::shared_ptr<WorkerChannel>)> routine,
                        const WorkerShow& show = {});

// Ends the process after a Stop: at once when the worker is still busy, so that nothing is
// torn down under it.
[[noreturn]] void ExitAfterStop(const WorkerOutcome& outcome);

}  // namespace corvane::cli
