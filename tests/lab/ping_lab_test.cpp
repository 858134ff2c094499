// `corvane-cli ping` with real packets: a client namespace pings hosts behind a chain of
// router namespaces. The expected reports come from what the lab knows (which address
// answers, which host stays silent, how late an answer comes), checked where it matters
// against the peers that do the same job: traceroute for the hop that answers, iputils
// ping for sharing the host with another pinger.
//
// Every test of a plan shares one lab, built by the first of them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lab/echo_answerer.h"
#include "tests/lab/echo_watcher.h"
#include "tests/lab/json_lines.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"
#include "tests/lab/shared_lab.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

constexpr int kEchoes = 5;
constexpr Milliseconds kEchoTimeout = 5s;
// TTL 10 runs out at the tenth router, before the far host at the end of the chain.
constexpr int kRouters = 11;
constexpr int kAnsweringHop = 10;
// Only a hung program or lab takes this long to do what a test waits for.
constexpr Milliseconds kHangLimit = 60s;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// What the kernel gives a new namespace: no group may open an ICMP datagram socket.
const char* const kNoPingGroups = "1 0";
const char* const kTimedOutLine = "Request failed: Request timed out.\n";
const char* const kAccessDeniedLine =
    "Request failed: Access is denied. To allow ICMP echo, add your group to the sysctl "
    "net.ipv4.ping_group_range, or give the program the CAP_NET_RAW capability.\n";
const char* const kFirewallLine =
    "Request failed: Network access is denied: a firewall rule on this computer refused the packet before it "
    "was sent.\n";

// Hosts on links of their own off the chain, and the router each hangs off.
struct SideHost {
    const char* host;
    int router;
};
// "silent": its kernel does not answer echoes. "slow": its answers come from the test,
// late. "near": an ordinary host two routers away.
constexpr SideHost kSideHosts[] = {{"silent", 1}, {"slow", 1}, {"near", 2}};
constexpr int kSilentSide = 0;
constexpr int kSlowSide = 1;
constexpr int kNearSide = 2;

// Every address and name of a lab. The tests refer to hosts by role only, so a lab with
// other addresses needs a new plan and nothing else.
//
// The chain: client -- r1 -- r2 -- ... -- r11 -- far, link j joining node j (client = 0)
// to node j + 1 (far = 12); side link s joins kSideHosts[s] to its router.
struct PingLabPlan {
    std::string label;
    std::string net;       // the first two octets of every address
    int first_subnet = 0;  // third octet of chain link 0; link j has first_subnet + j
    int side_subnet = 0;   // third octet of side link 0; side link s has side_subnet + s
    int low_host = 0;      // last octet of a link's end nearer the client (the router on side links)
    int high_host = 0;     // last octet of its other end
    std::string near_name;
    std::string slow_name;

    std::string Subnet(int third) const { return net + "." + std::to_string(third) + ".0/24"; }
    std::string Address(int third, bool high) const {
        return net + "." + std::to_string(third) + "." + std::to_string(high ? high_host : low_host);
    }
    std::string ChainAddress(int link, bool high) const { return Address(first_subnet + link, high); }
    std::string SideAddress(int side, bool high) const { return Address(side_subnet + side, high); }
    // A router's time-exceeded answer leaves through the interface that leads back to the
    // client, so it comes from the router's address on the link before it.
    std::string HopAddress(int hop) const { return ChainAddress(hop - 1, true); }
    std::string FarAddress() const { return ChainAddress(kRouters, true); }
    std::string SilentAddress() const { return SideAddress(kSilentSide, true); }
    std::string SlowAddress() const { return SideAddress(kSlowSide, true); }
    std::string NearAddress() const { return SideAddress(kNearSide, true); }
};

void PrintTo(const PingLabPlan& plan, std::ostream* out) { *out << plan.label; }

std::string PlanName(const ::testing::TestParamInfo<PingLabPlan>& plan) { return plan.param.label; }

// One- and two-digit octets after the lab's prefix.
const PingLabPlan kLowOctetPlan{"LowOctets", "198.18", 1, 41, 1, 2, "near.ping.test", "slow.ping.test"};
// Three-digit octets above 127 wherever the plan chooses them, where a signed byte or a
// short buffer shows.
const PingLabPlan kHighOctetPlan{"HighOctets", "198.19", 230, 250, 254, 129, "target.lab.example",
                                 "late.lab.example"};

std::string Router(int k) { return "r" + std::to_string(k); }
// Node j of the chain: the client, a router, or the far host.
std::string Node(int j) { return j == 0 ? "client" : j > kRouters ? "far" : Router(j); }

