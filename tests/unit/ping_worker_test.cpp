// The Ping worker against a scripted ICMP library: its lines and statistics, its
// notifications, and what a Stop guarantees.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/system_text.h"
#include "core/text_conversion.h"
#include "icmp/ping_worker.h"
#include "sys/winsock.h"
#include "tests/support/fake_icmp_module.h"
#include "tests/support/narrow.h"
#include "tests/support/test_dialog.h"

namespace {

using namespace std::chrono_literals;
using corvane::PingThreadProc;
using corvane::testing::FakeIcmpLibrary;
using corvane::testing::ScriptedEcho;
using corvane::testing::TestDialog;

using corvane::testing::Narrow;

sys::IPAddr Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    sys::IPAddr address;
    std::memcpy(&address, bytes, 4);
    return address;
}

ScriptedEcho Reply(sys::DWORD roundTrip) {
    return ScriptedEcho::Answer(roundTrip);
}

ScriptedEcho Timeout() {
    return ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT);
}

class PingWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys::WSADATA data{};
        ASSERT_EQ(sys::WSAStartup(0x0101, &data), 0);
    }
    void TearDown() override { sys::WSACleanup(); }

    // Runs a whole ping and returns the final report.
    std::string RunPing(TestDialog& dialog, std::shared_ptr<corvane::PingSummary> summary = nullptr) {
        dialog.Start([summary](auto channel) { PingThreadProc(channel, summary); });
        EXPECT_TRUE(dialog.WaitForWorker(10s));
        EXPECT_TRUE(dialog.WaitForNotifications(6, 10s));
        return Narrow(dialog.Report());
    }

    FakeIcmpLibrary m_icmp;
};

TEST_F(PingWorkerTest, FiveRepliesThenStatisticsAndCompleted) {
    m_icmp.Script({Reply(12), Reply(10), Reply(11), Reply(10), Reply(13)});
    TestDialog dialog(u"192.0.2.20");
    auto summary = std::make_shared<corvane::PingSummary>();
    EXPECT_EQ(RunPing(dialog, summary),
              "192.0.2.20 replied in RTT:12 ms\r\n"
              "192.0.2.20 replied in RTT:10 ms\r\n"
              "192.0.2.20 replied in RTT:11 ms\r\n"
              "192.0.2.20 replied in RTT:10 ms\r\n"
              "192.0.2.20 replied in RTT:13 ms\r\n"
              "min/avg/max: 10/11/13\r\n"
              "Completed.\r\n");
    EXPECT_EQ(summary->replies, 5);

    // Exactly five notifications with wParam 0, each after its own line, then one with 1.
    const auto seen = dialog.Seen();
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].wParam, 0u);
        EXPECT_EQ(std::count(seen[i].report.begin(), seen[i].report.end(), u'\n'), static_cast<long>(i + 1));
    }
    EXPECT_EQ(seen[5].wParam, 1u);
    EXPECT_EQ(Narrow(seen[5].report), Narrow(dialog.Report()));

    for (const auto& echo : m_icmp.Seen()) {
        EXPECT_EQ(echo.options.Ttl, 10);
        EXPECT_EQ(echo.timeout, 5000u);
        EXPECT_EQ(echo.request.size(), 32u);
        EXPECT_EQ(echo.destination, Address(192, 0, 2, 20));
    }
}

