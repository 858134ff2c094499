// The trace-route engine against a scripted handler: how probes become hops, and the
// three ways a trace ends.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/text_conversion.h"
#include "sys/errors.h"
#include "tests/support/fake_resolver.h"
#include "trace/trace_route.h"

namespace {

using corvane::CHopArray;
using corvane::HopResult;
using corvane::ProbeResult;
using corvane::TraceRoute;
using corvane::testing::FakeResolver;

sys::DWORD A(const std::string& dotted) {
    return FakeResolver::Address(dotted);
}

// What one probe does.
struct Probe {
    bool answered = true;
    sys::DWORD address = 0;
    sys::DWORD roundTrip = 0;
    sys::DWORD status = 0;     // written into the result when answered
    sys::DWORD lastError = 0;  // when not answered
    std::uint64_t roundTripUs = 0;
};

Probe Answer(const std::string& from, sys::DWORD roundTrip) {
    return Probe{true, A(from), roundTrip, 0, 0};
}

Probe Fail(sys::DWORD code) {
    return Probe{false, 0, 0, 0, code};
}

class ScriptedHandler final : public corvane::CTraceRouteHandler {
public:
    // Probes by TTL, in order; a TTL without a script times out.
    std::map<int, std::vector<Probe>> script;
    int declineContinueAtTtl = 0;
    int declineReportAtHop = 0;

    std::vector<std::string> calls;  // "send 2.1", "continue 2.1", "report 2"
    std::vector<std::u16string> probeTexts;
    std::vector<sys::WORD> payloads;
    int ttl = 0;

    sys::BOOL ContinueAfterProbe(int probe, const ProbeResult&) override {
        calls.push_back("continue " + std::to_string(ttl) + "." + std::to_string(probe));
        return ttl == declineContinueAtTtl ? sys::FALSE : sys::TRUE;
    }
    sys::BOOL ReportHop(int hop, const HopResult&) override {
        calls.push_back("report " + std::to_string(hop));
        return hop == declineReportAtHop ? sys::FALSE : sys::TRUE;
    }
    sys::BOOL SendProbe(const sys::WCHAR* probeText, ProbeResult& result, sys::BYTE probeTtl, sys::DWORD,
                        sys::WORD payloadSize) override {
        if (probeTtl != ttl) {
            ttl = probeTtl;
            m_next = 0;
        }
        calls.push_back("send " + std::to_string(ttl) + "." + std::to_string(++m_next));
        probeTexts.push_back(probeText);
        payloads.push_back(payloadSize);
        auto& probes = script[ttl];
        const Probe probe = m_next <= probes.size() ? probes[m_next - 1] : Fail(sys::IP_REQ_TIMED_OUT);
        if (!probe.answered) {
            sys::SetLastError(probe.lastError);
            return sys::FALSE;
        }
        result.Address = probe.address;
        result.RoundTripTime = probe.roundTrip;
        result.RoundTripMicroseconds = probe.roundTripUs;
        result.Status = probe.status;
        return sys::TRUE;
    }

private:
    std::size_t m_next = 0;
};

class TraceRouteTest : public ::testing::Test {
protected:
    sys::BOOL Trace(const std::u16string& host, sys::BYTE maxHops, sys::DWORD probesPerHop = 3) {
        sys::SetLastError(0);
        return TraceRoute(host.c_str(), m_handler, m_hops, maxHops, 30000, probesPerHop, &m_outcome);
    }

