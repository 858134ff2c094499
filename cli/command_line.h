#pragma once

// The command line of corvane-cli: one command, its option boxes and one host.

#include <optional>
#include <string>
#include <vector>

namespace corvane::cli {

enum class Command { Help, Version, Resolve, Ping, Trace, OwnIp };

struct CommandLine {
    Command command = Command::Help;
    bool ipv4Only = false;
    bool ipv6Only = false;
    bool alternate = false;
    std::string host;  // as given, in the argument's bytes
};

struct UsageError {
    std::string message;
};

// args excludes the program name. On a usage error, returns nullopt and fills error.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, UsageError& error);

extern const char kUsageText[];

}  // namespace corvane::cli