void BuildPingLab(Lab& lab, const PingLabPlan& plan) {
    for (int j = 0; j <= kRouters + 1; ++j) lab.AddHost(Node(j));
    for (const SideHost& side : kSideHosts) lab.AddHost(side.host);
    for (int j = 0; j <= kRouters; ++j) {
        lab.Connect({Node(j), plan.ChainAddress(j, false) + "/24", ""},
                    {Node(j + 1), plan.ChainAddress(j, true) + "/24", ""});
    }
    for (int s = 0; s < static_cast<int>(std::size(kSideHosts)); ++s) {
        lab.Connect({Router(kSideHosts[s].router), plan.SideAddress(s, false) + "/24", ""},
                    {kSideHosts[s].host, plan.SideAddress(s, true) + "/24", ""});
        lab.AddRoute(kSideHosts[s].host, "default", plan.SideAddress(s, false));
    }

    lab.AddRoute("client", "default", plan.ChainAddress(0, true));
    lab.AddRoute("far", "default", plan.ChainAddress(kRouters, false));
    for (int k = 1; k <= kRouters; ++k) {
        // Router k sits between links k - 1 and k; the others are behind a neighbour.
        const std::string toward_client = plan.ChainAddress(k - 1, false);
        const std::string toward_far = plan.ChainAddress(k, true);
        std::vector<Route> routes;
        for (int j = 0; j <= kRouters; ++j) {
            if (j < k - 1) routes.push_back({plan.Subnet(plan.first_subnet + j), toward_client});
            if (j > k) routes.push_back({plan.Subnet(plan.first_subnet + j), toward_far});
        }
        for (int s = 0; s < static_cast<int>(std::size(kSideHosts)); ++s) {
            const int at = kSideHosts[s].router;
            if (at != k) routes.push_back({plan.Subnet(plan.side_subnet + s), at < k ? toward_client : toward_far});
        }
        lab.AddRoutes(Router(k), routes);
        lab.EnableForwarding(Router(k));
        // Every echo of a run gets its time-exceeded answer, however quickly they come.
        lab.SetSysctl(Router(k), "net.ipv4.icmp_ratelimit", "0");
    }
    lab.SetSysctl("silent", "net.ipv4.icmp_echo_ignore_all", "1");
    lab.SetSysctl("slow", "net.ipv4.icmp_echo_ignore_all", "1");
    lab.SetResolver("client", ResolverSetup{{},
                                            {},
                                            {plan.NearAddress() + " " + plan.near_name,
                                             plan.SlowAddress() + " " + plan.slow_name}});
}

std::string Repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// The round-trip times of the reply lines, in order, whatever address they name.
std::vector<long> ReplyTimes(const std::string& out) {
    static const TextPattern reply(R"(^\S+ replied in RTT:(\d{1,9}) ms$)");
    std::vector<long> times;
    std::vector<std::string> match;
    for (const auto& line : Lines(out)) {
        if (reply.Matches(line, &match)) times.push_back(std::stol(match[0]));
    }
    return times;
}

// The report of a run whose echoes `address` answered in `times`.
std::string AnsweredReport(const std::string& address, const std::vector<long>& times) {
    std::string text;
    for (long time : times) text += address + " replied in RTT:" + std::to_string(time) + " ms\n";
    if (!times.empty()) {
        const long sum = std::accumulate(times.begin(), times.end(), 0L);
        text += "min/avg/max: " + std::to_string(*std::min_element(times.begin(), times.end())) + "/" +
                std::to_string(sum / static_cast<long>(times.size())) + "/" +
                std::to_string(*std::max_element(times.begin(), times.end())) + "\n";
    }
    return text + "Completed.\n";
}

// Checks a run in which `address` answered every echo; returns the printed times. A
// router's answers are shown alike, but the run did not reach its host: exit status 1.
std::vector<long> ExpectAllAnswered(const CommandResult& run, const std::string& address, int exit_code = 0) {
    const std::vector<long> times = ReplyTimes(run.out);
    EXPECT_EQ(times.size(), static_cast<size_t>(kEchoes)) << run.out;
    EXPECT_EQ(run.out, AnsweredReport(address, times));
    for (long time : times) EXPECT_LT(time, kEchoTimeout.count()) << "a reply counted after the echo's time-out";
    EXPECT_EQ(run.exit_code, exit_code) << run.Describe();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, "");
    return times;
}

void ExpectAllFailed(const CommandResult& run, const std::string& line) {
    EXPECT_EQ(run.out, Repeat(line, kEchoes) + "Completed.\n");
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, "");
}

