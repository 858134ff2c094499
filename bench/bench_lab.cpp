#include "bench/bench_lab.h"

#include <unistd.h>

#include <cstdio>

namespace corvane::bench {

double Milliseconds(const lab::CommandResult& result) {
    return std::chrono::duration<double, std::milli>(result.elapsed).count();
}

std::string SelfPath() {
    char path[4096];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) return "";
    return std::string(path, static_cast<size_t>(size));
}

bool LabReady(const std::string& bench, const std::vector<std::string>& programs) {
    std::string why;
    if (!lab::Lab::Available(&why)) {
        std::printf("%s skipped: %s\n", bench.c_str(), why.c_str());
        return false;
    }
    for (const std::string& program : programs) {
        if (lab::FindProgram(program).empty()) {
            std::printf("%s skipped: %s is not installed\n", bench.c_str(), program.c_str());
            return false;
        }
    }
    return true;
}

int RunSelfInside(lab::Lab& lab, const std::string& host, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit) {
    std::vector<std::string> argv{SelfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const lab::CommandResult result = lab.Run(host, argv, limit);
    std::fputs(result.out.c_str(), stdout);
    std::fputs(result.err.c_str(), stderr);
    if (result.timed_out) {
        std::fprintf(stderr, "the measurement did not finish in time\n");
    } else if (!result.Ok()) {
        std::fprintf(stderr, "the measurement in %s failed: %s\n", host.c_str(), result.Describe().c_str());
    }
    return result.Ok() ? 0 : 1;
}

bool ReadRunsOption(const std::vector<std::string>& args, const std::string& bench, int* runs) {
    if (args.size() == 2 && args[0] == "--runs") {
        *runs = std::stoi(args[1]);
    } else if (!args.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N]\n", bench.c_str());
        return false;
    }
    if (*runs < 1) {
        std::fprintf(stderr, "--runs needs a positive count\n");
        return false;
    }
    return true;
}

bool ReadRunsAndRoutersOptions(const std::vector<std::string>& args, const std::string& bench, int* runs,
                               int* routers) {
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 < args.size() && args[i] == "--runs") {
            *runs = std::stoi(args[i + 1]);
        } else if (i + 1 < args.size() && args[i] == "--routers") {
            *routers = std::stoi(args[i + 1]);
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--routers N]\n", bench.c_str());
            return false;
        }
    }
    if (*runs < 1 || *routers < 1 || *routers > kMostChainRouters) {
        std::fprintf(stderr, "--runs needs a positive count, --routers 1 to %d\n", kMostChainRouters);
        return false;
    }
    return true;
}

std::string ChainPlan::Address(int link, bool farEnd) const {
    return net + "." + std::to_string(first + link) + (farEnd ? ".2" : ".1");
}

std::string ChainPlan::Subnet(int link) const {
    return net + "." + std::to_string(first + link) + ".0/24";
}

std::string ChainNode(int j, int routers) {
    return j == 0 ? std::string("client") : j > routers ? std::string("dest") : "r" + std::to_string(j);
}

void BuildRouterChain(lab::Lab& lab, const ChainPlan& plan, int routers) {
    for (int j = 0; j <= routers + 1; ++j) lab.AddHost(ChainNode(j, routers));
    for (int j = 0; j <= routers; ++j) {
        lab.Connect({ChainNode(j, routers), plan.Address(j, false) + "/24", ""},
                    {ChainNode(j + 1, routers), plan.Address(j, true) + "/24", ""});
    }
    lab.AddRoute("client", "default", plan.Address(0, true));
    lab.AddRoute("dest", "default", plan.Address(routers, false));
    for (int k = 1; k <= routers; ++k) {
        const std::string router = ChainNode(k, routers);
        if (k > 1) lab.AddRoute(router, "default", plan.Address(k - 1, false));
        for (int j = k + 1; j <= routers; ++j) lab.AddRoute(router, plan.Subnet(j), plan.Address(k, true));
        lab.EnableForwarding(router);
        lab.SetSysctl(router, "net.ipv4.icmp_ratelimit", "0");
        lab.SetSysctl(router, "net.ipv4.icmp_msgs_per_sec", "100000");
        lab.SetSysctl(router, "net.ipv4.icmp_msgs_burst", "10000");
    }
}

}  // namespace corvane::bench
