// An ICMP socket that cannot be given one of its options fails every echo at once with a
// code that says so, rather than working differently in silence (without IP_RECVERR every
// router's answer would be lost and a trace would wait out each probe's time-out). The
// option really fails: `corvane-cli ping` runs under a seccomp filter that refuses that
// one setsockopt, in a namespace whose ping group range picks the kind of socket.

#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <netinet/in.h>

#include <memory>
#include <string>

#include "core/system_text.h"
#include "core/text_conversion.h"
#include "sys/errors.h"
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

}  // namespace
}  // namespace corvane::lab
