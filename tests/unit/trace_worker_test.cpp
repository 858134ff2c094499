// The TraceRT worker and its hop lines, against a scripted ICMP library and resolver.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/text_conversion.h"
#include "sys/errors.h"
#include "sys/winsock.h"
#include "tests/support/fake_icmp_module.h"
#include "tests/support/fake_resolver.h"
#include "tests/support/narrow.h"
#include "tests/support/platform.h"
#include "tests/support/test_dialog.h"
#include "trace/trace_worker.h"

namespace {

using namespace std::chrono_literals;
using corvane::HopLine;
using corvane::HopResult;
using corvane::TraceThreadProc;
using corvane::testing::FakeIcmpLibrary;
using corvane::testing::FakeResolver;
using corvane::testing::OnPlatform;
using corvane::testing::ScriptedEcho;
using corvane::testing::TestDialog;

using corvane::testing::Narrow;

sys::DWORD A(const std::string& dotted) {
    return FakeResolver::Address(dotted);
}

class TraceWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys::WSADATA data{};
        ASSERT_EQ(sys::WSAStartup(0x0101, &data), 0);
    }
    void TearDown() override { sys::WSACleanup(); }

    FakeResolver m_resolver;
    FakeIcmpLibrary m_icmp;
};

TEST_F(TraceWorkerTest, HopLinesShowNamesAddressesOrTheError) {
    m_resolver.AddReverse("192.0.2.1", "gw.example.test");
    m_resolver.AddReverse("192.0.2.2", "");         // converts to the empty text
    m_resolver.AddReverse("192.0.2.4", "bad\xff");  // not UTF-8; "bad\u00ff" in code page 1252
    struct Case {
        const char* what;
        int hop;
        HopResult result;
        std::string line;
    };
    const Case cases[] = {
        {"named", 1, HopResult{0, A("192.0.2.1"), 10, 11, 12},
         "  1\t10 ms\t11 ms\t12 ms\tgw.example.test [192.0.2.1]\r\n"},
        {"empty name", 2, HopResult{0, A("192.0.2.2"), 0, 0, 1}, "  2\t0 ms\t0 ms\t1 ms\t [192.0.2.2]\r\n"},
        {"no name", 3, HopResult{0, A("192.0.2.3"), 1, 2, 3}, "  3\t1 ms\t2 ms\t3 ms\t192.0.2.3\r\n"},
        {"name in the ANSI code page", 4, HopResult{0, A("192.0.2.4"), 1, 1, 1},
         OnPlatform<std::string>("  4\t1 ms\t1 ms\t1 ms\t192.0.2.4\r\n",
                                 "  4\t1 ms\t1 ms\t1 ms\tbady\xCC\x88 [192.0.2.4]\r\n")},
        {"error", 5, HopResult{sys::IP_REQ_TIMED_OUT, A("192.0.2.1"), 0, 0, 0},
         "  5\t*\t*\t*\tError: Request timed out.\r\n"},
        {"error without text", 6, HopResult{70000, 0, 0, 0, 0},
         "  6\t*\t*\t*\tError: No description is available for this code.\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(HopLine(c.hop, c.result)), c.line) << c.what;
    }
}

TEST_F(TraceWorkerTest, ATraceReportsEachHopThenCompleted) {
    m_resolver.AddHost("dest.example.test", {"192.0.2.3"});
    m_resolver.AddReverse("192.0.2.1", "r1.example.test");
    const ScriptedEcho router = ScriptedEcho::Answer(1, A("192.0.2.1"), sys::IP_TTL_EXPIRED_TRANSIT).WithData({});
    m_icmp.Script({router, router, router, ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT), ScriptedEcho::Answer(2),
                   ScriptedEcho::Answer(3), ScriptedEcho::Answer(4)});
    TestDialog dialog(u"http://dest.example.test/");
    auto summary = std::make_shared<corvane::TraceSummary>();
    dialog.Start([summary](auto channel) { TraceThreadProc(channel, summary); });
    ASSERT_TRUE(dialog.WaitForWorker(10s));
    ASSERT_TRUE(dialog.WaitForNotifications(4, 10s));

    EXPECT_EQ(Narrow(dialog.Report()),
              "  1\t1 ms\t1 ms\t1 ms\tr1.example.test [192.0.2.1]\r\n"
              "  2\t*\t*\t*\tError: Request timed out.\r\n"
              "  3\t2 ms\t3 ms\t4 ms\t192.0.2.3\r\n"
              "Completed.\r\n");
    const auto seen = dialog.Seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].wParam, 0u);
    EXPECT_EQ(seen[2].wParam, 0u);
    EXPECT_EQ(seen[3].wParam, 1u);
    EXPECT_TRUE(summary->destinationAnswered);

    const auto echoes = m_icmp.Seen();
    ASSERT_EQ(echoes.size(), 7u);
    const int ttls[] = {1, 1, 1, 2, 3, 3, 3};
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        EXPECT_EQ(echoes[i].options.Ttl, ttls[i]);
        EXPECT_EQ(echoes[i].destination, A("192.0.2.3"));
        EXPECT_EQ(echoes[i].timeout, 30000u);
    }
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

