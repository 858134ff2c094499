// The TCP and UDP probes (icmp/probe.h) on the system layer's sockets, with real packets:
// what each answer of the lab means, over IPv4 and IPv6, where ICMP echo gets no answer.
// The probes run in the client's namespace on a thread of the test.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/ip_address.h"
#include "icmp/probe.h"
#include "sys/errors.h"
#include "sys/sync.h"
#include "tests/lab/probe_lab.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/tmux_pane.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

constexpr sys::DWORD kTimeoutMs = 400;
constexpr sys::BYTE kFarTtl = 64;

IpAddress Parse(const std::string& text) {
    IpAddress address;
    std::uint8_t bytes[16] = {};
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, bytes, 4);
        return IpAddress::FromV4(v4);
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return IpAddress::FromV6(bytes);
    ADD_FAILURE() << "not an address: " << text;
    return address;
}

struct Family {
    const char* label;
    bool v6;
};

class TransportProbeLabTest : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = &ProbeLab(kProbeLabPlan);
    }

    const ProbeLabPlan& Plan() const { return kProbeLabPlan; }
    std::string Dest() const { return GetParam().v6 ? Plan().DestV6() : Plan().DestV4(); }
    std::string Hop(int hop) const { return GetParam().v6 ? Plan().HopV6(hop) : Plan().HopV4(hop); }

    // One probe from the client.
    ProbeOutcome Probe(ProbeKind kind, std::uint16_t port, sys::BYTE ttl, sys::DWORD timeoutMs = kTimeoutMs) {
        ProbeOutcome outcome;
        InNetworkNamespace(m_lab->Namespace("client"), [&] {
            ProbeTarget target;
            target.kind = kind;
            target.address = Parse(Dest());
            target.port = port;
            sys::DWORD error = 0;
            const auto prober = MakeProber(target, true, error);
            ASSERT_NE(prober, nullptr) << "error " << error;
            outcome = prober->Send(ttl, timeoutMs);
        });
        return outcome;
    }

    // The TCP sockets of a host in `state` (an ss state filter), one line each.
    std::string Sockets(const std::string& host, const std::string& state) {
        const CommandResult listed = m_lab->Run(host, {FindProgram("ss"), "-Htn", "state", state});
        EXPECT_TRUE(listed.Ok()) << listed.Describe();
        return listed.out;
    }

    Lab* m_lab = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Lab, TransportProbeLabTest, ::testing::Values(Family{"IPv4", false}, Family{"IPv6", true}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST_P(TransportProbeLabTest, EachAnswerOfTheDestinationSaysWhatItMeans) {
    struct Case {
        const char* what;
        ProbeKind kind;
        std::uint16_t port;
        ProbeAnswer answer;
    };
    const Case cases[] = {
        {"TCP, a listener", ProbeKind::Tcp, Plan().open_tcp, ProbeAnswer::Open},
        {"TCP, no listener", ProbeKind::Tcp, Plan().closed_tcp, ProbeAnswer::Closed},
        {"UDP, an answering port", ProbeKind::Udp, Plan().reply_udp, ProbeAnswer::Reply},
        {"UDP, nothing on the port", ProbeKind::Udp, Plan().closed_udp, ProbeAnswer::PortUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeOutcome outcome = Probe(c.kind, c.port, kFarTtl);
        ASSERT_TRUE(outcome.answered) << "error " << outcome.error;
        EXPECT_EQ(outcome.answer, c.answer);
        EXPECT_TRUE(outcome.DestinationAnswered());
        EXPECT_EQ(outcome.from, Parse(Dest()));
        EXPECT_EQ(outcome.status, sys::IP_SUCCESS);
        EXPECT_GT(outcome.roundTripUs, 0u);
        EXPECT_LT(outcome.roundTripUs, kTimeoutMs * 1000u);
    }
    // The open port's connection was reset at once: nothing stays open on either side.
    EXPECT_EQ(Sockets("dest", "established"), "");
    EXPECT_EQ(Sockets("client", "established"), "");
}

TEST_P(TransportProbeLabTest, ARoutersTimeExceededNamesTheRouter) {
    for (const ProbeKind kind : {ProbeKind::Tcp, ProbeKind::Udp}) {
        SCOPED_TRACE(ProbeKindName(kind));
        const std::uint16_t port = kind == ProbeKind::Tcp ? Plan().open_tcp : Plan().closed_udp;
        for (const int hop : {1, 2}) {
            const ProbeOutcome outcome = Probe(kind, port, static_cast<sys::BYTE>(hop));
            ASSERT_TRUE(outcome.answered) << "hop " << hop << ", error " << outcome.error;
            EXPECT_EQ(outcome.answer, ProbeAnswer::IcmpError);
            EXPECT_FALSE(outcome.DestinationAnswered());
            EXPECT_EQ(AddressText(outcome.from), AddressText(Parse(Hop(hop))));
            EXPECT_EQ(outcome.status, GetParam().v6 ? sys::IP_HOP_LIMIT_EXCEEDED : sys::IP_TTL_EXPIRED_TRANSIT);
        }
    }
}

TEST_P(TransportProbeLabTest, SilenceEndsAtTheTimeout) {
    // A SYN that r1 drops (a connect that never completes), a datagram it drops, and a
    // router that keeps quiet.
    SilentSecondRouter quiet(*m_lab);
    struct Case {
        const char* what;
        ProbeKind kind;
        std::uint16_t port;
        sys::BYTE ttl;
    };
    const Case cases[] = {
        {"TCP, SYN dropped", ProbeKind::Tcp, Plan().dropped_tcp, kFarTtl},
        {"UDP, datagram dropped", ProbeKind::Udp, Plan().dropped_udp, kFarTtl},
        {"TCP, silent router", ProbeKind::Tcp, Plan().open_tcp, 2},
        {"UDP, silent router", ProbeKind::Udp, Plan().closed_udp, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const ProbeOutcome outcome = Probe(c.kind, c.port, c.ttl);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(outcome.answered);
        EXPECT_EQ(outcome.error, sys::IP_REQ_TIMED_OUT);
        EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs));
        EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + 300ms);
    }
    // The connects given up were closed, not left trying.
    EXPECT_EQ(Sockets("client", "syn-sent"), "");
}

