// The loss and latency report: its figures, its table, and the rounds of echoes run against
// a scripted echo library that answers by TTL, in whatever order the echoes come.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/text_conversion.h"
#include "sys/errors.h"
#include "sys/modules.h"
#include "sys/sync.h"
#include "tests/support/fake_icmp_module.h"
#include "tests/support/fake_resolver.h"
#include "tests/support/module_hooks.h"
#include "tests/support/narrow.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/terminal_text.h"
#include "trace/report_table.h"
#include "trace/trace_report.h"

namespace {

using namespace std::chrono_literals;
using corvane::HopStatistics;
using corvane::IpAddress;
using corvane::ReportRequest;
using corvane::RunTraceReport;
using corvane::TraceReport;
using corvane::testing::FakeIcmpLibrary;
using corvane::testing::FakeResolver;
using corvane::testing::ScriptedEcho;
using corvane::testing::ScriptedEcho6;
using corvane::testing::SeenEcho;
using corvane::testing::SeenEcho6;

sys::DWORD A(const std::string& dotted) {
    return FakeResolver::Address(dotted);
}

using corvane::testing::Narrow;

// --- The figures of one hop ---------------------------------------------------------------

struct FiguresCase {
    const char* name;
    std::vector<double> answers;  // a negative value stands for a lost echo
    double loss;
    int sent;
    std::optional<double> last, average, best, worst, stdev;
};

TEST(HopStatisticsTest, FiguresFromAnswersAndLosses) {
    const FiguresCase cases[] = {
        {"nothing sent", {}, 0.0, 0, {}, {}, {}, {}, {}},
        {"no answers", {-1, -1, -1}, 100.0, 3, {}, {}, {}, {}, {}},
        {"one answer", {7}, 0.0, 1, 7, 7, 7, 7, 0},
        {"sample deviation", {10, 20, 30}, 0.0, 3, 30, 20, 10, 30, 10},
        {"losses between answers", {12, -1, 4, -1}, 50.0, 4, 4, 8, 4, 12, std::sqrt(32.0)},
        {"last is the latest, not the largest", {9, 1}, 0.0, 2, 1, 5, 1, 9, std::sqrt(32.0)},
        {"one in three lost", {5, 5, -1}, 100.0 / 3, 3, 5, 5, 5, 5, 0},
    };
    for (const FiguresCase& c : cases) {
        SCOPED_TRACE(c.name);
        HopStatistics figures;
        for (double answer : c.answers) {
            if (answer < 0) {
                figures.AddLoss();
            } else {
                figures.AddAnswer(answer);
            }
        }
        EXPECT_NEAR(figures.LossPercent(), c.loss, 1e-9);
        EXPECT_EQ(figures.Sent(), c.sent);
        auto expectFigure = [](const std::optional<double>& got, const std::optional<double>& want) {
            ASSERT_EQ(got.has_value(), want.has_value());
            if (want) {
                EXPECT_NEAR(*got, *want, 1e-9);
            }
        };
        expectFigure(figures.Last(), c.last);
        expectFigure(figures.Average(), c.average);
        expectFigure(figures.Best(), c.best);
        expectFigure(figures.Worst(), c.worst);
        expectFigure(figures.StandardDeviation(), c.stdev);
    }
}

// --- The table and the record ----------------------------------------------------------

corvane::ReportHop Hop(int number, std::optional<IpAddress> address, std::vector<double> answers, int nodes = 1,
                       std::optional<std::u16string> name = std::nullopt) {
    corvane::ReportHop hop;
    hop.hop = number;
    hop.address = address;
    hop.nodes = address ? nodes : 0;
    hop.name = std::move(name);
    for (double answer : answers) {
        if (answer < 0) {
            hop.figures.AddLoss();
        } else {
            hop.figures.AddAnswer(answer);
        }
    }
    return hop;
}

TraceReport SampleReport() {
    TraceReport report;
    report.hops.push_back(Hop(1, IpAddress::FromV4(A("198.51.100.1")), {1, 2, 3}, 1, u"gw.example"));
    report.hops.push_back(Hop(2, std::nullopt, {-1, -1, -1}));
    report.hops.push_back(Hop(3, IpAddress::FromV4(A("198.51.100.3")), {10, -1, 20}, 2));
    report.hops.push_back(Hop(4, IpAddress::FromV4(A("203.0.113.9")), {20.25, 20.25, 20.25}));
    report.destinationReached = true;
    report.rounds = 3;
    return report;
}

TEST(ReportTableTest, OneLinePerHopWithLossToOneDecimalAndTimesToTwo) {
    corvane::ReportText text;
    corvane::AppendReportTable(SampleReport(), text);
    EXPECT_EQ(Narrow(text.Text()),
              "Hop  Address       Name         Loss%  Path%  Sent    Last     Avg    Best   Worst   StDev\r\n"
              "  1  198.51.100.1  gw.example    0.0%   0.0%     3    3.00    2.00    1.00    3.00    1.00\r\n"
              "  2  ???                       100.0%   0.0%     3       -       -       -       -       -\r\n"
              "  3  198.51.100.3               33.3%   0.0%     3   20.00   15.00   10.00   20.00    7.07\r\n"
              "  4  203.0.113.9                 0.0%   0.0%     3   20.25   20.25   20.25   20.25    0.00\r\n"
              "Hop 3 answered from 2 nodes; the table shows the latest.\r\n"
              "Completed.\r\n");
}

// With AS numbers: one column after the name, blank for a hop without one; the JSON's hop
// objects carry the same AS, null where the table is blank.
TEST(ReportTableTest, AsColumnAndJsonMembersFromTheSameRecords) {
    TraceReport report = SampleReport();
    report.asNumbers = true;
    report.hops[0].as = corvane::AsInfo{64500, u"EXAMPLE-NET - Example Networks, ZZ"};
    report.hops[2].as = corvane::AsInfo{4200000000u, u""};  // a name not (yet) in
    report.hops[3].as = corvane::AsInfo{64511, u"SIX \u00e9"};
    corvane::ReportText text;
    corvane::AppendReportTable(report, text);
    EXPECT_EQ(Narrow(text.Text()),
              "Hop  Address       Name        AS             Loss%  Path%  Sent    Last     Avg    Best   Worst   StDev\r\n"
              "  1  198.51.100.1  gw.example  AS64500         0.0%   0.0%     3    3.00    2.00    1.00    3.00    1.00\r\n"
              "  2  ???                                     100.0%   0.0%     3       -       -       -       -       -\r\n"
              "  3  198.51.100.3              AS4200000000   33.3%   0.0%     3   20.00   15.00   10.00   20.00    7.07\r\n"
              "  4  203.0.113.9               AS64511         0.0%   0.0%     3   20.25   20.25   20.25   20.25    0.00\r\n"
              "Hop 3 answered from 2 nodes; the table shows the latest.\r\n"
              "Completed.\r\n");

    std::vector<std::string> lines;
    corvane::cli::JsonLines json([&](std::u16string_view line) { lines.push_back(corvane::WideToUtf8Lenient(line)); });
    corvane::cli::WriteReportJson(json, report);
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<std::string> as{R"("asn":64500,"as_name":"EXAMPLE-NET - Example Networks, ZZ"})",
                                      R"("asn":null,"as_name":null})", R"("asn":4200000000,"as_name":null})",
                                      "\"asn\":64511,\"as_name\":\"SIX \xc3\xa9\"}"};
    for (std::size_t i = 0; i < as.size(); ++i) {
        EXPECT_NE(lines[i].find(R"("stdev_ms":)"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(as[i]), std::string::npos) << lines[i];
    }
    // Without AS numbers the run's objects have no such members.
    report.asNumbers = false;
    lines.clear();
    corvane::cli::JsonLines plain([&](std::u16string_view line) { lines.push_back(corvane::WideToUtf8Lenient(line)); });
    corvane::cli::WriteReportJson(plain, report);
    EXPECT_EQ(lines[0].find("asn"), std::string::npos) << lines[0];
}

// A time too long for the usual column widens every time column alike, with a blank
// before it, so the columns stay aligned.
TEST(ReportTableTest, ALongTimeWidensEveryTimeColumn) {
    TraceReport report;
    report.hops.push_back(Hop(1, IpAddress::FromV4(A("198.51.100.1")), {0.5}));
    report.hops.push_back(Hop(2, IpAddress::FromV4(A("203.0.113.9")), {123456.789, 0.25}));
    corvane::ReportText text;
    corvane::AppendReportTable(report, text);
    EXPECT_EQ(Narrow(text.Text()),
              "Hop  Address       Name   Loss%  Path%  Sent      Last       Avg      Best     Worst     StDev\r\n"
              "  1  198.51.100.1          0.0%   0.0%     1      0.50      0.50      0.50      0.50      0.00\r\n"
              "  2  203.0.113.9           0.0%   0.0%     2      0.25  61728.52      0.25 123456.79  87296.96\r\n"
              "Completed.\r\n");
}

// With the path MTU the table has its column last (marked where it drops, "-" for a hop with
// no figure) and the path MTU line after "Completed.".
TEST(ReportTableTest, ThePathMtuColumnAndLine) {
    TraceReport report = SampleReport();
    report.pathMtuSearched = true;
    const auto figure = [](std::optional<sys::DWORD> mtu, bool drop) {
        corvane::HopMtu hop;
        hop.mtu = mtu;
        hop.drop = drop;
        return hop;
    };
    report.hops[0].mtu = figure(1500, false);
    report.hops[1].mtu = figure(std::nullopt, false);
    report.hops[2].mtu = figure(1400, true);
    report.hops[3].mtu = figure(1400, false);
    report.pathMtu = 1400;
    corvane::ReportText text;
    corvane::AppendReportTable(report, text);
    EXPECT_EQ(Narrow(text.Text()),
              "Hop  Address       Name         Loss%  Path%  Sent    Last     Avg    Best   Worst   StDev       MTU\r\n"
              "  1  198.51.100.1  gw.example    0.0%   0.0%     3    3.00    2.00    1.00    3.00    1.00      1500\r\n"
              "  2  ???                       100.0%   0.0%     3       -       -       -       -       -         -\r\n"
              "  3  198.51.100.3               33.3%   0.0%     3   20.00   15.00   10.00   20.00    7.07   1400 !F\r\n"
              "  4  203.0.113.9                 0.0%   0.0%     3   20.25   20.25   20.25   20.25    0.00      1400\r\n"
              "Hop 3 answered from 2 nodes; the table shows the latest.\r\n"
              "Completed.\r\n"
              "Path MTU: 1400\r\n");
}

// Path% is the loss that lasts from the hop to the end; a hop sent nothing yet has none, in
// the table and in the JSON alike.
TEST(ReportTableTest, PathLossIsTheLossThatLastsToTheEnd) {
    TraceReport report;
    report.hops.push_back(Hop(1, IpAddress::FromV4(A("198.51.100.1")), {-1, 1}));  // limits its own answers
    report.hops.push_back(Hop(2, IpAddress::FromV4(A("198.51.100.2")), {2, 2}));
    report.hops.push_back(Hop(3, IpAddress::FromV4(A("203.0.113.9")), {3, -1, 3, 3}));  // a lossy link before it
    report.hops.push_back(Hop(4, std::nullopt, {}));
    corvane::ReportText text;
    corvane::AppendReportTable(report, text);
    EXPECT_EQ(Narrow(text.Text()),
              "Hop  Address       Name   Loss%  Path%  Sent    Last     Avg    Best   Worst   StDev\r\n"
              "  1  198.51.100.1         50.0%   0.0%     2    1.00    1.00    1.00    1.00    0.00\r\n"
              "  2  198.51.100.2          0.0%   0.0%     2    2.00    2.00    2.00    2.00    0.00\r\n"
              "  3  203.0.113.9          25.0%  25.0%     4    3.00    3.00    3.00    3.00    0.00\r\n"
              "  4  ???                   0.0%      -     0       -       -       -       -       -\r\n"
              "Completed.\r\n");
    std::vector<std::string> lines;
    corvane::cli::JsonLines json([&](std::u16string_view line) { lines.push_back(Narrow(std::u16string(line))); });
    corvane::cli::WriteReportJson(json, report);
    ASSERT_EQ(lines.size(), 5u);
    const char* expected[] = {R"("path_loss_percent":0.0,)", R"("path_loss_percent":0.0,)",
                              R"("path_loss_percent":25.0,)", R"("path_loss_percent":null,)"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    }
}

TEST(ReportTableTest, EndsWithHowTheRunEnded) {
    TraceReport stopped = SampleReport();
    stopped.stopped = true;
    TraceReport failed = SampleReport();
    failed.error = sys::ERROR_ACCESS_DENIED;
    TraceReport ipv6;
    const std::uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ipv6.hops.push_back(Hop(1, IpAddress::FromV6(bytes), {1}));
    for (const auto& [report, expected] : {std::pair{stopped, std::string("\r\nStopped.\r\n")},
                                           std::pair{failed, std::string("\r\nError: ")},
                                           std::pair{ipv6, std::string("2001:db8::1")}}) {
        corvane::ReportText text;
        corvane::AppendReportTable(report, text);
        EXPECT_NE(Narrow(text.Text()).find(expected), std::string::npos) << Narrow(text.Text());
    }
}

TEST(ReportJsonTest, OneHopObjectPerLineThenTheSummaryFromTheSameRecords) {
    TraceReport report = SampleReport();
    report.destination = IpAddress::FromV4(A("203.0.113.9"));
    // An IPv4-mapped node, in the same text as everywhere else.
    const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
    report.hops[1] = Hop(2, IpAddress::FromV6(mapped), {4});
    std::vector<std::string> lines;
    corvane::cli::JsonLines json([&](std::u16string_view line) { lines.push_back(Narrow(std::u16string(line))); });
    corvane::cli::WriteReportJson(json, report);
    const std::string end = corvane::cli::kLineEnd == std::u16string_view(u"\r\n") ? "\r\n" : "\n";
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], R"({"type":"hop","hop":1,"address":"198.51.100.1","name":"gw.example","nodes":1,)"
                        R"("loss_percent":0.0,"path_loss_percent":0.0,"sent":3,"received":3,"last_ms":3.0,"avg_ms":2.0,"best_ms":1.0,)"
                        R"("worst_ms":3.0,"stdev_ms":1.0,"last_us":3000,"avg_us":2000,"best_us":1000,"worst_us":3000,)"
                        R"("stdev_us":1000})" + end);
    EXPECT_EQ(lines[1], R"({"type":"hop","hop":2,"address":"::ffff:192.0.2.1","name":null,"nodes":1,)"
                        R"("loss_percent":0.0,"path_loss_percent":0.0,"sent":1,"received":1,"last_ms":4.0,"avg_ms":4.0,"best_ms":4.0,)"
                        R"("worst_ms":4.0,"stdev_ms":0.0,"last_us":4000,"avg_us":4000,"best_us":4000,"worst_us":4000,)"
                        R"("stdev_us":0})" + end);
    EXPECT_NE(lines[2].find(R"("address":"198.51.100.3","name":null,"nodes":2,"loss_percent":33.3)"), std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[4], R"({"type":"summary","reached":true,"rounds":3,"hops":4,"destination":"203.0.113.9",)"
                        R"("error":null})" + end);
    // A silent hop: its figures as nothing, its loss whole.
    report.hops[1] = Hop(2, std::nullopt, {-1, -1});
    report.stopped = true;
    lines.clear();
    corvane::cli::JsonLines again([&](std::u16string_view line) { lines.push_back(Narrow(std::u16string(line))); });
    corvane::cli::WriteReportJson(again, report);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], R"({"type":"hop","hop":2,"address":null,"name":null,"nodes":0,"loss_percent":100.0,)"
                        R"("path_loss_percent":0.0,"sent":2,"received":0,"last_ms":null,"avg_ms":null,"best_ms":null,"worst_ms":null,)"
                        R"("stdev_ms":null,"last_us":null,"avg_us":null,"best_us":null,"worst_us":null,)"
                        R"("stdev_us":null})" + end);
    EXPECT_EQ(lines[4].rfind(R"({"type":"stopped","reached":true,"rounds":3,"hops":4,)", 0), 0u) << lines[4];
}

