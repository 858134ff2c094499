// What a whole `corvane-cli ping` run counts and holds: a router's answer in the echo's
// place is shown but not received, the host is looked up once per run at the lab's name
// server, and a long run at interval 0 holds no more memory at its end than near its start.
//
// The lab: client -- router -- host, the host serving the lab's names (dnsmasq, which logs
// every query it gets); the router has an unreachable route, which it answers for with
// ICMP host-unreachable.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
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

constexpr Milliseconds kRunLimit = 60s;

const char* const kClient = "198.18.60.2";
const char* const kRouterNear = "198.18.60.1";  // the router's address toward the client
const char* const kRouterFar = "198.18.61.1";
const char* const kHost = "198.18.61.2";
const char* const kUnreachableNet = "198.18.62.0/24";
const char* const kUnreachable = "198.18.62.9";
const char* const kDomain = "run.test";
const char* const kHostName = "echo.run.test";

Lab& PingRunLab() {
    return SharedLab("ping-run", "cvprun", [](Lab& lab) {
        for (const char* host : {"client", "router", "host"}) lab.AddHost(host);
        lab.Connect({"client", std::string(kClient) + "/24", ""}, {"router", std::string(kRouterNear) + "/24", ""});
        lab.Connect({"router", std::string(kRouterFar) + "/24", ""}, {"host", std::string(kHost) + "/24", ""});
        lab.EnableForwarding("router");
        lab.AddRoute("client", "default", kRouterNear);
        lab.AddRoute("host", "default", kRouterFar);
        const CommandResult route = lab.Run("router", {"ip", "route", "add", "unreachable", kUnreachableNet});
        if (!route.Ok()) throw LabError("cannot add the unreachable route: " + route.Describe());
        // Every echo of a run gets its router's answer, however quickly they come.
        lab.SetSysctl("router", "net.ipv4.icmp_ratelimit", "0");
        lab.StartDns("host", kHost, DnsZone{kDomain, {{kHostName, {kHost}}}, {}});
        lab.SetResolver("client", ResolverSetup{{kHost}, {}, {}});
    });
}

class PingRunLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        try {
            m_lab = &PingRunLab();
        } catch (const LabError& error) {
            FAIL() << error.what();
        }
    }

    CommandResult Ping(const std::vector<std::string>& args) {
        std::vector<std::string> argv{CORVANE_CLI_PATH, "ping"};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->Run("client", argv, kRunLimit);
    }

    Lab* m_lab = nullptr;
};

// A router that answers in the echo's place, for an unreachable route or a TTL that runs
// out, is shown as the window shows it (a reply line and the statistics line) but no echo
// reached the host: nothing received, all lost, and the run failed.
TEST_F(PingRunLabTest, ARoutersAnswerIsNotAReceivedEcho) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        {"unreachable route", {kUnreachable}},
        {"time to live runs out", {"--ttl", "1", kHost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args{"-c", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CommandResult text = Ping(args);
        const std::vector<std::string> lines = Lines(text.out);
        ASSERT_EQ(lines.size(), 5u) << text.Describe() << text.out;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(lines[i].rfind(std::string(kRouterNear) + " replied in RTT:", 0), 0u) << text.out;
        }
        EXPECT_EQ(lines[2].rfind("min/avg/max: ", 0), 0u) << text.out;
        EXPECT_EQ(lines[3], "sent/received/loss: 2/0/100%");
        EXPECT_EQ(lines[4], "Completed.");
        EXPECT_EQ(text.exit_code, 1) << text.Describe();

        args.insert(args.begin(), "--json");
        CommandResult json = Ping(args);
        const auto objects = JsonObjects(json.out);
        ASSERT_EQ(objects.size(), 4u) << json.out;
        for (int i = 1; i <= 2; ++i) {
            EXPECT_EQ(objects[i]["address"], kRouterNear);
            EXPECT_NE(objects[i]["status"], 0) << objects[i].dump();
        }
        EXPECT_EQ(objects[3]["type"], "summary");
        EXPECT_EQ(objects[3]["sent"], 2);
        EXPECT_EQ(objects[3]["received"], 0);
        EXPECT_EQ(objects[3]["loss_percent"], 100);
        EXPECT_EQ(json.exit_code, 1) << json.Describe();
    }
    // The host's own answers through the same router are received.
    CommandResult reached = Ping({"-c", "2", kHost});
    EXPECT_NE(reached.out.find("sent/received/loss: 2/2/0%\n"), std::string::npos) << reached.out;
    EXPECT_EQ(reached.exit_code, 0) << reached.Describe();
}

