// Don't-fragment echoes and the path MTU with real packets: a chain with a narrower link in
// the middle (a tunnel's 1400 bytes), IPv4 and IPv6, on the datagram and the raw socket;
// a router that keeps its "too big" answers to itself (a black hole); a path with no
// narrower link; and tracepath's figures on the same paths.
//
//   client --1500-- r1 --1400-- r2 --1500-- dest
//                    \--1500-- wide

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "tests/lab/json_lines.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/scoped_command.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/text_pattern.h"
#include "trace/path_mtu.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

constexpr sys::DWORD kTunnelMtu = 1400;
constexpr sys::DWORD kLinkMtu = 1500;  // veth's own
constexpr sys::DWORD kTimeout = 1000;

// Link j: 198.18.(181 + j).0/24 and fd00:81:(j + 1)::/64; the side named first is .1.
std::string V4(int link, int host) { return "198.18." + std::to_string(181 + link) + "." + std::to_string(host); }
std::string V6(int link, int host) { return "fd00:81:" + std::to_string(link + 1) + "::" + std::to_string(host); }

struct Family {
    const char* name;
    bool ipv6;
    std::string Address(int link, int host) const { return ipv6 ? V6(link, host) : V4(link, host); }
};
const Family kIpv4{"IPv4", false};
const Family kIpv6{"IPv6", true};

// A router's answer leaves through its side of the link toward the client.
std::string R1(const Family& family) { return family.Address(0, 2); }
std::string Dest(const Family& family) { return family.Address(2, 2); }
std::string Wide(const Family& family) { return family.Address(3, 2); }

void SetMtu(Lab& lab, const std::string& host, const std::string& interface, sys::DWORD mtu) {
    const CommandResult set = lab.Run(host, {"ip", "link", "set", "dev", interface, "mtu", std::to_string(mtu)});
    if (!set.Ok()) throw LabError("cannot set the MTU in " + host + ": " + set.Describe());
}

Lab& MtuLab() {
    return SharedLab("mtu", "cvmtu", [](Lab& lab) {
        for (const char* host : {"client", "r1", "r2", "dest", "wide"}) lab.AddHost(host);
        lab.Connect({"client", V4(0, 1) + "/24", V6(0, 1) + "/64"}, {"r1", V4(0, 2) + "/24", V6(0, 2) + "/64"});
        const LinkNames tunnel =
            lab.Connect({"r1", V4(1, 1) + "/24", V6(1, 1) + "/64"}, {"r2", V4(1, 2) + "/24", V6(1, 2) + "/64"});
        lab.Connect({"r2", V4(2, 1) + "/24", V6(2, 1) + "/64"}, {"dest", V4(2, 2) + "/24", V6(2, 2) + "/64"});
        lab.Connect({"r1", V4(3, 1) + "/24", V6(3, 1) + "/64"}, {"wide", V4(3, 2) + "/24", V6(3, 2) + "/64"});
        SetMtu(lab, "r1", tunnel.a_interface, kTunnelMtu);
        SetMtu(lab, "r2", tunnel.b_interface, kTunnelMtu);
        for (const Family& family : {kIpv4, kIpv6}) {
            lab.AddRoute("client", "default", family.Address(0, 2));
            lab.AddRoute("r1", family.ipv6 ? "fd00:81:3::/64" : "198.18.183.0/24", family.Address(1, 2));
            lab.AddRoute("r2", "default", family.Address(1, 1));
            lab.AddRoute("dest", "default", family.Address(2, 1));
            lab.AddRoute("wide", "default", family.Address(3, 1));
        }
        for (const char* router : {"r1", "r2"}) {
            lab.EnableForwarding(router);
            lab.SetSysctl(router, "net.ipv4.icmp_ratelimit", "0");
        }
        // Neighbour discovery first, so the tests' probes are not the ones it costs.
        for (const Family& family : {kIpv4, kIpv6}) {
            for (const std::string& to : {Dest(family), Wide(family)}) {
                bool reached = false;
                for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
                    reached = lab.Run("client", {FindProgram("ping"), "-c", "1", "-W", "1", to}).Ok();
                }
                if (!reached) throw LabError("the lab's client cannot reach " + to);
            }
        }
    });
}

