// The TCP and UDP probes (icmp/probe.h) on the system layer's sockets, with real packets:
// what each answer of the lab means, over IPv4 and IPv6, where ICMP echo gets no answer.
// The probes run in the client's namespace on a thread of the test.

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>

#include <chrono>
#include <string>
#include <thread>

#include "core/ip_address.h"
#include "icmp/probe.h"
#include "sys/errors.h"
#include "sys/sync.h"
#include "tests/lab/probe_lab.h"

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
