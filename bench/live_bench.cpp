// What the live view costs to watch, and how long 100 rounds take: `corvane-cli tracert
// --live` next to mtr's own live screen, and `tracert --report` next to `mtr --report`,
// over one 13-hop lab path (client -- r1 -- ... -- r12 -- dest).
//
// 1. CPU while watching. Each program runs for --seconds as the command of a tmux pane of
//    its own (120x40, a tmux server of the bench's own), started as an argument vector:
//      ip netns exec CLIENT env LANG=C.UTF-8 corvane-cli tracert --live --numeric --interval 100 DEST
//      ip netns exec CLIENT env LANG=C.UTF-8 mtr -n -i 0.1 DEST
//    `ip netns exec` and `env` each exec the next program, so the pane's pid is the
//    program's (the bench checks its name). Its CPU time is utime + stime from /proc of the
//    pane's process and of every process under it: mtr sends and receives through a child
//    of its own (mtr-packet), so its figure is both; corvane-cli is one process. The two
//    run one after the other, not at once: each opens a raw ICMP socket, which sees every
//    ICMP packet in the namespace, so side by side each would also pay for sifting the
//    other's answers. Rounds are read from the last screen: corvane's "Rounds: N", mtr's
//    Snt of the destination's row.
// 2. 100 rounds. Wall time of
//      corvane-cli tracert --report --numeric --cycles 100 --interval 100 --timeout 2000 DEST
//      mtr --report -n -c 100 -i 0.1 DEST
//    beside "100 intervals plus one timeout" (2000 ms, --report's echo timeout by default,
//    given explicitly so the sum is what corvane-cli waits for). mtr waits its own grace
//    time (5 s) for late answers after the last round. Wall time is the whole process,
//    entering the client's namespace included (alike for both).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_lab.h"
#include "bench/bench_stats.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/tmux_pane.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif
#ifndef CORVANE_BENCH_BUILD_TYPE
#define CORVANE_BENCH_BUILD_TYPE ""
#endif

namespace {

using corvane::lab::CommandResult;
using namespace std::chrono_literals;

constexpr int kRouters = 12;  // 13 hops with the destination
constexpr int kWidth = 120;
constexpr int kHeight = 40;
constexpr int kIntervalMs = 100;
constexpr int kReportTimeoutMs = 2000;  // tracert --report's echo timeout by default
constexpr int kMtrGraceMs = 5000;       // mtr --report's wait after the last round
constexpr int kDefaultSeconds = 20;
constexpr int kDefaultCycles = 100;
constexpr int kDefaultRuns = 1;

const corvane::bench::ChainPlan kChain{"198.18", 141};
const std::string kDestination = kChain.HopAddress(kRouters + 1);

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process as /proc/PID/stat shows it: its name, parent, and CPU time in clock ticks.
struct ProcStat {
    bool ok = false;
    std::string comm;
    long ppid = 0;
    unsigned long long ticks = 0;  // utime + stime
};

ProcStat ReadStat(long pid) {
    ProcStat stat;
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // "PID (COMM) STATE PPID ..." where COMM may hold spaces and parentheses: the fields
    // after it start after the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return stat;
    stat.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;  // fields[0] is field 3 (state)
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 13) return stat;
    try {
        stat.ppid = std::stol(fields[1]);                                   // field 4
        stat.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);     // fields 14, 15
        stat.ok = true;
    } catch (const std::exception&) {
        stat.ok = false;
    }
    return stat;
}

// The process and every live process under it, with their CPU time.
std::vector<std::pair<long, ProcStat>> ProcessTree(long root) {
    std::vector<std::pair<long, ProcStat>> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(name);
        const ProcStat stat = ReadStat(pid);
        if (stat.ok) all.emplace_back(pid, stat);
    }
    std::vector<std::pair<long, ProcStat>> tree;
    for (const auto& [pid, stat] : all) {
        if (pid == root) tree.emplace_back(pid, stat);
    }
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, stat] : all) {
            if (stat.ppid == tree[i].first) tree.emplace_back(pid, stat);
        }
    }
    return tree;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// corvane's header: "Rounds: N  Elapsed: ...".
int CorvaneRounds(const std::vector<std::string>& screen) {
    for (const std::string& line : screen) {
        const auto at = line.find("Rounds: ");
        if (at == std::string::npos) continue;
        try {
            return std::stoi(line.substr(at + 8));
        } catch (const std::exception&) {
            return -1;
        }
    }
    return -1;
}