// r1 keeps its "fragmentation needed" and "packet too big" answers to itself: large
// packets toward dest vanish there, small ones pass.
std::unique_ptr<ScopedCommand> BlackHoleAtR1(Lab& lab) {
    return std::make_unique<ScopedCommand>(
        lab, "r1",
        std::vector<std::string>{"nft", "add table inet cvmtu; add chain inet cvmtu out { type filter hook output "
                                        "priority 0; }; add rule inet cvmtu out icmp type destination-unreachable "
                                        "icmp code frag-needed drop; add rule inet cvmtu out icmpv6 type "
                                        "packet-too-big drop"},
        std::vector<std::string>{"nft", "delete table inet cvmtu"});
}

// net.ipv4.ping_group_range (which rules ICMPv6 datagram sockets too) in the client.
struct SocketKind {
    const char* name;
    const char* pingGroupRange;
};
const SocketKind kDatagram{"Datagram", "0 2147483647"};
const SocketKind kRaw{"Raw", "1 0"};

struct Outcome {
    bool answered = false;
    sys::DWORD error = 0;
    sys::DWORD status = 0;
    std::string from;
    sys::DWORD nextHopMtu = 0;
};

std::string Text(int family, const void* bytes) {
    char text[INET6_ADDRSTRLEN];
    return ::inet_ntop(family, bytes, text, sizeof text) ? text : "?";
}

// One echo of `size` bytes (the whole packet) from the client, with or without DF.
Outcome Echo(Lab& lab, const Family& family, const std::string& to, sys::DWORD size, bool dontFragment) {
    Outcome outcome;
    InNetworkNamespace(lab.Namespace("client"), [&] {
        if (family.ipv6) {
            CIcmp6Api binding;
            sys::SOCKADDR_IN6 target{};
            target.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
            ::inet_pton(AF_INET6, to.c_str(), target.sin6_addr.u.Byte);
            Echo6Result result;
            outcome.answered = SendIcmp6Echo(target, binding, result, 64, kTimeout,
                                             static_cast<sys::WORD>(size - kEchoHeadersV6), dontFragment) != 0;
            outcome.error = sys::GetLastError();
            outcome.nextHopMtu = LastNextHopMtu(binding.m_pfnIcmpLastNextHopMtu);
            outcome.status = result.Status;
            outcome.from = Text(AF_INET6, result.Address.u.Byte);
        } else {
            CIcmpApi binding;
            EchoResult result;
            const std::u16string host(to.begin(), to.end());
            outcome.answered = SendIcmpEcho(host.c_str(), binding, result, 64, kTimeout,
                                            static_cast<sys::WORD>(size - kEchoHeadersV4), 0,
                                            dontFragment ? sys::TRUE : sys::FALSE) != 0;
            outcome.error = sys::GetLastError();
            outcome.nextHopMtu = LastNextHopMtu(binding.m_pfnIcmpLastNextHopMtu);
            outcome.status = result.Status;
            outcome.from = Text(AF_INET, &result.Address);
        }
    });
    return outcome;
}

// The lab's cases, each with its parameter.
template <typename Param>
class MtuLabCase : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = &MtuLab();
    }
    Lab* m_lab = nullptr;
};

class DfEchoLabTest : public MtuLabCase<std::tuple<SocketKind, Family>> {
protected:
    void SetUp() override {
        MtuLabCase::SetUp();
        if (IsSkipped()) return;
        m_lab->SetSysctl("client", "net.ipv4.ping_group_range", std::get<0>(GetParam()).pingGroupRange);
    }
    const Family& Fam() const { return std::get<1>(GetParam()); }
};