// --- The rounds --------------------------------------------------------------------------

// A path of routers 198.51.100.<ttl> up to the destination at `destinationHop`; a hop can be
// made silent, or answer every second echo, or answer late.
struct ScriptedPath {
    int destinationHop = 3;
    int silentHop = 0;
    int halfAnsweringHop = 0;
    std::chrono::milliseconds delay{0};  // of every answer
    int alternatingHop = 0;              // answers from two routers in turn
    std::mutex mutex;
    std::map<int, int> calls;  // by TTL

    ScriptedEcho Answer(int ttl, sys::DWORD timeout) {
        int call = 0;
        {
            std::lock_guard lock(mutex);
            call = calls[ttl]++;
        }
        if (ttl == silentHop || (ttl == halfAnsweringHop && call % 2 == 1)) {
            ScriptedEcho lost = ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT);
            lost.delay = std::chrono::milliseconds(timeout);
            return lost;
        }
        ScriptedEcho echo;
        if (ttl >= destinationHop) {
            echo = ScriptedEcho::Answer(static_cast<sys::DWORD>(5 * destinationHop));
        } else {
            std::string router = "198.51.100." + std::to_string(ttl);
            if (ttl == alternatingHop && call % 2 == 1) {
                router = "198.51.100.1" + std::to_string(ttl);
            }
            echo = ScriptedEcho::Answer(static_cast<sys::DWORD>(5 * ttl), A(router), sys::IP_TTL_EXPIRED_TRANSIT);
        }
        echo.delay = delay;
        return echo;
    }
};

