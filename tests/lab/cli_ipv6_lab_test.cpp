// `corvane-cli ping -6`, `tracert -6` and `ownip -6` with real packets in a small IPv6 lab,
// the names from a lab name server:
//
//   dns --- client --- r1 --- r2 --- dest        (client also has a link that is down)
//                       \.
//                        quiet (answers no echo)
//
// The echoes go out through the ICMPv6 datagram socket or the raw socket it falls back to,
// as the namespace's ping group range decides.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/lab/json_lines.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/text_pattern.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char kClient[] = "fd00:63:1::1";     // toward r1; named
const char kClientDns[] = "fd00:63:9::1";  // toward the name server; no reverse name
const char kClientDown[] = "fd00:63:8::1";
const char kDnsServer[] = "fd00:63:9::2";
const char kR1[] = "fd00:63:1::2";  // r1 answers the client from its side of their link
const char kR2[] = "fd00:63:2::2";  // r2 from its side of the link to r1
const char kDest[] = "fd00:63:3::2";
const char kQuiet[] = "fd00:63:4::2";
const char kUnreachableNet[] = "fd00:63:7::/64";  // r1 has an unreachable route to it
const char kUnreachable[] = "fd00:63:7::9";

const char kDomain[] = "six.test";
const char kClientName[] = "client.six.test";
const char kR1Name[] = "r1.six.test";
const char kR2Name[] = "r2.six.test";
const char kDestName[] = "dest.six.test";     // AAAA only
const char kQuietName[] = "quiet.six.test";   // AAAA only
const char kV4OnlyName[] = "v4.six.test";     // A only
const char kV4OnlyAddress[] = "198.18.63.1";

constexpr Milliseconds kRunLimit = 30s;
const std::string kMs = "[0-9]+ ms";

struct SocketKind {
    const char* name;
    const char* pingGroupRange;
};
const SocketKind kDatagram{"Datagram", "0 2147483647"};
const SocketKind kRaw{"Raw", "1 0"};

Lab& CliIpv6Lab() {
    return SharedLab("cli6", "cvcli6", [](Lab& lab) {
        for (const char* host : {"client", "dns", "r1", "r2", "dest", "quiet"}) lab.AddHost(host);
        lab.Connect({"client", "", std::string(kClient) + "/64"}, {"r1", "", std::string(kR1) + "/64"});
        lab.Connect({"client", "", std::string(kClientDns) + "/64"}, {"dns", "", std::string(kDnsServer) + "/64"});
        const LinkNames down =
            lab.Connect({"client", "", std::string(kClientDown) + "/64"}, {"dns", "", "fd00:63:8::2/64"});
        const CommandResult downed = lab.Run("client", {"ip", "link", "set", down.a_interface, "down"});
        if (!downed.Ok()) throw LabError("cannot take a link down: " + downed.Describe());
        lab.Connect({"r1", "", "fd00:63:2::1/64"}, {"r2", "", std::string(kR2) + "/64"});
        lab.Connect({"r2", "", "fd00:63:3::1/64"}, {"dest", "", std::string(kDest) + "/64"});
        lab.Connect({"r1", "", "fd00:63:4::1/64"}, {"quiet", "", std::string(kQuiet) + "/64"});
        lab.EnableForwarding("r1");
        lab.EnableForwarding("r2");
        lab.AddRoute("client", "default", kR1);
        lab.AddRoute("r1", "fd00:63:3::/64", kR2);
        lab.AddRoute("r2", "default", "fd00:63:2::1");
        lab.AddRoute("dest", "default", "fd00:63:3::1");
        lab.AddRoute("quiet", "default", "fd00:63:4::1");
        lab.SetSysctl("quiet", "net.ipv6.icmp.echo_ignore_all", "1");
        const CommandResult unreachable = lab.Run("r1", {"ip", "-6", "route", "add", "unreachable", kUnreachableNet});
        if (!unreachable.Ok()) throw LabError("cannot add the unreachable route: " + unreachable.Describe());
        lab.StartDns("dns", kDnsServer,
                     DnsZone{kDomain,
                             {{kClientName, {kClient}},
                              {kR1Name, {kR1}},
                              {kR2Name, {kR2}},
                              {kDestName, {kDest}},
                              {kQuietName, {kQuiet}},
                              {kV4OnlyName, {kV4OnlyAddress}}},
                             {}});
        lab.SetResolver("client", ResolverSetup{{kDnsServer}, {}, {}});
    });
}

CommandResult Cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{CORVANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return CliIpv6Lab().Run("client", argv, kRunLimit);
}

// Every line of the output against its pattern, in order.
void ExpectLines(const CommandResult& run, const std::vector<std::string>& patterns) {
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), patterns.size()) << run.out << run.Describe();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(TextPattern(patterns[i]).Matches(lines[i])) << "line " << i << ": " << lines[i] << "\n"
                                                                << patterns[i];
    }
}

std::vector<json> JsonObjects(const CommandResult& run) { return lab::JsonObjects(run.out); }