    FakeResolver m_resolver;
    ScriptedHandler m_handler;
    CHopArray m_hops;
    corvane::TraceOutcome m_outcome;
};

bool SameHop(const HopResult& a, const HopResult& b) {
    return a.ErrorCode == b.ErrorCode && a.Address == b.Address && a.Minimum == b.Minimum && a.Average == b.Average
           && a.Maximum == b.Maximum && a.MinimumUs == b.MinimumUs && a.AverageUs == b.AverageUs
           && a.MaximumUs == b.MaximumUs;
}

Probe AnswerUs(const std::string& from, sys::DWORD roundTrip, std::uint64_t roundTripUs) {
    Probe probe = Answer(from, roundTrip);
    probe.roundTripUs = roundTripUs;
    return probe;
}

// The microsecond figures follow the milliseconds' rule (the average over the probes,
// rounded down), each from its own figure, and a failed hop has none of them.
TEST_F(TraceRouteTest, AHopsMicrosecondFiguresComeFromItsProbes) {
    m_handler.script[1] = {AnswerUs("192.0.2.1", 0, 80), AnswerUs("192.0.2.1", 1, 1500),
                           AnswerUs("192.0.2.1", 0, 950)};
    m_handler.script[2] = {AnswerUs("192.0.2.2", 3, 3200), Fail(sys::IP_REQ_TIMED_OUT)};
    m_handler.script[3] = {AnswerUs("192.0.2.3", 2, 2999), AnswerUs("192.0.2.3", 2, 2001),
                           AnswerUs("192.0.2.3", 2, 2002)};
    ASSERT_TRUE(Trace(u"192.0.2.3", 30));
    ASSERT_EQ(m_hops.size(), 3u);
    EXPECT_TRUE(SameHop(m_hops[0], HopResult{0, A("192.0.2.1"), 0, 0, 1, 80, 843, 1500}));  // 2530 / 3
    EXPECT_TRUE(SameHop(m_hops[1], HopResult{sys::IP_REQ_TIMED_OUT, A("192.0.2.2"), 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(SameHop(m_hops[2], HopResult{0, A("192.0.2.3"), 2, 2, 2, 2001, 2334, 2999}));
}

TEST_F(TraceRouteTest, EndsAfterTheHopWhereTheDestinationAnswers) {
    m_handler.script[1] = {Answer("192.0.2.1", 1), Answer("192.0.2.1", 1), Answer("192.0.2.1", 2)};
    m_handler.script[2] = {Fail(sys::IP_REQ_TIMED_OUT)};
    m_handler.script[3] = {Answer("192.0.2.3", 4), Answer("192.0.2.3", 5), Answer("192.0.2.3", 9)};
    ASSERT_TRUE(Trace(u"192.0.2.3", 30));
    ASSERT_EQ(m_hops.size(), 3u);
    EXPECT_TRUE(SameHop(m_hops[0], HopResult{0, A("192.0.2.1"), 1, 1, 2}));  // 4 / 3 truncated
    EXPECT_TRUE(SameHop(m_hops[1], HopResult{sys::IP_REQ_TIMED_OUT, 0, 0, 0, 0}));
    EXPECT_TRUE(SameHop(m_hops[2], HopResult{0, A("192.0.2.3"), 4, 6, 9}));
    EXPECT_EQ(m_handler.calls,
              (std::vector<std::string>{"send 1.1", "continue 1.1", "send 1.2", "continue 1.2", "send 1.3",
                                        "continue 1.3", "report 1", "send 2.1", "report 2", "send 3.1", "continue 3.1",
                                        "send 3.2", "continue 3.2", "send 3.3", "continue 3.3", "report 3"}));
    EXPECT_TRUE(m_outcome.destinationReached);
    EXPECT_TRUE(m_outcome.destinationAnswered);
    EXPECT_EQ(m_handler.payloads, std::vector<sys::WORD>(m_handler.payloads.size(), 32));
}

TEST_F(TraceRouteTest, AFailedProbeEndsItsHopWithTheLastAnsweringAddress) {
    struct Case {
        const char* what;
        std::vector<Probe> probes;
        HopResult expected;
        bool ends;      // the hop's address is the destination
        bool answered;  // and it sent an echo reply
    };
    Probe refused = Answer("192.0.2.7", 3);
    refused.status = sys::IP_DEST_HOST_UNREACHABLE;
    Probe prohibited = Answer("192.0.2.9", 2);
    prohibited.status = sys::IP_DEST_PROT_UNREACHABLE;
    const Case cases[] = {
        {"two answers, then a failure", {Answer("192.0.2.5", 1), Answer("192.0.2.6", 2), Fail(sys::IP_REQ_TIMED_OUT)},
         HopResult{sys::IP_REQ_TIMED_OUT, A("192.0.2.6"), 0, 0, 0}, false, false},
        {"the destination twice, then a failure",
         {Answer("192.0.2.9", 1), Answer("192.0.2.9", 1), Fail(sys::ERROR_UNEXP_NET_ERR)},
         HopResult{sys::ERROR_UNEXP_NET_ERR, A("192.0.2.9"), 0, 0, 0}, true, true},
        {"the destination sends an error in the echo's place", {prohibited},
         HopResult{sys::IP_DEST_PROT_UNREACHABLE, A("192.0.2.9"), 0, 0, 0}, true, false},
        {"a reply the handler counts as failed", {Answer("192.0.2.5", 1), refused},
         HopResult{sys::IP_DEST_HOST_UNREACHABLE, A("192.0.2.7"), 0, 0, 0}, false, false},
        {"different nodes answer", {Answer("192.0.2.5", 3), Answer("192.0.2.6", 1), Answer("192.0.2.8", 2)},
         HopResult{0, A("192.0.2.8"), 1, 2, 3}, false, false},
    };
    for (const Case& c : cases) {
        m_hops.clear();
        m_handler = ScriptedHandler();
        m_handler.script[1] = c.probes;
        ASSERT_TRUE(Trace(u"192.0.2.9", c.ends ? 30 : 1)) << c.what;
        ASSERT_EQ(m_hops.size(), 1u) << c.what;
        EXPECT_TRUE(SameHop(m_hops[0], c.expected)) << c.what;
        EXPECT_EQ(m_outcome.destinationReached, c.ends) << c.what;
        EXPECT_EQ(m_outcome.destinationAnswered, c.answered) << c.what;
    }
}

TEST_F(TraceRouteTest, NeverReachingTheDestinationReportsEveryHop) {
    ASSERT_TRUE(Trace(u"192.0.2.9", 5));
    ASSERT_EQ(m_hops.size(), 5u);
    EXPECT_EQ(std::count(m_handler.calls.begin(), m_handler.calls.end(), "send 1.1"), 1);
    EXPECT_EQ(m_handler.calls.size(), 10u);  // one probe and one report per hop: a failure ends its hop
    EXPECT_FALSE(m_outcome.destinationReached);
}

TEST_F(TraceRouteTest, ZeroHopsStillResolvesTheHost) {
    EXPECT_FALSE(Trace(u"nowhere.example.test", 0));
    EXPECT_EQ(sys::GetLastError(), sys::WSAHOST_NOT_FOUND);
    m_resolver.AddHost("somewhere.example.test", {"192.0.2.9"});
    EXPECT_TRUE(Trace(u"somewhere.example.test", 0));
    EXPECT_TRUE(m_handler.calls.empty());
    EXPECT_TRUE(m_hops.empty());
}

TEST_F(TraceRouteTest, ProbesGetTheDottedAddressResolvedOnce) {
    m_resolver.AddHost("far.example.test", {"192.0.2.9", "192.0.2.10"});
    m_resolver.AddHost("255.255.255.255", {"192.0.2.11"});
    ASSERT_TRUE(Trace(u"far.example.test", 2));
    EXPECT_EQ(m_handler.probeTexts, std::vector<std::u16string>(2, u"192.0.2.9"));
    EXPECT_EQ(m_resolver.HostByNameCalls(), std::vector<std::string>{"far.example.test"});

    m_handler = ScriptedHandler();
    ASSERT_TRUE(Trace(u"0300.0.2.9", 1));  // a dotted text, octal part and all, reaches the probes as given
    EXPECT_EQ(m_handler.probeTexts, std::vector<std::u16string>{u"0300.0.2.9"});
    EXPECT_EQ(m_resolver.HostByNameCalls().size(), 1u);

    m_handler = ScriptedHandler();
    ASSERT_TRUE(Trace(u"255.255.255.255", 1));  // INADDR_NONE to the parser, so a name
    EXPECT_EQ(m_handler.probeTexts, std::vector<std::u16string>{u"192.0.2.11"});
}

TEST_F(TraceRouteTest, AHandlerThatDeclinesEndsTheTraceWithCancelled) {
    m_hops.push_back(HopResult{1, 2, 3, 4, 5});  // a table that already holds a record
    m_handler.script[1] = {Answer("192.0.2.1", 1), Answer("192.0.2.1", 1), Answer("192.0.2.1", 1)};
    m_handler.script[2] = {Answer("192.0.2.2", 1), Answer("192.0.2.2", 1), Answer("192.0.2.2", 1)};
    m_handler.declineContinueAtTtl = 2;
    EXPECT_FALSE(Trace(u"192.0.2.9", 30));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_CANCELLED);
    ASSERT_EQ(m_hops.size(), 2u);
    EXPECT_TRUE(SameHop(m_hops[1], HopResult{0, A("192.0.2.1"), 1, 1, 1}));
    EXPECT_EQ(m_handler.calls.back(), "continue 2.1");  // hop 2 neither reported nor appended

    m_hops.clear();
    m_handler = ScriptedHandler();
    m_handler.declineReportAtHop = 2;
    EXPECT_FALSE(Trace(u"192.0.2.9", 30));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_CANCELLED);
    EXPECT_EQ(m_hops.size(), 1u);
}

TEST_F(TraceRouteTest, ZeroProbesPerHopIsRefused) {
    EXPECT_FALSE(Trace(u"192.0.2.9", 3, 0));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(m_handler.calls.empty());
}

}  // namespace