class TraceReportTest : public ::testing::Test {
protected:
    TraceReportTest() { m_stop = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr); }
    ~TraceReportTest() override { sys::CloseHandle(m_stop); }

    ReportRequest Request(sys::DWORD cycles, sys::DWORD intervalMs = 20, sys::DWORD timeoutMs = 300) {
        ReportRequest request;
        request.destination = IpAddress::FromV4(A("203.0.113.9"));
        request.maxHops = 10;
        request.cycles = cycles;
        request.intervalMs = intervalMs;
        request.timeoutMs = timeoutMs;
        request.numeric = true;
        request.stopEvent = m_stop;
        return request;
    }

    void Follow(ScriptedPath& path) {
        m_icmp.Respond([&path](const SeenEcho& seen) { return path.Answer(seen.options.Ttl, seen.timeout); });
    }

    std::map<int, int> SentByTtl() {
        std::map<int, int> byTtl;
        for (const SeenEcho& seen : m_icmp.Seen()) {
            ++byTtl[seen.options.Ttl];
        }
        return byTtl;
    }

    FakeIcmpLibrary m_icmp;
    sys::HANDLE m_stop = nullptr;
};

TEST_F(TraceReportTest, EveryRoundReachesEveryHopOfThePathAndNoFurther) {
    ScriptedPath path;
    Follow(path);
    const TraceReport report = RunTraceReport(Request(5));
    ASSERT_EQ(report.error, 0u);
    EXPECT_TRUE(report.destinationReached);
    EXPECT_FALSE(report.stopped);
    EXPECT_EQ(report.rounds, 5);
    ASSERT_EQ(report.hops.size(), 3u);
    const char* nodes[] = {"198.51.100.1", "198.51.100.2", "203.0.113.9"};
    for (int i = 0; i < 3; ++i) {
        const corvane::ReportHop& hop = report.hops[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(hop.hop, i + 1);
        ASSERT_TRUE(hop.address.has_value());
        EXPECT_EQ(corvane::AddressText(*hop.address), nodes[i]);
        EXPECT_EQ(hop.figures.Sent(), 5);
        EXPECT_EQ(hop.figures.LossPercent(), 0.0);
        EXPECT_EQ(*hop.figures.Average(), 5.0 * (i + 1));
    }
    // The first round looks past the destination; once it has answered, no round does.
    std::map<int, int> sent = SentByTtl();
    int beyond = 0;
    for (int ttl = 4; ttl <= 10; ++ttl) {
        beyond += sent[ttl];
    }
    EXPECT_LE(beyond, 7);
    EXPECT_EQ(sent[1], 5);
    EXPECT_EQ(sent[3], 5);
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

TEST_F(TraceReportTest, LossStaysAtTheHopThatLosesAndAFullySilentHopShowsNoAddress) {
    ScriptedPath path;
    path.destinationHop = 4;
    path.silentHop = 2;
    path.halfAnsweringHop = 3;
    Follow(path);
    // Each round's echoes have ended before the next round, so every round reaches every hop.
    const TraceReport report = RunTraceReport(Request(4, 150, 50));
    ASSERT_EQ(report.hops.size(), 4u);
    EXPECT_EQ(report.hops[0].figures.LossPercent(), 0.0);
    EXPECT_FALSE(report.hops[1].address.has_value());
    EXPECT_EQ(report.hops[1].figures.Sent(), 4);
    EXPECT_EQ(report.hops[1].figures.LossPercent(), 100.0);
    EXPECT_EQ(report.hops[2].figures.Sent(), 4);
    EXPECT_EQ(report.hops[2].figures.LossPercent(), 50.0);
    EXPECT_EQ(report.hops[3].figures.LossPercent(), 0.0);
    EXPECT_TRUE(report.destinationReached);
}

TEST_F(TraceReportTest, AHopStillWaitingGetsNoNewEchoAndNoMoreThanTheBoundAreInFlight) {
    ScriptedPath path;
    path.destinationHop = 8;
    path.silentHop = 2;  // each of its echoes waits out the whole timeout
    Follow(path);
    ReportRequest request = Request(6, 20, 600);
    request.maxHops = 30;  // the first round alone asks more than the bound
    const TraceReport report = RunTraceReport(request);
    // Six rounds start within about 100 ms, while hop 2's first echo waits 600: the rounds
    // after the first send it nothing, and the table counts only the one echo sent.
    EXPECT_EQ(report.hops[1].figures.Sent(), 1);
    EXPECT_EQ(SentByTtl()[2], 1);
    EXPECT_EQ(report.hops[0].figures.Sent(), 6);
    EXPECT_EQ(report.hops[7].figures.Sent(), 6);
    EXPECT_GE(m_icmp.MostInFlight(), 2);
    EXPECT_LE(m_icmp.MostInFlight(), corvane::kReportMaxInFlight);
}

TEST_F(TraceReportTest, AStopEndsTheRunWithTheRoundsSoFarAndNoFalseLoss) {
    ScriptedPath path;
    path.delay = 2s;  // every answer is still on its way when the stop comes
    Follow(path);
    int seenRounds = 0;
    const TraceReport report = RunTraceReport(Request(1000, 20, 5000), [&](const TraceReport& sofar) {
        seenRounds = sofar.rounds;
        if (sofar.rounds == 3) {
            sys::SetEvent(m_stop);
        }
    });
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.rounds, 3);
    EXPECT_EQ(seenRounds, 3);
    ASSERT_FALSE(report.hops.empty());
    for (const corvane::ReportHop& hop : report.hops) {
        EXPECT_EQ(hop.figures.Sent(), 0) << hop.hop;
        EXPECT_EQ(hop.figures.LossPercent(), 0.0) << hop.hop;
    }
    EXPECT_FALSE(sys::ThreadCancelled());  // the caller's thread is left as it was
}

// The echoes the run hands on as they end, with the run's progress times.
struct EchoLog {
    std::mutex mutex;
    std::vector<corvane::ReportEcho> echoes;
    corvane::ReportEchoSink Sink() {
        return [this](const corvane::ReportEcho& echo) {
            std::lock_guard lock(mutex);
            echoes.push_back(echo);
        };
    }
    // Of the records after `resets` resets, by hop.
    std::map<int, std::vector<corvane::ReportEcho>> ByHop(unsigned resets) {
        std::lock_guard lock(mutex);
        std::map<int, std::vector<corvane::ReportEcho>> byHop;
        for (const corvane::ReportEcho& echo : echoes) {
            if (echo.resets == resets) byHop[echo.hop].push_back(echo);
        }
        return byHop;
    }
};

// Until stopped, the rounds go on past any cycle count; each counted echo is handed on once,
// with its round and the same round trip the figures took.
TEST_F(TraceReportTest, UntilStoppedRunsUntilTheStopAndHandsOnEveryCountedEcho) {
    ScriptedPath path;
    path.halfAnsweringHop = 2;
    Follow(path);
    EchoLog log;
    ReportRequest request = Request(corvane::kReportUntilStopped, 60, 20);
    request.echoes = log.Sink();
    const TraceReport report = RunTraceReport(request, [&](const TraceReport& sofar) {
        if (sofar.rounds == 12) sys::SetEvent(m_stop);
    });
    ASSERT_EQ(report.error, 0u);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.rounds, 12);
    ASSERT_EQ(report.hops.size(), 3u);
    const auto byHop = log.ByHop(0);
    for (const corvane::ReportHop& hop : report.hops) {
        SCOPED_TRACE(hop.hop);
        const auto found = byHop.find(hop.hop);
        ASSERT_NE(found, byHop.end());
        const auto& echoes = found->second;
        EXPECT_EQ(static_cast<int>(echoes.size()), hop.figures.Sent());
        EXPECT_GE(hop.figures.Sent(), 11);  // the last round's echoes may be cut by the stop
        int answered = 0;
        for (std::size_t i = 0; i < echoes.size(); ++i) {
            EXPECT_EQ(echoes[i].round, static_cast<int>(i) + 1);  // rounds far apart: in order
            if (echoes[i].roundTripMs) {
                ++answered;
                EXPECT_EQ(*echoes[i].roundTripMs, 5.0 * hop.hop);
            }
        }
        EXPECT_EQ(answered, hop.figures.Received());
    }
    EXPECT_LT(report.hops[1].figures.Received(), report.hops[1].figures.Sent());
}

