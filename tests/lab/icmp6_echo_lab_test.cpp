// The IPv6 echo exchange (SendIcmp6Echo) with real packets: a thread inside the client's
// namespace echoes hosts and routers of a small IPv6 lab, once with the ICMPv6 datagram
// socket and once with the raw socket it falls back to (the namespace's ping group range
// decides which the system layer gets).
//
//   client --- r1 --- r2 --- dest
//               \.
//                quiet (answers no echo)

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/sync.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/shared_lab.h"

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kR1Address[] = "fd00:61:1::2";    // r1 answers the client from its side of their link
const char kR2Address[] = "fd00:61:2::2";    // r2 from its side of the link to r1
const char kDestAddress[] = "fd00:61:3::2";
const char kQuietAddress[] = "fd00:61:4::2";
const char kProhibited[] = "fd00:61:98::1";  // r1 has a prohibit route for it
const char kNoRoute[] = "fd00:61:99::1";     // and an unreachable route for this

constexpr sys::DWORD kTimeout = 3000;
constexpr sys::WORD kPayload = 32;

// net.ipv4.ping_group_range (it rules ICMPv6 datagram sockets too): root's group in the
// range gets a datagram socket, the empty range leaves it the raw socket.
struct SocketKind {
    const char* name;
    const char* pingGroupRange;
    bool raw;
};
const SocketKind kDatagram{"Datagram", "0 2147483647", false};
const SocketKind kRaw{"Raw", "1 0", true};

Lab& Icmp6Lab() {
    return SharedLab("icmp6", "cvic6", [](Lab& lab) {
        for (const char* host : {"client", "r1", "r2", "dest", "quiet"}) lab.AddHost(host);
        lab.Connect({"client", "", "fd00:61:1::1/64"}, {"r1", "", "fd00:61:1::2/64"});
        lab.Connect({"r1", "", "fd00:61:2::1/64"}, {"r2", "", "fd00:61:2::2/64"});
        lab.Connect({"r2", "", "fd00:61:3::1/64"}, {"dest", "", "fd00:61:3::2/64"});
        lab.Connect({"r1", "", "fd00:61:4::1/64"}, {"quiet", "", "fd00:61:4::2/64"});
        lab.EnableForwarding("r1");
        lab.EnableForwarding("r2");
        lab.AddRoute("client", "default", "fd00:61:1::2");
        lab.AddRoute("r1", "fd00:61:3::/64", "fd00:61:2::2");
        lab.AddRoute("r2", "default", "fd00:61:2::1");
        lab.AddRoute("dest", "default", "fd00:61:3::1");
        lab.AddRoute("quiet", "default", "fd00:61:4::1");
        lab.SetSysctl("quiet", "net.ipv6.icmp.echo_ignore_all", "1");
        for (const auto& route : {std::vector<std::string>{"ip", "-6", "route", "add", "prohibit", "fd00:61:98::/64"},
                                  std::vector<std::string>{"ip", "-6", "route", "add", "unreachable", "fd00:61:99::/64"}}) {
            const CommandResult added = lab.Run("r1", route);
            if (!added.Ok()) throw LabError("cannot add a route to r1: " + added.Describe());
        }
    });
}

sys::SOCKADDR_IN6 Ipv6(const std::string& text) {
    sys::SOCKADDR_IN6 address{};
    address.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
    if (::inet_pton(AF_INET6, text.c_str(), address.sin6_addr.u.Byte) != 1) throw LabError("not IPv6: " + text);
    return address;
}

std::string Text(const sys::IN6_ADDR& address) {
    char text[INET6_ADDRSTRLEN];
    return ::inet_ntop(AF_INET6, address.u.Byte, text, sizeof text) ? text : "?";
}

struct Outcome {
    bool answered = false;
    sys::DWORD error = 0;
    Echo6Result result;
    Milliseconds elapsed{};
};

// Sockets of the calling thread's namespace in one of its /proc tables, header line left out.
int SocketsIn(const std::string& table) {
    std::ifstream in("/proc/thread-self/net/" + table);
    std::string line;
    int lines = -1;
    while (std::getline(in, line)) ++lines;
    return lines;
}

