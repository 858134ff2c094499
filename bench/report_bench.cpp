// What a loss and latency report costs and what it shows: `corvane-cli tracert --report`
// next to `mtr --report` over the same lab path, with equal rounds and interval, each run
// alternating between the two programs.
//
// The lab: client -- r1 -- r2 -- r3 -- dest. r2 answers every second time-exceeded (an
// nftables rule drops the others), so both programs should show about 50% loss there and
// none further on; dest's kernel keeps quiet and the bench answers its echoes itself,
// kSlowMs late, so its Avg should show that delay.
//
// The peers and their flags:
//   corvane-cli tracert --report --numeric --cycles N --interval MS DEST
//   mtr --report --report-cycles N -i SECONDS -n DEST
//                  the same job: N rounds to every hop, no names; an interval under one
//                  second needs root, as the bench is. mtr waits its default grace time
//                  (5 s) for late answers after the last round; corvane-cli waits at most
//                  its echo timeout (2 s by default) for the last round's echoes.
// Wall time is the whole process, entering the client's namespace included (alike for both).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_lab.h"
#include "bench/bench_stats.h"
#include "tests/lab/echo_answerer.h"
#include "tests/lab/lab_network.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace {

using corvane::lab::CommandResult;
using namespace std::chrono_literals;

constexpr int kRouters = 3;
constexpr int kHalfQuietRouter = 2;
constexpr int kSlowMs = 40;
constexpr int kDefaultRuns = 3;
constexpr int kDefaultCycles = 10;
constexpr int kDefaultIntervalMs = 200;

const corvane::bench::ChainPlan kChain{"198.18", 181};
std::string HopAddress(int hop) { return kChain.HopAddress(hop); }
std::string Node(int j) { return corvane::bench::ChainNode(j, kRouters); }

// One hop's figures as a program printed them.
struct HopFigures {
    double loss = 0;
    std::optional<double> avg;
};