// A pause holds the rounds not begun and moves the schedule on: the rounds after it keep
// their interval rather than catching up, and the echoes under way end as they would.
TEST_F(TraceReportTest, APauseHoldsTheRoundsAndTheScheduleMovesOnByIt) {
    ScriptedPath path;
    path.delay = 30ms;  // round 3's echoes are on their way while the pause begins
    Follow(path);
    corvane::ReportControl control;
    ReportRequest request = Request(6, 40, 300);
    request.control = &control;
    std::vector<std::chrono::steady_clock::time_point> started;
    std::thread resume;
    const auto began = std::chrono::steady_clock::now();
    const TraceReport report = RunTraceReport(request, [&](const TraceReport& sofar) {
        started.push_back(std::chrono::steady_clock::now());
        if (sofar.rounds == 3) {
            control.Pause();
            resume = std::thread([&control] {
                std::this_thread::sleep_for(400ms);
                control.Resume();
            });
        }
    });
    resume.join();
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(report.error, 0u);
    EXPECT_EQ(report.rounds, 6);
    ASSERT_EQ(started.size(), 6u);
    EXPECT_GE(started[3] - started[2], 380ms);
    // Not all at once after the resume: each a whole interval after the one before.
    EXPECT_GE(started[4] - started[3], 30ms);
    EXPECT_GE(started[5] - started[4], 30ms);
    EXPECT_LT(took, 1500ms);  // six intervals, the pause, one answer's delay and some slack
    for (const corvane::ReportHop& hop : report.hops) {
        EXPECT_EQ(hop.figures.Sent(), 6) << hop.hop;
        EXPECT_EQ(hop.figures.LossPercent(), 0.0) << hop.hop;
    }
}