class Icmp6EchoLabTest : public ::testing::TestWithParam<SocketKind> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = &Icmp6Lab();
        m_lab->SetSysctl("client", "net.ipv4.ping_group_range", GetParam().pingGroupRange);
    }

    Outcome Echo(const std::string& to, sys::BYTE hopLimit = 64, sys::DWORD timeout = kTimeout) {
        Outcome outcome;
        InNetworkNamespace(m_lab->Namespace("client"), [&] {
            CIcmp6Api binding;
            const auto start = Clock::now();
            outcome.answered = SendIcmp6Echo(Ipv6(to), binding, outcome.result, hopLimit, timeout, kPayload) != 0;
            outcome.error = sys::GetLastError();
            outcome.elapsed = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
        });
        return outcome;
    }

    Lab* m_lab = nullptr;
};

TEST_P(Icmp6EchoLabTest, TheSocketKindTheGroupRangeAllows) {
    int raw = 0;
    int datagram = 0;
    InNetworkNamespace(m_lab->Namespace("client"), [&] {
        CIcmp6Api binding;
        ASSERT_NE(binding.m_hModule, nullptr);
        const int rawBefore = SocketsIn("raw6");
        const int datagramBefore = SocketsIn("icmp6");
        const sys::HANDLE icmp = binding.m_pfnIcmp6CreateFile();
        ASSERT_NE(icmp, sys::INVALID_HANDLE_VALUE) << "last error " << sys::GetLastError();
        // A datagram socket joins its table when its first echo gives it an identifier.
        sys::SOCKADDR_IN6 source = Ipv6("::");
        sys::SOCKADDR_IN6 destination = Ipv6(kDestAddress);
        std::vector<std::max_align_t> reply(16);
        EXPECT_EQ(binding.m_pfnIcmp6SendEcho2(icmp, nullptr, nullptr, nullptr, &source, &destination, nullptr, 0,
                                              nullptr, reply.data(), 16 * sizeof(std::max_align_t), kTimeout),
                  1u)
            << "last error " << sys::GetLastError();
        raw = SocketsIn("raw6") - rawBefore;
        datagram = SocketsIn("icmp6") - datagramBefore;
        binding.m_pfnIcmpCloseHandle(icmp);
    });
    EXPECT_EQ(raw, GetParam().raw ? 1 : 0);
    EXPECT_EQ(datagram, GetParam().raw ? 0 : 1);
}

TEST_P(Icmp6EchoLabTest, TheDestinationAnswers) {
    const Outcome outcome = Echo(kDestAddress);
    ASSERT_TRUE(outcome.answered) << "last error " << outcome.error;
    EXPECT_EQ(outcome.result.Status, sys::IP_SUCCESS);
    EXPECT_EQ(Text(outcome.result.Address), kDestAddress);
    EXPECT_LE(outcome.result.RoundTripTime, static_cast<sys::DWORD>(outcome.elapsed.count()));
}

TEST_P(Icmp6EchoLabTest, ASilentHostTimesOutOnTime) {
    const Outcome outcome = Echo(kQuietAddress, 64, 500);
    EXPECT_FALSE(outcome.answered);
    EXPECT_EQ(outcome.error, sys::IP_REQ_TIMED_OUT);
    EXPECT_GE(outcome.elapsed, 500ms);
    EXPECT_LT(outcome.elapsed, 2000ms);
}