std::optional<double> Number(const std::string& word) {
    try {
        std::size_t used = 0;
        const double value = std::stod(word, &used);
        return used == word.size() ? std::optional<double>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// corvane-cli --numeric: "Hop Address Loss% Sent Last Avg ..." with an empty name column;
// a hop without answers has no times.
// mtr -r -n: "  1.|-- ADDRESS  Loss%  Snt  Last  Avg  Best  Wrst StDev".
std::map<int, HopFigures> Parse(bool mtr, const std::string& out) {
    std::map<int, HopFigures> hops;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (mtr) {
            if (w.size() < 5 || w[0].find(".|--") == std::string::npos) continue;
            const auto hop = Number(w[0].substr(0, w[0].find('.')));
            const auto loss = Number(w[2].substr(0, w[2].size() - 1));
            if (!hop || !loss) continue;
            hops[static_cast<int>(*hop)] = {*loss, w.size() >= 6 ? Number(w[5]) : std::nullopt};
        } else {
            if (w.size() < 4 || w[2].empty() || w[2].back() != '%') continue;
            const auto hop = Number(w[0]);
            const auto loss = Number(w[2].substr(0, w[2].size() - 1));
            if (!hop || !loss) continue;
            hops[static_cast<int>(*hop)] = {*loss, w.size() >= 6 ? Number(w[5]) : std::nullopt};
        }
    }
    return hops;
}

struct Subject {
    std::string label;
    bool mtr;
    std::vector<std::string> argv;
    std::vector<double> ms;
    std::map<int, std::vector<double>> loss, avg;
    int failures = 0;
    std::string lastOut;
};

void RunOnce(corvane::lab::Lab& lab, Subject& subject) {
    const CommandResult result = lab.Run("client", subject.argv, 120s);
    const std::map<int, HopFigures> hops = Parse(subject.mtr, result.out);
    // corvane-cli exits 1 when the destination never answered; mtr exits 0 either way.
    if (result.timed_out || result.signal != 0 || hops.size() != static_cast<std::size_t>(kRouters + 1)) {
        if (++subject.failures == 1) {
            std::fprintf(stderr, "%s failed: %s\n%s", subject.label.c_str(), result.Describe().c_str(),
                         result.out.c_str());
        }
        return;
    }
    subject.lastOut = result.out;
    subject.ms.push_back(corvane::bench::Milliseconds(result));
    for (const auto& [hop, figures] : hops) {
        subject.loss[hop].push_back(figures.loss);
        if (figures.avg) subject.avg[hop].push_back(*figures.avg);
    }
}

double Mean(const std::vector<double>& values) {
    if (values.empty()) return -1;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

int Measure(int runs, int cycles, int intervalMs) {
    if (!corvane::bench::LabReady("corvane_report_bench", {"mtr", "nft"})) return 0;
    corvane::lab::Lab lab("cvrbench");
    corvane::bench::BuildRouterChain(lab, kChain, kRouters);
    const CommandResult filtered = lab.Run(
        Node(kHalfQuietRouter),
        {corvane::lab::FindProgram("nft"), "add table inet bench; "
                                           "add chain inet bench out { type filter hook output priority 0; }; "
                                           "add rule inet bench out icmp type time-exceeded numgen inc mod 2 == 1 drop"});
    if (!filtered.Ok()) throw corvane::lab::LabError("nft: " + filtered.Describe());
    lab.SetSysctl("dest", "net.ipv4.icmp_echo_ignore_all", "1");
    const std::vector<corvane::lab::Milliseconds> delays(1, corvane::lab::Milliseconds(kSlowMs));
    corvane::lab::LateEchoAnswerer slow(lab.Namespace("dest"), delays);

    const std::string destination = HopAddress(kRouters + 1);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", intervalMs / 1000.0);
    std::vector<Subject> subjects{
        {"corvane-cli tracert --report", false,
         {CORVANE_CLI_PATH, "tracert", "--report", "--numeric", "--cycles", std::to_string(cycles), "--interval",
          std::to_string(intervalMs), destination}, {}, {}, {}, 0, {}},
        {"mtr --report", true,
         {corvane::lab::FindProgram("mtr"), "--report", "--report-cycles", std::to_string(cycles), "-i", seconds, "-n",
          destination}, {}, {}, {}, 0, {}},
    };
    for (int run = 0; run < runs; ++run) {
        for (Subject& subject : subjects) RunOnce(lab, subject);
    }

    std::printf("A report to %s over %d routers (r%d answers every second time-exceeded, the destination "
                "answers %d ms late): %d cycles, %d ms interval, %d runs each\n\n",
                destination.c_str(), kRouters, kHalfQuietRouter, kSlowMs, cycles, intervalMs, runs);
    std::printf("%-30s %10s %10s %10s %9s\n", "wall time, ms", "mean", "min", "max", "failures");
    for (const Subject& subject : subjects) {
        const corvane::bench::Stats stats = corvane::bench::Summarize(subject.ms);
        std::printf("%-30s %10.1f %10.1f %10.1f %9d\n", subject.label.c_str(), stats.mean, stats.min, stats.max,
                    subject.failures);
    }
    std::printf("\nper hop, mean over the runs (Avg -1: never answered)\n");
    std::printf("%-4s %-14s %14s %14s %14s %14s\n", "hop", "address", "corvane Loss%", "mtr Loss%", "corvane Avg",
                "mtr Avg");
    for (int hop = 1; hop <= kRouters + 1; ++hop) {
        std::printf("%-4d %-14s %14.1f %14.1f %14.1f %14.1f\n", hop, HopAddress(hop).c_str(),
                    Mean(subjects[0].loss[hop]), Mean(subjects[1].loss[hop]), Mean(subjects[0].avg[hop]),
                    Mean(subjects[1].avg[hop]));
    }
    std::printf("\nThe last run of each:\n%s\n%s", subjects[0].lastOut.c_str(), subjects[1].lastOut.c_str());
    std::printf("\nOne round of %d cycles is %.1f%% loss.\n", cycles, 100.0 / cycles);
    return std::any_of(subjects.begin(), subjects.end(), [](const Subject& s) { return s.failures > 0; }) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        int runs = kDefaultRuns;
        int cycles = kDefaultCycles;
        int interval = kDefaultIntervalMs;
        for (std::size_t i = 0; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "usage: corvane_report_bench [--runs N] [--cycles N] [--interval MS]\n");
                return 2;
            }
            const int value = std::stoi(args[i + 1]);
            if (args[i] == "--runs") runs = value;
            else if (args[i] == "--cycles") cycles = value;
            else if (args[i] == "--interval") interval = value;
            else {
                std::fprintf(stderr, "usage: corvane_report_bench [--runs N] [--cycles N] [--interval MS]\n");
                return 2;
            }
        }
        if (runs < 1 || cycles < 1 || cycles > 1000 || interval < 100) {
            std::fprintf(stderr, "--runs positive, --cycles 1 to 1000, --interval at least 100 (mtr's floor as root)\n");
            return 2;
        }
        return Measure(runs, cycles, interval);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_report_bench: %s\n", error.what());
        return 1;
    }
}