// A reset starts the figures and the count of rounds again in the same run, whether it
// comes while rounds remain or while the last round's echoes are out; the path and its
// nodes stay, and an echo queued before it is not counted after it.
TEST_F(TraceReportTest, AResetStartsTheFiguresAgainWithoutEndingTheRun) {
    ScriptedPath path;
    path.delay = 20ms;  // the echoes of the round just begun are out when the reset comes
    Follow(path);
    for (const int resetAt : {2, 3}) {
        SCOPED_TRACE(resetAt);
        const int sentBefore = SentByTtl()[1];
        corvane::ReportControl control;
        EchoLog log;
        ReportRequest request = Request(3, 50, 300);
        request.control = &control;
        request.echoes = log.Sink();
        std::vector<std::pair<unsigned, int>> progress;  // resets, rounds
        const auto began = std::chrono::steady_clock::now();
        const TraceReport report = RunTraceReport(request, [&](const TraceReport& sofar) {
            progress.emplace_back(sofar.resets, sofar.rounds);
            if (sofar.rounds == resetAt && sofar.resets == 0) {
                EXPECT_EQ(control.Reset(), 1u);
            }
        });
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_EQ(report.error, 0u);
        EXPECT_FALSE(report.stopped);
        EXPECT_EQ(report.resets, 1u);
        EXPECT_EQ(report.rounds, 3);
        std::vector<std::pair<unsigned, int>> expected;
        for (int round = 1; round <= resetAt; ++round) expected.emplace_back(0, round);
        for (int round = 0; round <= 3; ++round) expected.emplace_back(1, round);
        EXPECT_EQ(progress, expected);
        EXPECT_GE(took, 50ms * (resetAt + 2));  // the rounds after the reset keep their interval
        ASSERT_EQ(report.hops.size(), 3u);
        const auto after = log.ByHop(1);
        for (const corvane::ReportHop& hop : report.hops) {
            SCOPED_TRACE(hop.hop);
            EXPECT_TRUE(hop.address.has_value());
            EXPECT_EQ(hop.figures.Sent(), 3);
            EXPECT_EQ(hop.figures.Received(), 3);
            ASSERT_EQ(after.count(hop.hop), 1u);
            ASSERT_EQ(after.at(hop.hop).size(), 3u);
            for (int round = 1; round <= 3; ++round) {
                EXPECT_EQ(after.at(hop.hop)[static_cast<std::size_t>(round - 1)].round, round);
            }
        }
        EXPECT_EQ(SentByTtl()[1] - sentBefore, resetAt + 3);  // those before the reset, three after
    }
}

// --- The path MTU beside the rounds (the live view's) ---------------------------------------

// The scripted path with links of 1500, 1400 and 1500 bytes: a don't-fragment echo too big
// for the first link is refused by the host itself, one too big for the second gets "too
// big" from the router in front of it, with the figure. `hold`: every don't-fragment echo
// waits for its thread's cancel event instead.
void FollowWithMtus(FakeIcmpLibrary& icmp, ScriptedPath& path, bool hold = false) {
    icmp.Respond([&path, hold](const SeenEcho& seen) {
        if ((seen.options.Flags & sys::IP_FLAG_DF) == 0) {
            return path.Answer(seen.options.Ttl, seen.timeout);
        }
        if (hold) {
            ScriptedEcho held = ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT);
            held.waitForCancel = true;
            return held;
        }
        const auto size = static_cast<sys::DWORD>(seen.request.size()) + corvane::kEchoHeadersV4;
        ScriptedEcho echo = path.Answer(seen.options.Ttl, seen.timeout);
        if (size > 1500) {
            echo = ScriptedEcho::Failure(0, sys::IP_PACKET_TOO_BIG);
            echo.nextHopMtu = 1500;
        } else if (size > 1400 && seen.options.Ttl >= 2) {
            echo = ScriptedEcho::Answer(1, A("198.51.100.1"), sys::IP_PACKET_TOO_BIG);
            echo.nextHopMtu = 1400;
        }
        return echo;
    });
}

std::vector<std::string> MtuColumns(const TraceReport& report) {
    std::vector<std::string> columns;
    for (const corvane::ReportHop& hop : report.hops) {
        columns.push_back(hop.mtu ? Narrow(corvane::MtuColumn(*hop.mtu)) : std::string("(none)"));
    }
    return columns;
}

// Until stopped, each hop's figure comes into the progress while the rounds go on, the path
// MTU once the search is through; a reset keeps them, and the table a Stop ends with has the
// column and the line.
TEST_F(TraceReportTest, AlongsideTheRoundsEachHopsMtuComesInWhileTheyGoOn) {
    ScriptedPath path;
    FollowWithMtus(m_icmp, path);
    corvane::ReportControl control;
    ReportRequest request = Request(corvane::kReportUntilStopped, 40, 300);
    request.pathMtu = true;
    request.pathMtuAlongside = true;
    request.control = &control;
    std::vector<std::vector<std::string>> seen;  // the MTU columns of each progress, as they change
    int completeAtRound = 0;
    bool keptThroughReset = false;
    const TraceReport report = RunTraceReport(request, [&](const TraceReport& sofar) {
        EXPECT_TRUE(sofar.pathMtuSearched);
        if (seen.empty() || seen.back() != MtuColumns(sofar)) seen.push_back(MtuColumns(sofar));
        if (sofar.pathMtuComplete && completeAtRound == 0 && sofar.resets == 0) {
            completeAtRound = sofar.rounds;
            EXPECT_EQ(sofar.pathMtu, std::optional<sys::DWORD>(1400));
            control.Reset();
        }
        if (sofar.resets == 1 && sofar.rounds == 2) {
            keptThroughReset = MtuColumns(sofar) == std::vector<std::string>{"1500", "1400 !F", "1400"};
            sys::SetEvent(m_stop);
        }
    });
    ASSERT_EQ(report.error, 0u);
    EXPECT_TRUE(report.stopped);
    EXPECT_GE(completeAtRound, 1);
    EXPECT_TRUE(keptThroughReset);
    // Hop by hop, in order, each figure as it was found.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), (std::vector<std::string>{"1500", "1400 !F", "1400"}));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        for (std::size_t hop = 0; hop < seen[i].size(); ++hop) {
            if (seen[i - 1].size() > hop && seen[i - 1][hop] != "(none)") {
                EXPECT_EQ(seen[i][hop], seen[i - 1][hop]) << "a figure once found stays";
            }
        }
    }
    EXPECT_TRUE(report.pathMtuComplete);
    EXPECT_EQ(MtuColumns(report), (std::vector<std::string>{"1500", "1400 !F", "1400"}));
    corvane::ReportText text;
    corvane::AppendReportTable(report, text);
    const std::string table = Narrow(text.Text());
    EXPECT_NE(table.find("   1400 !F\r\n"), std::string::npos) << table;
    EXPECT_NE(table.find("Stopped.\r\nPath MTU: 1400\r\n"), std::string::npos) << table;
    // The rounds did not wait for the search: none came later than its interval allows.
    for (const corvane::ReportHop& hop : report.hops) {
        EXPECT_EQ(hop.figures.LossPercent(), 0.0) << hop.hop;
    }
}