TEST_P(TransportProbeLabTest, AStopEndsAConnectThatWaitsAtOnce) {
    const sys::HANDLE stop = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    ASSERT_NE(stop, nullptr);
    std::thread setter([&] {
        std::this_thread::sleep_for(100ms);
        sys::SetEvent(stop);
    });
    ProbeOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    InNetworkNamespace(m_lab->Namespace("client"), [&] {
        sys::SetThreadCancelEvent(stop);
        ProbeTarget target;
        target.kind = ProbeKind::Tcp;
        target.address = Parse(Dest());
        target.port = Plan().dropped_tcp;
        sys::DWORD error = 0;
        const auto prober = MakeProber(target, true, error);
        if (prober) outcome = prober->Send(kFarTtl, 10'000);
        sys::SetThreadCancelEvent(nullptr);
    });
    const auto took = std::chrono::steady_clock::now() - start;
    setter.join();
    sys::CloseHandle(stop);
    EXPECT_FALSE(outcome.answered);
    EXPECT_EQ(outcome.error, sys::ERROR_CANCELLED);
    EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace corvane::lab

// corvane-cli with --tcp and --udp, as root and as a user with no rights at all.
namespace corvane::lab {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr Milliseconds kHangLimit = 60s;
const char* const kTimeout = "400";

class TransportCliLabTest : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = &ProbeLab(kProbeLabPlan);
        m_pingGroups = m_lab->Sysctl("client", "net.ipv4.ping_group_range");
    }
    void TearDown() override {
        if (m_lab != nullptr) m_lab->SetSysctl("client", "net.ipv4.ping_group_range", m_pingGroups);
    }

    const ProbeLabPlan& Plan() const { return kProbeLabPlan; }
    std::string Dest() const { return GetParam().v6 ? Plan().DestV6() : Plan().DestV4(); }
    // The destination as the reports print it.
    std::string DestText() const { return AddressText(Parse(Dest())); }
    std::string HopText(int hop) const {
        return AddressText(Parse(GetParam().v6 ? Plan().HopV6(hop) : Plan().HopV4(hop)));
    }

    std::vector<std::string> Args(const std::string& command, std::vector<std::string> options) const {
        std::vector<std::string> argv{command};
        if (GetParam().v6) argv.push_back("-6");
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(Dest());
        return argv;
    }

    CommandResult Cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv{CORVANE_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->Run("client", argv, kHangLimit);
    }

    // As nobody, with no group in the ping group range and no capability.
    CommandResult CliAsNobody(const std::vector<std::string>& args) {
        if (m_unprivileged.empty()) {
            m_unprivileged = CopyForEveryUser(*m_lab, CORVANE_CLI_PATH, "corvane-cli");
            m_lab->SetSysctl("client", "net.ipv4.ping_group_range", "1 0");
            const CommandResult caps = m_lab->RunAs("client", kNobody, kNoGroup,
                                                    {"grep", "-E", "^CapEff:", "/proc/self/status"});
            EXPECT_EQ(caps.out, "CapEff:\t0000000000000000\n") << caps.Describe();
        }
        std::vector<std::string> argv{m_unprivileged};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->RunAs("client", kNobody, kNoGroup, argv, kHangLimit);
    }

    Lab* m_lab = nullptr;
    std::string m_pingGroups;
    std::string m_unprivileged;
};

INSTANTIATE_TEST_SUITE_P(Lab, TransportCliLabTest, ::testing::Values(Family{"IPv4", false}, Family{"IPv6", true}),
                         [](const auto& param) { return std::string(param.param.label); });

// The lines of an output, one string each.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// "<address> port N open, RTT:<ms> ms" and its kind.
bool IsAnswerLine(const std::string& line, const std::string& address, const std::string& says) {
    const std::string head = address + " " + says + ", RTT:";
    return line.rfind(head, 0) == 0 && line.size() > head.size() + 3 && line.substr(line.size() - 3) == " ms";
}

TEST_P(TransportCliLabTest, PingReachesTheHostOverTcpAndUdpWhereIcmpEchoDoesNot) {
    const CommandResult icmp = Cli(Args("ping", {"-c", "1", "--timeout", kTimeout}));
    EXPECT_EQ(icmp.exit_code, 1) << icmp.Describe();
    EXPECT_NE(icmp.out.find("Request failed: Request timed out."), std::string::npos) << icmp.out;

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::uint16_t port;
        std::string says;    // the line's words after the port
        std::string answer;  // the JSON member
    };
    const Case cases[] = {
        {"TCP, open", {"--tcp", "--port", std::to_string(Plan().open_tcp)}, Plan().open_tcp, "open", "open"},
        {"TCP, closed", {"--tcp", "--port", std::to_string(Plan().closed_tcp)}, Plan().closed_tcp, "closed", "closed"},
        {"UDP, a reply", {"--udp", "--port", std::to_string(Plan().reply_udp)}, Plan().reply_udp, "replied", "reply"},
        {"UDP, the default port", {"--udp"}, kDefaultUdpPort, "unreachable (the host answered)", "port unreachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options{"-c", "2", "--timeout", kTimeout};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const CommandResult run = Cli(Args("ping", options));
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 5u) << run.out;
        const std::string says = "port " + std::to_string(c.port) + " " + c.says;
        EXPECT_TRUE(IsAnswerLine(lines[0], DestText(), says)) << lines[0];
        EXPECT_TRUE(IsAnswerLine(lines[1], DestText(), says)) << lines[1];
        EXPECT_EQ(lines[3], "sent/received/loss: 2/2/0%");
        EXPECT_EQ(lines[4], "Completed.");

        // The same run as JSON: the same answers, as members of the echo objects.
        options.push_back("--json");
        const CommandResult json = Cli(Args("ping", options));
        EXPECT_EQ(json.exit_code, 0) << json.Describe();
        const std::vector<std::string> objects = Lines(json.out);
        ASSERT_EQ(objects.size(), 4u) << json.out;
        for (int echo = 1; echo <= 2; ++echo) {
            const auto object = nlohmann::json::parse(objects[static_cast<std::size_t>(echo)]);
            EXPECT_EQ(object["type"], "echo");
            EXPECT_EQ(object["probe"], c.options[0].substr(2));
            EXPECT_EQ(object["address"], DestText());
            EXPECT_EQ(object["status"], 0);
            EXPECT_EQ(object["answer"], c.answer);
            EXPECT_EQ(object["port"], c.port);
        }
        const auto summary = nlohmann::json::parse(objects[3]);
        EXPECT_EQ(summary["received"], 2);
    }
}

