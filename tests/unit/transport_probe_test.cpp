// The TCP and UDP probes' reading of the system's answers. The outcomes Windows documents
// for a connect that an ICMP error ends (TCP_FAIL_CONNECT_ON_ICMP_ERROR, then
// TCP_ICMP_ERROR_INFO naming the router) and for a system without those options are
// scripted socket entries in the module table: Wine 8 has real TCP sockets but neither
// option, and Linux gives them its own way (the lab tests show that one for real). A real
// loopback connect to a closed port shows the reset on each system, Wine included.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "icmp/probe.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/winsock_constants.h"
#include "tests/support/module_hooks.h"

namespace corvane {
namespace {

using testing::ScopedEntryOverride;

// What the scripted sockets answer, set by each test.
struct Script {
    sys::DWORD failOption = 0;        // setsockopt of this option fails...
    sys::DWORD optionError = 0;       // ...with this code
    int connectResult = 0;            // 0, or SOCKET_ERROR with connectError
    sys::DWORD connectError = sys::WSAEWOULDBLOCK;
    int pollResult = 1;
    sys::DWORD pollError = 0;
    sys::DWORD socketError = 0;       // SO_ERROR after the wait
    bool icmpInfo = false;            // TCP_ICMP_ERROR_INFO has a record
    sys::ICMP_ERROR_INFO info{};
    int closed = 0;                   // sockets closed
    bool lingerZero = false;          // SO_LINGER {1, 0} was set
};

Script g_script;
constexpr sys::SOCKET kSocket = 0x1234;

sys::SOCKET FakeSocket(int, int, int) { return kSocket; }
int FakeClose(sys::SOCKET) {
    ++g_script.closed;
    return 0;
}
int FakeIoctl(sys::SOCKET, long, std::uint32_t*) { return 0; }
int FakeSetOption(sys::SOCKET, int level, int name, const char* value, int) {
    if (level == sys::SOL_SOCKET && name == sys::SO_LINGER) {
        sys::LINGER linger{};
        std::memcpy(&linger, value, sizeof linger);
        g_script.lingerZero = linger.l_onoff == 1 && linger.l_linger == 0;
    }
    if (static_cast<sys::DWORD>(name) == g_script.failOption && g_script.optionError != 0) {
        sys::SetLastError(g_script.optionError);
        return sys::SOCKET_ERROR;
    }
    return 0;
}
int FakeConnect(sys::SOCKET, const sys::SOCKADDR*, int) {
    if (g_script.connectResult != 0) sys::SetLastError(g_script.connectError);
    return g_script.connectResult;
}
int FakePoll(sys::WSAPOLLFD* fds, sys::DWORD, int) {
    if (g_script.pollResult < 0) sys::SetLastError(g_script.pollError);
    if (g_script.pollResult > 0) fds[0].revents = sys::POLLWRNORM;
    return g_script.pollResult;
}
int FakeGetOption(sys::SOCKET, int level, int name, char* value, int* length) {
    if (level == sys::SOL_SOCKET && name == sys::SO_ERROR) {
        std::memcpy(value, &g_script.socketError, sizeof g_script.socketError);
        *length = sizeof g_script.socketError;
        return 0;
    }
    if (level == sys::IPPROTO_TCP && name == sys::TCP_ICMP_ERROR_INFO) {
        if (!g_script.icmpInfo) {
            sys::SetLastError(sys::WSANO_DATA);  // no ICMP error since the connect
            return sys::SOCKET_ERROR;
        }
        std::memcpy(value, &g_script.info, sizeof g_script.info);
        *length = sizeof g_script.info;
        return 0;
    }
    sys::SetLastError(sys::WSAENOPROTOOPT);
    return sys::SOCKET_ERROR;
}

sys::ICMP_ERROR_INFO V4Error(const char (&address)[4], int type, int code) {
    sys::ICMP_ERROR_INFO info{};
    info.srcaddress.Ipv4.sin_family = static_cast<sys::WORD>(sys::AF_INET);
    std::memcpy(info.srcaddress.Ipv4.sin_addr.S_un.S_un_b, address, 4);
    info.protocol = sys::IPPROTO_ICMP;
    info.type = static_cast<sys::BYTE>(type);
    info.code = static_cast<sys::BYTE>(code);
    return info;
}

sys::ICMP_ERROR_INFO V6Error(int type, int code) {
    sys::ICMP_ERROR_INFO info{};
    info.srcaddress.Ipv6.sin6_family = static_cast<sys::WORD>(sys::AF_INET6);
    const std::uint8_t router[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    std::memcpy(info.srcaddress.Ipv6.sin6_addr.u.Byte, router, 16);
    info.protocol = sys::IPPROTO_ICMPV6;
    info.type = static_cast<sys::BYTE>(type);
    info.code = static_cast<sys::BYTE>(code);
    return info;
}

IpAddress Documentation(std::uint8_t last) {
    const std::uint8_t bytes[4] = {192, 0, 2, last};
    std::uint32_t v4 = 0;
    std::memcpy(&v4, bytes, 4);
    return IpAddress::FromV4(v4);
}

class ScriptedSocketsTest : public ::testing::Test {
protected:
    void SetUp() override { g_script = Script{}; }

    std::unique_ptr<Prober> Make(ProbeKind kind, bool hops, sys::DWORD& error) {
        ProbeTarget target;
        target.kind = kind;
        target.address = Documentation(10);
        target.port = 443;
        return MakeProber(target, hops, error);
    }

    ScopedEntryOverride m_socket{sys::kSocketModule, "socket", sys::AsFarProc(&FakeSocket)};
    ScopedEntryOverride m_close{sys::kSocketModule, "closesocket", sys::AsFarProc(&FakeClose)};
    ScopedEntryOverride m_ioctl{sys::kSocketModule, "ioctlsocket", sys::AsFarProc(&FakeIoctl)};
    ScopedEntryOverride m_set{sys::kSocketModule, "setsockopt", sys::AsFarProc(&FakeSetOption)};
    ScopedEntryOverride m_get{sys::kSocketModule, "getsockopt", sys::AsFarProc(&FakeGetOption)};
    ScopedEntryOverride m_connect{sys::kSocketModule, "connect", sys::AsFarProc(&FakeConnect)};
    ScopedEntryOverride m_poll{sys::kSocketModule, "WSAPoll", sys::AsFarProc(&FakePoll)};
};

TEST_F(ScriptedSocketsTest, ASystemWithoutTheOptionsGivesNoTraceProberAndSaysSo) {
    struct Case {
        const char* what;
        ProbeKind kind;
        int option;
        sys::DWORD error;
        bool hops;
        sys::DWORD expected;
    };
    const Case cases[] = {
        // Windows before 10 2004: the option does not exist; some stacks call it invalid.
        {"TCP trace, no such option", ProbeKind::Tcp, sys::TCP_FAIL_CONNECT_ON_ICMP_ERROR, sys::WSAENOPROTOOPT, true,
         sys::ERROR_NOT_SUPPORTED},
        {"TCP trace, option invalid", ProbeKind::Tcp, sys::TCP_FAIL_CONNECT_ON_ICMP_ERROR, sys::WSAEINVAL, true,
         sys::ERROR_NOT_SUPPORTED},
        {"UDP ping, no IP_RECVERR", ProbeKind::Udp, sys::IP_RECVERR, sys::WSAENOPROTOOPT, false,
         sys::ERROR_NOT_SUPPORTED},
        // Any other failure is the system's own.
        {"TCP trace, no buffers", ProbeKind::Tcp, sys::TCP_FAIL_CONNECT_ON_ICMP_ERROR, sys::WSAENOBUFS, true,
         sys::WSAENOBUFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_script = Script{};
        g_script.failOption = static_cast<sys::DWORD>(c.option);
        g_script.optionError = c.error;
        sys::DWORD error = 0;
        EXPECT_EQ(Make(c.kind, c.hops, error), nullptr);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(g_script.closed, 1);  // the socket that asked was closed
    }
    // A TCP ping does without the option: it still sees the destination's answers.
    g_script = Script{};
    g_script.failOption = sys::TCP_FAIL_CONNECT_ON_ICMP_ERROR;
    g_script.optionError = sys::WSAENOPROTOOPT;
    sys::DWORD error = 0;
    const auto ping = Make(ProbeKind::Tcp, false, error);
    ASSERT_NE(ping, nullptr);
    const ProbeOutcome outcome = ping->Send(64, 1000);
    EXPECT_EQ(outcome.answer, ProbeAnswer::Open);
}

TEST_F(ScriptedSocketsTest, TheConnectsEndIsTheAnswer) {
    struct Case {
        const char* what;
        int connectResult;
        sys::DWORD connectError;
        int pollResult;
        sys::DWORD pollError;
        sys::DWORD socketError;
        bool answered;
        ProbeAnswer answer;
        sys::DWORD error;
    };
    const Case cases[] = {
        {"SYN-ACK", sys::SOCKET_ERROR, sys::WSAEWOULDBLOCK, 1, 0, 0, true, ProbeAnswer::Open, 0},
        {"connected at once", 0, 0, 1, 0, 0, true, ProbeAnswer::Open, 0},
        {"reset", sys::SOCKET_ERROR, sys::WSAEWOULDBLOCK, 1, 0, sys::WSAECONNREFUSED, true, ProbeAnswer::Closed, 0},
        {"refused at once", sys::SOCKET_ERROR, sys::WSAECONNREFUSED, 1, 0, 0, true, ProbeAnswer::Closed, 0},
        {"nothing in time", sys::SOCKET_ERROR, sys::WSAEWOULDBLOCK, 0, 0, 0, false, ProbeAnswer::None,
         sys::IP_REQ_TIMED_OUT},
        {"stopped", sys::SOCKET_ERROR, sys::WSAEWOULDBLOCK, sys::SOCKET_ERROR, sys::WSAEINTR, 0, false,
         ProbeAnswer::None, sys::ERROR_CANCELLED},
        // No ICMP record behind a failure: the failure itself (say, no route here).
        {"unreachable, no record", sys::SOCKET_ERROR, sys::WSAEWOULDBLOCK, 1, 0, sys::WSAEHOSTUNREACH, false,
         ProbeAnswer::None, sys::WSAEHOSTUNREACH},
        {"no route at once", sys::SOCKET_ERROR, sys::WSAENETUNREACH, 1, 0, 0, false, ProbeAnswer::None,
         sys::WSAENETUNREACH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_script = Script{};
        g_script.connectResult = c.connectResult;
        g_script.connectError = c.connectError;
        g_script.pollResult = c.pollResult;
        g_script.pollError = c.pollError;
        g_script.socketError = c.socketError;
        sys::DWORD error = 0;
        const auto prober = Make(ProbeKind::Tcp, true, error);
        ASSERT_NE(prober, nullptr);
        const ProbeOutcome outcome = prober->Send(64, 1000);
        EXPECT_EQ(outcome.answered, c.answered);
        EXPECT_EQ(outcome.answer, c.answer);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.DestinationAnswered(), c.answered);
        if (c.answered) {
            EXPECT_EQ(outcome.from, Documentation(10));
            EXPECT_EQ(outcome.status, sys::IP_SUCCESS);
        }
        // The probe's socket and the prober's check both closed, reset on close.
        EXPECT_EQ(g_script.closed, 2);
        EXPECT_TRUE(g_script.lingerZero);
    }
}

TEST_F(ScriptedSocketsTest, AnIcmpErrorThatEndsTheConnectNamesItsSenderAndStatus) {
    struct Case {
        const char* what;
        sys::ICMP_ERROR_INFO info;
        sys::DWORD status;
    };
    const char router[4] = {static_cast<char>(198), 51, 100, 7};
    const Case cases[] = {
        {"time exceeded", V4Error(router, 11, 0), sys::IP_TTL_EXPIRED_TRANSIT},
        {"net unreachable", V4Error(router, 3, 0), sys::IP_DEST_NET_UNREACHABLE},
        {"host unreachable", V4Error(router, 3, 1), sys::IP_DEST_HOST_UNREACHABLE},
        {"prohibited", V4Error(router, 3, 13), sys::IP_DEST_HOST_UNREACHABLE},
        {"port unreachable", V4Error(router, 3, 3), sys::IP_DEST_PORT_UNREACHABLE},
        {"hop limit exceeded", V6Error(3, 0), sys::IP_HOP_LIMIT_EXCEEDED},
        {"no route (IPv6)", V6Error(1, 0), sys::IP_DEST_NO_ROUTE},
        {"address unreachable (IPv6)", V6Error(1, 3), sys::IP_DEST_ADDR_UNREACHABLE},
        {"administratively prohibited (IPv6)", V6Error(1, 1), sys::IP_DEST_PROHIBITED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_script = Script{};
        g_script.socketError = sys::WSAEHOSTUNREACH;
        g_script.icmpInfo = true;
        g_script.info = c.info;
        sys::DWORD error = 0;
        const auto prober = Make(ProbeKind::Tcp, true, error);
        ASSERT_NE(prober, nullptr);
        const ProbeOutcome outcome = prober->Send(3, 1000);
        ASSERT_TRUE(outcome.answered);
        EXPECT_EQ(outcome.answer, ProbeAnswer::IcmpError);
        EXPECT_FALSE(outcome.DestinationAnswered());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(AddressText(outcome.from),
                  c.info.protocol == sys::IPPROTO_ICMP ? std::string("198.51.100.7") : std::string("2001:db8::7"));
    }
}

// Real sockets on loopback: a closed port resets at once, on Linux and under Wine alike.
TEST(TransportProbeLoopbackTest, AClosedLoopbackPortAnswersWithAReset) {
    sys::WSADATA data{};
    ASSERT_EQ(sys::WSAStartup(0x0202, &data), 0);
    ProbeTarget target;
    target.kind = ProbeKind::Tcp;
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    std::uint32_t v4 = 0;
    std::memcpy(&v4, loopback, 4);
    target.address = IpAddress::FromV4(v4);
    target.port = 9;  // discard: nothing listens on it in a test machine's loopback
    sys::DWORD error = 0;
    const auto prober = MakeProber(target, false, error);
    ASSERT_NE(prober, nullptr) << error;
    const ProbeOutcome outcome = prober->Send(64, 2000);
    EXPECT_TRUE(outcome.answered) << outcome.error;
    EXPECT_EQ(outcome.answer, ProbeAnswer::Closed);
    EXPECT_TRUE(outcome.DestinationAnswered());
    sys::WSACleanup();
}

TEST(ProbeSocketTest, AClosedOrForeignSocketIsRefusedAndAnUnknownOptionIsMissing) {
    sys::WSADATA data{};
    ASSERT_EQ(sys::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(sys::socket(12345, sys::SOCK_STREAM, 0), sys::INVALID_SOCKET);
    EXPECT_EQ(sys::GetLastError(), sys::WSAEAFNOSUPPORT);
    const sys::SOCKET s = sys::socket(sys::AF_INET, sys::SOCK_DGRAM, sys::IPPROTO_UDP);
    ASSERT_NE(s, sys::INVALID_SOCKET);
    const sys::DWORD one = 1;
    // A TCP option on a UDP socket.
    EXPECT_EQ(sys::setsockopt(s, sys::IPPROTO_TCP, sys::TCP_FAIL_CONNECT_ON_ICMP_ERROR,
                              reinterpret_cast<const char*>(&one), sizeof one),
              sys::SOCKET_ERROR);
    EXPECT_NE(sys::GetLastError(), 0u);
    EXPECT_EQ(sys::setsockopt(s, sys::IPPROTO_IP, sys::IP_TTL, reinterpret_cast<const char*>(&one), sizeof one), 0);
    EXPECT_EQ(sys::closesocket(s), 0);
    EXPECT_EQ(sys::setsockopt(s, sys::IPPROTO_IP, sys::IP_TTL, reinterpret_cast<const char*>(&one), sizeof one),
              sys::SOCKET_ERROR);
    EXPECT_EQ(sys::GetLastError(), sys::WSAENOTSOCK);
    EXPECT_EQ(sys::closesocket(s), sys::SOCKET_ERROR);
    EXPECT_EQ(sys::GetLastError(), sys::WSAENOTSOCK);
    sys::WSACleanup();
}

TEST(WsaCmsgTest, TheWalkStaysInsideTheControlData) {
    alignas(sys::WSACMSGHDR) char control[128] = {};
    sys::WSAMSG message{};
    message.Control = sys::WSABUF{sizeof control, control};
    sys::WSACMSGHDR first{};
    first.cmsg_len = sys::WsaCmsgSpace(0) + 4;
    first.cmsg_level = 1;
    std::memcpy(control, &first, sizeof first);
    const sys::WSACMSGHDR* walked = sys::WsaCmsgFirst(message);
    ASSERT_NE(walked, nullptr);
    EXPECT_EQ(walked->cmsg_level, 1);
    EXPECT_EQ(reinterpret_cast<const char*>(sys::WsaCmsgData(walked)), control + sys::WsaCmsgSpace(0));
    // A length that runs past the end ends the walk; so does one shorter than a header.
    sys::WSACMSGHDR huge{};
    huge.cmsg_len = 4096;
    const std::size_t second = sys::WsaCmsgSpace(4);
    std::memcpy(control + second, &huge, sizeof huge);
    const sys::WSACMSGHDR* next = sys::WsaCmsgNext(message, walked);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(sys::WsaCmsgNext(message, next), nullptr);
    sys::WSACMSGHDR tiny{};
    tiny.cmsg_len = 1;
    std::memcpy(control, &tiny, sizeof tiny);
    EXPECT_EQ(sys::WsaCmsgNext(message, sys::WsaCmsgFirst(message)), nullptr);
    message.Control.len = sizeof(sys::WSACMSGHDR) - 1;
    EXPECT_EQ(sys::WsaCmsgFirst(message), nullptr);
}

}  // namespace
}  // namespace corvane