// Windows' meaning on Linux: a don't-fragment echo too big for a router's next link is
// answered by that router with IP_PACKET_TOO_BIG, and the program's entry says the link's
// MTU; one too big for the host's own interface fails with IP_PACKET_TOO_BIG and the
// interface's MTU; one that fits passes. Asked again, the router answers again: the probing
// mode is not held back by what the kernel learnt the first time.
TEST_P(DfEchoLabTest, TooBigAnswersCarryTheNextHopMtu) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Outcome tooBig = Echo(*m_lab, Fam(), Dest(Fam()), kLinkMtu, true);
        ASSERT_TRUE(tooBig.answered) << "error " << tooBig.error;
        EXPECT_EQ(tooBig.status, sys::IP_PACKET_TOO_BIG);
        EXPECT_EQ(tooBig.from, R1(Fam()));
        EXPECT_EQ(tooBig.nextHopMtu, kTunnelMtu);

        const Outcome fits = Echo(*m_lab, Fam(), Dest(Fam()), kTunnelMtu, true);
        ASSERT_TRUE(fits.answered) << "error " << fits.error;
        EXPECT_EQ(fits.status, sys::IP_SUCCESS);
        EXPECT_EQ(fits.from, Dest(Fam()));
        EXPECT_EQ(fits.nextHopMtu, 0u);

        const Outcome refused = Echo(*m_lab, Fam(), Dest(Fam()), kLinkMtu + 1, true);
        EXPECT_FALSE(refused.answered);
        EXPECT_EQ(refused.error, sys::IP_PACKET_TOO_BIG);
        EXPECT_EQ(refused.nextHopMtu, kLinkMtu);
    }
    // Without the flag an IPv4 echo is fragmented on the way and answered.
    if (!Fam().ipv6) {
        const Outcome fragmented = Echo(*m_lab, Fam(), Dest(Fam()), kLinkMtu, false);
        ASSERT_TRUE(fragmented.answered) << "error " << fragmented.error;
        EXPECT_EQ(fragmented.status, sys::IP_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, DfEchoLabTest,
                         ::testing::Combine(::testing::Values(kDatagram, kRaw), ::testing::Values(kIpv4, kIpv6)),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) + std::get<1>(param.param).name;
                         });

struct SearchResult {
    std::vector<HopMtu> hops;
    std::optional<BlackHole> blackHole;
    int probes = 0;
};

// The search over the hops to `to`, in the client (on its datagram socket).
SearchResult Search(Lab& lab, const Family& family, const std::string& to, int hops) {
    SearchResult found;
    lab.SetSysctl("client", "net.ipv4.ping_group_range", kDatagram.pingGroupRange);
    InNetworkNamespace(lab.Namespace("client"), [&] {
        sys::BYTE bytes[16] = {};
        ::inet_pton(family.ipv6 ? AF_INET6 : AF_INET, to.c_str(), bytes);
        sys::DWORD v4 = 0;
        std::memcpy(&v4, bytes, 4);
        const IpAddress destination = family.ipv6 ? IpAddress::FromV6(bytes) : IpAddress::FromV4(v4);
        PathMtuSearch search(EchoDfProbe(destination, 300), family.ipv6);
        for (int hop = 1; hop <= hops; ++hop) found.hops.push_back(search.Hop(hop));
        found.blackHole = search.FirstBlackHole();
        found.probes = search.Probes();
    });
    return found;
}

std::vector<std::optional<sys::DWORD>> Figures(const SearchResult& result) {
    std::vector<std::optional<sys::DWORD>> figures;
    for (const HopMtu& hop : result.hops) figures.push_back(hop.mtu);
    return figures;
}

class PathMtuLabTest : public MtuLabCase<Family> {};

// Over real routers the search jumps to the figures: the interface's, then the tunnel's
// from r1, one probe for each hop that keeps it; a path with no narrower link keeps the
// first hop's MTU to its end.
TEST_P(PathMtuLabTest, TheSearchFollowsTheFigures) {
    const SearchResult narrow = Search(*m_lab, GetParam(), Dest(GetParam()), 3);
    EXPECT_EQ(Figures(narrow), (std::vector<std::optional<sys::DWORD>>{kLinkMtu, kTunnelMtu, kTunnelMtu}));
    EXPECT_TRUE(narrow.hops[1].drop);
    EXPECT_FALSE(narrow.hops[1].blackHole);
    EXPECT_EQ(AddressText(narrow.hops[1].limitedBy), R1(GetParam()));
    EXPECT_EQ(narrow.probes, 2 + 2 + 1);
    EXPECT_FALSE(narrow.blackHole);

    const SearchResult wide = Search(*m_lab, GetParam(), Wide(GetParam()), 2);
    EXPECT_EQ(Figures(wide), (std::vector<std::optional<sys::DWORD>>{kLinkMtu, kLinkMtu}));
    EXPECT_FALSE(wide.hops[1].drop);
}