TEST_P(TransportCliLabTest, SilenceAndARoutersAnswerAreNotTheHostsAnswer) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string line;  // every echo's line
    };
    const Case cases[] = {
        {"TCP, SYN dropped", {"--tcp", "--port", std::to_string(Plan().dropped_tcp)},
         "Request failed: Request timed out."},
        {"UDP, datagram dropped", {"--udp", "--port", std::to_string(Plan().dropped_udp)},
         "Request failed: Request timed out."},
        {"TCP, TTL 1", {"--tcp", "--ttl", "1"}, HopText(1) + " answered: TTL expired in transit., RTT:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options{"-c", "2", "--timeout", kTimeout};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const auto start = std::chrono::steady_clock::now();
        const CommandResult run = Cli(Args("ping", options));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.exit_code, 1) << run.Describe();
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_GE(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind(c.line, 0), 0u) << lines[1];
        EXPECT_NE(run.out.find("sent/received/loss: 2/0/100%"), std::string::npos) << run.out;
        // Two probes, each bounded by its timeout.
        EXPECT_LT(took, 2 * 400ms + 2s);
    }
}

// "  N\t<ms> ms\t<ms> ms\t<ms> ms\t<address><rest>": a hop line with its times.
bool IsHopLine(const std::string& line, int hop, const std::string& address, const std::string& rest) {
    const std::string head = "  " + std::to_string(hop) + "\t";
    const std::string tail = "\t" + address + rest;
    return line.rfind(head, 0) == 0 && line.size() > head.size() + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_P(TransportCliLabTest, TracertFindsEveryHopOverTcpAndUdpAndTheSilentRouterStaysStars) {
    // Over ICMP the destination stays silent: r1 drops its echo requests.
    const std::vector<std::string> quick{"--numeric", "--max-hops", "3", "--probes", "1", "--timeout", kTimeout};
    const CommandResult icmp = Cli(Args("tracert", quick));
    EXPECT_EQ(icmp.exit_code, 1) << icmp.Describe();
    EXPECT_NE(icmp.out.find("  3\t*\t*\t*\tError: Request timed out."), std::string::npos) << icmp.out;

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string rest;    // after the destination's address
        std::string answer;  // its hop's JSON member
    };
    const Case cases[] = {
        {"TCP, open", {"--tcp", "--port", std::to_string(Plan().open_tcp)},
         " port " + std::to_string(Plan().open_tcp) + " open", "open"},
        {"TCP, closed", {"--tcp", "--port", std::to_string(Plan().closed_tcp)},
         " port " + std::to_string(Plan().closed_tcp) + " closed", "closed"},
        {"UDP", {"--udp"}, " port " + std::to_string(kDefaultUdpPort) + " unreachable (the host answered)",
         "port unreachable"},
    };
    for (const bool quiet : {false, true}) {
        std::optional<SilentSecondRouter> silent;
        if (quiet) silent.emplace(*m_lab);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? ", r2 silent" : ""));
            std::vector<std::string> options = quick;
            options.insert(options.end(), c.options.begin(), c.options.end());
            const CommandResult run = Cli(Args("tracert", options));
            EXPECT_EQ(run.exit_code, 0) << run.Describe();
            const std::vector<std::string> lines = Lines(run.out);
            ASSERT_EQ(lines.size(), 4u) << run.out;
            EXPECT_TRUE(IsHopLine(lines[0], 1, HopText(1), "")) << lines[0];
            if (quiet) {
                EXPECT_EQ(lines[1], "  2\t*\t*\t*\tError: Request timed out.");
            } else {
                EXPECT_TRUE(IsHopLine(lines[1], 2, HopText(2), "")) << lines[1];
            }
            EXPECT_TRUE(IsHopLine(lines[2], 3, DestText(), c.rest)) << lines[2];
            EXPECT_EQ(lines[3], "Completed.");

            // The JSON of the same trace: the same nodes, the answer a member of each hop.
            options.push_back("--json");
            const CommandResult json = Cli(Args("tracert", options));
            EXPECT_EQ(json.exit_code, 0) << json.Describe();
            const std::vector<std::string> objects = Lines(json.out);
            ASSERT_EQ(objects.size(), 5u) << json.out;
            const auto hop1 = nlohmann::json::parse(objects[1]);
            const auto hop2 = nlohmann::json::parse(objects[2]);
            const auto hop3 = nlohmann::json::parse(objects[3]);
            EXPECT_EQ(hop1["address"], HopText(1));
            EXPECT_EQ(hop1["answer"], "icmp error");
            EXPECT_EQ(hop1["probe"], c.options[0].substr(2));
            if (quiet) {
                EXPECT_TRUE(hop2["address"].is_null());
                EXPECT_TRUE(hop2["answer"].is_null());
            } else {
                EXPECT_EQ(hop2["address"], HopText(2));
            }
            EXPECT_EQ(hop3["address"], DestText());
            EXPECT_EQ(hop3["answer"], c.answer);
            const auto summary = nlohmann::json::parse(objects[4]);
            EXPECT_EQ(summary["reached"], true);
            EXPECT_EQ(summary["destination"], DestText());
        }
    }
}

