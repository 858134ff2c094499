// What a whole trace costs: `corvane-cli tracert DEST` over a lab path of answering
// routers, next to traceroute and mtr tracing the same path in the same run, each round
// running every program once.
//
// The lab: client -- r1 -- ... -- rN -- dest, every hop named in the client's hosts file,
// so all programs turn each hop's address into a name at once (no name server to wait
// for). The program builds the lab and runs itself again inside the client (`--inside`),
// so the launcher that enters the namespace is not part of any figure.
//
// The peers and their flags:
//   traceroute -I -q 3 DEST       ICMP echo probes, three per hop, names looked up: the
//                                 same job; it keeps up to 16 probes in flight at once.
//   traceroute -I -q 3 -N 1 DEST  the same, one probe in flight at a time, as corvane-cli.
//   mtr -r -c 3 DEST              report mode, three rounds, names looked up (no -n: the
//                                 others name the hops too); by default one second
//                                 between rounds and five more waiting for late answers
//                                 after the last, which dominate its time.
//   mtr -r -c 3 -i 0.1 -G 0.1 DEST  the same with 0.1 s between rounds (root only) and
//                                 0.1 s of waiting at the end.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_lab.h"
#include "bench/bench_stats.h"
#include "tests/lab/lab_network.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace {

using corvane::lab::CommandResult;
using namespace std::chrono_literals;

constexpr int kDefaultRuns = 10;
constexpr int kWarmupRuns = 1;
constexpr int kDefaultRouters = 4;
// Link j is 198.18.(j+1).0/24, inside 198.18.0.0/15, the range kept for benchmark networks.
const corvane::bench::ChainPlan kChain{"198.18", 1};
const char* const kDestinationName = "dest.bench.test";

// A router's time-exceeded answer comes from its address on the link toward the client.
std::string HopAddress(int hop) { return kChain.HopAddress(hop); }
std::string HopName(int hop, int routers) {
    return hop > routers ? kDestinationName : "r" + std::to_string(hop) + ".bench.test";
}

using corvane::bench::Stats;
using corvane::bench::Summarize;

enum class Kind { kCorvane, kTraceroute, kMtr };

struct Subject {
    std::string label;
    Kind kind;
    std::vector<std::string> argv;
    std::vector<double> ms;  // whole process, one per measured run
    int gaps = 0;
    int failures = 0;
};

enum class Outcome {
    kWholePath,  // every probe answered, the destination last
    kGaps,       // the destination answered, some probe on the way did not
    kFailed,     // the destination never answered, or the program failed
};

std::string Escaped(const std::string& text) { return std::regex_replace(text, std::regex("\\."), "\\."); }

Outcome Judge(Kind kind, const CommandResult& result, int routers) {
    const int hops = routers + 1;
    std::vector<std::string> lines;
    std::istringstream stream(result.out);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    // corvane-cli: one line per hop, then "Completed."; traceroute: a header, then one
    // line per hop; mtr -r: two header lines, then one line per hop.
    const size_t header = kind == Kind::kCorvane ? 0 : kind == Kind::kTraceroute ? 1 : 2;
    const size_t footer = kind == Kind::kCorvane ? 1 : 0;
    if (!result.Ok() || lines.size() != header + static_cast<size_t>(hops) + footer) return Outcome::kFailed;
    if (kind == Kind::kCorvane && lines.back() != "Completed.") return Outcome::kFailed;
    if (lines[header + static_cast<size_t>(routers)].find(kDestinationName) == std::string::npos) {
        return Outcome::kFailed;
    }
    bool gaps = false;
    for (int hop = 1; hop <= hops; ++hop) {
        const std::string& line = lines[header + static_cast<size_t>(hop) - 1];
        switch (kind) {
            case Kind::kCorvane: {
                const std::regex answered("^  " + std::to_string(hop) + "\t\\d+ ms\t\\d+ ms\t\\d+ ms\t" +
                                          Escaped(HopName(hop, routers)) + " \\[" + Escaped(HopAddress(hop)) +
                                          "\\]$");
                if (!std::regex_match(line, answered)) {
                    if (line.find("\t*\t") == std::string::npos) return Outcome::kFailed;
                    gaps = true;
                }
                break;
            }
            case Kind::kTraceroute:
                if (line.find('*') != std::string::npos) gaps = true;
                break;
            case Kind::kMtr:
                if (line.find(" 0.0%") == std::string::npos) gaps = true;
                break;
        }
    }
    return gaps ? Outcome::kGaps : Outcome::kWholePath;
}