// With r1's answers dropped the large probes vanish after hop 1 while small ones reach r2:
// the black hole is found by sizes, to the byte, and said with the hop after which the
// packets vanish.
TEST_P(PathMtuLabTest, ABlackHoleIsFoundBySizes) {
    const auto blackHole = BlackHoleAtR1(*m_lab);
    const SearchResult found = Search(*m_lab, GetParam(), Dest(GetParam()), 3);
    EXPECT_EQ(Figures(found), (std::vector<std::optional<sys::DWORD>>{kLinkMtu, kTunnelMtu, kTunnelMtu}));
    EXPECT_TRUE(found.hops[1].blackHole);
    ASSERT_TRUE(found.blackHole);
    EXPECT_EQ(found.blackHole->afterHop, 1);
    EXPECT_EQ(found.blackHole->largest, kTunnelMtu);
    EXPECT_FALSE(found.hops[2].blackHole);
    EXPECT_EQ(found.hops[2].probes, 1);
}

INSTANTIATE_TEST_SUITE_P(Lab, PathMtuLabTest, ::testing::Values(kIpv4, kIpv6),
                         [](const auto& param) { return std::string(param.param.name); });

// --- corvane-cli tracert --mtu, its JSON, and tracepath on the same paths ----------------

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// What the plain trace's text says: each hop's MTU column and address, and the last lines.
struct TraceText {
    std::vector<std::string> mtus;
    std::vector<std::string> addresses;
    std::vector<std::string> tail;  // after "Completed."
};

TraceText ReadTrace(const std::string& out) {
    TraceText text;
    bool completed = false;
    for (const std::string& line : Lines(out)) {
        if (completed) {
            text.tail.push_back(line);
        } else if (line == "Completed.") {
            completed = true;
        } else {
            const std::vector<std::string> fields = Fields(line);
            // hop, three times, the MTU, the address
            if (fields.size() != 6) throw LabError("not a hop line with an MTU column: " + line);
            text.mtus.push_back(fields[4]);
            text.addresses.push_back(fields[5]);
        }
    }
    return text;
}

// The MTU column's text from a JSON hop object.
std::string ColumnOf(const nlohmann::json& hop) {
    if (hop["mtu"].is_null()) return "-";
    const std::string figure = std::to_string(hop["mtu"].get<int>());
    if (hop["mtu_drop"].is_null()) return figure;
    return figure + (hop["mtu_drop"] == "black_hole" ? " !B" : " !F");
}

class PathMtuCliLabTest : public MtuLabCase<Family> {
protected:
    void SetUp() override {
        MtuLabCase::SetUp();
        if (IsSkipped()) return;
        m_lab->SetSysctl("client", "net.ipv4.ping_group_range", kDatagram.pingGroupRange);
    }