// The records carry each probe's microseconds beside its milliseconds, over both families;
// the window's lines keep the whole milliseconds.
TEST_F(TraceWorkerTest, RecordsCarryTheProbesMicrosecondsAndTheLinesTheirMilliseconds) {
    struct Records final : corvane::TraceListener {
        std::vector<corvane::HopRecord> hops;
        void OnHop(const corvane::HopRecord& record) override { hops.push_back(record); }
        void OnFinished(const corvane::TraceEnd&) override {}
    };
    const ScriptedEcho router = ScriptedEcho::Answer(0, A("192.0.2.1"), sys::IP_TTL_EXPIRED_TRANSIT).WithData({});
    m_icmp.Script({router.WithMicroseconds(95), ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT),
                   ScriptedEcho::Answer(1).WithMicroseconds(1020), ScriptedEcho::Answer(2).WithMicroseconds(2710)});
    corvane::TraceParameters parameters;
    parameters.probesPerHop = 2;
    parameters.reverseNames = false;
    Records records;
    TestDialog dialog(u"192.0.2.3");
    dialog.Start([&records, parameters](auto channel) { TraceThreadProc(channel, nullptr, parameters, &records); });
    ASSERT_TRUE(dialog.WaitForWorker(10s));
    EXPECT_EQ(Narrow(dialog.Report()),
              "  1\t*\t*\t*\tError: Request timed out.\r\n"
              "  2\t1 ms\t1 ms\t2 ms\t192.0.2.3\r\n"
              "Completed.\r\n");
    ASSERT_EQ(records.hops.size(), 2u);
    using Us = std::vector<std::optional<std::uint64_t>>;
    EXPECT_EQ(records.hops[0].probesUs, (Us{95, std::nullopt}));
    EXPECT_EQ(records.hops[0].minimumUs, 0u);
    EXPECT_EQ(records.hops[1].probesUs, (Us{1020, 2710}));
    EXPECT_EQ(records.hops[1].minimumUs, 1020u);
    EXPECT_EQ(records.hops[1].averageUs, 1865u);
    EXPECT_EQ(records.hops[1].maximumUs, 2710u);

    using corvane::testing::ScriptedEcho6;
    const std::array<std::uint8_t, 16> target = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    m_icmp.Script6({ScriptedEcho6::Answer(0, target).WithMicroseconds(61),
                    ScriptedEcho6::Answer(0, target).WithMicroseconds(75)});
    sys::SOCKADDR_IN6 destination{};
    destination.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
    std::memcpy(destination.sin6_addr.u.Byte, target.data(), 16);
    parameters.ipv6Destination = destination;
    Records records6;
    TestDialog dialog6(u"2001:db8::10");
    dialog6.Start([&records6, parameters](auto channel) { TraceThreadProc(channel, nullptr, parameters, &records6); });
    ASSERT_TRUE(dialog6.WaitForWorker(10s));
    EXPECT_EQ(Narrow(dialog6.Report()), "  1\t0 ms\t0 ms\t0 ms\t2001:db8::10\r\nCompleted.\r\n");
    ASSERT_EQ(records6.hops.size(), 1u);
    EXPECT_EQ(records6.hops[0].probesUs, (Us{61, 75}));
    EXPECT_EQ(records6.hops[0].averageUs, 68u);
}