class PingLabTest : public ::testing::TestWithParam<PingLabPlan> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        try {
            m_lab = &SharedLab("ping-" + Plan().label, "cvping", [this](Lab& lab) { BuildPingLab(lab, Plan()); });
        } catch (const LabError& error) {
            FAIL() << error.what();
        }
    }

    void TearDown() override {
        // Root as well may use an ICMP datagram socket when its group is in the range; the
        // next test's runs as root must get the raw socket again.
        if (m_lab != nullptr) SetPingGroupRange(kNoPingGroups);
    }

    const PingLabPlan& Plan() const { return GetParam(); }
    Lab& TheLab() { return *m_lab; }

    // A file name for a background program's output that no earlier test of the lab used.
    static std::string OutputName(const std::string& what) {
        static int s_outputs = 0;
        return what + "-" + std::to_string(++s_outputs) + ".out";
    }

    CommandResult Ping(const std::vector<std::string>& args, Milliseconds limit = kHangLimit) {
        std::vector<std::string> argv{CORVANE_CLI_PATH, "ping"};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->Run("client", argv, limit);
    }

    // The CLI as user nobody, from a copy that nobody may read and run wherever the build
    // tree lies.
    CommandResult PingAsNobody(const std::string& target) {
        if (m_unprivileged_cli.empty()) {
            m_unprivileged_cli = CopyForEveryUser(*m_lab, CORVANE_CLI_PATH, "corvane-cli");

            // The lab's own promise, checked once: the program really runs as nobody.
            CommandResult ids = m_lab->RunAs("client", kNobody, kNoGroup, {"id", "-G"});
            EXPECT_EQ(ids.out, "65534\n") << ids.Describe();
            CommandResult user = m_lab->RunAs("client", kNobody, kNoGroup, {"id", "-u"});
            EXPECT_EQ(user.out, "65534\n") << user.Describe();
            CommandResult caps = m_lab->RunAs("client", kNobody, kNoGroup,
                                              {"grep", "-E", "^Cap(Prm|Eff|Amb):", "/proc/self/status"});
            EXPECT_EQ(caps.out, "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\nCapAmb:\t0000000000000000\n")
                << caps.Describe();
        }
        return m_lab->RunAs("client", kNobody, kNoGroup, {m_unprivileged_cli, "ping", target}, kHangLimit);
    }

    void SetPingGroupRange(const std::string& range) {
        m_lab->SetSysctl("client", "net.ipv4.ping_group_range", range);
    }

    Lab* m_lab = nullptr;
    std::string m_unprivileged_cli;
};

// The host part is what gets pinged, however it was typed; the lines always name the
// address that answered.
TEST_P(PingLabTest, ReachableHostThroughRoutersAnswersEveryEcho) {
    const std::string near = Plan().NearAddress();
    struct Form {
        const char* label;
        std::vector<std::string> args;
    };
    const std::vector<Form> forms{
        {"dotted address", {near}},
        {"after --", {"--", near}},
        {"name from the hosts file", {Plan().near_name}},
        {"URL with blanks around it", {"  http://" + Plan().near_name + "/index.html?page=1  "}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.label);
        ExpectAllAnswered(Ping(form.args), near);
    }
}

// TTL 10 runs out at the tenth router; its time-exceeded answer is shown as the reply, but
// no echo reached the host, so the run fails. On a raw socket it arrives as a packet, on a
// datagram socket through the error queue.
TEST_P(PingLabTest, TenthRouterOfALongerPathAnswersForTheHost) {
    const std::string hop = Plan().HopAddress(kAnsweringHop);

    CommandResult trace = TheLab().Run("client", {"traceroute", "-I", "-n", "-q", "1", "-f", "10", "-m", "10",
                                                  Plan().FarAddress()});
    ASSERT_TRUE(trace.Ok()) << trace.Describe() << trace.out;
    std::string traced;
    for (const auto& line : Lines(trace.out)) {
        std::istringstream words(line);
        std::string number, address;
        if (words >> number >> address && number == std::to_string(kAnsweringHop)) traced = address;
    }
    ASSERT_EQ(traced, hop) << "the lab is not what the test believes:\n" << trace.out;

    SetPingGroupRange("65534 65534");
    {
        SCOPED_TRACE("as root");
        ExpectAllAnswered(Ping({Plan().FarAddress()}), hop, 1);
    }
    {
        SCOPED_TRACE("as nobody");
        ExpectAllAnswered(PingAsNobody(Plan().FarAddress()), hop, 1);
    }
}

// The sequence numbers iputils printed for replies it took as its own.
std::vector<long> IputilsReplySequences(const std::string& out) {
    std::vector<long> sequences;
    for (const auto& line : Lines(out)) {
        const auto at = line.find("icmp_seq=");
        if (at != std::string::npos) sequences.push_back(std::atol(line.c_str() + at + 9));
    }
    return sequences;
}

