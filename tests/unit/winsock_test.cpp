// The socket name functions on this machine's real resolver, with loopback names and
// literals only.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sys/errors.h"
#include "sys/winsock_constants.h"
#include "tests/support/platform.h"

namespace {

using corvane::testing::kOnWindows;
using corvane::testing::UnderWine;

class SocketLayer : public ::testing::Test {
protected:
    void SetUp() override {
        sys::WSADATA data{};
        ASSERT_EQ(sys::WSAStartup(0x0101, &data), 0);
        ASSERT_EQ(data.wVersion, 0x0101);
    }
    void TearDown() override { EXPECT_EQ(sys::WSACleanup(), 0); }
};

TEST(SocketStartup, VersionNegotiationAndBalancedCleanup) {
    sys::WSADATA data{};
    // Windows' ws2_32 takes every version from 1.0 on; the Linux layer starts at 1.1.
    int startups = 0;
    if (kOnWindows) {
        EXPECT_EQ(sys::WSAStartup(0x0001, &data), 0);
        EXPECT_EQ(data.wVersion, 0x0001);
        ++startups;
    } else {
        EXPECT_EQ(sys::WSAStartup(0x0001, &data), static_cast<int>(sys::WSAVERNOTSUPPORTED));  // 1.0
    }
    EXPECT_EQ(sys::WSAStartup(0x0303, &data), 0);  // 3.3 is answered with 2.2
    EXPECT_EQ(data.wVersion, 0x0202);
    ++startups;
    for (int i = 0; i < startups; ++i) {
        EXPECT_EQ(sys::WSACleanup(), 0);
    }
    EXPECT_EQ(sys::WSACleanup(), -1);
    EXPECT_EQ(sys::GetLastError(), sys::WSANOTINITIALISED);

    sys::ADDRINFOA* list = nullptr;
    if (UnderWine()) {
        // Windows documents WSANOTINITIALISED here; Wine 8 resolves without a start-up.
        EXPECT_EQ(sys::getaddrinfo("127.0.0.1", nullptr, nullptr, &list), 0);
        ASSERT_NE(list, nullptr);
        sys::freeaddrinfo(list);
    } else {
        EXPECT_EQ(sys::getaddrinfo("127.0.0.1", nullptr, nullptr, &list), static_cast<int>(sys::WSANOTINITIALISED));
        EXPECT_EQ(list, nullptr);
    }
}

TEST_F(SocketLayer, GetAddrInfoCopiesAddressesWithWindowsFamilies) {
    sys::ADDRINFOA hints{};
    hints.ai_flags = sys::AI_CANONNAME;
    hints.ai_socktype = sys::SOCK_STREAM;
    hints.ai_protocol = sys::IPPROTO_TCP;
    struct Case {
        const char* host;
        int family;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> v6(16, 0);
    v6[15] = 1;
    for (const Case& c : {Case{"127.0.0.1", sys::AF_INET, {127, 0, 0, 1}}, Case{"::1", sys::AF_INET6, v6}}) {
        sys::ADDRINFOA* list = nullptr;
        ASSERT_EQ(sys::getaddrinfo(c.host, nullptr, &hints, &list), 0) << c.host;
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->ai_next, nullptr);
        ASSERT_NE(list->ai_addr, nullptr);
        EXPECT_EQ(list->ai_addr->sa_family, c.family);
        const std::uint8_t* bytes = c.family == sys::AF_INET
                                        ? reinterpret_cast<sys::SOCKADDR_IN*>(list->ai_addr)->sin_addr.S_un.S_un_b
                                        : reinterpret_cast<sys::SOCKADDR_IN6*>(list->ai_addr)->sin6_addr.u.Byte;
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + c.bytes.size()), c.bytes);
        ASSERT_NE(list->ai_canonname, nullptr);
        EXPECT_STREQ(list->ai_canonname, c.host);
        sys::freeaddrinfo(list);
    }
}

TEST_F(SocketLayer, ResolverFailuresUseWindowsSocketsCodes) {
    sys::ADDRINFOA hints{};
    hints.ai_socktype = sys::SOCK_STREAM;
    hints.ai_flags = 0x4;  // AI_NUMERICHOST: no query leaves the machine
    sys::ADDRINFOA* list = nullptr;
    EXPECT_EQ(sys::getaddrinfo("not-a-number.invalid", nullptr, &hints, &list),
              static_cast<int>(sys::WSAHOST_NOT_FOUND));
    EXPECT_EQ(sys::GetLastError(), sys::WSAHOST_NOT_FOUND);
    hints.ai_family = 99;
    EXPECT_EQ(sys::getaddrinfo("127.0.0.1", nullptr, &hints, &list), static_cast<int>(sys::WSAEAFNOSUPPORT));
    hints.ai_family = sys::AF_INET6;
    hints.ai_flags = 0x4;
    EXPECT_NE(sys::getaddrinfo("127.0.0.1", nullptr, &hints, &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(SocketLayer, InetAddrAcceptsDottedFormsOnly) {
    struct Case {
        const char* text;
        std::uint32_t expectedHostOrder;
        bool valid;
    };
    const Case cases[] = {
        {"192.0.2.1", 0xC0000201, true},  {"203.28935", 0xCB007107, true}, {"0x7f.1", 0x7F000001, true},
        {"255.255.255.255", 0, false},    {"", 0, false},                {"256.1.1.1", 0, false},
        {"host.example", 0, false},       {"1.2.3.4.5", 0, false},
    };
    for (const Case& c : cases) {
        const std::uint32_t value = sys::inet_addr(c.text);
        if (c.valid) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
            EXPECT_EQ((std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3], c.expectedHostOrder) << c.text;
        } else {
            EXPECT_EQ(value, sys::INADDR_NONE) << c.text;
        }
    }
}

TEST_F(SocketLayer, HostEntriesOfTwoThreadsNeverMix) {
    // Each thread looks up its own literal again and again and must always read it back.
    std::atomic<int> mismatches{0};
    auto worker = [&](const char* literal, std::uint8_t lastByte) {
        for (int i = 0; i < 2000; ++i) {
            const sys::HOSTENT* entry = sys::gethostbyname(literal);
            if (entry == nullptr || entry->h_length != 4 || entry->h_addr_list[0] == nullptr
                || static_cast<std::uint8_t>(entry->h_addr_list[0][3]) != lastByte) {
                ++mismatches;
            }
        }
    };
    std::thread first(worker, "127.0.0.11", std::uint8_t{11});
    std::thread second(worker, "127.0.0.22", std::uint8_t{22});
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(SocketLayer, ReverseLookupAndHostName) {
    const char loopback[4] = {127, 0, 0, 1};
    const sys::HOSTENT* entry = sys::gethostbyaddr(loopback, 4, sys::AF_INET);
    ASSERT_NE(entry, nullptr);
    EXPECT_GT(std::strlen(entry->h_name), 0u);
    EXPECT_EQ(sys::gethostbyaddr(loopback, 3, sys::AF_INET), nullptr);
    // Windows documents WSAEFAULT for a length too short for the family; Wine 8 answers
    // WSAEAFNOSUPPORT.
    EXPECT_EQ(sys::GetLastError(), UnderWine() ? sys::WSAEAFNOSUPPORT : sys::WSAEFAULT);

    char name[256];
    ASSERT_EQ(sys::gethostname(name, sizeof name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    char tiny[1];
    EXPECT_NE(sys::gethostname(tiny, 1), 0);
}

}  // namespace
