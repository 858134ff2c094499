// corvane-cli: the dialog's commands without a window, printing the same report text.

#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "core/text_conversion.h"
#include "core/version.h"
#include "sys/modules.h"
#include "sys/process.h"

namespace {

constexpr char kVersionText[] = "Corvane " CORVANE_VERSION;

int Run(const std::vector<std::string>& args) {
    using namespace corvane::cli;
    UsageError error;
    auto line = ParseCommandLine(args, error);
    if (!line) {
        PrintMessage(Stream::Error,
                     "corvane-cli: " + error.message + "\n" + (error.showUsage ? UsageText() : std::string()));
        return kExitUsage;
    }
    switch (line->command) {
    case Command::Help:
        PrintMessage(Stream::Output, UsageText());
        return kExitSuccess;
    case Command::Version:
        PrintMessage(Stream::Output, std::string(kVersionText) + "\n");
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

}  // namespace

#ifdef _WIN32
// The arguments as Windows keeps them, wide: the 8-bit ones are in the ANSI code page,
// which cannot hold most scripts, so a host typed in one would arrive as question marks.
int wmain(int argc, wchar_t** argv) {
    sys::RestrictLibrarySearchToSystem();
    sys::AnnounceRunningProgram();
    using namespace corvane::cli;
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        auto utf8 = corvane::WideToUtf8(reinterpret_cast<const char16_t*>(argv[i]));
        if (!utf8) {
            PrintMessage(Stream::Error, "corvane-cli: argument " + std::to_string(i) + " is not valid Unicode text\n");
            return kExitUsage;
        }
        args.push_back(std::move(*utf8));
    }
    return Run(args);
}
#else
int main(int argc, char** argv) {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