TEST_P(TransportCliLabTest, TheReportOverTcpAndUdpCountsEveryHopAndNamesTheAnswer) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string line;    // after the table
        std::string answer;  // the destination hop's JSON member
    };
    const Case cases[] = {
        {"TCP", {"--tcp", "--port", std::to_string(Plan().open_tcp)},
         "The destination's TCP port " + std::to_string(Plan().open_tcp) + " is open.", "open"},
        {"UDP", {"--udp", "--port", std::to_string(Plan().closed_udp)},
         "The destination's UDP port " + std::to_string(Plan().closed_udp) + " is unreachable (the host answered).",
         "port unreachable"},
    };
    SilentSecondRouter quiet(*m_lab);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options{"--report", "--numeric", "--cycles", "3", "--interval", "100",
                                         "--timeout", kTimeout, "--max-hops", "5"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const CommandResult run = Cli(Args("tracert", options));
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 6u) << run.out;
        EXPECT_NE(lines[1].find(HopText(1)), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("0.0%"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("???"), std::string::npos) << lines[2];  // the silent router
        EXPECT_NE(lines[2].find("100.0%"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find(DestText()), std::string::npos) << lines[3];
        EXPECT_NE(lines[3].find("0.0%     3"), std::string::npos) << lines[3];
        EXPECT_EQ(lines[4], c.line);
        EXPECT_EQ(lines[5], "Completed.");

        options.push_back("--json");
        const CommandResult json = Cli(Args("tracert", options));
        EXPECT_EQ(json.exit_code, 0) << json.Describe();
        const std::vector<std::string> objects = Lines(json.out);
        ASSERT_EQ(objects.size(), 5u) << json.out;
        const auto first = nlohmann::json::parse(objects[1]);
        const auto silent = nlohmann::json::parse(objects[2]);
        const auto last = nlohmann::json::parse(objects[3]);
        EXPECT_EQ(first["address"], HopText(1));
        EXPECT_EQ(first["answer"], "icmp error");
        EXPECT_TRUE(silent["address"].is_null());
        EXPECT_EQ(silent["received"], 0);
        EXPECT_EQ(last["address"], DestText());
        EXPECT_EQ(last["answer"], c.answer);
        EXPECT_EQ(last["received"], 3);
        EXPECT_EQ(last["probe"], c.options[0].substr(2));
        EXPECT_EQ(nlohmann::json::parse(objects[4])["reached"], true);
    }
}