// A Stop ends a search whose probe is waiting at once, through the search thread's cancel
// event: no probe waits out its time, and no figure is made up from the cut-short probe.
TEST_F(TraceReportTest, AStopEndsTheSearchBesideTheRoundsAtOnce) {
    ScriptedPath path;
    FollowWithMtus(m_icmp, path, true);
    ReportRequest request = Request(corvane::kReportUntilStopped, 40, 1500);
    request.pathMtu = true;
    request.pathMtuAlongside = true;
    std::chrono::steady_clock::time_point stoppedAt;
    const TraceReport report = RunTraceReport(request, [&](const TraceReport& sofar) {
        if (sofar.rounds == 3) {
            stoppedAt = std::chrono::steady_clock::now();
            sys::SetEvent(m_stop);
        }
    });
    const auto took = std::chrono::steady_clock::now() - stoppedAt;
    EXPECT_LT(took, 500ms);  // a probe left to its wait would take 1.5 s
    EXPECT_TRUE(report.stopped);
    EXPECT_FALSE(report.pathMtuComplete);
    EXPECT_EQ(MtuColumns(report), (std::vector<std::string>{"(none)", "(none)", "(none)"}));
    int held = 0;
    for (const SeenEcho& seen : m_icmp.Seen()) {
        held += (seen.options.Flags & sys::IP_FLAG_DF) != 0 ? 1 : 0;
    }
    EXPECT_EQ(held, 1);  // hop 1's first probe, waiting when the stop came
    corvane::ReportText text;
    corvane::AppendReportTable(report, text);
    EXPECT_EQ(Narrow(text.Text()).find("Path MTU"), std::string::npos);
    EXPECT_FALSE(sys::ThreadCancelled());
}

// A run of counted rounds waits for the search beside them before it ends.
TEST_F(TraceReportTest, CountedRoundsWaitForTheSearchBesideThem) {
    ScriptedPath path;
    FollowWithMtus(m_icmp, path);
    ReportRequest request = Request(2, 20, 300);
    request.pathMtu = true;
    request.pathMtuAlongside = true;
    const TraceReport report = RunTraceReport(request);
    ASSERT_EQ(report.error, 0u);
    EXPECT_FALSE(report.stopped);
    EXPECT_EQ(report.rounds, 2);
    EXPECT_TRUE(report.pathMtuComplete);
    EXPECT_EQ(report.pathMtu, std::optional<sys::DWORD>(1400));
    EXPECT_EQ(MtuColumns(report), (std::vector<std::string>{"1500", "1400 !F", "1400"}));
}

TEST_F(TraceReportTest, AHopAnsweringFromSeveralNodesShowsTheLatest) {
    ScriptedPath path;
    path.alternatingHop = 1;
    Follow(path);
    // Rounds far apart, so the second router's answer is surely the later one.
    const TraceReport report = RunTraceReport(Request(2, 250));
    ASSERT_EQ(report.hops.size(), 3u);
    EXPECT_EQ(report.hops[0].nodes, 2);
    EXPECT_EQ(report.hops[0].figures.Sent(), 2);
    EXPECT_EQ(corvane::AddressText(*report.hops[0].address), "198.51.100.11");
}

TEST_F(TraceReportTest, NoEndFoundShowsTheHopsUpToWhereTheAnswersStop) {
    ScriptedPath path;
    path.destinationHop = 99;
    m_icmp.Respond([&path](const SeenEcho& seen) {
        if (seen.options.Ttl > 2) {
            ScriptedEcho lost = ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT);
            return lost;
        }
        return path.Answer(seen.options.Ttl, seen.timeout);
    });
    const TraceReport report = RunTraceReport(Request(2));
    EXPECT_FALSE(report.destinationReached);
    ASSERT_EQ(report.hops.size(), 3u);
    EXPECT_FALSE(report.hops[2].address.has_value());
    EXPECT_EQ(report.hops[2].figures.LossPercent(), 100.0);
    EXPECT_EQ(SentByTtl()[10], 2);  // every round went all the way out
}