// iputils ping and corvane-cli ping the same host at once, each seeing the other's replies
// on its socket; each must count its own and only its own. The late answerer keeps both
// runs in flight together for most of a second.
//
// On raw sockets both pick their identifier at random, and iputils takes any reply under
// its identifier whatever the sequence. In one run of 65536 the two identifiers meet and
// iputils prints one of corvane-cli's sequences as its own; that round says nothing about
// corvane-cli and runs again (two meetings in a row are one in four thousand million).
TEST_P(PingLabTest, PingsTheSameHostAlongsideIputilsPing) {
    struct Target {
        const char* label;
        std::string address;
        Milliseconds delay;
    };
    const std::vector<Target> targets{
        {"host answering from its kernel", Plan().NearAddress(), 0ms},
        {"host answering late", Plan().SlowAddress(), 150ms},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.label);
        std::unique_ptr<LateEchoAnswerer> answerer;
        if (target.delay > 0ms) {
            answerer = std::make_unique<LateEchoAnswerer>(TheLab().Namespace("slow"),
                                                          std::vector<Milliseconds>{target.delay}, false);
        }
        for (int round = 1;; ++round) {
            BackgroundProcess& iputils = TheLab().Start(
                "client", {"ping", "-n", "-c", "5", "-i", "0.2", target.address},
                OutputName("iputils-" + std::to_string(round)));
            // Its first request is on the way once the header is out.
            ASSERT_TRUE(iputils.WaitForOutput(
                [](const std::string& out) { return out.find("PING") != std::string::npos; }, kHangLimit))
                << iputils.Output();
            ASSERT_TRUE(iputils.Running()) << iputils.Output();

            const std::vector<long> times = ExpectAllAnswered(Ping({target.address}), target.address);
            for (long time : times) EXPECT_GE(time, target.delay.count());

            CommandResult peer = iputils.Wait(kHangLimit);
            const std::vector<long> sequences = IputilsReplySequences(peer.out);
            const bool identifiersMet = std::any_of(sequences.begin(), sequences.end(),
                                                    [](long sequence) { return sequence < 1 || sequence > 5; });
            if (identifiersMet && round == 1) {
                std::cerr << "iputils ping drew corvane-cli's identifier; running the round again:\n" << peer.out;
                continue;
            }
            EXPECT_EQ(peer.exit_code, 0) << peer.Describe() << peer.out;
            EXPECT_NE(peer.out.find("5 packets transmitted, 5 received, 0% packet loss"), std::string::npos)
                << peer.out;
            EXPECT_EQ(peer.out.find("DUP!"), std::string::npos) << peer.out;
            break;
        }
    }
}

// Without root, ICMP comes through the datagram socket the ping group range grants; a user
// outside the range gets no ICMP socket at all, for every echo.
TEST_P(PingLabTest, UnprivilegedUserNeedsThePingGroupRange) {
    struct Range {
        const char* range;
        bool granted;
    };
    const std::vector<Range> ranges{
        {"65534 65534", true},   // exactly nobody's group
        {"0 2147483647", true},  // every group
        {kNoPingGroups, false},  // none, the kernel's own setting
        {"0 65533", false},      // ends just below nobody's group
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::string("ping_group_range ") + range.range);
        SetPingGroupRange(range.range);
        CommandResult run = PingAsNobody(Plan().NearAddress());
        if (range.granted) {
            ExpectAllAnswered(run, Plan().NearAddress());
        } else {
            ExpectAllFailed(run, kAccessDeniedLine);
        }
    }
}

// While the object lives, the client's own firewall stops its outgoing echo requests in
// the output hook, with `verdict` ("drop", or "reject", which answers the sender itself).
class OwnEchoesRefused {
public:
    OwnEchoesRefused(Lab& lab, const std::string& verdict) : m_lab(lab) {
        const CommandResult added =
            m_lab.Run("client", {FindProgram("nft"), "add table ip own_echo; "
                                                     "add chain ip own_echo out { type filter hook output priority 0; }; "
                                                     "add rule ip own_echo out icmp type echo-request " + verdict});
        if (!added.Ok()) throw LabError("nft in the client: " + added.Describe());
    }
    ~OwnEchoesRefused() {
        const CommandResult removed = m_lab.Run("client", {FindProgram("nft"), "delete", "table", "ip", "own_echo"});
        if (!removed.Ok()) ADD_FAILURE() << "the client keeps its echo filter: " << removed.Describe();
    }
    OwnEchoesRefused(const OwnEchoesRefused&) = delete;
    OwnEchoesRefused& operator=(const OwnEchoesRefused&) = delete;

private:
    Lab& m_lab;
};