std::string Escaped(const std::string& text) { return PatternEscaped(text); }

class CliIpv6LabTest : public ::testing::TestWithParam<SocketKind> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        CliIpv6Lab().SetSysctl("client", "net.ipv4.ping_group_range", GetParam().pingGroupRange);
    }
};

TEST_P(CliIpv6LabTest, PingAnsweredWithStatistics) {
    const CommandResult run = Cli({"ping", "-6", "-c", "3", "--timeout", "2000", kDestName});
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    const std::string reply = Escaped(kDest) + " replied in RTT:" + kMs;
    ExpectLines(run, {reply, reply, reply, "min/avg/max: [0-9]+/[0-9]+/[0-9]+", "sent/received/loss: 3/3/0%",
                      "Completed\\."});
}

// The hop limit runs out at the chosen router, whose answer is shown in the host's place but
// is no received echo: only the host's own answers count, for the totals and the status.
TEST_P(CliIpv6LabTest, HopLimitRunsOutAtTheChosenRouter) {
    const struct {
        const char* ttl;
        const char* answers;
        const char* totals;
        int exit_code;
    } cases[] = {{"1", kR1, "2/0/100%", 1}, {"2", kR2, "2/0/100%", 1}, {"3", kDest, "2/2/0%", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--ttl ") + c.ttl);
        const CommandResult run = Cli({"ping", "-6", "--ttl", c.ttl, "-c", "2", "--timeout", "2000", kDest});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
        const std::string reply = Escaped(c.answers) + " replied in RTT:" + kMs;
        ExpectLines(run, {reply, reply, "min/avg/max: .*", std::string("sent/received/loss: ") + c.totals,
                          "Completed\\."});
    }
}

// A router that reports the destination unreachable answers in the echo's place: shown as
// the router's reply, but nothing is received and the run fails, in text and in JSON.
TEST_P(CliIpv6LabTest, ARoutersUnreachableAnswerIsNoReceivedEcho) {
    const CommandResult run = Cli({"ping", "-6", "-c", "2", "--timeout", "2000", kUnreachable});
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    const std::string reply = Escaped(kR1) + " replied in RTT:" + kMs;
    ExpectLines(run, {reply, reply, "min/avg/max: .*", "sent/received/loss: 2/0/100%", "Completed\\."});
    const CommandResult json_run = Cli({"ping", "-6", "--json", "-c", "2", "--timeout", "2000", kUnreachable});
    EXPECT_EQ(json_run.exit_code, 1) << json_run.Describe();
    const std::vector<json> objects = JsonObjects(json_run);
    ASSERT_EQ(objects.size(), 4u) << json_run.out;
    for (int i : {1, 2}) {
        EXPECT_EQ(objects[i]["address"], kR1);
        EXPECT_NE(objects[i]["status"], 0) << objects[i].dump();
    }
    EXPECT_EQ(objects[3]["received"], 0);
    EXPECT_EQ(objects[3]["loss_percent"], 100);
}

TEST_P(CliIpv6LabTest, TraceNamesEveryHopAndCompletes) {
    const CommandResult run = Cli({"tracert", "-6", "--probes", "2", "--timeout", "2000", kDestName});
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    ExpectLines(run, {"  1\t" + kMs + "\t" + kMs + "\t" + kMs + "\t" + Escaped(kR1Name) + " \\[" + Escaped(kR1) + "\\]",
                      "  2\t" + kMs + "\t" + kMs + "\t" + kMs + "\t" + Escaped(kR2Name) + " \\[" + Escaped(kR2) + "\\]",
                      "  3\t" + kMs + "\t" + kMs + "\t" + kMs + "\t" + Escaped(kDestName) + " \\[" + Escaped(kDest)
                          + "\\]",
                      "Completed\\."});
}

INSTANTIATE_TEST_SUITE_P(Lab, CliIpv6LabTest, ::testing::Values(kDatagram, kRaw),
                         [](const ::testing::TestParamInfo<SocketKind>& kind) { return std::string(kind.param.name); });

class CliIpv6Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        CliIpv6Lab().SetSysctl("client", "net.ipv4.ping_group_range", kDatagram.pingGroupRange);
    }
};

TEST_F(CliIpv6Test, SilentHostTimesOutEveryEcho) {
    const CommandResult run = Cli({"ping", "-6", "-c", "2", "--timeout", "300", kQuietName});
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    ExpectLines(run, {"Request failed: Request timed out\\.", "Request failed: Request timed out\\.",
                      "sent/received/loss: 2/0/100%", "Completed\\."});
}