// mtr's row for the destination: " 13. ADDRESS  Loss%  Snt  Last ...".
int MtrRounds(const std::vector<std::string>& screen) {
    const std::string hop = std::to_string(kRouters + 1) + ".";
    for (const std::string& line : screen) {
        const auto w = Words(line);
        if (w.size() < 4 || w[0] != hop || w[1] != kDestination) continue;
        try {
            return std::stoi(w[3]);
        } catch (const std::exception&) {
            return -1;
        }
    }
    return -1;
}

struct LiveFigures {
    bool ok = false;
    std::string why;
    double wallMs = 0;
    double cpuMs = 0;
    int rounds = -1;
    std::string processes;  // "mtr 512 ms, mtr-packet 300 ms"
    std::vector<std::string> screen;
};

LiveFigures WatchLive(corvane::lab::Lab& lab, const std::string& name, const std::vector<std::string>& program,
                      int seconds, bool mtr) {
    LiveFigures figures;
    std::vector<std::string> argv{corvane::lab::FindProgram("ip"), "netns", "exec", lab.Namespace("client"),
                                  corvane::lab::FindProgram("env"), "LANG=C.UTF-8"};
    argv.insert(argv.end(), program.begin(), program.end());
    const auto started = std::chrono::steady_clock::now();
    corvane::lab::TmuxPane pane(argv, kWidth, kHeight);
    const long pid = pane.Pid();
    // The pane's process becomes the program once ip and env have exec'd it.
    bool isProgram = false;
    for (auto deadline = started + 3s; !isProgram && std::chrono::steady_clock::now() < deadline;) {
        isProgram = ReadStat(pid).comm == name;
        if (!isProgram) std::this_thread::sleep_for(20ms);
    }
    if (!isProgram) {
        figures.why = "the pane's process " + std::to_string(pid) + " is \"" + ReadStat(pid).comm + "\", not " + name;
        return figures;
    }
    std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
    const auto tree = ProcessTree(pid);
    const auto sampled = std::chrono::steady_clock::now();
    figures.screen = pane.Screen();
    if (tree.empty() || tree.front().first != pid) {
        figures.why = name + " ended before the time was up";
        return figures;
    }
    const double msPerTick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& [child, stat] : tree) {
        const double ms = static_cast<double>(stat.ticks) * msPerTick;
        figures.cpuMs += ms;
        char part[128];
        std::snprintf(part, sizeof part, "%s%s %.0f ms", figures.processes.empty() ? "" : ", ", stat.comm.c_str(), ms);
        figures.processes += part;
    }
    figures.wallMs = std::chrono::duration<double, std::milli>(sampled - started).count();
    figures.rounds = mtr ? MtrRounds(figures.screen) : CorvaneRounds(figures.screen);
    figures.ok = true;
    return figures;
}  // the pane's tmux server is killed here, and with it the program