// How many queries for `name` the lab's name server has logged so far.
long QueriesFor(const Lab& lab, const std::string& name) {
    long count = 0;
    for (const auto& line : Lines(lab.DnsLog())) {
        if (line.find("query[") != std::string::npos && line.find(" " + name + " from ") != std::string::npos) ++count;
    }
    return count;
}

// The host name is looked up once per run, however many echoes follow and however close
// together: the name server's own log counts the queries.
TEST_F(PingRunLabTest, TheHostIsLookedUpOncePerRun) {
    constexpr int kCount = 200;
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        SCOPED_TRACE(form.empty() ? "text" : "json");
        const long before = QueriesFor(*m_lab, kHostName);
        std::vector<std::string> args{"--count", std::to_string(kCount), "--interval", "0"};
        args.insert(args.end(), form.begin(), form.end());
        args.push_back(kHostName);
        CommandResult run = Ping(args);
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        const std::string totals = "sent/received/loss: " + std::to_string(kCount) + "/" + std::to_string(kCount) + "/0%";
        if (form.empty()) {
            EXPECT_NE(run.out.find(totals), std::string::npos) << run.out.substr(0, 2000);
        } else {
            const auto objects = JsonObjects(run.out);
            ASSERT_EQ(objects.size(), static_cast<size_t>(kCount + 2));
            EXPECT_EQ(objects.back()["received"], kCount);
        }
        EXPECT_EQ(QueriesFor(*m_lab, kHostName) - before, 1) << m_lab->DnsLog().substr(0, 4000);
    }
}

// The peak resident size of a running process, in kB; -1 when it is not to be read.
long PeakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A continuous run at interval 0 holds what it held near its start, tens of thousands of
// echoes later, in text and in JSON: the lines it printed are not kept. A report that kept
// them grows by at least two bytes a character of every line (over 2 MB here).
TEST_F(PingRunLabTest, ALongRunHoldsBoundedMemory) {
    constexpr long kFirstEchoes = 2000;
    constexpr long kLastEchoes = 30000;
    constexpr long kGrowthLimitKb = 1024;
    struct Form {
        const char* label;
        std::vector<std::string> args;
    };
    const std::vector<Form> forms{{"text", {}}, {"json", {"--json"}}};
    int run_number = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.label);
        std::vector<std::string> argv{CORVANE_CLI_PATH, "ping", "--continuous", "--interval", "0"};
        argv.insert(argv.end(), form.args.begin(), form.args.end());
        argv.push_back(kHost);
        BackgroundProcess& cli = m_lab->Start("client", argv, "long-run-" + std::to_string(++run_number) + ".out");
        auto wait_for_lines = [&](long lines) {
            return cli.WaitForOutput(
                [lines](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= lines; },
                kRunLimit);
        };
        ASSERT_TRUE(wait_for_lines(kFirstEchoes)) << cli.Output().substr(0, 2000);
        const long early = PeakResidentKb(cli.Pid());
        ASSERT_TRUE(wait_for_lines(kLastEchoes)) << cli.Output().substr(0, 2000);
        const long late = PeakResidentKb(cli.Pid());
        cli.Signal(SIGINT);
        CommandResult run = cli.Wait(kRunLimit);
        EXPECT_EQ(run.exit_code, 130) << run.Describe();
        ASSERT_GT(early, 0);
        const long echoes = std::count(run.out.begin(), run.out.end(), '\n');
        EXPECT_GE(echoes, kLastEchoes) << "too short a run to show growth";
        std::cerr << form.label << ": peak resident size " << early << " kB, then " << late << " kB\n";
        EXPECT_LT(late - early, kGrowthLimitKb)
            << "peak resident size " << early << " kB near the start, " << late << " kB after " << echoes
            << " echoes";
    }
}

}  // namespace
}  // namespace corvane::lab
