// What a long `corvane-cli ping` run holds: the peak resident size of whole runs of many
// echoes at interval 0 to the lab's loopback, in text and in JSON, next to iputils ping
// sending as many. A run that kept its lines would grow with the count; a bounded one holds
// the same at every count.
//
// The program builds a one-host lab and runs itself again inside it (`--inside`), as the
// other ping benchmark does; each program's output goes to /dev/null, and its peak comes
// from the kernel's account of the finished child (wait4, ru_maxrss).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace {

const char* const kTarget = "127.0.0.1";
const std::vector<long> kDefaultCounts{1000, 10000, 100000};

struct Outcome {
    int status = -1;
    long peak_kb = 0;
    double seconds = 0;
};

// Runs argv with stdout and stderr on /dev/null; the child's exit status and peak size.
Outcome RunMeasured(const std::vector<std::string>& argv) {
    Outcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.peak_kb = usage.ru_maxrss;
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return outcome;
}

int Inside(const std::vector<long>& counts) {
    const std::string iputils = corvane::lab::FindProgram("ping");
    std::printf("Peak resident size of whole runs at interval 0 to %s on the lab's loopback\n", kTarget);
    std::printf("%-28s %10s %12s %10s %8s\n", "program", "echoes", "peak kB", "seconds", "status");
    bool failed = false;
    for (const long count : counts) {
        const std::string n = std::to_string(count);
        const struct {
            const char* label;
            std::vector<std::string> argv;
        } subjects[] = {
            {"corvane-cli ping", {CORVANE_CLI_PATH, "ping", "--count", n, "--interval", "0", kTarget}},
            {"corvane-cli ping --json", {CORVANE_CLI_PATH, "ping", "--json", "--count", n, "--interval", "0", kTarget}},
            {"ping -i 0 -s 32 -q", {iputils, "-c", n, "-i", "0", "-s", "32", "-q", kTarget}},
        };
        for (const auto& subject : subjects) {
            const Outcome outcome = RunMeasured(subject.argv);
            std::printf("%-28s %10ld %12ld %10.2f %8d\n", subject.label, count, outcome.peak_kb, outcome.seconds,
                        outcome.status);
            failed = failed || outcome.status != 0;
        }
    }
    return failed ? 1 : 0;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) return "";
    return std::string(path, static_cast<size_t>(size));
}

int BuildLabAndMeasure(const std::vector<long>& counts) {
    std::string why;
    if (!corvane::lab::Lab::Available(&why)) {
        std::printf("corvane_ping_memory_bench skipped: %s\n", why.c_str());
        return 0;
    }
    if (corvane::lab::FindProgram("ping").empty()) {
        std::printf("corvane_ping_memory_bench skipped: iputils ping is not installed\n");
        return 0;
    }
    corvane::lab::Lab lab("cvmembench");
    lab.AddHost("bench");
    std::vector<std::string> argv{SelfPath(), "--inside"};
    for (const long count : counts) argv.push_back(std::to_string(count));
    const corvane::lab::CommandResult result = lab.Run("bench", argv, std::chrono::minutes(10));
    std::fputs(result.out.c_str(), stdout);
    std::fputs(result.err.c_str(), stderr);
    if (result.timed_out) std::fprintf(stderr, "the measurement did not finish in time\n");
    return result.Ok() ? 0 : 1;
}

std::vector<long> Counts(const std::vector<std::string>& args, std::size_t from) {
    std::vector<long> counts;
    for (std::size_t i = from; i < args.size(); ++i) counts.push_back(std::stol(args[i]));
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "--inside") return Inside(Counts(args, 1));
        std::vector<long> counts = kDefaultCounts;
        if (!args.empty() && args[0] == "--echoes" && args.size() > 1) {
            counts = Counts(args, 1);
        } else if (!args.empty()) {
            std::fprintf(stderr, "usage: corvane_ping_memory_bench [--echoes N...]\n");
            return 2;
        }
        for (const long count : counts) {
            if (count < 1) {
                std::fprintf(stderr, "every count of echoes must be positive\n");
                return 2;
            }
        }
        return BuildLabAndMeasure(counts);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_ping_memory_bench: %s\n", error.what());
        return 1;
    }
}
