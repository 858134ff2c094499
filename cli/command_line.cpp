#include "cli/command_line.h"

namespace corvane::cli {

const char kUsageText[] =
    "Usage: corvane-cli resolve [--ipv4-only] [--ipv6-only] [--alternate] [--] HOST\n"
    "       corvane-cli ping [--] HOST\n"
    "       corvane-cli tracert [--] HOST\n"
    "       corvane-cli ownip\n"
    "       corvane-cli --help | --version\n"
    "\n"
    "  resolve       resolve HOST with the system resolver (every address), the\n"
    "                legacy resolver (its first IPv4 address) and a direct DNS query\n"
    "                for A records that bypasses the resolver cache\n"
    "    --ipv4-only   ask the system resolver for IPv4 addresses only\n"
    "    --ipv6-only   ask the system resolver for IPv6 addresses only\n"
    "    --alternate   run the direct DNS query alone\n"
    "  ping          send five ICMP echo requests to HOST (TTL 10, 5 s each) and show\n"
    "                each reply or failure, then the minimum, average and maximum;\n"
    "                Ctrl-C stops the run\n"
    "  tracert       trace the route to HOST (up to 30 hops, up to three probes each,\n"
    "                30 s per probe): one line per hop with the minimum, average and\n"
    "                maximum time and the router's name; a probe that fails ends its\n"
    "                hop with an error line; Ctrl-C stops the trace\n"
    "  ownip         list this machine's IPv4 addresses with their reverse names\n"
    "\n"
    "HOST may be a name, an address or a whole URL; its host part is used.\n"
    "Exit status: 0 when an address was printed (resolve), an echo was answered\n"
    "(ping), the destination answered (tracert) or an address was listed (ownip);\n"
    "1 otherwise, 2 on a usage error, 130 when stopped with Ctrl-C.\n";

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
    if (command == "resolve") {
        line.command = Command::Resolve;
    } else if (command == "ping") {
        line.command = Command::Ping;
    } else if (command == "tracert") {
        line.command = Command::Trace;
    } else if (command == "ownip") {
        line.command = Command::OwnIp;
    } else {
        error.message = "unknown command '" + command + "'";
        return std::nullopt;
    }
    const bool takesFamilyOptions = line.command == Command::Resolve;

    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && takesFamilyOptions && arg == "--ipv4-only") {
            line.ipv4Only = true;
        } else if (!optionsEnded && takesFamilyOptions && arg == "--ipv6-only") {
            line.ipv6Only = true;
        } else if (!optionsEnded && takesFamilyOptions && arg == "--alternate") {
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
    if (line.command == Command::OwnIp) {
        if (!operands.empty()) {
            error.message = "ownip takes no HOST";
            return std::nullopt;
        }
        return line;
    }
    if (operands.size() != 1) {
        error.message = operands.empty() ? "HOST is missing" : "only one HOST may be given";
        return std::nullopt;
    }
    line.host = operands[0];
    return line;
}

}  // namespace corvane::cli
