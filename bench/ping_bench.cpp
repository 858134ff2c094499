// What an echo exchange on loopback costs: a whole `corvane-cli ping 127.0.0.1` (five
// echoes, no pause between them) next to iputils ping sending five echoes to the same
// address, all in the same run, each round running every program once.
//
// The program builds a one-host lab and runs itself again inside it (`--inside`), so the
// loopback is the lab's own (no firewall or sysctl of the machine in the way) and the
// launcher that enters the namespace is not part of any figure.
//
// Then the round trips themselves, to the microsecond: the echo library's figure
// (SendIcmpEcho's RoundTripMicroseconds, from the kernel's receive timestamp) next to what
// iputils ping reports for the same path, in rounds that alternate the two. Over a plain
// veth pair the minimum shows what each adds to the wire; over a link that vde wirefilter
// delays by a fixed time the mean shows that the figure follows the path, not the program.
// `--rtt-only` skips the loopback part.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "bench/bench_lab.h"
#include "bench/bench_stats.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/winsock.h"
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

// The round trips, to the microsecond.
constexpr int kRttRounds = 10;
constexpr int kRttEchoesPerRound = 20;
constexpr int kRttPayload = 32;  // corvane's payload; iputils is given the same
constexpr int kDefaultDelayMs = 5;  // each way, on the delayed link

struct RttSamples {
    std::vector<double> corvane;  // ms, one per echo
    // ms, one per run of kRttEchoesPerRound echoes: its summary's min, avg and max
    std::vector<double> iputilsMin;
    std::vector<double> iputilsMean;
    std::vector<double> iputilsMax;
    int corvaneFailures = 0;
    int iputilsFailures = 0;  // runs without every reply
};

// Both programs send one echo every `periodMs`, longer than the round trip, so each has
// one echo in flight at a time and the delaying filter sees the same traffic from both.
int PeriodMs(int delayMs) { return std::max(10, 2 * delayMs + 10); }

// One echo every periodMs from the calling thread (inside the sender's namespace).
void CorvaneEchoes(const std::string& target, int count, int periodMs, RttSamples& samples) {
    const std::u16string host(target.begin(), target.end());
    corvane::CIcmpApi binding;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        next += std::chrono::milliseconds(periodMs);
        corvane::EchoResult result;
        if (corvane::SendIcmpEcho(host.c_str(), binding, result, 64, 2000, kRttPayload, 0, sys::FALSE)
            && result.Status == sys::IP_SUCCESS) {
            samples.corvane.push_back(static_cast<double>(result.RoundTripMicroseconds) / 1000.0);
        } else {
            ++samples.corvaneFailures;
        }
        std::this_thread::sleep_until(next);
    }
}

// iputils ping's summary of a run, "rtt min/avg/max/mdev = a/b/c/d ms", which keeps three
// decimals at every size (its per-reply "time=10.4 ms" keeps one above 10 ms).
void IputilsEchoes(const corvane::lab::Lab& lab, const std::string& host, const std::string& target, int count,
                   int periodMs, RttSamples& samples) {
    static const std::regex summary(R"(rtt min/avg/max/mdev = ([0-9.]+)/([0-9.]+)/([0-9.]+)/[0-9.]+ ms)");
    const std::string interval = std::to_string(periodMs / 1000.0);
    CommandResult run = lab.Run(host, {corvane::lab::FindProgram("ping"), "-n", "-q", "-c", std::to_string(count),
                                       "-i", interval, "-s", std::to_string(kRttPayload), target},
                                30s);
    std::smatch match;
    const std::string received = " " + std::to_string(count) + " received";
    if (!run.Ok() || run.out.find(received) == std::string::npos || !std::regex_search(run.out, match, summary)) {
        if (++samples.iputilsFailures == 1) {
            std::fprintf(stderr, "iputils ping: %s\n%s", run.Describe().c_str(), run.out.c_str());
        }
        return;
    }
    samples.iputilsMin.push_back(std::stod(match[1]));
    samples.iputilsMean.push_back(std::stod(match[2]));
    samples.iputilsMax.push_back(std::stod(match[3]));
}