int Measure(int seconds, int cycles, int runs) {
    if (!corvane::bench::LabReady("corvane_live_bench", {"mtr", "tmux", "env"})) return 0;
    corvane::lab::Lab lab("cvlbench");
    corvane::bench::BuildRouterChain(lab, kChain, kRouters);
    bool reached = false;
    for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
        reached = lab.Run("client", {corvane::lab::FindProgram("ping"), "-c", "1", "-W", "1", kDestination}).Ok();
    }
    if (!reached) throw corvane::lab::LabError("the client cannot reach " + kDestination);
    int status = 0;

    // 1. CPU while watching, one program after the other.
    const std::string mtrPath = corvane::lab::FindProgram("mtr");
    const LiveFigures live[] = {
        WatchLive(lab, "corvane-cli",
                  {CORVANE_CLI_PATH, "tracert", "--live", "--numeric", "--interval", std::to_string(kIntervalMs),
                   kDestination},
                  seconds, false),
        WatchLive(lab, "mtr", {mtrPath, "-n", "-i", "0.1", kDestination}, seconds, true),
    };
    const char* liveLabels[] = {"corvane-cli tracert --live", "mtr (curses)"};
    std::printf("Live view to %s over %d routers (13 hops), %d ms interval, %dx%d tmux pane, %d s each, "
                "one after the other; corvane-cli built %s; CPU time counts in ticks of %.0f ms\n\n",
                kDestination.c_str(), kRouters, kIntervalMs, kWidth, kHeight, seconds,
                *CORVANE_BENCH_BUILD_TYPE ? CORVANE_BENCH_BUILD_TYPE : "without a build type",
                1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
    std::printf("%-28s %10s %10s %8s %8s  %s\n", "", "wall ms", "CPU ms", "CPU %", "rounds", "processes");
    for (int i = 0; i < 2; ++i) {
        const LiveFigures& f = live[i];
        if (!f.ok) {
            std::printf("%-28s failed: %s\n", liveLabels[i], f.why.c_str());
            std::fprintf(stderr, "%s\n", corvane::lab::ScreenText(f.screen).c_str());
            status = 1;
            continue;
        }
        std::printf("%-28s %10.0f %10.0f %7.2f%% %8d  %s\n", liveLabels[i], f.wallMs, f.cpuMs,
                    100.0 * f.cpuMs / f.wallMs, f.rounds, f.processes.c_str());
    }
    if (live[0].ok && live[1].ok && live[1].cpuMs > 0) {
        std::printf("corvane-cli used %.2fx mtr's CPU time\n", live[0].cpuMs / live[1].cpuMs);
    }

    // 2. 100 rounds, alternating between the two.
    char interval[32];
    std::snprintf(interval, sizeof interval, "%.3f", kIntervalMs / 1000.0);
    struct Report {
        const char* label;
        std::vector<std::string> argv;
        std::vector<double> ms;
        int failures = 0;
    };
    Report reports[] = {
        {"corvane-cli tracert --report",
         {CORVANE_CLI_PATH, "tracert", "--report", "--numeric", "--cycles", std::to_string(cycles), "--interval",
          std::to_string(kIntervalMs), "--timeout", std::to_string(kReportTimeoutMs), kDestination},
         {}, 0},
        {"mtr --report", {mtrPath, "--report", "-n", "-c", std::to_string(cycles), "-i", interval, kDestination}, {},
         0},
    };
    for (int run = 0; run < runs; ++run) {
        for (Report& report : reports) {
            const CommandResult result = lab.Run("client", report.argv, std::chrono::seconds(30 + cycles));
            // Both print one row per hop; a run that did not reach the destination is no figure.
            if (!result.Ok() || result.out.find(kDestination) == std::string::npos) {
                if (++report.failures == 1) {
                    std::fprintf(stderr, "%s failed: %s\n%s", report.label, result.Describe().c_str(),
                                 result.out.c_str());
                }
                continue;
            }
            report.ms.push_back(corvane::bench::Milliseconds(result));
        }
    }
    const double expected = static_cast<double>(cycles) * kIntervalMs + kReportTimeoutMs;
    std::printf("\n%d rounds to the same path, %d ms interval, %d run%s each; expected: %d intervals plus one "
                "%d ms timeout = %.0f ms (mtr waits %d ms after its last round instead)\n\n",
                cycles, kIntervalMs, runs, runs == 1 ? "" : "s", cycles, kReportTimeoutMs, expected, kMtrGraceMs);
    std::printf("%-30s %10s %10s %10s %10s %9s\n", "wall time, ms", "mean", "min", "max", "expected", "failures");
    for (const Report& report : reports) {
        if (report.ms.empty()) {
            std::printf("%-30s %10s %10s %10s %10.0f %9d\n", report.label, "-", "-", "-", expected, report.failures);
            status = 1;
            continue;
        }
        const corvane::bench::Stats stats = corvane::bench::Summarize(report.ms);
        std::printf("%-30s %10.0f %10.0f %10.0f %10.0f %9d\n", report.label, stats.mean, stats.min, stats.max,
                    expected, report.failures);
        if (report.failures > 0) status = 1;
    }
    return status;
}

constexpr const char* kUsage = "usage: corvane_live_bench [--seconds N] [--cycles N] [--runs N]\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        int seconds = kDefaultSeconds;
        int cycles = kDefaultCycles;
        int runs = kDefaultRuns;
        for (std::size_t i = 0; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            const int value = std::stoi(args[i + 1]);
            if (args[i] == "--seconds") seconds = value;
            else if (args[i] == "--cycles") cycles = value;
            else if (args[i] == "--runs") runs = value;
            else {
                std::fputs(kUsage, stderr);
                return 2;
            }
        }
        if (seconds < 2 || seconds > 600 || cycles < 1 || cycles > 1000 || runs < 1 || runs > 20) {
            std::fputs("--seconds 2 to 600, --cycles 1 to 1000, --runs 1 to 20\n", stderr);
            return 2;
        }
        return Measure(seconds, cycles, runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_live_bench: %s\n", error.what());
        return 1;
    }
}
