// The loss and latency report with real packets: a thread inside the client's namespace
// runs the rounds over a dual-stack chain of routers, with a router that keeps quiet, one
// that answers every second echo, and a destination that answers late. What each hop must
// show comes from what the test did to the lab.
//
//   client --- r1 --- r2 --- r3 --- dest

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <cstdio>
#include <thread>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/text_conversion.h"
#include "sys/sync.h"
#include "tests/lab/chain_lab.h"
#include "tests/lab/echo_answerer.h"
#include "tests/lab/json_lines.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/scoped_command.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/text_pattern.h"
#include "sys/winsock.h"
#include "trace/report_table.h"
#include "trace/trace_report.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

constexpr int kRouters = 3;
// A round's echoes, lost ones included, have ended before the next round starts, so every
// round reaches every hop (a hop still waiting would get no new echo).
constexpr sys::DWORD kInterval = 300;
constexpr sys::DWORD kTimeout = 200;
// How late the slow destination answers: far above what a hop of the lab takes by itself.
constexpr double kSlowLinkMs = 60;

const Chain& Path() {
    static const Chain chain(ChainPlan{kRouters, 171, "fd00:71"});
    return chain;
}
std::string Node(int j) { return Path().Node(j); }
std::string HopV4(int hop) { return Path().HopV4(hop); }
std::string HopV6(int hop) { return Path().HopV6(hop); }

Lab& ReportLab() {
    return SharedLab("report", "cvrep", [](Lab& lab) { Path().Build(lab); });
}

// A router whose own time-exceeded answers (IPv4 and IPv6) pass an nftables rule: `verdict`
// "drop" for all of them, or "numgen inc mod 2 == 1 drop" for every second one. The
// packets it forwards are untouched.
class AnswerFilter {
public:
    AnswerFilter(Lab& lab, int router, const std::string& match)
        : m_rules(lab, Node(router), Nft(match), {FindProgram("nft"), "delete", "table", "inet", "report"}) {}

private:
    static std::vector<std::string> Nft(const std::string& match) {
        return {FindProgram("nft"),
                "add table inet report; "
                "add chain inet report out { type filter hook output priority 0; }; "
                "add rule inet report out icmp type time-exceeded " + match + "; "
                "add rule inet report out icmpv6 type time-exceeded " + match};
    }
    ScopedCommand m_rules;
};

// While the object lives, the destination's kernel keeps quiet and the test answers its
// echoes, each kSlowLinkMs late (the lab's kernel may have no netem to delay a link).
class SlowDestination {
public:
    explicit SlowDestination(Lab& lab)
        : m_lab(lab), m_old(lab.Sysctl("dest", kKey)) {
        m_lab.SetSysctl("dest", kKey, "1");
        m_answerer.emplace(m_lab.Namespace("dest"),
                           std::vector<Milliseconds>{Milliseconds(static_cast<int>(kSlowLinkMs))});
    }
    ~SlowDestination() {
        m_answerer.reset();
        try {
            m_lab.SetSysctl("dest", kKey, m_old);
        } catch (const LabError& error) {
            ADD_FAILURE() << "the lab keeps a quiet destination: " << error.what();
        }
    }
    SlowDestination(const SlowDestination&) = delete;
    SlowDestination& operator=(const SlowDestination&) = delete;

private:
    static constexpr const char* kKey = "net.ipv4.icmp_echo_ignore_all";
    Lab& m_lab;
    std::string m_old;
    std::optional<LateEchoAnswerer> m_answerer;
};

class TraceReportLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = &ReportLab();
        m_stop = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
        ASSERT_NE(m_stop, nullptr);
    }
    void TearDown() override {
        if (m_stop) sys::CloseHandle(m_stop);
    }

    ReportRequest Request(const std::string& destination, sys::DWORD cycles) {
        ReportRequest request;
        sys::DWORD v4 = 0;
        sys::IN6_ADDR v6{};
        if (::inet_pton(AF_INET, destination.c_str(), &v4) == 1) {
            request.destination = corvane::IpAddress::FromV4(v4);
        } else if (::inet_pton(AF_INET6, destination.c_str(), v6.u.Byte) == 1) {
            request.destination = corvane::IpAddress::FromV6(v6.u.Byte);
        } else {
            throw LabError("not an address: " + destination);
        }
        request.maxHops = 10;
        request.cycles = cycles;
        request.intervalMs = kInterval;
        request.timeoutMs = kTimeout;
        request.numeric = true;
        request.stopEvent = m_stop;
        return request;
    }

    TraceReport Run(const ReportRequest& request, const ReportProgress& progress = {}) {
        TraceReport report;
        InNetworkNamespace(m_lab->Namespace("client"), [&] { report = RunTraceReport(request, progress); });
        return report;
    }

    static std::string Address(const ReportHop& hop) {
        return hop.address ? corvane::AddressText(*hop.address) : "???";
    }

    static std::string Table(const TraceReport& report) {
        ReportText text;
        AppendReportTable(report, text);
        return WideToUtf8(text.Text()).value_or("?");
    }

    // Every hop of the chain answered by the node the lab puts there, with the loss given
    // for it (0 where not given).
    void ExpectPath(const TraceReport& report, bool ipv6, int sent, const std::vector<double>& loss = {}) {
        SCOPED_TRACE(Table(report));
        ASSERT_EQ(report.error, 0u);
        ASSERT_EQ(report.hops.size(), static_cast<std::size_t>(kRouters + 1));
        for (int hop = 1; hop <= kRouters + 1; ++hop) {
            SCOPED_TRACE("hop " + std::to_string(hop));
            const ReportHop& line = report.hops[static_cast<std::size_t>(hop - 1)];
            const double expectedLoss = hop <= static_cast<int>(loss.size()) ? loss[hop - 1] : 0.0;
            EXPECT_EQ(line.figures.Sent(), sent);
            EXPECT_DOUBLE_EQ(line.figures.LossPercent(), expectedLoss);
            if (expectedLoss < 100.0) EXPECT_EQ(Address(line), ipv6 ? HopV6(hop) : HopV4(hop));
            else EXPECT_EQ(Address(line), "???");
        }
        EXPECT_TRUE(report.destinationReached);
    }

    Lab* m_lab = nullptr;
    sys::HANDLE m_stop = nullptr;
};

TEST_F(TraceReportLabTest, EveryHopAnswersEveryRoundOverIpv4AndIpv6) {
    ExpectPath(Run(Request(HopV4(kRouters + 1), 4)), false, 4);
    ExpectPath(Run(Request(HopV6(kRouters + 1), 4)), true, 4);
}

TEST_F(TraceReportLabTest, OneRoundIsEnough) {
    const TraceReport report = Run(Request(HopV4(kRouters + 1), 1));
    EXPECT_EQ(report.rounds, 1);
    ExpectPath(report, false, 1);
}

TEST_F(TraceReportLabTest, ASilentRouterIsAllLossAtItsHopAndNowhereElse) {
    AnswerFilter silent(*m_lab, 2, "drop");
    ExpectPath(Run(Request(HopV4(kRouters + 1), 4)), false, 4, {0, 100});
    ExpectPath(Run(Request(HopV6(kRouters + 1), 4)), true, 4, {0, 100});
}

// A router that limits its answers shows loss at its own hop only: the echoes it forwards
// all arrive, so the destination shows none.
TEST_F(TraceReportLabTest, ARouterAnsweringEverySecondEchoIsHalfLossAtItsHopOnly) {
    AnswerFilter halfQuiet(*m_lab, 1, "numgen inc mod 2 == 1 drop");
    ExpectPath(Run(Request(HopV4(kRouters + 1), 6)), false, 6, {50});
}

TEST_F(TraceReportLabTest, ASlowDestinationShowsInItsAverageOnly) {
    SlowDestination slow(*m_lab);
    const TraceReport report = Run(Request(HopV4(kRouters + 1), 4));
    ExpectPath(report, false, 4);
    ASSERT_EQ(report.hops.size(), static_cast<std::size_t>(kRouters + 1));
    for (int hop = 1; hop <= kRouters; ++hop) {
        EXPECT_LT(*report.hops[static_cast<std::size_t>(hop - 1)].figures.Average(), kSlowLinkMs) << hop;
    }
    EXPECT_GE(*report.hops.back().figures.Average(), kSlowLinkMs);
    EXPECT_LT(*report.hops.back().figures.Average(), kSlowLinkMs + kTimeout);
}

TEST_F(TraceReportLabTest, AStopMidRunGivesTheRoundsSoFarWithoutFalseLoss) {
    const TraceReport report = Run(Request(HopV4(kRouters + 1), 1000), [&](const TraceReport& sofar) {
        if (sofar.rounds == 4) sys::SetEvent(m_stop);
    });
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.rounds, 4);
    ASSERT_EQ(report.hops.size(), static_cast<std::size_t>(kRouters + 1)) << Table(report);
    for (const ReportHop& hop : report.hops) {
        EXPECT_GE(hop.figures.Sent(), 3) << Table(report);
        EXPECT_LE(hop.figures.Sent(), 4) << Table(report);
        EXPECT_DOUBLE_EQ(hop.figures.LossPercent(), 0.0) << Table(report);
    }
    EXPECT_NE(Table(report).find("\r\nStopped.\r\n"), std::string::npos);
}