// Rounds that alternate the two programs, so drift over the run touches both alike.
RttSamples MeasureRoundTrips(const corvane::lab::Lab& lab, const std::string& host, const std::string& target,
                             int periodMs) {
    RttSamples samples;
    corvane::lab::InNetworkNamespace(lab.Namespace(host), [&] {
        sys::WSADATA data{};
        sys::WSAStartup(0x0101, &data);
        RttSamples warmup;
        CorvaneEchoes(target, 3, periodMs, warmup);
        for (int round = 0; round < kRttRounds; ++round) {
            CorvaneEchoes(target, kRttEchoesPerRound, periodMs, samples);
            IputilsEchoes(lab, host, target, kRttEchoesPerRound, periodMs, samples);
        }
        sys::WSACleanup();
    });
    return samples;
}

// Prints the two side by side with the goal for `figure` ("min" or "mean").
bool PrintRoundTrips(const std::string& title, const RttSamples& samples, int periodMs, const char* figure,
                     double goalMs) {
    const Stats ours = Summarize(samples.corvane);
    // Every run has the same count, so the mean of the runs' averages is the mean of all.
    Stats peer;
    peer.mean = Summarize(samples.iputilsMean).mean;
    peer.min = Summarize(samples.iputilsMin).min;
    peer.max = Summarize(samples.iputilsMax).max;
    const std::size_t peerEchoes = samples.iputilsMean.size() * kRttEchoesPerRound;
    std::printf("\n%s: %d rounds of %d echoes each, %d bytes, %d ms apart, ms\n", title.c_str(), kRttRounds,
                kRttEchoesPerRound, kRttPayload, periodMs);
    std::printf("%-36s %8s %10s %10s %10s %10s\n", "program", "echoes", "mean", "min", "max", "failures");
    std::printf("%-36s %8zu %10.3f %10.3f %10.3f %10d\n", "corvane (RoundTripMicroseconds)", samples.corvane.size(),
                ours.mean, ours.min, ours.max, samples.corvaneFailures);
    std::printf("%-36s %8zu %10.3f %10.3f %10.3f %10d\n", "iputils ping (its runs' summaries)", peerEchoes,
                peer.mean, peer.min, peer.max, samples.iputilsFailures);
    const bool byMean = std::string(figure) == "mean";
    const double difference = byMean ? ours.mean - peer.mean : ours.min - peer.min;
    const bool met = std::abs(difference) <= goalMs && !samples.corvane.empty() && peerEchoes > 0;
    std::printf("%s difference, corvane - ping: %+.3f ms (goal: within %.2f ms): %s\n", figure, difference, goalMs,
                met ? "met" : "NOT met");
    return met && samples.corvaneFailures == 0 && samples.iputilsFailures == 0;
}

// A plain veth pair: sender -- receiver.
bool VethRoundTrips() {
    corvane::lab::Lab lab("cvrtt");
    lab.AddHost("sender");
    lab.AddHost("receiver");
    lab.Connect({"sender", "198.18.201.1/24", ""}, {"receiver", "198.18.201.2/24", ""});
    const int period = PeriodMs(0);
    return PrintRoundTrips("Round trips over a veth pair", MeasureRoundTrips(lab, "sender", "198.18.201.2", period),
                           period, "min", 0.02);
}