// The live view over TCP and UDP in a real terminal: the destination that ICMP echo cannot
// reach is on the screen, under the method's name, and q ends the run with status 0.
TEST_P(TransportCliLabTest, TheLiveViewReachesTheHostOverTcpAndUdp) {
    std::string why;
    if (!TmuxPane::Available(&why)) GTEST_SKIP() << why;
    for (const std::vector<std::string>& probe :
         {std::vector<std::string>{"--tcp", "--port", std::to_string(Plan().open_tcp)},
          std::vector<std::string>{"--udp", "--port", std::to_string(Plan().closed_udp)}}) {
        SCOPED_TRACE(probe[0]);
        TmuxPane pane({FindProgram("ip"), "netns", "exec", m_lab->Namespace("client"), FindProgram("env"), "PS1=$ ",
                       "LANG=C.UTF-8", FindProgram("bash"), "--norc", "--noprofile", "-i"},
                      110, 16);
        std::string line = std::string(CORVANE_CLI_PATH) + " tracert --live --numeric --interval 100 --timeout " +
                           kTimeout + " --max-hops 4";
        if (GetParam().v6) line += " -6";
        for (const std::string& word : probe) line += " " + word;
        pane.TypeLine(line + " " + Dest() + "; echo EXIT=$?");
        const std::string method =
            (probe[0] == "--tcp" ? "over TCP port " : "over UDP port ") + probe[2] + (GetParam().v6 ? " (IPv6)" : "");
        bool shown = false;
        const auto screen = pane.WaitFor(
            [&](const auto& s) { return ScreenHas(s, method) && ScreenHas(s, " " + DestText() + " "); }, 8s, &shown);
        EXPECT_TRUE(shown) << ScreenText(screen);
        pane.SendKeys({"q"});
        bool ended = false;
        // The shell's own line after the run, not the typed command that names it.
        const auto exitLine = [](const std::vector<std::string>& lines) {
            for (const std::string& text : lines) {
                if (text.rfind("EXIT=", 0) == 0) return text;
            }
            return std::string();
        };
        const auto after = pane.WaitFor([&](const auto& s) { return !exitLine(s).empty(); }, 8s, &ended);
        EXPECT_TRUE(ended) << ScreenText(after);
        EXPECT_EQ(exitLine(after), "EXIT=0") << ScreenText(after);
    }
}