// A send the host's own firewall refuses says so, on the raw socket and on the datagram
// one alike: the ping-group-range advice would send the user to the wrong fix. Once the
// rule is gone the same host answers.
TEST_P(PingLabTest, EchoRefusedByTheLocalFirewallSaysSo) {
    for (const char* verdict : {"drop", "reject"}) {
        for (const char* range : {kNoPingGroups, "0 2147483647"}) {
            SCOPED_TRACE(std::string(verdict) + ", ping_group_range " + range);
            SetPingGroupRange(range);
            const OwnEchoesRefused refused(TheLab(), verdict);
            ExpectAllFailed(Ping({Plan().NearAddress()}), kFirewallLine);
        }
    }
    ExpectAllAnswered(Ping({Plan().NearAddress()}), Plan().NearAddress());
}

INSTANTIATE_TEST_SUITE_P(Lab, PingLabTest, ::testing::Values(kLowOctetPlan, kHighOctetPlan), PlanName);

// Echo replies that are not the echo's own answer: replies to another echo, and an answer
// whose data differs from the request's.
class PingHostileReplyTest : public PingLabTest {};

// Known delays make the times and the statistics line mean something: each printed time
// covers its own answer's delay, and replies that are not the echo's own are passed over.
// Both socket kinds: raw as root, ICMP datagram as a user of the ping group range.
TEST_P(PingHostileReplyTest, RoundTripTimesFollowLateAnswersAndIgnoreForeignReplies) {
    SetPingGroupRange("65534 65534");
    const std::vector<Milliseconds> delays{70ms, 20ms, 160ms, 40ms, 110ms};
    const long slack_ms = 150;  // scheduling on a busy machine, never an echo's difference
    for (bool as_root : {true, false}) {
        SCOPED_TRACE(as_root ? "as root" : "as nobody");
        LateEchoAnswerer answerer(TheLab().Namespace("slow"), delays, true);
        CommandResult run = as_root ? Ping({Plan().slow_name}) : PingAsNobody(Plan().SlowAddress());
        const std::vector<long> times = ExpectAllAnswered(run, Plan().SlowAddress());
        EXPECT_EQ(answerer.Answered(), kEchoes);
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_GE(times[i], delays[i].count()) << "echo " << i + 1 << "\n" << run.out;
            EXPECT_LT(times[i], delays[i].count() + slack_ms) << "echo " << i + 1 << "\n" << run.out;
        }
    }
}

// Time-exceeded messages that quote our echo but are no answer to it come before each
// reply: one about the same identifier and sequence sent to another host, one about the
// right host and another sequence. The kernel hands the first to a datagram socket by the
// identifier alone. Each echo still waits for its own late reply, on both socket kinds.
TEST_P(PingHostileReplyTest, ErrorsQuotingAnEchoToAnotherHostOrSequenceAreIgnored) {
    SetPingGroupRange("65534 65534");
    const Milliseconds delay = 150ms;
    const long slack_ms = 150;
    for (bool as_root : {true, false}) {
        SCOPED_TRACE(as_root ? "as root" : "as nobody");
        LateEchoAnswerer answerer(TheLab().Namespace("slow"), {delay}, false, false, true);
        CommandResult run = as_root ? Ping({Plan().slow_name}) : PingAsNobody(Plan().SlowAddress());
        const std::vector<long> times = ExpectAllAnswered(run, Plan().SlowAddress());
        EXPECT_EQ(answerer.Answered(), kEchoes);
        for (long time : times) {
            EXPECT_GE(time, delay.count()) << run.out;
            EXPECT_LT(time, delay.count() + slack_ms) << run.out;
        }
    }
}