// The same report through corvane-cli, run in the client's namespace as a user would.

constexpr Milliseconds kCliLimit{20000};

using TableLine = ReportTableLine;
std::vector<TableLine> TableLines(const std::string& out) { return ReportTableLines(Lines(out)); }

class TraceReportCliLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = &ReportLab();
    }

    static std::vector<std::string> Argv(const std::vector<std::string>& args) {
        std::vector<std::string> argv{CORVANE_CLI_PATH, "tracert", "--report", "--numeric", "--interval",
                                      std::to_string(kInterval), "--timeout", std::to_string(kTimeout)};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    CommandResult Cli(const std::vector<std::string>& args) { return m_lab->Run("client", Argv(args), kCliLimit); }

    // The table's hop lines: every hop of the chain at its node, the given hop silent.
    static void ExpectTable(const CommandResult& run, bool ipv6, const std::string& sent, int silentHop = 0) {
        SCOPED_TRACE(run.out);
        const std::vector<TableLine> table = TableLines(run.out);
        ASSERT_EQ(table.size(), static_cast<std::size_t>(kRouters + 1));
        for (int hop = 1; hop <= kRouters + 1; ++hop) {
            const TableLine& line = table[static_cast<std::size_t>(hop - 1)];
            EXPECT_EQ(line.hop, std::to_string(hop));
            EXPECT_EQ(line.address, hop == silentHop ? "???" : ipv6 ? HopV6(hop) : HopV4(hop));
            EXPECT_EQ(line.loss, hop == silentHop ? "100.0%" : "0.0%");
            EXPECT_EQ(line.sent, sent);
        }
    }

    Lab* m_lab = nullptr;
};

// The table once at the end, and the JSON objects carrying the same figures.
TEST_F(TraceReportCliLabTest, ASilentHopInTheTableAndInTheJson) {
    AnswerFilter silent(*m_lab, 2, "drop");
    const CommandResult text = Cli({"--cycles", "4", "--max-hops", "10", HopV4(kRouters + 1)});
    EXPECT_EQ(text.exit_code, 0) << text.Describe();
    ExpectTable(text, false, "4", 2);
    EXPECT_EQ(Lines(text.out).back(), "Completed.");
    EXPECT_EQ(text.err, "");

    const CommandResult run = Cli({"--json", "--cycles", "4", HopV4(kRouters + 1)});
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    std::vector<nlohmann::json> objects = JsonObjects(run.out);
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(kRouters + 3)) << run.out;
    EXPECT_EQ(objects.front()["type"], "start");
    const std::vector<TableLine> table = TableLines(text.out);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kRouters + 1));
    for (int hop = 1; hop <= kRouters + 1; ++hop) {
        SCOPED_TRACE(run.out);
        const nlohmann::json& object = objects[static_cast<std::size_t>(hop)];
        const TableLine& line = table[static_cast<std::size_t>(hop - 1)];
        EXPECT_EQ(object["type"], "hop");
        EXPECT_EQ(std::to_string(object["hop"].get<int>()), line.hop);
        EXPECT_EQ(object["address"].is_null() ? "???" : object["address"].get<std::string>(), line.address);
        EXPECT_EQ(std::to_string(object["sent"].get<int>()), line.sent);
        char loss[16];
        std::snprintf(loss, sizeof loss, "%.1f%%", object["loss_percent"].get<double>());
        EXPECT_EQ(loss, line.loss);
        // The silent router forwards every echo: its loss is its own, none is on the path.
        std::snprintf(loss, sizeof loss, "%.1f%%", object["path_loss_percent"].get<double>());
        EXPECT_EQ(loss, line.path);
        EXPECT_EQ(line.path, "0.0%");
        // Times exactly where answers are, each a number of milliseconds.
        for (const char* time : {"last_ms", "avg_ms", "best_ms", "worst_ms", "stdev_ms"}) {
            EXPECT_EQ(object[time].is_null(), hop == 2) << time;
            if (!object[time].is_null()) {
                EXPECT_LT(object[time].get<double>(), double(kTimeout)) << time;
            }
        }
        EXPECT_LE(object["best_ms"].is_null() ? 0 : object["best_ms"].get<double>(),
                  object["worst_ms"].is_null() ? 0 : object["worst_ms"].get<double>());
    }
    const nlohmann::json& summary = objects.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["reached"], true);
    EXPECT_EQ(summary["rounds"], 4);
    EXPECT_EQ(summary["hops"], kRouters + 1);
    EXPECT_EQ(summary["destination"], HopV4(kRouters + 1));
    EXPECT_TRUE(summary["error"].is_null());
}

