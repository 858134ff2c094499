// What the TCP probes cost, whole process: `corvane-cli tracert --tcp` beside
// `traceroute -T` over the same lab path, and `corvane-cli ping --tcp` beside nping's
// unprivileged TCP connect mode to the same port, each round running every program once.
//
// The lab: client -- r1 -- ... -- rN -- dest, dest listening on a TCP port (the
// connections are taken and closed as they come, so the backlog never fills). The program
// builds the lab and runs itself again inside the client (`--inside`), so the launcher that
// enters the namespace is not part of any figure. Everything runs as root here (traceroute
// -T needs a raw socket); corvane-cli's TCP probes need no rights, as the lab tests show.
//
// The peers and their flags:
//   traceroute -T -p PORT -q 3 -n DEST     TCP SYN probes, three per hop, no names; it keeps
//                                          up to 16 probes in flight at once.
//   traceroute -T -p PORT -q 3 -n -N 1     the same, one probe in flight, as corvane-cli.
//   corvane-cli tracert --tcp --port PORT --numeric DEST   three connects per hop.
//   nping --tcp-connect -p PORT -c 5 --delay 1ms DEST     five timed connects.
//   corvane-cli ping --tcp --port PORT -c 5 DEST          five timed connects.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_lab.h"
#include "bench/bench_stats.h"
#include "tests/lab/chain_lab.h"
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
constexpr int kPort = 8080;
constexpr int kEchoes = 5;
// Link j is 198.18.(100+j).0/24, inside 198.18.0.0/15, the range kept for benchmark networks.
corvane::lab::Chain PathOf(int routers) { return corvane::lab::Chain(corvane::lab::ChainPlan{routers, 100, "fd00:a0"}); }

struct Subject {
    std::string label;
    std::vector<std::string> argv;
    std::string expect;  // a text every good run prints
    std::vector<double> ms;
    int failures = 0;
};

void RunOnce(Subject& subject, bool measured) {
    const CommandResult result = corvane::lab::RunCommand(subject.argv, 60s);
    if (!result.Ok() || result.out.find(subject.expect) == std::string::npos) {
        if (++subject.failures == 1) {
            std::fprintf(stderr, "%s failed: %s\n%s", subject.label.c_str(), result.Describe().c_str(),
                         result.out.c_str());
        }
    }
    if (measured) subject.ms.push_back(std::chrono::duration<double, std::milli>(result.elapsed).count());
}

void Print(const char* title, std::vector<Subject>& subjects, int runs) {
    std::printf("%s: %d runs each after %d warm-up, whole process, ms\n", title, runs, kWarmupRuns);
    std::printf("%-48s %10s %10s %10s %10s %9s\n", "program", "mean", "median", "min", "max", "failures");
    for (const auto& subject : subjects) {
        const corvane::bench::Stats stats = corvane::bench::Summarize(subject.ms);
        std::printf("%-48s %10.3f %10.3f %10.3f %10.3f %9d\n", subject.label.c_str(), stats.mean, stats.median,
                    stats.min, stats.max, subject.failures);
    }
}

int Inside(int runs, int routers) {
    const std::string destination = PathOf(routers).DestinationV4();
    const std::string port = std::to_string(kPort);
    const std::string traceroute = corvane::lab::FindProgram("traceroute");
    const std::string nping = corvane::lab::FindProgram("nping");
    std::vector<Subject> traces{
        {"corvane-cli tracert --tcp --numeric",
         {CORVANE_CLI_PATH, "tracert", "--tcp", "--port", port, "--numeric", destination},
         destination + " port " + port + " open",
         {},
         0},
        {"traceroute -T -q 3 -n", {traceroute, "-T", "-p", port, "-q", "3", "-n", destination}, destination, {}, 0},
        {"traceroute -T -q 3 -n -N 1",
         {traceroute, "-T", "-p", port, "-q", "3", "-n", "-N", "1", destination},
         destination,
         {},
         0},
    };
    std::vector<Subject> pings{
        {"corvane-cli ping --tcp -c 5",
         {CORVANE_CLI_PATH, "ping", "--tcp", "--port", port, "-c", std::to_string(kEchoes), destination},
         "sent/received/loss: 5/5/0%",
         {},
         0},
        {"nping --tcp-connect -c 5 --delay 1ms",
         {nping, "--tcp-connect", "-p", port, "-c", std::to_string(kEchoes), "--delay", "1ms", destination},
         "Successful connections: 5",
         {},
         0},
    };
    for (int run = 0; run < kWarmupRuns + runs; ++run) {
        for (auto& subject : traces) RunOnce(subject, run >= kWarmupRuns);
        for (auto& subject : pings) RunOnce(subject, run >= kWarmupRuns);
    }
    const std::string traceTitle = "A TCP trace to " + destination + " port " + port + " over " +
                                   std::to_string(routers) + " answering routers";
    Print(traceTitle.c_str(), traces, runs);
    std::printf("\n");
    const std::string pingTitle = "Five TCP connects to " + destination + " port " + port;
    Print(pingTitle.c_str(), pings, runs);
    const auto failed = [](const Subject& s) { return s.failures > 0; };
    return std::any_of(traces.begin(), traces.end(), failed) || std::any_of(pings.begin(), pings.end(), failed) ? 1
                                                                                                                  : 0;
}

// dest's listener: takes each connection and closes it, until stopped.
class Listener {
public:
    explicit Listener(const std::string& ns) {
        corvane::lab::InNetworkNamespace(ns, [&] {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kPort);
            if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(m_fd, 256) != 0) {
                throw corvane::lab::LabError(std::string("listener in dest: ") + std::strerror(errno));
            }
        });
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd fd{m_fd, POLLIN, 0};
                if (::poll(&fd, 1, 20) <= 0) continue;
                const int accepted = ::accept(m_fd, nullptr, nullptr);
                if (accepted >= 0) ::close(accepted);
            }
        });
    }
    ~Listener() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int BuildLabAndMeasure(int runs, int routers) {
    using corvane::lab::Lab;
    if (!corvane::bench::LabReady("corvane_probe_bench", {"traceroute", "nping"})) return 0;
    Lab lab("cvpbench");
    const corvane::lab::Chain path = PathOf(routers);
    path.Build(lab);
    for (int k = 1; k <= routers; ++k) {
        // Every probe of every run gets its answer, however many come at once.
        lab.SetSysctl(path.Node(k), "net.ipv4.icmp_msgs_per_sec", "100000");
        lab.SetSysctl(path.Node(k), "net.ipv4.icmp_msgs_burst", "10000");
    }
    const Listener listener(lab.Namespace("dest"));
    return corvane::bench::RunSelfInside(lab, "client", {"--inside", std::to_string(runs), std::to_string(routers)},
                                         std::chrono::seconds(60 + runs * 30));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "--inside") return Inside(std::stoi(args[1]), std::stoi(args[2]));
        int runs = kDefaultRuns;
        int routers = kDefaultRouters;
        if (!corvane::bench::ReadRunsAndRoutersOptions(args, "corvane_probe_bench", &runs, &routers)) return 2;
        return BuildLabAndMeasure(runs, routers);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_probe_bench: %s\n", error.what());
        return 1;
    }
}