TEST_P(Icmp6EchoLabTest, AStopEndsTheWaitAtOnce) {
    bool answered = true;
    sys::DWORD error = 0;
    Milliseconds elapsed{};
    InNetworkNamespace(m_lab->Namespace("client"), [&] {
        const sys::HANDLE cancel = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
        ASSERT_NE(cancel, nullptr);
        sys::SetThreadCancelEvent(cancel);
        std::thread stopper([cancel] {
            std::this_thread::sleep_for(100ms);
            sys::SetEvent(cancel);
        });
        CIcmp6Api binding;
        Echo6Result result;
        const auto start = Clock::now();
        answered = SendIcmp6Echo(Ipv6(kQuietAddress), binding, result, 64, 10'000, kPayload) != 0;
        error = sys::GetLastError();
        elapsed = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
        stopper.join();
        sys::SetThreadCancelEvent(nullptr);
        sys::CloseHandle(cancel);
    });
    EXPECT_FALSE(answered);
    EXPECT_EQ(error, sys::ERROR_CANCELLED);
    EXPECT_LT(elapsed, 2000ms) << "the wait went on after the stop";
}

TEST_P(Icmp6EchoLabTest, TheHopLimitRunsOutAtTheRouterItNames) {
    const struct {
        sys::BYTE hopLimit;
        const char* from;
    } cases[] = {{1, kR1Address}, {2, kR2Address}};
    for (const auto& c : cases) {
        const Outcome outcome = Echo(kDestAddress, c.hopLimit);
        ASSERT_TRUE(outcome.answered) << "hop limit " << int(c.hopLimit) << ", last error " << outcome.error;
        EXPECT_EQ(outcome.result.Status, sys::IP_HOP_LIMIT_EXCEEDED) << int(c.hopLimit);
        EXPECT_EQ(Text(outcome.result.Address), c.from) << int(c.hopLimit);
        // A router's answer is timed as a reply is, from the error-queue entry's own
        // timestamp on the datagram socket.
        EXPECT_GT(outcome.result.RoundTripMicroseconds, 0u) << int(c.hopLimit);
        EXPECT_EQ(outcome.result.RoundTripTime, outcome.result.RoundTripMicroseconds / 1000) << int(c.hopLimit);
    }
}

TEST_P(Icmp6EchoLabTest, UnreachableAnswersCarryTheirCode) {
    const struct {
        const char* to;
        sys::DWORD status;
    } cases[] = {{kProhibited, sys::IP_DEST_PROHIBITED}, {kNoRoute, sys::IP_DEST_NO_ROUTE}};
    for (const auto& c : cases) {
        const Outcome outcome = Echo(c.to);
        ASSERT_TRUE(outcome.answered) << c.to << ", last error " << outcome.error;
        EXPECT_EQ(outcome.result.Status, c.status) << c.to;
        EXPECT_EQ(Text(outcome.result.Address), kR1Address) << c.to;
    }
}

// The client's own firewall refusing the request (an output rule) is said to be that, not
// a missing permission: the socket was allowed, the packet was not. The kernel tells only
// a raw ICMPv6 socket so (EPERM from the send); a datagram socket's send succeeds whatever
// the rule did (the ICMPv6 datagram path drops the error), so there a dropped request times
// out, and a rejected one is answered by the rule's own ICMPv6 error (port unreachable,
// what nftables' reject sends unless told otherwise).
TEST_P(Icmp6EchoLabTest, ARequestTheLocalFirewallRefusesSaysSo) {
    const std::string nft = FindProgram("nft");
    struct Case {
        const char* verdict;
        bool answered;
        sys::DWORD statusOrError;
    };
    const bool raw = GetParam().raw;
    const Case cases[] = {
        {"drop", false, raw ? sys::ERROR_NETWORK_ACCESS_DENIED : sys::IP_REQ_TIMED_OUT},
        {"reject", !raw, raw ? sys::ERROR_NETWORK_ACCESS_DENIED : sys::IP_DEST_PORT_UNREACHABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        const CommandResult added = m_lab->Run(
            "client", {nft, std::string("add table ip6 own_echo; "
                                        "add chain ip6 own_echo out { type filter hook output priority 0; }; "
                                        "add rule ip6 own_echo out icmpv6 type echo-request ") + c.verdict});
        ASSERT_TRUE(added.Ok()) << added.Describe();
        const Outcome refused = Echo(kDestAddress, 64, 500);
        const CommandResult removed = m_lab->Run("client", {nft, "delete", "table", "ip6", "own_echo"});
        ASSERT_TRUE(removed.Ok()) << removed.Describe();
        EXPECT_EQ(refused.answered, c.answered);
        EXPECT_EQ(c.answered ? refused.result.Status : refused.error, c.statusOrError);
        if (raw) {
            EXPECT_LT(refused.elapsed, 500ms) << "the refusal is known at the send";
        }
    }
    EXPECT_TRUE(Echo(kDestAddress).answered) << "the host answers once the rule is gone";
}

// Answers the destination's echo requests itself, its kernel keeping quiet: first with
// answers that are not the echo's own (another sequence, another identifier, other data, a
// hop-limit answer quoting a request to another destination), then, late, with the real reply.
class ForgingAnswerer {
public:
    explicit ForgingAnswerer(Lab& lab) : m_lab(lab) {
        m_lab.SetSysctl("dest", "net.ipv6.icmp.echo_ignore_all", "1");
        InNetworkNamespace(m_lab.Namespace("dest"), [&] {
            m_socket = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        });
        if (m_socket < 0) throw LabError("no raw ICMPv6 socket in dest");
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
        ::setsockopt(m_socket, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ForgingAnswerer() {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
        m_lab.SetSysctl("dest", "net.ipv6.icmp.echo_ignore_all", "0");
    }
    ForgingAnswerer(const ForgingAnswerer&) = delete;
    ForgingAnswerer& operator=(const ForgingAnswerer&) = delete;

    static constexpr Milliseconds kLate{300};

private:
    void Send(const sockaddr_in6& to, const std::vector<std::uint8_t>& icmp) const {
        ::sendto(m_socket, icmp.data(), icmp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    void Serve() {
        while (!m_stop) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0) continue;
            std::uint8_t request[2048];
            sockaddr_in6 from{};
            socklen_t fromSize = sizeof from;
            const ssize_t size = ::recvfrom(m_socket, request, sizeof request, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (size < 8 || request[0] != ICMP6_ECHO_REQUEST) continue;
            std::vector<std::uint8_t> reply(request, request + size);
            reply[0] = ICMP6_ECHO_REPLY;
            for (std::size_t field : {std::size_t{6}, std::size_t{4}, reply.size() - 1}) {
                std::vector<std::uint8_t> decoy = reply;
                decoy[field] ^= 0x80;  // sequence, identifier, then the last data byte
                Send(from, decoy);
            }
            // Hop limit exceeded, quoting this very request as if it had gone elsewhere.
            std::vector<std::uint8_t> error = {ICMP6_TIME_EXCEEDED, 0, 0, 0, 0, 0, 0, 0,
                                               0x60, 0, 0, 0, 0, static_cast<std::uint8_t>(size), IPPROTO_ICMPV6, 1};
            error.insert(error.end(), reinterpret_cast<std::uint8_t*>(&from.sin6_addr),
                         reinterpret_cast<std::uint8_t*>(&from.sin6_addr) + 16);
            in6_addr elsewhere{};
            ::inet_pton(AF_INET6, "fd00:61:3::99", &elsewhere);
            error.insert(error.end(), reinterpret_cast<std::uint8_t*>(&elsewhere),
                         reinterpret_cast<std::uint8_t*>(&elsewhere) + 16);
            error.insert(error.end(), request, request + size);
            Send(from, error);
            std::this_thread::sleep_for(kLate);
            Send(from, reply);
        }
    }

    Lab& m_lab;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_P(Icmp6EchoLabTest, AnswersThatAreNotOursAreIgnored) {
    ForgingAnswerer answerer(*m_lab);
    const Outcome outcome = Echo(kDestAddress);
    ASSERT_TRUE(outcome.answered) << "last error " << outcome.error;
    EXPECT_EQ(outcome.result.Status, sys::IP_SUCCESS) << "a forged answer was taken";
    EXPECT_EQ(Text(outcome.result.Address), kDestAddress);
    EXPECT_GE(outcome.result.RoundTripTime, static_cast<sys::DWORD>(ForgingAnswerer::kLate.count()) - 20)
        << "an early decoy was taken for the reply";
    EXPECT_EQ(outcome.result.RoundTripTime, outcome.result.RoundTripMicroseconds / 1000);
}

INSTANTIATE_TEST_SUITE_P(Lab, Icmp6EchoLabTest, ::testing::Values(kDatagram, kRaw),
                         [](const ::testing::TestParamInfo<SocketKind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace corvane::lab
