// Hostile host arguments for every corvane-cli command, in a lab whose name server knows
// a few of them. Each case must end in its defined way: the report lines the command
// defines (or a clear error line), a defined exit status, and no crash, hang or leak.
// Prints the figures and exits non-zero when any case went wrong.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

const Endpoint kServer{"dns", "198.18.0.1/24", ""};
const Endpoint kClient{"client", "198.18.0.2/24", ""};
// Names the lab server knows: one that resolves to the limited broadcast address.
const DnsZone kZone{"hostile.test", {{"broadcast.hostile.test", {"255.255.255.255"}}}, {}};

constexpr auto kHangLimit = 90s;

struct HostCase {
    std::string what;
    std::string host;
    bool decodable;  // valid UTF-8: the command runs; otherwise a usage error
};

std::vector<HostCase> Hosts() {
    return {
        {"10,000-character host", std::string(10000, 'h'), true},
        {"encoded unpaired surrogate", "a\xed\xa0\x80" "b", false},
        {"invalid UTF-8", "\xc3\x28", false},
        {"format directives", "%s%n%x%d%p%%", true},
        {"shell metacharacters", "a;b|c&d`e`$(f)>g<h'i\"j\\k", true},
        {"embedded line breaks", "one\r\ntwo\nthree", true},
        {"host resolving to 255.255.255.255", "broadcast.hostile.test", true},
        {"the broadcast address itself", "255.255.255.255", true},
        {"IPv6 literal", "::1", true},
        {"bracketed IPv6 literal", "[fe80::1%eth0]", true},
        {"URL with user, port and query", "https://user:secret@broadcast.hostile.test:8443/p?q=1&r=%2F#frag", true},
    };
}

// The line families a command may print; anything else is a wrong line. A ping or a trace
// that cannot start (a host with IPv6 addresses only, without -6) prints one Error line.
const std::vector<TextPattern>& LinePatterns(const std::string& command) {
    static const TextPattern timeLine(R"(^Time: [0-9]+\.[0-9]{3} ms$)");
    static const TextPattern error(R"(^Error: [^\x01-\x1f\x7f]+ \([0-9]+\)$)");
    static const std::map<std::string, std::vector<TextPattern>> patterns{
        {"resolve",
         {TextPattern(R"(^Name: ".*"$)"), TextPattern(R"(^Addr \(IPv4\): [0-9.]+$)"),
          TextPattern(R"(^Addr \(IPv6\): [0-9:]+$)"), TextPattern(R"(^Canonical name: ".*"$)"), error, timeLine,
          TextPattern(R"(^Alternate resolution: [0-9.]+$)"), TextPattern(R"(^Alternate 2 \(W2KPro and up\):$)"),
          TextPattern(R"(^Error converting hostname: [0-9]+$)")}},
        {"ping",
         {TextPattern(R"(^[0-9.]+ replied in RTT:[0-9]+ ms$)"), TextPattern(R"(^Request failed: [^\x01-\x1f\x7f]+$)"),
          TextPattern(R"(^min/avg/max: [0-9]+/[0-9]+/[0-9]+$)"), TextPattern(R"(^Completed\.$)"), error}},
        {"tracert",
         {TextPattern(R"(^  [0-9]+\t[0-9]+ ms\t[0-9]+ ms\t[0-9]+ ms\t.+$)"),
          TextPattern(R"(^  [0-9]+\t\*\t\*\t\*\tError: [^\x01-\x1f\x7f]+$)"), TextPattern(R"(^Completed\.$)"), error}},
    };
    return patterns.at(command);
}

struct Figures {
    int tried = 0;
    int crashes = 0;
    int hangs = 0;
    int leaks = 0;
    int wrong = 0;
};

