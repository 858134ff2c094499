// An ICMP socket that cannot be given one of its options fails every echo at once with a
// code that says so, rather than working differently in silence (without IP_RECVERR every
// router's answer would be lost and a trace would wait out each probe's time-out). The
// option really fails: `corvane-cli ping` runs under a seccomp filter that refuses that
// one setsockopt, in a namespace whose ping group range picks the kind of socket.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/system_text.h"
#include "core/text_conversion.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/winsock.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif
#ifndef CORVANE_WITH_FAILING_SOCKET_OPTION_PATH
#error "CORVANE_WITH_FAILING_SOCKET_OPTION_PATH must name the with_failing_socket_option helper"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

// Ranges of net.ipv4.ping_group_range: root's group in it gets an ICMP datagram socket,
// the empty range leaves root the raw socket.
const char kDatagram[] = "0 2147483647";
const char kRaw[] = "1 0";

class IcmpSocketOptionsLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = std::make_unique<Lab>("cvopt");
        m_lab->AddHost("box");
    }

    std::unique_ptr<Lab> m_lab;
};

TEST_F(IcmpSocketOptionsLabTest, AnOptionTheSocketNeedsThatFailsFailsEveryEchoWithItsCode) {
    struct Case {
        const char* what;
        int level;
        int option;
        const char* ping_group_range;
        bool fails;
    };
    // The options of the other kind of socket are never set, so refusing them changes
    // nothing; those cases also show that each range gives the kind of socket it should.
    const Case cases[] = {
        {"IP_RECVERR, datagram socket", IPPROTO_IP, IP_RECVERR, kDatagram, true},
        {"IP_RECVTTL, datagram socket", IPPROTO_IP, IP_RECVTTL, kDatagram, true},
        {"ICMP_FILTER, raw socket", SOL_RAW, ICMP_FILTER, kRaw, true},
        {"ICMP_FILTER, datagram socket", SOL_RAW, ICMP_FILTER, kDatagram, false},
        {"IP_RECVERR, raw socket", IPPROTO_IP, IP_RECVERR, kRaw, false},
        // The kernel's receive timestamp only refines the round trip: without the
        // nanosecond one the socket takes the microsecond one, and echoes go on either way.
        {"SO_TIMESTAMPNS, datagram socket", SOL_SOCKET, SO_TIMESTAMPNS, kDatagram, false},
        {"SO_TIMESTAMPNS, raw socket", SOL_SOCKET, SO_TIMESTAMPNS, kRaw, false},
    };
    const std::string failure = "Request failed: " +
                                WideToUtf8(WithoutFinalLineBreak(SystemMessageWithBreak(sys::WSAENOPROTOOPT))).value_or("?") +
                                "\n";
    std::string all_failed;
    for (int echo = 0; echo < 5; ++echo) all_failed += failure;
    all_failed += "Completed.\n";
    const TextPattern all_answered(
        "(127\\.0\\.0\\.1 replied in RTT:[0-9]+ ms\n){5}min/avg/max: [0-9]+/[0-9]+/[0-9]+\nCompleted\\.\n");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_lab->SetSysctl("box", "net.ipv4.ping_group_range", c.ping_group_range);
        const CommandResult run = m_lab->Run("box", {CORVANE_WITH_FAILING_SOCKET_OPTION_PATH, std::to_string(c.level),
                                                     std::to_string(c.option), CORVANE_CLI_PATH, "ping", "127.0.0.1"},
                                             60s);
        if (c.fails) {
            EXPECT_EQ(run.out, all_failed);
            EXPECT_EQ(run.exit_code, 1) << run.Describe();
        } else {
            EXPECT_TRUE(all_answered.Matches(run.out)) << run.out;
            EXPECT_EQ(run.exit_code, 0) << run.Describe();
        }
    }
}

// Every answered echo carries its round trip in microseconds, from the kernel's receive
// timestamp: over loopback, in both families and on both kinds of socket, it is above zero
// and below a millisecond (the least of a few, so that one echo delayed by a busy machine
// does not decide), and the record's milliseconds are the same figure, truncated.
TEST_F(IcmpSocketOptionsLabTest, LoopbackRoundTripsAreMicrosecondsBelowAMillisecond) {
    constexpr int kEchoes = 5;
    constexpr sys::DWORD kTimeout = 2000;
    struct Kind {
        const char* what;
        const char* ping_group_range;
    };
    for (const Kind& kind : {Kind{"datagram socket", kDatagram}, Kind{"raw socket", kRaw}}) {
        SCOPED_TRACE(kind.what);
        m_lab->SetSysctl("box", "net.ipv4.ping_group_range", kind.ping_group_range);
        struct Echoed {
            bool answered;
            sys::DWORD error;
            sys::DWORD ms;
            std::uint64_t us;
        };
        std::vector<Echoed> v4;
        std::vector<Echoed> v6;
        InNetworkNamespace(m_lab->Namespace("box"), [&] {
            sys::WSADATA data{};
            sys::WSAStartup(0x0101, &data);
            CIcmpApi binding;
            CIcmp6Api binding6;
            sys::SOCKADDR_IN6 loopback6{};
            loopback6.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
            ::inet_pton(AF_INET6, "::1", loopback6.sin6_addr.u.Byte);
            for (int i = 0; i < kEchoes; ++i) {
                EchoResult result;
                const bool answered = SendIcmpEcho(u"127.0.0.1", binding, result, 64, kTimeout, 32, 0, sys::FALSE);
                v4.push_back({answered, sys::GetLastError(), result.RoundTripTime, result.RoundTripMicroseconds});
                Echo6Result result6;
                const bool answered6 = SendIcmp6Echo(loopback6, binding6, result6, 64, kTimeout, 32);
                v6.push_back({answered6, sys::GetLastError(), result6.RoundTripTime, result6.RoundTripMicroseconds});
            }
            sys::WSACleanup();
        });
        for (const auto& [family, echoes] : {std::pair{"IPv4", &v4}, std::pair{"IPv6", &v6}}) {
            SCOPED_TRACE(family);
            std::uint64_t least = UINT64_MAX;
            for (const Echoed& echo : *echoes) {
                ASSERT_TRUE(echo.answered) << "last error " << echo.error;
                EXPECT_GT(echo.us, 0u);
                EXPECT_EQ(echo.ms, echo.us / 1000) << echo.us << " us";
                least = std::min(least, echo.us);
            }
            EXPECT_LT(least, 1000u);
        }
    }
}

}  // namespace
}  // namespace corvane::lab