void RunOnce(Subject& subject, int routers, bool measured) {
    CommandResult result = corvane::lab::RunCommand(subject.argv, 60s);
    const Outcome outcome = Judge(subject.kind, result, routers);
    if (outcome == Outcome::kGaps) ++subject.gaps;
    if (outcome == Outcome::kFailed) {
        ++subject.failures;
        if (subject.failures == 1) {
            std::fprintf(stderr, "%s failed: %s\n%s", subject.label.c_str(), result.Describe().c_str(),
                         result.out.c_str());
        }
    }
    if (measured) subject.ms.push_back(corvane::bench::Milliseconds(result));
}

// Runs inside the client host: the timing loop itself.
int Inside(int runs, int routers) {
    const std::string destination = HopAddress(routers + 1);
    const std::string traceroute = corvane::lab::FindProgram("traceroute");
    const std::string mtr = corvane::lab::FindProgram("mtr");
    std::vector<Subject> subjects{
        {"corvane-cli tracert", Kind::kCorvane, {CORVANE_CLI_PATH, "tracert", destination}, {}, 0, 0},
        {"traceroute -I -q 3", Kind::kTraceroute, {traceroute, "-I", "-q", "3", destination}, {}, 0, 0},
        {"traceroute -I -q 3 -N 1", Kind::kTraceroute, {traceroute, "-I", "-q", "3", "-N", "1", destination}, {}, 0, 0},
        {"mtr -r -c 3", Kind::kMtr, {mtr, "-r", "-c", "3", destination}, {}, 0, 0},
        {"mtr -r -c 3 -i 0.1 -G 0.1",
         Kind::kMtr,
         {mtr, "-r", "-c", "3", "-i", "0.1", "-G", "0.1", destination},
         {},
         0,
         0},
    };
    for (int run = 0; run < kWarmupRuns + runs; ++run) {
        // Each round runs every program once, so drift over the run touches all alike.
        for (auto& subject : subjects) RunOnce(subject, routers, run >= kWarmupRuns);
    }

    std::printf("A trace to %s over %d answering routers (%d hops, all named in the hosts file): "
                "%d runs each after %d warm-up, whole process, ms\n",
                destination.c_str(), routers, routers + 1, runs, kWarmupRuns);
    std::printf("%-28s %10s %10s %10s %10s %6s %9s\n", "program", "mean", "median", "min", "max", "gaps",
                "failures");
    for (const auto& subject : subjects) {
        Stats stats = Summarize(subject.ms);
        std::printf("%-28s %10.3f %10.3f %10.3f %10.3f %6d %9d\n", subject.label.c_str(), stats.mean, stats.median,
                    stats.min, stats.max, subject.gaps, subject.failures);
    }
    std::printf("gaps: runs that reached the destination with some probe unanswered; failures: runs that did not\n"
                "reach it. Both count warm-up runs too.\n");
    bool failed = std::any_of(subjects.begin(), subjects.end(), [](const Subject& s) { return s.failures > 0; });
    return failed ? 1 : 0;
}

int BuildLabAndMeasure(int runs, int routers) {
    if (!corvane::bench::LabReady("corvane_trace_bench", {"traceroute", "mtr"})) return 0;
    corvane::lab::Lab lab("cvtbench");
    corvane::bench::BuildRouterChain(lab, kChain, routers);
    corvane::lab::ResolverSetup resolver;
    for (int hop = 1; hop <= routers + 1; ++hop) {
        resolver.hosts_lines.push_back(HopAddress(hop) + " " + HopName(hop, routers));
    }
    lab.SetResolver("client", resolver);

    return corvane::bench::RunSelfInside(lab, "client", {"--inside", std::to_string(runs), std::to_string(routers)},
                                         std::chrono::seconds(60 + runs * 30));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "--inside") return Inside(std::stoi(args[1]), std::stoi(args[2]));
        int runs = kDefaultRuns;
        int routers = kDefaultRouters;
        if (!corvane::bench::ReadRunsAndRoutersOptions(args, "corvane_trace_bench", &runs, &routers)) return 2;
        return BuildLabAndMeasure(runs, routers);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_trace_bench: %s\n", error.what());
        return 1;
    }
}