// With the path MTU, each hop's don't-fragment probes follow its own probes, its figure
// stands in a column after the times (marked where it drops), a hop that answered none of
// its probes is not searched, and the last line is the path MTU. Without it the lines are
// as they always were (the test above).
TEST_F(TraceWorkerTest, WithThePathMtuEachHopHasItsColumnAndTheLastLineIsThePathMtu) {
    m_resolver.AddReverse("192.0.2.1", "r1.example.test");
    m_icmp.Respond([](const corvane::testing::SeenEcho& seen) {
        const sys::BYTE ttl = seen.options.Ttl;
        const auto size = static_cast<sys::DWORD>(seen.request.size()) + corvane::kEchoHeadersV4;
        if (ttl == 2) return ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT);  // a router that keeps quiet
        if (seen.options.Flags & sys::IP_FLAG_DF) {
            if (size > 1500) {
                ScriptedEcho refused = ScriptedEcho::Failure(0, sys::IP_PACKET_TOO_BIG);
                refused.nextHopMtu = 1500;
                return refused;
            }
            if (ttl > 2 && size > 1400) {
                ScriptedEcho tooBig = ScriptedEcho::Answer(0, A("192.0.2.1"), sys::IP_PACKET_TOO_BIG).WithData({});
                tooBig.nextHopMtu = 1400;
                return tooBig;
            }
        }
        return ttl == 1 ? ScriptedEcho::Answer(1, A("192.0.2.1"), sys::IP_TTL_EXPIRED_TRANSIT).WithData({})
                        : ScriptedEcho::Answer(2);
    });
    TestDialog dialog(u"192.0.2.3");
    corvane::TraceParameters parameters;
    parameters.pathMtu = true;
    parameters.timeoutMs = 100;
    dialog.Start([parameters](auto channel) { TraceThreadProc(channel, nullptr, parameters); });
    ASSERT_TRUE(dialog.WaitForWorker(10s));
    EXPECT_EQ(Narrow(dialog.Report()),
              "  1\t1 ms\t1 ms\t1 ms\t1500\tr1.example.test [192.0.2.1]\r\n"
              "  2\t*\t*\t*\t-\tError: Request timed out.\r\n"
              "  3\t2 ms\t2 ms\t2 ms\t1400 !F\t192.0.2.3\r\n"
              "Completed.\r\n"
              "Path MTU: 1400\r\n");
    int dontFragment = 0;
    for (const auto& echo : m_icmp.Seen()) {
        if (echo.options.Flags & sys::IP_FLAG_DF) {
            ++dontFragment;
            EXPECT_NE(echo.options.Ttl, 2) << "the silent hop was searched";
        }
    }
    EXPECT_EQ(dontFragment, 2 + 2);
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

TEST(PathMtuLines, TheBlackHoleIsSaidBeforeThePathMtu) {
    corvane::HopMtu hop;
    EXPECT_EQ(Narrow(corvane::MtuColumn(hop)), "-");
    hop.mtu = 1500;
    EXPECT_EQ(Narrow(corvane::MtuColumn(hop)), "1500");
    hop.drop = true;
    hop.blackHole = true;
    EXPECT_EQ(Narrow(corvane::MtuColumn(hop)), "1500 !B");
    EXPECT_EQ(Narrow(corvane::PathMtuLines(1400, corvane::BlackHole{2, 1400})),
              "Black hole after hop 2: larger packets vanish without a \"too big\" answer; the largest that passes "
              "is 1400 bytes.\r\nPath MTU: 1400\r\n");
    EXPECT_EQ(Narrow(corvane::PathMtuLines(std::nullopt, std::nullopt)), "Path MTU: unknown\r\n");
    EXPECT_EQ(Narrow(corvane::PathMtuLines(std::nullopt, std::nullopt, sys::ERROR_NOT_SUPPORTED)),
              "Path MTU: unknown: the system's echo library sent the largest don't-fragment probe fragmented, so it "
              "does not keep the flag.\r\n");
}