// An echo reply that is ours by identifier and sequence but carries other data than the
// request is no answer: each echo fails at once with its own text, on both socket kinds.
TEST_P(PingHostileReplyTest, AReplyWithAWrongPayloadByteIsAFailure) {
    SetPingGroupRange("65534 65534");
    for (bool as_root : {true, false}) {
        SCOPED_TRACE(as_root ? "as root" : "as nobody");
        LateEchoAnswerer answerer(TheLab().Namespace("slow"), {5ms}, false, true);
        CommandResult run = as_root ? Ping({Plan().slow_name}) : PingAsNobody(Plan().SlowAddress());
        ExpectAllFailed(run, "Request failed: An unexpected network error occurred.\n");
        EXPECT_EQ(answerer.Answered(), kEchoes);
        EXPECT_LT(run.elapsed, kEchoTimeout) << "a wrong reply must not wait for the time-out";
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, PingHostileReplyTest, ::testing::Values(kLowOctetPlan, kHighOctetPlan), PlanName);

// The run that waits out every time-out takes half a minute, so it uses one plan only.
class PingSilentHostTest : public PingLabTest {};

TEST_P(PingSilentHostTest, HostThatNeverAnswersTimesOutEveryEcho) {
    EchoRequestWatcher silent(TheLab().Namespace("silent"), Plan().SilentAddress());
    CommandResult run = Ping({Plan().SilentAddress()});
    ExpectAllFailed(run, kTimedOutLine);
    EXPECT_EQ(silent.Count(), kEchoes) << "each echo is sent once";
    // Five waits of the whole time-out, one after the other; a sixth time-out's worth
    // would be a wait too many, which a loaded machine does not add.
    const auto took_ms = std::chrono::duration_cast<Milliseconds>(run.elapsed).count();
    EXPECT_GE(run.elapsed, kEchoes * kEchoTimeout) << took_ms << " ms";
    EXPECT_LT(run.elapsed, (kEchoes + 1) * kEchoTimeout) << took_ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Lab, PingSilentHostTest, ::testing::Values(kLowOctetPlan), PlanName);

// Ctrl-C during a run.
class PingInterruptTest : public PingLabTest {};

// Ctrl-C ends the run at once, whichever echo it is waiting for: the lines so far stay,
// "Stopped." follows, and the status is the one a shell gives for an interrupt.
TEST_P(PingInterruptTest, InterruptStopsTheRunAtOnce) {
    struct Moment {
        const char* label;
        int lines_before;  // failure lines printed when the interrupt comes
    };
    for (const Moment& moment : {Moment{"during the first echo", 0}, Moment{"during the second echo", 1}}) {
        SCOPED_TRACE(moment.label);
        EchoRequestWatcher silent(TheLab().Namespace("silent"), Plan().SilentAddress());
        BackgroundProcess& cli =
            TheLab().Start("client", {CORVANE_CLI_PATH, "ping", Plan().SilentAddress()}, OutputName("interrupt"));
        // The echo the interrupt cuts short has reached the host: the run waits for its
        // answer, with the whole time-out still ahead.
        ASSERT_TRUE(silent.WaitForCount(moment.lines_before + 1, kHangLimit)) << cli.Output();
        const std::string before = cli.Output();
        ASSERT_EQ(before, Repeat(kTimedOutLine, moment.lines_before));
        ASSERT_TRUE(cli.Running()) << cli.Output();

        const auto signalled = std::chrono::steady_clock::now();
        cli.Signal(SIGINT);
        CommandResult run = cli.Wait(kHangLimit);
        const auto took = std::chrono::steady_clock::now() - signalled;

        EXPECT_EQ(run.out, before + "Stopped.\n");
        EXPECT_EQ(run.exit_code, 130) << run.Describe();
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(silent.Count(), moment.lines_before + 1) << "an echo was sent after the interrupt";
        // A stop that waited for the echo's time-out would take all of it; a loaded
        // machine under the sanitizers takes a fraction of a second.
        EXPECT_LT(took, kEchoTimeout / 2) << std::chrono::duration_cast<Milliseconds>(took).count()
                                          << " ms after SIGINT";
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, PingInterruptTest, ::testing::Values(kLowOctetPlan), PlanName);

// The options that make a run other than the window's: one plan, in the ping lab.
class PingOptionsTest : public PingLabTest {};

// --count sends that many echoes and adds the totals line; --ttl makes the chosen router
// answer; --size reaches the host in full, fragmented beyond the link's MTU.
TEST_P(PingOptionsTest, CountTtlAndSizeShapeTheRun) {
    {
        SCOPED_TRACE("--count 20");
        CommandResult run = Ping({"--count", "20", Plan().NearAddress()});
        const std::vector<long> times = ReplyTimes(run.out);
        ASSERT_EQ(times.size(), 20u) << run.out;
        std::string expected = AnsweredReport(Plan().NearAddress(), times);
        expected.insert(expected.size() - std::string("Completed.\n").size(), "sent/received/loss: 20/20/0%\n");
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
    }
    for (int hop : {1, 3}) {
        SCOPED_TRACE("--ttl " + std::to_string(hop));
        CommandResult run = Ping({"--ttl", std::to_string(hop), "-c", "2", Plan().FarAddress()});
        const std::vector<long> times = ReplyTimes(run.out);
        std::string expected = AnsweredReport(Plan().HopAddress(hop), times);
        // The router's answers are shown, but none is the host's own.
        expected.insert(expected.size() - std::string("Completed.\n").size(), "sent/received/loss: 2/0/100%\n");
        EXPECT_EQ(times.size(), 2u);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.exit_code, 1) << run.Describe();
    }
    for (int size : {0, 1472, 8000}) {
        SCOPED_TRACE("--size " + std::to_string(size));
        CommandResult run = Ping({"--size", std::to_string(size), "--count", "2", "--json", Plan().NearAddress()});
        const auto objects = JsonObjects(run.out);
        ASSERT_EQ(objects.size(), 4u) << run.out << run.err;
        for (int i = 1; i <= 2; ++i) {
            EXPECT_EQ(objects[i]["type"], "echo");
            EXPECT_EQ(objects[i]["address"], Plan().NearAddress());
            EXPECT_EQ(objects[i]["bytes"], size) << "the echoed data is the request's";
            EXPECT_TRUE(objects[i]["error"].is_null()) << objects[i].dump();
        }
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
    }
}

// --timeout against a host that never answers: each echo waits that long and no longer.
TEST_P(PingOptionsTest, TimeoutBoundsEachWait) {
    constexpr int kTimeoutMs = 300;
    constexpr int kCount = 3;
    EchoRequestWatcher silent(TheLab().Namespace("silent"), Plan().SilentAddress());
    CommandResult run = Ping({"--timeout", std::to_string(kTimeoutMs), "--count", std::to_string(kCount),
                              Plan().SilentAddress()});
    EXPECT_EQ(run.out, Repeat(kTimedOutLine, kCount) + "sent/received/loss: 3/0/100%\nCompleted.\n");
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_EQ(silent.Count(), kCount);
    const auto took_ms = std::chrono::duration_cast<Milliseconds>(run.elapsed).count();
    EXPECT_GE(took_ms, kCount * kTimeoutMs);
    // Starting the program and the lab's namespace entry cost well under a second; the
    // window's 5 s wait would show as fifteen.
    EXPECT_LT(took_ms, kCount * kTimeoutMs + 3000);
}

// The same echoes in text and in JSON: the objects name the addresses and counts the lines
// do, the summary's times are those of its echoes, and a failed echo carries the code and
// the text of its Request failed line.
TEST_P(PingOptionsTest, JsonSaysWhatTheReportSays) {
    CommandResult text = Ping({"--count", "3", Plan().NearAddress()});
    CommandResult json = Ping({"--count", "3", "--json", Plan().NearAddress()});
    // The reply's TTL as the peer sees it, routers on the way included.
    CommandResult peer = TheLab().Run("client", {"ping", "-n", "-c", "1", Plan().NearAddress()});
    const auto ttl_at = peer.out.find("ttl=");
    ASSERT_NE(ttl_at, std::string::npos) << peer.Describe() << peer.out;
    const long peer_ttl = std::atol(peer.out.c_str() + ttl_at + 4);
    const auto objects = JsonObjects(json.out);
    ASSERT_EQ(objects.size(), 5u) << json.out;
    EXPECT_EQ(objects[0]["type"], "start");
    EXPECT_EQ(objects[0]["version"], 1);
    EXPECT_EQ(objects[0]["host"], Plan().NearAddress());
    long minimum = 1L << 30, maximum = -1, sum = 0;
    long minimumUs = 1L << 30, maximumUs = -1, sumUs = 0;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(objects[i]["sequence"], i);
        EXPECT_NE(text.out.find(objects[i]["address"].get<std::string>() + " replied in RTT:"), std::string::npos);
        const long rtt = objects[i]["rtt_ms"].get<long>();
        minimum = std::min(minimum, rtt);
        maximum = std::max(maximum, rtt);
        sum += rtt;
        EXPECT_EQ(objects[i]["ttl"], peer_ttl);
        // The kernel's receive timestamp against the send time: never 0 over a real path,
        // and the whole milliseconds are that figure truncated.
        const long rttUs = objects[i]["rtt_us"].get<long>();
        EXPECT_GT(rttUs, 0) << objects[i].dump();
        EXPECT_EQ(rtt, rttUs / 1000) << objects[i].dump();
        minimumUs = std::min(minimumUs, rttUs);
        maximumUs = std::max(maximumUs, rttUs);
        sumUs += rttUs;
    }
    // Over the lab's veth links the quickest of three round trips is a fraction of a
    // millisecond, which the whole milliseconds show as 0.
    EXPECT_LT(minimumUs, 1000) << json.out;
    const auto& summary = objects[4];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_NE(text.out.find("sent/received/loss: " + summary["sent"].dump() + "/" + summary["received"].dump() + "/" +
                            summary["loss_percent"].dump() + "%\n"),
              std::string::npos)
        << text.out << json.out;
    EXPECT_EQ(summary["min_ms"], minimum);
    EXPECT_EQ(summary["avg_ms"], sum / 3);
    EXPECT_EQ(summary["max_ms"], maximum);
    EXPECT_EQ(summary["min_us"], minimumUs);
    EXPECT_EQ(summary["avg_us"], sumUs / 3);
    EXPECT_EQ(summary["max_us"], maximumUs);
    EXPECT_EQ(json.exit_code, text.exit_code);
    EXPECT_EQ(json.err, "");

    CommandResult failedText = Ping({"--timeout", "200", "-c", "1", Plan().SilentAddress()});
    CommandResult failedJson = Ping({"--timeout", "200", "-c", "1", "--json", Plan().SilentAddress()});
    const auto failed = JsonObjects(failedJson.out);
    ASSERT_EQ(failed.size(), 3u) << failedJson.out;
    EXPECT_EQ(failed[1]["error"]["code"], 11010);
    EXPECT_NE(failedText.out.find("Request failed: " + failed[1]["error"]["text"].get<std::string>() + "\n"),
              std::string::npos)
        << failedText.out << failedJson.out;
    for (const char* field : {"address", "rtt_ms", "rtt_us", "ttl", "bytes"}) EXPECT_TRUE(failed[1][field].is_null());
    for (const char* field : {"min_ms", "avg_ms", "max_ms", "min_us", "avg_us", "max_us"}) {
        EXPECT_TRUE(failed[2][field].is_null());
    }
    EXPECT_EQ(failed[2]["loss_percent"], 100);
    EXPECT_EQ(failedJson.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(Lab, PingOptionsTest, ::testing::Values(kLowOctetPlan), PlanName);

// --continuous until Ctrl-C, in text and in JSON.
class PingContinuousTest : public PingLabTest {
protected:
    // Starts the run and waits until it has printed `lines` lines.
    BackgroundProcess& StartAndWait(const std::vector<std::string>& args, int lines) {
        std::vector<std::string> argv{CORVANE_CLI_PATH, "ping"};
        argv.insert(argv.end(), args.begin(), args.end());
        BackgroundProcess& cli = TheLab().Start("client", argv, OutputName("continuous"));
        EXPECT_TRUE(cli.WaitForOutput(
            [lines](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= lines; },
            kHangLimit))
            << cli.Output();
        return cli;
    }
};

// The statistics so far and "Stopped." follow the last echo; the interval's pause ends at
// once with the stop, however long it was to be.
TEST_P(PingContinuousTest, InterruptEndsWithTheStatisticsSoFar) {
    struct Run {
        const char* label;
        std::vector<std::string> args;
        int lines_before;
    };
    const std::vector<Run> runs{
        {"back to back", {"--continuous", Plan().NearAddress()}, 4},
        {"in an hour's pause", {"--continuous", "--interval", "3600000", Plan().NearAddress()}, 1},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.label);
        BackgroundProcess& cli = StartAndWait(r.args, r.lines_before);
        const auto signalled = std::chrono::steady_clock::now();
        cli.Signal(SIGINT);
        CommandResult run = cli.Wait(kHangLimit);
        const auto took = std::chrono::steady_clock::now() - signalled;

        const std::vector<long> times = ReplyTimes(run.out);
        ASSERT_GE(times.size(), static_cast<size_t>(r.lines_before)) << run.out;
        std::string expected = AnsweredReport(Plan().NearAddress(), times);
        expected.resize(expected.size() - std::string("Completed.\n").size());
        const std::string n = std::to_string(times.size());
        expected += "sent/received/loss: " + n + "/" + n + "/0%\nStopped.\n";
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.exit_code, 130) << run.Describe();
        EXPECT_LT(took, 2s) << std::chrono::duration_cast<Milliseconds>(took).count() << " ms after SIGINT";
    }
}