// What is wrong with one run, or the empty text.
std::string Judge(const std::string& command, const HostCase& host, const CommandResult& run) {
    if (!host.decodable) {
        if (run.exit_code != 2 || !run.out.empty() || run.err.find("not valid UTF-8") == std::string::npos) {
            return "expected a usage error about UTF-8, got: " + run.Describe();
        }
        return {};
    }
    if (run.exit_code != 0 && run.exit_code != 1) {
        return "exit status " + std::to_string(run.exit_code);
    }
    const auto lines = Lines(run.out);
    if (lines.empty()) {
        return "no report";
    }
    for (const auto& line : lines) {
        bool known = false;
        for (const auto& pattern : LinePatterns(command)) {
            known = known || pattern.Matches(line);
        }
        if (!known) {
            return "unknown line: " + line.substr(0, 200);
        }
    }
    const bool didNotStart = lines.size() == 1 && lines[0].starts_with("Error: ");
    if (command != "resolve" && lines.back() != "Completed." && !didNotStart) {
        return "the report does not end with Completed.";
    }
    return {};
}

int Run() {
    std::string why;
    if (!Lab::Available(&why)) {
        std::printf("hostile inputs: skipped: %s\n", why.c_str());
        return 0;
    }
    Lab lab("cvhostile");
    lab.AddHost(kServer.host);
    lab.AddHost(kClient.host);
    lab.Connect(kServer, kClient);
    lab.StartDns(kServer.host, WithoutPrefix(kServer.ipv4), kZone);
    lab.SetResolver(kClient.host, ResolverSetup{{WithoutPrefix(kServer.ipv4)}, {}, {}});

    Figures figures;
    for (const std::string command : {"resolve", "ping", "tracert"}) {
        for (const HostCase& host : Hosts()) {
            ++figures.tried;
            const CommandResult run = lab.Run(kClient.host, {CORVANE_CLI_PATH, command, "--", host.host}, kHangLimit);
            std::string problem;
            if (run.timed_out) {
                ++figures.hangs;
                problem = "hang";
            } else if (run.signal != 0) {
                ++figures.crashes;
                problem = "crash, signal " + std::to_string(run.signal);
            } else if (run.err.find("LeakSanitizer") != std::string::npos
                       || run.err.find("AddressSanitizer") != std::string::npos
                       || run.err.find("runtime error:") != std::string::npos) {
                ++figures.leaks;
                problem = "sanitizer report: " + run.err.substr(0, 400);
            } else {
                problem = Judge(command, host, run);
                if (!problem.empty()) {
                    ++figures.wrong;
                }
            }
            std::printf("%-8s %-36s exit %-3d %6.0f ms  %s\n", command.c_str(), host.what.c_str(), run.exit_code,
                        std::chrono::duration<double, std::milli>(run.elapsed).count(),
                        problem.empty() ? "ok" : problem.c_str());
        }
    }
    // ownip takes no host: every hostile argument is a usage error.
    for (const HostCase& host : Hosts()) {
        ++figures.tried;
        const CommandResult run = lab.Run(kClient.host, {CORVANE_CLI_PATH, "ownip", host.host}, kHangLimit);
        const bool ok = !run.timed_out && run.signal == 0 && run.exit_code == 2 && run.out.empty();
        figures.hangs += run.timed_out ? 1 : 0;
        figures.crashes += run.signal != 0 ? 1 : 0;
        figures.wrong += ok || run.timed_out || run.signal != 0 ? 0 : 1;
        std::printf("%-8s %-36s exit %-3d  %s\n", "ownip", host.what.c_str(), run.exit_code, ok ? "ok" : "wrong");
    }
    std::printf("cases tried: %d, crashes: %d, hangs: %d, leaks: %d, wrong reports: %d%s\n", figures.tried,
                figures.crashes, figures.hangs, figures.leaks, figures.wrong,
                CORVANE_CLI_CHECKS_LEAKS ? "" : " (leaks are checked in the sanitizer build)");
    return figures.crashes + figures.hangs + figures.leaks + figures.wrong == 0 ? 0 : 1;
}

}  // namespace
}  // namespace corvane::lab

int main() {
    // A line at a time, so that a run stopped from outside still shows the cases it got to.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return corvane::lab::Run();
}