// Over IPv6 the same lines with RFC 5952 addresses; the trace ends at the hop the
// destination itself answers, and each probe's hop limit is the hop's number.
TEST_F(TraceWorkerTest, AnIpv6TraceReportsEachHopUntilTheDestinationAnswers) {
    using corvane::testing::ScriptedEcho6;
    const std::array<std::uint8_t, 16> router = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::array<std::uint8_t, 16> target = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    m_icmp.Script6({ScriptedEcho6::Answer(1, router, sys::IP_HOP_LIMIT_EXCEEDED),
                    ScriptedEcho6::Answer(1, router, sys::IP_HOP_LIMIT_EXCEEDED),
                    ScriptedEcho6::Failure(sys::IP_REQ_TIMED_OUT), ScriptedEcho6::Answer(2, target),
                    ScriptedEcho6::Answer(3, target)});
    corvane::TraceParameters parameters;
    parameters.probesPerHop = 2;
    parameters.timeoutMs = 700;
    parameters.reverseNames = false;
    sys::SOCKADDR_IN6 destination{};
    destination.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
    std::memcpy(destination.sin6_addr.u.Byte, target.data(), 16);
    parameters.ipv6Destination = destination;
    TestDialog dialog(u"2001:db8::10");
    auto summary = std::make_shared<corvane::TraceSummary>();
    dialog.Start([summary, parameters](auto channel) { TraceThreadProc(channel, summary, parameters); });
    ASSERT_TRUE(dialog.WaitForWorker(10s));

    EXPECT_EQ(Narrow(dialog.Report()),
              "  1\t1 ms\t1 ms\t1 ms\t2001:db8:1::1\r\n"
              "  2\t*\t*\t*\tError: Request timed out.\r\n"
              "  3\t2 ms\t2 ms\t3 ms\t2001:db8::10\r\n"
              "Completed.\r\n");
    EXPECT_TRUE(summary->destinationAnswered);
    const auto echoes = m_icmp.Seen6();
    ASSERT_EQ(echoes.size(), 5u);
    const int hopLimits[] = {1, 1, 2, 3, 3};
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        EXPECT_EQ(echoes[i].hopLimit, hopLimits[i]);
        EXPECT_EQ(echoes[i].destination, target);
        EXPECT_EQ(echoes[i].timeout, 700u);
    }
    EXPECT_TRUE(m_icmp.Seen().empty());
}

TEST_F(TraceWorkerTest, AnUnresolvableHostGivesCompletedAlone) {
    TestDialog dialog(u"nowhere.example.test");
    dialog.Start([](auto channel) { TraceThreadProc(channel); });
    ASSERT_TRUE(dialog.WaitForWorker(10s));
    ASSERT_TRUE(dialog.WaitForNotifications(1, 10s));
    EXPECT_EQ(Narrow(dialog.Report()), "Completed.\r\n");
    EXPECT_TRUE(m_icmp.Seen().empty());
}

TEST_F(TraceWorkerTest, WithoutAnIcmpLibraryEveryHopIsAnErrorLine) {
    corvane::testing::ScopedMissingModule noIphlpapi(sys::kIphlpapiModule);
    TestDialog dialog(u"192.0.2.3");
    dialog.Start([](auto channel) { TraceThreadProc(channel); });
    ASSERT_TRUE(dialog.WaitForWorker(10s));
    ASSERT_TRUE(dialog.WaitForNotifications(31, 10s));
    std::string expected;
    for (int hop = 1; hop <= 30; ++hop) {
        expected += "  " + std::to_string(hop) + "\t*\t*\t*\tError: This function is not supported on this system.\r\n";
    }
    EXPECT_EQ(Narrow(dialog.Report()), expected + "Completed.\r\n");
}

TEST_F(TraceWorkerTest, AfterAStopNoHopLineAndNoCompletedFollow) {
    ScriptedEcho blocked;
    blocked.waitForCancel = true;
    const ScriptedEcho router = ScriptedEcho::Answer(1, A("192.0.2.1"), sys::IP_TTL_EXPIRED_TRANSIT).WithData({});
    m_icmp.Script({router, router, router, blocked});
    TestDialog dialog(u"192.0.2.9");
    dialog.Start([](auto channel) { TraceThreadProc(channel); });
    ASSERT_TRUE(dialog.WaitForNotifications(1, 10s));
    for (auto waited = 0ms; m_icmp.Seen().size() < 4 && waited < 5s; waited += 1ms) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(m_icmp.Seen().size(), 4u);
    dialog.Channel()->Stop([](corvane::ReportText& report) { report.Append(u"Stopped.\r\n"); });
    ASSERT_TRUE(dialog.WaitForWorker(5s));
    EXPECT_EQ(Narrow(dialog.Report()), "  1\t1 ms\t1 ms\t1 ms\t192.0.2.1\r\nStopped.\r\n");
    EXPECT_EQ(dialog.Seen().size(), 1u);
    EXPECT_EQ(m_icmp.Seen().size(), 4u);
}

}  // namespace