    std::vector<std::string> Tracert(const std::string& to, std::vector<std::string> options) const {
        std::vector<std::string> argv = {CORVANE_CLI_PATH, "tracert", GetParam().ipv6 ? "-6" : "-4", "--mtu",
                                         "--numeric", "--timeout", "300"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(to);
        return argv;
    }

    // The text and the JSON of the same trace; the JSON must say what the text says.
    TraceText TextAndJson(const std::string& to) const {
        const CommandResult text = m_lab->Run("client", Tracert(to, {}), std::chrono::seconds(60));
        EXPECT_TRUE(text.Ok()) << text.Describe();
        const TraceText trace = ReadTrace(text.out);
        const CommandResult json = m_lab->Run("client", Tracert(to, {"--json"}), std::chrono::seconds(60));
        EXPECT_TRUE(json.Ok()) << json.Describe();
        const std::vector<nlohmann::json> objects = JsonObjects(json.out);
        std::vector<std::string> columns;
        for (const nlohmann::json& object : objects) {
            if (object["type"] == "hop") columns.push_back(ColumnOf(object));
        }
        EXPECT_EQ(columns, trace.mtus);
        EXPECT_FALSE(objects.empty());
        if (!objects.empty() && !trace.tail.empty()) {
            const nlohmann::json& summary = objects.back();
            EXPECT_EQ(summary["type"], "summary");
            EXPECT_EQ("Path MTU: " + std::to_string(summary["path_mtu"].get<int>()), trace.tail.back());
            if (!summary["black_hole"].is_null()) {
                EXPECT_NE(std::find(trace.tail.begin(), trace.tail.end(),
                                    "Black hole after hop " + std::to_string(summary["black_hole"]["after_hop"].get<int>())
                                        + ": larger packets vanish without a \"too big\" answer; the largest that "
                                          "passes is "
                                        + std::to_string(summary["black_hole"]["largest"].get<int>()) + " bytes."),
                          trace.tail.end());
            }
        }
        return trace;
    }

    // tracepath's own path MTU to `to`, from a fresh route cache.
    std::optional<int> Tracepath(const std::string& to) const {
        m_lab->Run("client", {"ip", GetParam().ipv6 ? "-6" : "-4", "route", "flush", "cache"});
        const CommandResult run = m_lab->Run("client", {FindProgram("tracepath"), "-n", "-m", "5", to},
                                             std::chrono::seconds(30));
        std::smatch match;
        const std::regex resume("Resume: pmtu ([0-9]+)");
        if (!run.Ok() || !std::regex_search(run.out, match, resume)) {
            ADD_FAILURE() << "tracepath: " << run.Describe() << "\n" << run.out;
            return std::nullopt;
        }
        return std::stoi(match[1]);
    }
};

// A tunnel in the middle: the figure drops at r2, after r1 said so, and stays; tracepath
// finds the same path MTU on the same path.
TEST_P(PathMtuCliLabTest, TheTunnelsMtuFromHopTwoOn) {
    const TraceText trace = TextAndJson(Dest(GetParam()));
    EXPECT_EQ(trace.mtus, (std::vector<std::string>{"1500", "1400 !F", "1400"}));
    EXPECT_EQ(trace.addresses.back(), Dest(GetParam()));
    EXPECT_EQ(trace.tail, std::vector<std::string>{"Path MTU: 1400"});
    EXPECT_EQ(Tracepath(Dest(GetParam())), static_cast<int>(kTunnelMtu));
}

// No narrower link: the first hop's MTU to the end, as tracepath has it.
TEST_P(PathMtuCliLabTest, NoLimitKeepsTheFirstHopsMtu) {
    const TraceText trace = TextAndJson(Wide(GetParam()));
    EXPECT_EQ(trace.mtus, (std::vector<std::string>{"1500", "1500"}));
    EXPECT_EQ(trace.tail, std::vector<std::string>{"Path MTU: 1500"});
    EXPECT_EQ(Tracepath(Wide(GetParam())), static_cast<int>(kLinkMtu));
}

// r1 keeps its "too big" answers: the drop is marked as a black hole and said plainly.
// (tracepath has no answer to go by here and waits out its probes: it is not run.)
TEST_P(PathMtuCliLabTest, ABlackHoleIsSaidPlainly) {
    const auto blackHole = BlackHoleAtR1(*m_lab);
    const TraceText trace = TextAndJson(Dest(GetParam()));
    EXPECT_EQ(trace.mtus, (std::vector<std::string>{"1500", "1400 !B", "1400"}));
    ASSERT_EQ(trace.tail.size(), 2u);
    EXPECT_EQ(trace.tail.back(), "Path MTU: 1400");
}

// The report: the MTU column last in the table, the path MTU after it, the same in JSON.
TEST_P(PathMtuCliLabTest, TheReportHasTheColumnAndTheLine) {
    const std::vector<std::string> report = {"--report", "--cycles", "1", "--interval", "100"};
    const CommandResult text = m_lab->Run("client", Tracert(Dest(GetParam()), report), std::chrono::seconds(60));
    ASSERT_TRUE(text.Ok()) << text.Describe();
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 1 + 3 + 2u) << text.out;
    EXPECT_TRUE(lines[0].ends_with("StDev       MTU")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  1500")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("  1400 !F")) << lines[2];
    EXPECT_TRUE(lines[3].ends_with("  1400")) << lines[3];
    EXPECT_EQ(lines[5], "Path MTU: 1400");
    std::vector<std::string> withJson = report;
    withJson.push_back("--json");
    const CommandResult json = m_lab->Run("client", Tracert(Dest(GetParam()), withJson), std::chrono::seconds(60));
    ASSERT_TRUE(json.Ok()) << json.Describe();
    const std::vector<nlohmann::json> objects = JsonObjects(json.out);
    ASSERT_EQ(objects.size(), 1 + 3 + 1u);
    EXPECT_EQ(ColumnOf(objects[2]), "1400 !F");
    EXPECT_EQ(objects.back()["path_mtu"], 1400);
}

INSTANTIATE_TEST_SUITE_P(Lab, PathMtuCliLabTest, ::testing::Values(kIpv4, kIpv6),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace corvane::lab
