// What an echo exchange on loopback costs: a whole `corvane-cli ping 127.0.0.1` (five
// echoes, no pause between them) next to iputils ping sending five echoes to the same
// address, all in the same run, each round running every program once.
//
// The program builds a one-host lab and runs itself again inside it (`--inside`), so the
// loopback is the lab's own (no firewall or sysctl of the machine in the way) and the
// launcher that enters the namespace is not part of any figure.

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

constexpr int kDefaultRuns = 50;
constexpr int kWarmupRuns = 2;
constexpr int kEchoes = 5;
const char* const kTarget = "127.0.0.1";

using corvane::bench::Milliseconds;
using corvane::bench::Stats;
using corvane::bench::Summarize;

enum class Kind { kCorvane, kIputils, kStartupOnly };

struct Subject {
    std::string label;
    Kind kind;
    std::vector<std::string> argv;
    std::vector<double> ms;    // whole process, one per run
    std::vector<double> rtts;  // per echo (corvane) or per run average (iputils), ms
    int failures = 0;
};

// corvane-cli: the round-trip time of each reply line; a run counts only with five of them.
bool CollectCorvaneTimes(const std::string& out, std::vector<double>* rtts) {
    static const std::regex reply(R"(^127\.0\.0\.1 replied in RTT:(\d+) ms$)");
    std::vector<double> found;
    std::istringstream lines(out);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, reply)) found.push_back(std::stod(match[1]));
    }
    if (found.size() != static_cast<size_t>(kEchoes)) return false;
    rtts->insert(rtts->end(), found.begin(), found.end());
    return true;
}

// iputils -q: only its summary, "5 received" and "rtt min/avg/max/mdev = a/b/c/d ms".
bool CollectIputilsAverage(const std::string& out, std::vector<double>* rtts) {
    static const std::regex summary(R"(rtt min/avg/max/mdev = [0-9.]+/([0-9.]+)/[0-9.]+/[0-9.]+ ms)");
    std::smatch match;
    if (out.find(" 5 received") == std::string::npos || !std::regex_search(out, match, summary)) return false;
    rtts->push_back(std::stod(match[1]));
    return true;
}

bool RunOnce(Subject& subject, bool measured) {
    CommandResult result = corvane::lab::RunCommand(subject.argv, 30s);
    bool ok = result.Ok();
    std::vector<double> rtts;
    if (ok && subject.kind == Kind::kCorvane) ok = CollectCorvaneTimes(result.out, &rtts);
    if (ok && subject.kind == Kind::kIputils) ok = CollectIputilsAverage(result.out, &rtts);
    if (!ok) {
        ++subject.failures;
        if (subject.failures == 1) {
            std::fprintf(stderr, "%s failed: %s\n%s", subject.label.c_str(), result.Describe().c_str(),
                         result.out.c_str());
        }
    }
    if (measured) {
        subject.ms.push_back(Milliseconds(result));
        subject.rtts.insert(subject.rtts.end(), rtts.begin(), rtts.end());
    }
    return ok;
}

// Runs inside the lab host: the timing loop itself.
int Inside(int runs) {
    const std::string iputils = corvane::lab::FindProgram("ping");
    std::vector<Subject> subjects{
        {"corvane-cli ping", Kind::kCorvane, {CORVANE_CLI_PATH, "ping", kTarget}, {}, {}, 0},
        {"ping -i 0.002", Kind::kIputils, {iputils, "-c", "5", "-i", "0.002", "-q", kTarget}, {}, {}, 0},
        // No pause and corvane's 32 bytes of data: the same exchange iputils can make.
        {"ping -i 0 -s 32", Kind::kIputils, {iputils, "-c", "5", "-i", "0", "-s", "32", "-q", kTarget}, {}, {}, 0},
        // What starting the program costs without any echo.
        {"corvane-cli --version", Kind::kStartupOnly, {CORVANE_CLI_PATH, "--version"}, {}, {}, 0},
    };
    for (int run = 0; run < kWarmupRuns + runs; ++run) {
        // Each round runs every program once, so drift over the run touches all alike.
        for (auto& subject : subjects) RunOnce(subject, run >= kWarmupRuns);
    }

    std::printf("Five ICMP echoes to %s on the lab's loopback: %d runs each after %d warm-up, whole process, ms\n",
                kTarget, runs, kWarmupRuns);
    std::printf("%-24s %10s %10s %10s %10s %9s\n", "program", "mean", "median", "min", "max", "failures");
    for (const auto& subject : subjects) {
        Stats stats = Summarize(subject.ms);
        std::printf("%-24s %10.3f %10.3f %10.3f %10.3f %9d\n", subject.label.c_str(), stats.mean, stats.median,
                    stats.min, stats.max, subject.failures);
    }

    std::printf("\nRound-trip times as the programs print them, ms\n");
    std::printf("%-34s %8s %10s %10s %10s %10s\n", "what", "count", "mean", "median", "min", "max");
    auto row = [](const std::string& label, const std::vector<double>& values) {
        Stats stats = Summarize(values);
        std::printf("%-34s %8zu %10.3f %10.3f %10.3f %10.3f\n", label.c_str(), values.size(), stats.mean,
                    stats.median, stats.min, stats.max);
    };
    row("corvane-cli, each echo (whole ms)", subjects[0].rtts);
    row("ping -i 0.002, average of a run", subjects[1].rtts);
    row("ping -i 0 -s 32, average of a run", subjects[2].rtts);

    // The start-up of corvane-cli is in every run; what is left is the echoes' share.
    const double startup = Summarize(subjects[3].ms).median;
    std::printf("\ncorvane-cli per echo, estimated: (median ping run - median --version run) / %d = %.3f ms\n",
                kEchoes, (Summarize(subjects[0].ms).median - startup) / kEchoes);

    bool failed = std::any_of(subjects.begin(), subjects.end(), [](const Subject& s) { return s.failures > 0; });
    return failed ? 1 : 0;
}

int BuildLabAndMeasure(int runs) {
    if (!corvane::bench::LabReady("corvane_ping_bench", {"ping"})) return 0;
    corvane::lab::Lab lab("cvbench");
    lab.AddHost("bench");
    return corvane::bench::RunSelfInside(lab, "bench", {"--inside", std::to_string(runs)},
                                         std::chrono::seconds(60 + runs * 2));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "--inside") return Inside(std::stoi(args[1]));
        int runs = kDefaultRuns;
        if (!corvane::bench::ReadRunsOption(args, "corvane_ping_bench", &runs)) return 2;
        return BuildLabAndMeasure(runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_ping_bench: %s\n", error.what());
        return 1;
    }
}