TEST_F(TraceReportTest, NamesComeAlongsideAndOneLateBeyondItsDeadlineIsLeftOut) {
    FakeResolver resolver;
    resolver.AddReverse("198.51.100.1", "gw.example");
    resolver.AddReverse("198.51.100.2", "slow.example");
    resolver.AddReverse("203.0.113.9", "far.example");
    std::atomic<int> asked{0};
    std::atomic<bool> slowDone{false};
    resolver.OnReverseLookup([&](sys::DWORD address) {
        ++asked;
        if (address == A("198.51.100.2")) {
            std::this_thread::sleep_for(1500ms);
            slowDone = true;
        }
    });
    ScriptedPath path;
    Follow(path);
    ReportRequest request = Request(3);
    request.numeric = false;
    request.nameDeadlineMs = 400;
    const TraceReport report = RunTraceReport(request);
    ASSERT_EQ(report.hops.size(), 3u);
    EXPECT_EQ(report.hops[0].name, u"gw.example");
    EXPECT_FALSE(report.hops[1].name.has_value());
    EXPECT_EQ(report.hops[2].name, u"far.example");
    EXPECT_EQ(report.hops[1].figures.Sent(), 3);  // the slow name held up no echo

    EXPECT_EQ(asked, 3);  // once per node, not once per answer
    request.numeric = true;
    RunTraceReport(request);
    EXPECT_EQ(asked, 3);
    // The late look-up ends before the fake it runs in goes away.
    for (int i = 0; i < 300 && !slowDone; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(slowDone);
}

TEST_F(TraceReportTest, AFailureThatIsNoLostEchoEndsTheRunWithItsCause) {
    m_icmp.FailCreate(sys::ERROR_ACCESS_DENIED);
    const TraceReport report = RunTraceReport(Request(50));
    EXPECT_EQ(report.error, sys::ERROR_ACCESS_DENIED);
    EXPECT_LT(report.rounds, 50);
}

TEST_F(TraceReportTest, RequestsOutOfRangeAreRefused) {
    struct Case {
        const char* name;
        sys::DWORD cycles;
        sys::BYTE maxHops;
        bool stopEvent;
    };
    for (const Case& c : {Case{"too many cycles", 1001, 10, true},
                          Case{"no hops", 1, 0, true}, Case{"no stop event", 1, 10, false}}) {
        SCOPED_TRACE(c.name);
        ReportRequest request = Request(c.cycles);
        request.maxHops = c.maxHops;
        request.stopEvent = c.stopEvent ? m_stop : nullptr;
        const TraceReport report = RunTraceReport(request);
        EXPECT_EQ(report.error, sys::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(report.rounds, 0);
    }
    EXPECT_TRUE(m_icmp.Seen().empty());
}

TEST_F(TraceReportTest, Ipv6RoundsUseTheHopLimitAndShowTheAnsweringNodes) {
    const std::array<std::uint8_t, 16> target = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    m_icmp.Respond6([](const SeenEcho6& seen) {
        if (seen.hopLimit >= 2) {
            return ScriptedEcho6::Answer(4);
        }
        std::array<std::uint8_t, 16> router = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return ScriptedEcho6::Answer(1, router, sys::IP_HOP_LIMIT_EXCEEDED);
    });
    ReportRequest request = Request(3);
    request.destination = IpAddress::FromV6(target.data());
    const TraceReport report = RunTraceReport(request);
    ASSERT_EQ(report.error, 0u);
    EXPECT_TRUE(report.destinationReached);
    ASSERT_EQ(report.hops.size(), 2u);
    EXPECT_EQ(corvane::AddressText(*report.hops[0].address), "2001:db8:1::1");
    EXPECT_EQ(corvane::AddressText(*report.hops[1].address), "2001:db8::10");
    EXPECT_EQ(report.hops[1].figures.Sent(), 3);
    EXPECT_TRUE(m_icmp.Seen().empty());
}

// The figures come from the echoes' microseconds, not from the records' whole milliseconds:
// a LAN hop of 83 us is 0.08 in the table and 0.083 in the JSON, not 0. The second hop
// mixes sub-millisecond answers with longer ones, the destination has one answer from a
// library without microseconds (its milliseconds' worth counts).
TEST_F(TraceReportTest, FiguresAreExactToTheMicrosecondInTheTableAndTheJson) {
    const std::map<int, std::vector<ScriptedEcho>> answers{
        {1, {ScriptedEcho::Answer(0, A("198.51.100.1"), sys::IP_TTL_EXPIRED_TRANSIT).WithMicroseconds(83)}},
        {2,
         {ScriptedEcho::Answer(0, A("198.51.100.2"), sys::IP_TTL_EXPIRED_TRANSIT).WithMicroseconds(950),
          ScriptedEcho::Answer(1, A("198.51.100.2"), sys::IP_TTL_EXPIRED_TRANSIT).WithMicroseconds(1250),
          ScriptedEcho::Answer(12, A("198.51.100.2"), sys::IP_TTL_EXPIRED_TRANSIT).WithMicroseconds(12500)}},
        {3,
         {ScriptedEcho::Answer(0).WithMicroseconds(420), ScriptedEcho::Answer(2),
          ScriptedEcho::Answer(0).WithMicroseconds(610)}},
    };
    std::mutex mutex;
    std::map<int, std::size_t> calls;
    m_icmp.Respond([&](const SeenEcho& seen) {
        const int ttl = std::min<int>(seen.options.Ttl, 3);
        std::lock_guard lock(mutex);
        const std::vector<ScriptedEcho>& script = answers.at(ttl);
        // Beyond the destination the first round's echoes answer as it does, out of turn.
        return seen.options.Ttl > 3 ? script.front() : script[calls[ttl]++ % script.size()];
    });
    const TraceReport report = RunTraceReport(Request(3));
    ASSERT_EQ(report.error, 0u);
    ASSERT_EQ(report.hops.size(), 3u);

    corvane::ReportText text;
    corvane::AppendReportTable(report, text);
    EXPECT_EQ(Narrow(text.Text()),
              "Hop  Address       Name   Loss%  Path%  Sent    Last     Avg    Best   Worst   StDev\r\n"
              "  1  198.51.100.1          0.0%   0.0%     3    0.08    0.08    0.08    0.08    0.00\r\n"
              "  2  198.51.100.2          0.0%   0.0%     3   12.50    4.90    0.95   12.50    6.58\r\n"
              "  3  203.0.113.9           0.0%   0.0%     3    0.61    1.01    0.42    2.00    0.86\r\n"
              "Completed.\r\n");

    std::vector<nlohmann::json> objects;
    corvane::cli::JsonLines json([&](std::u16string_view line) {
        objects.push_back(nlohmann::json::parse(Narrow(std::u16string(line))));
    });
    corvane::cli::WriteReportJson(json, report);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0]["last_ms"].dump(), "0.083");
    EXPECT_EQ(objects[0]["best_ms"].dump(), "0.083");
    EXPECT_EQ(objects[0]["avg_ms"].dump(), "0.083");
    EXPECT_EQ(objects[0]["stdev_ms"].dump(), "0.0");
    EXPECT_EQ(objects[1]["best_ms"].dump(), "0.95");
    EXPECT_EQ(objects[1]["worst_ms"].dump(), "12.5");
    EXPECT_NEAR(objects[1]["avg_ms"].get<double>(), 4.9, 1e-12);
    EXPECT_EQ(objects[2]["last_ms"].dump(), "0.61");
    EXPECT_EQ(objects[2]["worst_ms"].dump(), "2.0");
    struct Micro {
        long long last, avg, best, worst, stdev;
    };
    // avg and stdev rounded to the nearest microsecond: 14700 / 3, sqrt(86.685 / 2) ms,
    // 3030 / 3, sqrt(1.4882 / 2) ms.
    const Micro micro[] = {{83, 83, 83, 83, 0}, {12500, 4900, 950, 12500, 6584}, {610, 1010, 420, 2000, 863}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(objects[i].dump());
        EXPECT_EQ(objects[i]["last_us"], micro[i].last);
        EXPECT_EQ(objects[i]["avg_us"], micro[i].avg);
        EXPECT_EQ(objects[i]["best_us"], micro[i].best);
        EXPECT_EQ(objects[i]["worst_us"], micro[i].worst);
        EXPECT_EQ(objects[i]["stdev_us"], micro[i].stdev);
    }
}


// --- The bound, the end and the exit of a run ----------------------------------------------

// A router at TTL 1 and 2, then nothing answers: every echo beyond waits out its timeout.
ScriptedEcho SilentBeyondTwo(const SeenEcho& seen) {
    if (seen.options.Ttl <= 2) {
        return ScriptedEcho::Answer(seen.options.Ttl, A("198.51.100." + std::to_string(seen.options.Ttl)),
                                    sys::IP_TTL_EXPIRED_TRANSIT);
    }
    ScriptedEcho lost = ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT);
    lost.delay = std::chrono::milliseconds(seen.timeout);
    return lost;
}