// Over the lab's veth links every hop answers in a fraction of a millisecond: the figures
// come from the echoes' microseconds, so they are that fraction, not 0, in the JSON and
// in the table's two decimals.
TEST_F(TraceReportCliLabTest, SubMillisecondHopsShowWhatTheyTake) {
    const CommandResult run = Cli({"--json", "--cycles", "3", HopV4(kRouters + 1)});
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    const std::vector<nlohmann::json> objects = JsonObjects(run.out);
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(kRouters + 3)) << run.out;
    for (int hop = 1; hop <= kRouters + 1; ++hop) {
        const nlohmann::json& object = objects[static_cast<std::size_t>(hop)];
        SCOPED_TRACE(object.dump());
        ASSERT_TRUE(object["best_ms"].is_number());
        const double best = object["best_ms"].get<double>();
        EXPECT_GT(best, 0.0);
        EXPECT_LT(best, 1.0);
        // The same figure in whole microseconds.
        EXPECT_EQ(object["best_us"].get<long long>(), std::llround(best * 1000.0));
        EXPECT_LE(object["best_us"].get<long long>(), object["worst_us"].get<long long>());
    }

    const CommandResult text = Cli({"--cycles", "3", HopV4(kRouters + 1)});
    EXPECT_EQ(text.exit_code, 0) << text.Describe();
    SCOPED_TRACE(text.out);
    const std::vector<TableLine> table = TableLines(text.out);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kRouters + 1));
    const std::regex twoDecimals(R"(\d+\.\d\d)");
    double slowestBest = 0;
    for (const TableLine& line : table) {
        ASSERT_EQ(line.times.size(), 5u) << line.hop;
        for (const std::string& time : line.times) {
            EXPECT_TRUE(std::regex_match(time, twoDecimals)) << line.hop << ": " << time;
        }
        const double best = std::stod(line.times[2]);
        EXPECT_LT(best, 1.0) << line.hop;
        slowestBest = std::max(slowestBest, best);
    }
    // The first hop over one veth link may take under the 5 us that round to 0.00; the
    // path through the routers does not.
    EXPECT_GT(slowestBest, 0.0);
}

TEST_F(TraceReportCliLabTest, OverIpv6) {
    const CommandResult run = Cli({"-6", "--cycles", "3", HopV6(kRouters + 1)});
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    ExpectTable(run, true, "3");
}

// A destination that never answers: the routers still have their figures, exit status 1.
TEST_F(TraceReportCliLabTest, ADestinationThatNeverAnswersExitsWithOne) {
    ScopedCommand quiet(*m_lab, "dest", {FindProgram("sysctl"), "-qw", "net.ipv4.icmp_echo_ignore_all=1"},
                        {FindProgram("sysctl"), "-qw", "net.ipv4.icmp_echo_ignore_all=0"});
    const CommandResult run = Cli({"--cycles", "2", "--max-hops", "5", HopV4(kRouters + 1)});
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    const std::vector<TableLine> table = TableLines(run.out);
    ASSERT_GE(table.size(), static_cast<std::size_t>(kRouters)) << run.out;
    for (int hop = 1; hop <= kRouters; ++hop) {
        EXPECT_EQ(table[static_cast<std::size_t>(hop - 1)].loss, "0.0%") << run.out;
    }
    EXPECT_EQ(table.back().address, "???") << run.out;
    EXPECT_EQ(Lines(run.out).back(), "Completed.");
}

// Ctrl-C: the table of the rounds so far, "Stopped." and the status a shell gives it.
TEST_F(TraceReportCliLabTest, InterruptPrintsTheRoundsSoFar) {
    BackgroundProcess& cli = m_lab->Start("client", Argv({"--cycles", "1000", HopV4(kRouters + 1)}), "report-stop");
    std::this_thread::sleep_for(600ms);
    cli.Signal(SIGINT);
    const CommandResult run = cli.Wait(10s);
    EXPECT_EQ(run.exit_code, 130) << run.Describe();
    EXPECT_EQ(Lines(run.out).back(), "Stopped.") << run.out;
    const std::vector<TableLine> table = TableLines(run.out);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kRouters + 1)) << run.out;
    for (const TableLine& line : table) {
        EXPECT_EQ(line.loss, "0.0%") << run.out;
        EXPECT_GE(std::stoi(line.sent), 2) << run.out;
        EXPECT_LT(std::stoi(line.sent), 1000) << run.out;
    }
    // The run ended at the interrupt, not after its thousand rounds.
    EXPECT_LT(run.elapsed, 5s);
}

}  // namespace
}  // namespace corvane::lab