// JSON stopped with Ctrl-C: only whole lines, each parses, and the last is "stopped" with
// the counts of the echo objects before it.
TEST_P(PingContinuousTest, JsonStoppedRunGivesOnlyWholeLines) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--continuous", "--json", Plan().NearAddress()},
          std::vector<std::string>{"--continuous", "--json", "--timeout", "2000", Plan().SilentAddress()}}) {
        SCOPED_TRACE(args.back());
        BackgroundProcess& cli = StartAndWait(args, args.back() == Plan().NearAddress() ? 6 : 2);
        cli.Signal(SIGINT);
        CommandResult run = cli.Wait(kHangLimit);
        EXPECT_EQ(run.exit_code, 130) << run.Describe();
        const auto objects = JsonObjects(run.out);
        ASSERT_GE(objects.size(), 3u) << run.out;
        EXPECT_EQ(objects.front()["type"], "start");
        const auto& stopped = objects.back();
        EXPECT_EQ(stopped["type"], "stopped");
        const long echoes = std::count_if(objects.begin(), objects.end(),
                                          [](const nlohmann::json& object) { return object["type"] == "echo"; });
        EXPECT_EQ(objects.size(), static_cast<size_t>(echoes + 2)) << run.out;
        EXPECT_EQ(stopped["sent"], echoes);
        const long answered = std::count_if(objects.begin(), objects.end(), [](const nlohmann::json& object) {
            return object["type"] == "echo" && object["error"].is_null();
        });
        EXPECT_EQ(stopped["received"], answered);
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, PingContinuousTest, ::testing::Values(kLowOctetPlan), PlanName);

}  // namespace
}  // namespace corvane::lab
