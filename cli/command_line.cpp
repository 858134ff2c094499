#include "cli/command_line.h"

namespace corvane::cli {

const char kUsageText[] =
    "Usage: corvane-cli resolve [--ipv4-only] [--ipv6-only] [--alternate] [--] HOST\n"
    "       corvane-cli --help | --version\n"
    "\n"
    "  resolve       resolve HOST with the system resolver, the legacy resolver and a\n"
    "                direct DNS query that bypasses the resolver cache\n"
    "  --ipv4-only   ask the system resolver for IPv4 addresses only\n"
    "  --ipv6-only   ask the system resolver for IPv6 addresses only\n"
    "  --alternate   run the direct DNS query alone\n"
    "\n"
    "HOST may be a name, an address or a whole URL; its host part is used.\n"
    "Exit status: 0 when an address was printed, 1 when none was, 2 on a usage error.\n";

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, UsageError& error) {
    CommandLine line;
    if (args.empty()) {
        error.message = "no command given";
        return std::nullopt;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        line.command = Command::Help;
        return line;
    }
    if (command == "--version") {
        line.command = Command::Version;
        return line;
    }
    if (command != "resolve") {
        error.message = "unknown command '" + command + "'";
        return std::nullopt;
    }
    line.command = Command::Resolve;

    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--ipv4-only") {
            line.ipv4Only = true;
        } else if (!optionsEnded && arg == "--ipv6-only") {
            line.ipv6Only = true;
        } else if (!optionsEnded && arg == "--alternate") {
            line.alternate = true;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            line.command = Command::Help;
            return line;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            error.message = "unknown option '" + arg + "'";
            return std::nullopt;
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 1) {
        error.message = operands.empty() ? "HOST is missing" : "only one HOST may be given";
        return std::nullopt;
    }
    line.host = operands[0];
    return line;
}

}  // namespace corvane::cli
