#include "tests/lab/probe_lab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tests/lab/shared_lab.h"

namespace corvane::lab {

const ProbeLabPlan kProbeLabPlan{
    "Probes", ChainPlan{2, 70, "fd00:70"}, 8080, 8081, 8082, 5353, 33434, 33500,
};

namespace {

constexpr int kAnswerPollMs = 20;  // how soon the answerer notices it is no longer wanted

// A socket of dest's namespace for IPv4 and IPv6 at once, bound to `port`.
int DualSocketIn(Lab& lab, int type, std::uint16_t port) {
    int fd = -1;
    InNetworkNamespace(lab.Namespace("dest"), [&] {
        fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
        if (fd < 0) throw LabError(std::string("socket in dest: ") + std::strerror(errno));
        const int off = 0;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            throw LabError("bind in dest to port " + std::to_string(port) + ": " + std::strerror(error));
        }
    });
    return fd;
}

void Nft(Lab& lab, const std::string& host, const std::string& commands) {
    const CommandResult added = lab.Run(host, {FindProgram("nft"), commands});
    if (!added.Ok()) throw LabError("nft in " + host + ": " + added.Describe());
}

void Build(Lab& lab, const ProbeLabPlan& plan) {
    // The chain waits until the client reaches dest over both families, before the rules.
    Chain(plan.chain).Build(lab);
    // The runs follow each other closely: dest's port unreachable comes at once every
    // time, not at the kernel's rate of one a second per peer (the routers' likewise).
    lab.SetSysctl("dest", "net.ipv4.icmp_ratelimit", "0");
    // The filtering that blinds ICMP echo and shows a connect that never completes.
    Nft(lab, "r1",
        "add table inet probes; "
        "add chain inet probes forward_filter { type filter hook forward priority 0; }; "
        "add rule inet probes forward_filter ip daddr " + plan.DestV4() + " icmp type echo-request drop; "
        "add rule inet probes forward_filter ip6 daddr " + plan.DestV6() + " icmpv6 type echo-request drop; "
        "add rule inet probes forward_filter tcp dport " + std::to_string(plan.dropped_tcp) + " drop; "
        "add rule inet probes forward_filter udp dport " + std::to_string(plan.dropped_udp) + " drop");
}

}  // namespace

ProbeLabServices::ProbeLabServices(Lab& lab, const ProbeLabPlan& plan) {
    m_listener = DualSocketIn(lab, SOCK_STREAM, plan.open_tcp);
    // The kernel completes the handshakes into the backlog; nothing needs to accept them.
    if (::listen(m_listener, 64) != 0) throw LabError(std::string("listen in dest: ") + std::strerror(errno));
    m_udp = DualSocketIn(lab, SOCK_DGRAM, plan.reply_udp);
    m_answerer = std::thread([this] { Answer(); });
}

ProbeLabServices::~ProbeLabServices() {
    m_stop = true;
    m_answerer.join();
    ::close(m_udp);
    ::close(m_listener);
}

void ProbeLabServices::Answer() {
    char buffer[2048];
    while (!m_stop) {
        pollfd fd{m_udp, POLLIN, 0};
        if (::poll(&fd, 1, kAnswerPollMs) <= 0) continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_udp, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                       &length);
        if (got >= 0) {
            ::sendto(m_udp, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    }
}

Lab& ProbeLab(const ProbeLabPlan& plan) {
    static std::unique_ptr<ProbeLabServices> services;
    Lab& lab = SharedLab("probes-" + plan.label, "cvprb", [&](Lab& built) { Build(built, plan); });
    if (!services) services = std::make_unique<ProbeLabServices>(lab, plan);
    return lab;
}

SilentSecondRouter::SilentSecondRouter(Lab& lab) : m_lab(lab) {
    Nft(m_lab, "r2",
        "add table inet quiet; "
        "add chain inet quiet out { type filter hook output priority 0; }; "
        "add rule inet quiet out icmp type time-exceeded drop; "
        "add rule inet quiet out icmpv6 type time-exceeded drop");
}

SilentSecondRouter::~SilentSecondRouter() {
    const CommandResult removed = m_lab.Run("r2", {FindProgram("nft"), "delete", "table", "inet", "quiet"});
    (void)removed;
}

}  // namespace corvane::lab