TEST_F(PingWorkerTest, StatisticsCountOnlyRepliesAndFailuresKeepTheirPlace) {
    struct Case {
        const char* what;
        std::vector<ScriptedEcho> script;
        std::string expected;
    };
    const std::string timedOut = "Request failed: Request timed out.\r\n";
    const ScriptedEcho router =
        ScriptedEcho::Answer(3, Address(203, 0, 113, 1), sys::IP_TTL_EXPIRED_TRANSIT).WithData({});
    const Case cases[] = {
        {"a zero reply is the minimum",
         {Reply(0), Reply(4), Reply(2), Reply(0), Reply(4)},
         "192.0.2.7 replied in RTT:0 ms\r\n192.0.2.7 replied in RTT:4 ms\r\n192.0.2.7 replied in RTT:2 ms\r\n"
         "192.0.2.7 replied in RTT:0 ms\r\n192.0.2.7 replied in RTT:4 ms\r\nmin/avg/max: 0/2/4\r\nCompleted.\r\n"},
        {"replies among failures",
         {Reply(1), Timeout(), Reply(2), Timeout(), Timeout()},
         "192.0.2.7 replied in RTT:1 ms\r\n" + timedOut + "192.0.2.7 replied in RTT:2 ms\r\n" + timedOut + timedOut
             + "min/avg/max: 1/1/2\r\nCompleted.\r\n"},
        {"no reply at all", {Timeout(), Timeout(), Timeout(), Timeout(), Timeout()},
         timedOut + timedOut + timedOut + timedOut + timedOut + "Completed.\r\n"},
        {"a router's answer is a reply from the router",
         {router, router, router, router, router},
         "203.0.113.1 replied in RTT:3 ms\r\n203.0.113.1 replied in RTT:3 ms\r\n203.0.113.1 replied in RTT:3 ms\r\n"
         "203.0.113.1 replied in RTT:3 ms\r\n203.0.113.1 replied in RTT:3 ms\r\nmin/avg/max: 3/3/3\r\nCompleted.\r\n"},
    };
    for (const Case& c : cases) {
        m_icmp.Script(c.script);
        TestDialog dialog(u"192.0.2.7");
        EXPECT_EQ(RunPing(dialog), c.expected) << c.what;
        EXPECT_EQ(m_icmp.OpenHandles(), 0) << c.what;
    }
}

