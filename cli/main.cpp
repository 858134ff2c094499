// corvane-cli: the dialog's commands without a window, printing the same report text.

#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"

namespace {

constexpr char kVersionText[] = "Corvane 0.8";

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    UsageError error;
    auto line = ParseCommandLine(args, error);
    if (!line) {
        Print(stderr, "corvane-cli: " + error.message + "\n" + kUsageText);
        return kExitUsage;
    }
    switch (line->command) {
    case Command::Help:
        Print(stdout, kUsageText);
        return kExitSuccess;
    case Command::Version:
        Print(stdout, std::string(kVersionText) + "\n");
        return kExitSuccess;
    case Command::Resolve:
        return RunResolve(*line);
    case Command::Ping:
        return RunPing(*line);
    case Command::Trace:
        return RunTrace(*line);
    case Command::OwnIp:
        return RunOwnIp(*line);
    }
    return kExitUsage;
}