TEST_P(TransportCliLabTest, WithoutAnyRightsIcmpIsDeniedAndTcpAndUdpWork) {
    const CommandResult icmp = CliAsNobody(Args("ping", {"-c", "1", "--timeout", kTimeout}));
    EXPECT_EQ(icmp.exit_code, 1) << icmp.Describe();
    EXPECT_NE(icmp.out.find("Access is denied."), std::string::npos) << icmp.Describe();
    for (const std::vector<std::string>& probe :
         {std::vector<std::string>{"--tcp", "--port", std::to_string(Plan().open_tcp)},
          std::vector<std::string>{"--udp", "--port", std::to_string(Plan().closed_udp)}}) {
        SCOPED_TRACE(probe[0]);
        std::vector<std::string> options{"-c", "1", "--timeout", kTimeout};
        options.insert(options.end(), probe.begin(), probe.end());
        const CommandResult run = CliAsNobody(Args("ping", options));
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        EXPECT_EQ(run.out.rfind(DestText() + " port ", 0), 0u) << run.out;
        std::vector<std::string> trace{"--numeric", "--max-hops", "3", "--probes", "1", "--timeout", kTimeout};
        trace.insert(trace.end(), probe.begin(), probe.end());
        const CommandResult traced = CliAsNobody(Args("tracert", trace));
        EXPECT_EQ(traced.exit_code, 0) << traced.Describe();
        EXPECT_EQ(Lines(traced.out).size(), 4u) << traced.out;
        std::vector<std::string> report{"--report", "--numeric", "--cycles", "2", "--interval", "100",
                                        "--timeout", kTimeout, "--max-hops", "3"};
        report.insert(report.end(), probe.begin(), probe.end());
        const CommandResult reported = CliAsNobody(Args("tracert", report));
        EXPECT_EQ(reported.exit_code, 0) << reported.Describe();
        EXPECT_NE(reported.out.find("The destination's "), std::string::npos) << reported.out;
    }
}

}  // namespace
}  // namespace corvane::lab