// sender -- wire -- receiver, the wire host passing the frames through vde: its link to the
// sender on a bridge with tap A, its link to the receiver on a bridge with tap B, a vde
// hub on tap A and wirefilter between the hub and tap B, delaying each frame `delayMs`.
bool DelayedRoundTrips(int delayMs) {
    using corvane::lab::FindProgram;
    if (FindProgram("vde_switch").empty() || FindProgram("wirefilter").empty()) {
        std::printf("\nThe delayed link needs vde_switch and wirefilter (vde-switch, vde-wirefilter): skipped\n");
        return true;
    }
    corvane::lab::Lab lab("cvrttd");
    lab.AddHost("sender");
    lab.AddHost("wire");
    lab.AddHost("receiver");
    const auto toSender = lab.Connect({"sender", "198.18.202.1/24", ""}, {"wire", "", ""});
    const auto toReceiver = lab.Connect({"wire", "", ""}, {"receiver", "198.18.202.2/24", ""});
    const std::string ip = FindProgram("ip");
    const std::vector<std::vector<std::string>> setup{
        {ip, "tuntap", "add", "dev", "tapA", "mode", "tap"},
        {ip, "tuntap", "add", "dev", "tapB", "mode", "tap"},
        {ip, "link", "add", "brA", "type", "bridge"},
        {ip, "link", "add", "brB", "type", "bridge"},
        {ip, "link", "set", toSender.b_interface, "master", "brA"},
        {ip, "link", "set", "tapA", "master", "brA"},
        {ip, "link", "set", toReceiver.a_interface, "master", "brB"},
        {ip, "link", "set", "tapB", "master", "brB"},
        {ip, "link", "set", "tapA", "up"},
        {ip, "link", "set", "tapB", "up"},
        {ip, "link", "set", "brA", "up"},
        {ip, "link", "set", "brB", "up"},
    };
    for (const auto& command : setup) {
        const CommandResult done = lab.Run("wire", command);
        if (!done.Ok()) throw corvane::lab::LabError("in the wire host: " + done.Describe());
    }
    // The lab ends every program left in its hosts when it goes, the daemon included.
    const std::string hub = lab.WorkDirectory() + "/hub";
    const CommandResult started = lab.Run("wire", {FindProgram("vde_switch"), "--daemon", "--hub", "--tap", "tapA",
                                                   "--sock", hub, "--pidfile", lab.WorkDirectory() + "/hub.pid"});
    if (!started.Ok()) throw corvane::lab::LabError("vde_switch: " + started.Describe());
    // wirefilter ends at the end of its standard input, so it is given one that never ends.
    corvane::lab::BackgroundProcess& filter = lab.Start(
        "wire",
        {FindProgram("sh"), "-c",
         "sleep infinity | exec " + FindProgram("wirefilter") + " -v " + hub + ":tap://tapB -d " +
             std::to_string(delayMs) + "+0"},
        "wirefilter.out");
    // The path is up once an echo goes through.
    const auto ready = std::chrono::steady_clock::now() + 10s;
    while (!lab.Run("sender", {FindProgram("ping"), "-n", "-c", "1", "-W", "1", "198.18.202.2"}).Ok()) {
        if (std::chrono::steady_clock::now() > ready || !filter.Running()) {
            throw corvane::lab::LabError("the delayed link does not carry echoes: " + filter.Output());
        }
    }
    return PrintRoundTrips("Round trips over a link vde wirefilter delays by " + std::to_string(delayMs) +
                               " ms each way",
                           MeasureRoundTrips(lab, "sender", "198.18.202.2", PeriodMs(delayMs)), PeriodMs(delayMs),
                           "mean", 0.05);
}

bool MeasureLoopback(int runs) {
    corvane::lab::Lab lab("cvbench");
    lab.AddHost("bench");
    return corvane::bench::RunSelfInside(lab, "bench", {"--inside", std::to_string(runs)},
                                         std::chrono::seconds(60 + runs * 2)) == 0;
}

int BuildLabAndMeasure(int runs, bool loopback, int delayMs) {
    if (!corvane::bench::LabReady("corvane_ping_bench", {"ping"})) return 0;
    bool ok = true;
    if (loopback) ok = MeasureLoopback(runs);
    ok = VethRoundTrips() && ok;
    ok = DelayedRoundTrips(delayMs) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "--inside") return Inside(std::stoi(args[1]));
        int runs = kDefaultRuns;
        int delayMs = kDefaultDelayMs;
        bool loopback = true;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--runs" && i + 1 < args.size()) {
                runs = std::stoi(args[++i]);
            } else if (args[i] == "--delay" && i + 1 < args.size()) {
                delayMs = std::stoi(args[++i]);
            } else if (args[i] == "--rtt-only") {
                loopback = false;
            } else {
                std::fprintf(stderr, "usage: corvane_ping_bench [--runs N] [--delay MS] [--rtt-only]\n");
                return 2;
            }
        }
        if (runs < 1 || delayMs < 1) {
            std::fprintf(stderr, "--runs and --delay need a positive number\n");
            return 2;
        }
        return BuildLabAndMeasure(runs, loopback, delayMs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_ping_bench: %s\n", error.what());
        return 1;
    }
}