TEST_F(TraceReportTest, ARunToASilentDestinationTakesItsIntervalsAndOneTimeout) {
    m_icmp.Respond(SilentBeyondTwo);
    ReportRequest request = Request(10, 20, 300);
    request.maxHops = 30;  // 28 silent hops, more than there are echo threads
    const auto began = std::chrono::steady_clock::now();
    const TraceReport report = RunTraceReport(request);
    const auto took = std::chrono::steady_clock::now() - began;
    // 10 rounds 20 ms apart and one timeout of 300 ms: about half a second. A silent echo
    // per hop and round would keep the 16 threads busy for 28 x 10 / 16 timeouts, over 5 s.
    EXPECT_LT(took, 2500ms);
    ASSERT_EQ(report.error, 0u);
    EXPECT_EQ(report.rounds, 10);
    ASSERT_EQ(report.hops.size(), 3u);
    EXPECT_EQ(report.hops[0].figures.Sent(), 10);
    // The silent hop counts what it was sent, each echo lost.
    const int sentThere = SentByTtl()[3];
    EXPECT_GE(sentThere, 1);
    EXPECT_EQ(report.hops[2].figures.Sent(), sentThere);
    EXPECT_EQ(report.hops[2].figures.LossPercent(), 100.0);
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

TEST_F(TraceReportTest, AFailureMidRunEndsItAtOnceWithNoEchoLeftInFlight) {
    m_icmp.Respond([](const SeenEcho& seen) {
        if (seen.options.Ttl == 2) {
            ScriptedEcho refused = ScriptedEcho::Failure(0, sys::ERROR_ACCESS_DENIED);
            refused.delay = 50ms;  // the other echoes are under way by then
            return refused;
        }
        return SilentBeyondTwo(seen);
    });
    const auto began = std::chrono::steady_clock::now();
    const TraceReport report = RunTraceReport(Request(50, 20, 3000));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(report.error, sys::ERROR_ACCESS_DENIED);
    EXPECT_LT(took, 1500ms);  // not the 3 s the silent echoes would wait
    EXPECT_EQ(m_icmp.OpenHandles(), 0);  // every echo has left the library
}

TEST_F(TraceReportTest, PerEchoNetworkConditionsAreLostEchoesNotTheEndOfTheRun) {
    for (const sys::DWORD code : {sys::IP_REQ_TIMED_OUT, sys::IP_DEST_HOST_UNREACHABLE, sys::WSAEHOSTUNREACH,
                                  sys::WSAENETUNREACH, sys::WSAENETDOWN, sys::ERROR_NETWORK_ACCESS_DENIED}) {
        SCOPED_TRACE(code);
        ScriptedPath path;
        m_icmp.Respond([&path, code](const SeenEcho& seen) {
            return seen.options.Ttl == 2 ? ScriptedEcho::Failure(0, code) : path.Answer(seen.options.Ttl, seen.timeout);
        });
        const TraceReport report = RunTraceReport(Request(3));
        EXPECT_EQ(report.error, 0u);
        EXPECT_EQ(report.rounds, 3);
        ASSERT_EQ(report.hops.size(), 3u);
        EXPECT_EQ(report.hops[1].figures.Sent(), 3);
        EXPECT_EQ(report.hops[1].figures.LossPercent(), 100.0);
        EXPECT_TRUE(report.destinationReached);
    }
}

// A reverse look-up that does not come back until the process is ending: it must find
// nothing of the run, and reach nothing of the system layer, whatever is gone by then.
struct ExitGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool armed = false;
};
ExitGate* const g_exitGate = new ExitGate;  // never freed: outlives every static object

sys::HOSTENT* BlockingReverseLookUp(const char*, int, int) {
    std::unique_lock lock(g_exitGate->mutex);
    g_exitGate->opened.wait(lock, [] { return g_exitGate->open; });
    return nullptr;
}

// Built before main, so ended after every static object made during the run, the system
// layer's tables among them: the slow end of a process, with the look-up coming back in it.
struct SlowTeardown {
    ~SlowTeardown() {
        if (!g_exitGate->armed) {
            return;
        }
        {
            std::lock_guard lock(g_exitGate->mutex);
            g_exitGate->open = true;
        }
        g_exitGate->opened.notify_all();
        std::this_thread::sleep_for(300ms);
    }
} g_slowTeardown;

[[noreturn]] void ReportThenExitWithALookUpPending() {
    g_exitGate->armed = true;
    // Static, so ended by the exit itself (after the system layer they are made in) and
    // seen by the leak checker as ended.
    static corvane::testing::ScopedEntryOverride reverseLookUp(
        sys::kSocketModule, "gethostbyaddr", reinterpret_cast<sys::FARPROC>(&BlockingReverseLookUp));
    static FakeIcmpLibrary icmp;
    static ScriptedPath path;
    icmp.Respond([](const SeenEcho& seen) { return path.Answer(seen.options.Ttl, seen.timeout); });
    ReportRequest request;
    request.destination = IpAddress::FromV4(A("203.0.113.9"));
    request.maxHops = 10;
    request.cycles = 1;
    request.intervalMs = 0;
    request.timeoutMs = 300;
    request.nameDeadlineMs = 50;
    request.stopEvent = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    const TraceReport report = RunTraceReport(request);
    std::exit(report.destinationReached && !report.hops[0].name ? 7 : 1);
}

TEST(TraceReportExitTest, ALookUpStillPendingAtTheEndOfTheProcessIsLeftSafely) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReportThenExitWithALookUpPending(), ::testing::ExitedWithCode(7), "");
}

// --- The Ctrl-C cut-off of corvane-cli's report ---------------------------------------------

std::atomic<sys::PHANDLER_ROUTINE*> g_controlHandler{nullptr};

sys::BOOL CaptureControlHandler(sys::PHANDLER_ROUTINE* handler, sys::BOOL add) {
    if (add) {
        g_controlHandler = handler;
    }
    return sys::TRUE;
}

// A report whose echoes never end, not even when cancelled, stopped with Ctrl-C 200 ms in.
[[noreturn]] void ReportStuckAfterCtrlC() {
    new corvane::testing::ScopedEntryOverride(sys::kKernelModule, "SetConsoleCtrlHandler",
                                              reinterpret_cast<sys::FARPROC>(&CaptureControlHandler));
    auto* icmp = new FakeIcmpLibrary;
    icmp->Respond([](const SeenEcho&) {
        std::this_thread::sleep_for(60s);  // deaf to the cancel event
        return ScriptedEcho::Answer(1);
    });
    std::thread([] {
        std::this_thread::sleep_for(200ms);
        if (sys::PHANDLER_ROUTINE* handler = g_controlHandler) {
            handler(0);  // CTRL_C_EVENT
        }
    }).detach();
    corvane::cli::CommandLine line;
    line.report = true;
    line.numeric = true;
    line.cycles = 5;
    line.timeoutMs = 60000;
    corvane::cli::RunTraceReportCommand(line, u"203.0.113.9", IpAddress::FromV4(A("203.0.113.9")));
    std::exit(1);  // a stopped run does not come back here
}

TEST(ReportCommandTest, CtrlCEndsTheRunWithin3sEvenWhenTheTableNeverComes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EXIT(ReportStuckAfterCtrlC(), ::testing::ExitedWithCode(130), "");
    const auto took = std::chrono::steady_clock::now() - began;
    // The Ctrl-C at 0.2 s and the 3 s after it; the worker's 1 s stop grace is inside those 3.
    EXPECT_LT(took, 3700ms);
    EXPECT_GE(took, 3000ms);
}

}  // namespace