// A host without an address of the family asked for: the resolver's Error line alone,
// nothing sent; over IPv4 a host with IPv6 addresses only says how to reach it.
TEST_F(CliIpv6Test, HostWithoutAnAddressOfTheFamily) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"ping", "-6", kV4OnlyName}, "Error: .+ \\(11004\\)"},
        {{"tracert", "-6", kV4OnlyName}, "Error: .+ \\(11004\\)"},
        {{"ping", "-6", "nowhere.six.test"}, "Error: .+ \\(11001\\)"},
        {{"ping", kDestName}, "Error: .+ use -6\\. \\(1100[14]\\)"},
        {{"tracert", "-4", kDestName}, "Error: .+ use -6\\. \\(1100[14]\\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const CommandResult run = Cli(c.args);
        EXPECT_EQ(run.exit_code, 1) << run.Describe();
        ExpectLines(run, {c.line});
    }
    // With --json the same error in the summary.
    const CommandResult run = Cli({"ping", "-6", "--json", kV4OnlyName});
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    const std::vector<json> objects = JsonObjects(run);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    EXPECT_EQ(objects[1]["type"], "summary");
    EXPECT_EQ(objects[1]["sent"], 0);
    EXPECT_EQ(objects[1]["error"]["code"], 11004);
}

TEST_F(CliIpv6Test, InterruptStopsTheRun) {
    BackgroundProcess& cli = CliIpv6Lab().Start(
        "client", {CORVANE_CLI_PATH, "ping", "-6", "--continuous", "--interval", "100", kDest}, "interrupt6");
    ASSERT_TRUE(cli.WaitForOutput([](const std::string& out) { return Lines(out).size() >= 2; }, kRunLimit))
        << cli.Output();
    cli.Signal(SIGINT);
    const CommandResult run = cli.Wait(10s);
    EXPECT_EQ(run.exit_code, 130) << run.Describe();
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 5u) << run.out;
    EXPECT_TRUE(TextPattern(Escaped(kDest) + " replied in RTT:" + kMs).Matches(lines[0])) << run.out;
    EXPECT_TRUE(TextPattern("sent/received/loss: [0-9]+/[0-9]+/0%").Matches(lines[lines.size() - 2])) << run.out;
    EXPECT_EQ(lines.back(), "Stopped.");
}

// The JSON objects carry what the text lines say.
TEST_F(CliIpv6Test, JsonMatchesTheText) {
    {
        // The second router answers in the host's place: shown, but not received.
        const CommandResult run = Cli({"ping", "-6", "--json", "-c", "2", "--ttl", "2", kDestName});
        EXPECT_EQ(run.exit_code, 1) << run.Describe();
        const std::vector<json> objects = JsonObjects(run);
        ASSERT_EQ(objects.size(), 4u) << run.out;
        EXPECT_EQ(objects[0]["host"], kDestName);
        for (int i : {1, 2}) {
            EXPECT_EQ(objects[i]["address"], kR2);
            EXPECT_TRUE(objects[i]["rtt_ms"].is_number());
            EXPECT_TRUE(objects[i]["ttl"].is_null());
            EXPECT_TRUE(objects[i]["error"].is_null());
        }
        EXPECT_EQ(objects[3]["received"], 0);
        EXPECT_EQ(objects[3]["loss_percent"], 100);
    }
    {
        const CommandResult run = Cli({"tracert", "-6", "--json", "--probes", "1", "--timeout", "2000", kDestName});
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        const std::vector<json> objects = JsonObjects(run);
        ASSERT_EQ(objects.size(), 5u) << run.out;
        const char* const addresses[] = {kR1, kR2, kDest};
        const char* const names[] = {kR1Name, kR2Name, kDestName};
        for (int hop = 1; hop <= 3; ++hop) {
            EXPECT_EQ(objects[hop]["address"], addresses[hop - 1]);
            EXPECT_EQ(objects[hop]["name"], names[hop - 1]);
        }
        EXPECT_EQ(objects[4]["reached"], true);
        EXPECT_EQ(objects[4]["destination"], kDest);
    }
    {
        const CommandResult text = Cli({"ownip", "-6"});
        const CommandResult run = Cli({"ownip", "-6", "--json"});
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        const std::vector<json> objects = JsonObjects(run);
        const std::vector<std::string> lines = Lines(text.out);
        ASSERT_EQ(objects.size(), lines.size() + 2) << run.out << text.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const json& address = objects[i + 1];
            std::string shown = address["address"].get<std::string>();
            if (!address["interface"].is_null()) shown += "%" + address["interface"].get<std::string>();
            if (!address["name"].is_null()) shown = address["name"].get<std::string>() + " [" + shown + "]";
            EXPECT_EQ(lines[i], "  " + std::to_string(i + 1) + "\t" + shown);
        }
    }
}

// Own addresses: the named one with its name, the one without a reverse name alone, the
// link-local ones last with their interfaces, nothing of the link that is down.
TEST_F(CliIpv6Test, OwnAddressesOverIpv6) {
    const CommandResult run = Cli({"ownip", "-6"});
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    ExpectLines(run, {"  1\t" + Escaped(kClientName) + " \\[" + Escaped(kClient) + "\\]",
                      "  2\t" + Escaped(kClientDns), "  3\tfe80::[0-9a-f:]+%eth[0-9]+",
                      "  4\tfe80::[0-9a-f:]+%eth[0-9]+"});
    EXPECT_EQ(run.out.find(kClientDown), std::string::npos) << run.out;
}

}  // namespace
}  // namespace corvane::lab