// The statistics line covers every answer, as the window shows it; received, loss and the
// summary count the destination's own answers only, not a router's in the echo's place.
TEST_F(PingWorkerTest, ReceivedCountsOnlyTheDestinationsOwnAnswers) {
    const ScriptedEcho router =
        ScriptedEcho::Answer(3, Address(203, 0, 113, 1), sys::IP_DEST_HOST_UNREACHABLE).WithData({});
    m_icmp.Script({Reply(1), router, router, Timeout(), Reply(5)});
    corvane::PingParameters parameters;
    parameters.totalsLine = true;
    auto summary = std::make_shared<corvane::PingSummary>();
    TestDialog dialog(u"192.0.2.7");
    dialog.Start([summary, parameters](auto channel) { PingThreadProc(channel, summary, parameters); });
    ASSERT_TRUE(dialog.WaitForWorker(10s));
    const std::string report = Narrow(dialog.Report());
    EXPECT_NE(report.find("203.0.113.1 replied in RTT:3 ms\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("min/avg/max: 1/3/5\r\nsent/received/loss: 5/2/60%\r\nCompleted.\r\n"), std::string::npos)
        << report;
    EXPECT_EQ(summary->replies, 2);
}

// A caller that looked the host up once for the run: every echo goes to its address, and
// a failed look-up fails each echo with its code, without sending any.
TEST_F(PingWorkerTest, AnAddressLookedUpByTheCallerServesEveryEcho) {
    {
        corvane::PingParameters parameters;
        parameters.ipv4Destination = Address(198, 51, 100, 9);
        TestDialog dialog(u"name.invalid");
        dialog.Start([parameters](auto channel) { PingThreadProc(channel, nullptr, parameters); });
        ASSERT_TRUE(dialog.WaitForWorker(10s));
        ASSERT_EQ(m_icmp.Seen().size(), 5u) << Narrow(dialog.Report());
        for (const auto& seen : m_icmp.Seen()) EXPECT_EQ(seen.destination, Address(198, 51, 100, 9));
    }
    {
        corvane::PingParameters parameters;
        parameters.ipv4ResolveError = sys::WSAHOST_NOT_FOUND;
        TestDialog dialog(u"name.invalid");
        const std::size_t sent = m_icmp.Seen().size();
        dialog.Start([parameters](auto channel) { PingThreadProc(channel, nullptr, parameters); });
        ASSERT_TRUE(dialog.WaitForWorker(10s));
        const std::string line = "Request failed: " + Narrow(corvane::SystemMessageWithBreak(sys::WSAHOST_NOT_FOUND));
        EXPECT_EQ(Narrow(dialog.Report()), line + line + line + line + line + "Completed.\r\n");
        EXPECT_EQ(m_icmp.Seen().size(), sent);
    }
}

TEST_F(PingWorkerTest, WithoutAnIcmpLibraryEveryEchoFailsWithItsText) {
    corvane::testing::ScopedMissingModule noIphlpapi(sys::kIphlpapiModule);
    TestDialog dialog(u"192.0.2.7");
    const std::string line = "Request failed: This function is not supported on this system.\r\n";
    EXPECT_EQ(RunPing(dialog), line + line + line + line + line + "Completed.\r\n");
}

TEST_F(PingWorkerTest, TheHostIsNormalisedInPlaceAndTheOldReportCleared) {
    TestDialog dialog(u"  http://192.0.2.1/path ");
    {
        auto shared = dialog.Shared();
        std::lock_guard lock(shared->mutex);
        shared->output.Assign(u"an old report\r\n");
    }
    const std::string report = RunPing(dialog);
    EXPECT_EQ(report.rfind("192.0.2.1 replied in RTT:0 ms\r\n", 0), 0u) << report;
    EXPECT_EQ(dialog.Host(), u"192.0.2.1");
}

TEST_F(PingWorkerTest, AfterAStopTheWorkerWritesAndNotifiesNothing) {
    ScriptedEcho blocked;
    blocked.waitForCancel = true;  // the third echo waits until the Stop cancels it
    m_icmp.Script({Reply(1), Reply(2), blocked, Reply(4), Reply(5)});
    TestDialog dialog(u"192.0.2.7");
    dialog.Start([](auto channel) { PingThreadProc(channel); });
    ASSERT_TRUE(dialog.WaitForNotifications(2, 10s));
    // Stop while the third exchange is under way.
    for (auto waited = 0ms; m_icmp.Seen().size() < 3 && waited < 5s; waited += 1ms) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(m_icmp.Seen().size(), 3u);

    const auto before = std::chrono::steady_clock::now();
    dialog.Channel()->Stop([](corvane::ReportText& report) { report.Append(u"Stopped.\r\n"); });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);  // the Stop never waits for the worker
    ASSERT_TRUE(dialog.WaitForWorker(5s));

    EXPECT_EQ(Narrow(dialog.Report()),
              "192.0.2.7 replied in RTT:1 ms\r\n192.0.2.7 replied in RTT:2 ms\r\nStopped.\r\n");
    EXPECT_EQ(dialog.Seen().size(), 2u);
    EXPECT_EQ(m_icmp.Seen().size(), 3u);  // nothing after the cancelled exchange
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

TEST_F(PingWorkerTest, AStopReleasesAWorkerWaitingForItsNotification) {
    TestDialog dialog(u"192.0.2.7", /*acknowledge=*/false);
    dialog.Start([](auto channel) { PingThreadProc(channel); });
    ASSERT_TRUE(dialog.WaitForNotifications(1, 10s));  // delivered, never acknowledged
    EXPECT_FALSE(dialog.WaitForWorker(200ms));         // the worker waits for the dialog
    dialog.Channel()->Stop([](corvane::ReportText& report) { report.Append(u"Stopped.\r\n"); });
    ASSERT_TRUE(dialog.WaitForWorker(5s));
    EXPECT_EQ(Narrow(dialog.Report()), "192.0.2.7 replied in RTT:0 ms\r\nStopped.\r\n");
    EXPECT_EQ(dialog.Seen().size(), 1u);
}

}  // namespace
