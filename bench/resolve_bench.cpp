// How long a whole `corvane-cli resolve NAME` takes next to the peers that do its two jobs:
// `getent ahosts NAME` (the system resolver) and `dig +short NAME @server` (a direct query),
// all against the same lab name server, all in the same run.
//
// The program builds the lab, then runs itself again inside the client namespace
// (`--inside`), so the timed processes start directly and the launcher that enters the
// namespace is not part of any figure.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numeric>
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

constexpr int kDefaultRuns = 50;
constexpr int kWarmupRuns = 2;
// The lab's link uses 198.18.0.0/15, kept for benchmark networks, and fd00::/8 (unique
// local); the zone's addresses are documentation ones that nothing ever sends to.
const char* const kServer = "198.18.0.1";
const char* const kName = "www.bench.test";

using corvane::bench::Milliseconds;
using corvane::bench::Stats;
using corvane::bench::Summarize;

struct Subject {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> ms;
    int failures = 0;
};

// Runs inside the client namespace: the timing loop itself.
int Inside(const std::string& server, const std::string& name, int runs) {
    std::vector<Subject> subjects{
        {"corvane-cli resolve", {CORVANE_CLI_PATH, "resolve", name}, {}, 0},
        {"getent ahosts", {"getent", "ahosts", name}, {}, 0},
        {"dig +short", {"dig", "+short", name, "@" + server}, {}, 0},
    };
    for (int run = 0; run < kWarmupRuns + runs; ++run) {
        // Each round runs every program once, so drift over the run touches all alike.
        for (auto& subject : subjects) {
            CommandResult result = corvane::lab::RunCommand(subject.argv, 10s);
            if (!result.Ok()) {
                ++subject.failures;
                if (subject.failures == 1) {
                    std::fprintf(stderr, "%s failed: %s\n", subject.label.c_str(), result.Describe().c_str());
                }
            }
            if (run >= kWarmupRuns) subject.ms.push_back(Milliseconds(result));
        }
    }
    std::vector<double> peers_together;
    for (int i = 0; i < runs; ++i) peers_together.push_back(subjects[1].ms[i] + subjects[2].ms[i]);

    std::printf("Resolving %s through the lab server %s: %d runs each after %d warm-up, whole process, ms\n",
                name.c_str(), server.c_str(), runs, kWarmupRuns);
    std::printf("%-24s %10s %10s %10s %10s %9s\n", "program", "mean", "median", "min", "max", "failures");
    auto row = [](const std::string& label, const std::vector<double>& ms, int failures) {
        Stats stats = Summarize(ms);
        std::printf("%-24s %10.3f %10.3f %10.3f %10.3f %9d\n", label.c_str(), stats.mean, stats.median, stats.min,
                    stats.max, failures);
    };
    for (const auto& subject : subjects) row(subject.label, subject.ms, subject.failures);
    row("getent + dig (per run)", peers_together, subjects[1].failures + subjects[2].failures);

    bool failed = std::any_of(subjects.begin(), subjects.end(), [](const Subject& s) { return s.failures > 0; });
    return failed ? 1 : 0;
}

int BuildLabAndMeasure(int runs) {
    if (!corvane::bench::LabReady("corvane_resolve_bench")) return 0;
    corvane::lab::Lab lab("cvbench");
    lab.AddHost("dns");
    lab.AddHost("client");
    lab.Connect({"dns", std::string(kServer) + "/24", "fd00:18::1/64"}, {"client", "198.18.0.2/24", "fd00:18::2/64"});
    lab.StartDns("dns", kServer,
                 corvane::lab::DnsZone{"bench.test", {{kName, {"192.0.2.80", "192.0.2.81", "2001:db8:80::80"}}}, {}});
    lab.SetResolver("client", corvane::lab::ResolverSetup{{kServer}, {}, {}});

    return corvane::bench::RunSelfInside(lab, "client", {"--inside", kServer, kName, std::to_string(runs)},
                                         std::chrono::seconds(30 + runs * 3));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "--inside") return Inside(args[1], args[2], std::stoi(args[3]));
        int runs = kDefaultRuns;
        if (!corvane::bench::ReadRunsOption(args, "corvane_resolve_bench", &runs)) return 2;
        return BuildLabAndMeasure(runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_resolve_bench: %s\n", error.what());
        return 1;
    }
}
