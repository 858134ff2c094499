// The system's own IPv6 echo, bound as the program binds it, with echoes to loopback only.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/sync.h"
#include "sys/winsock.h"
#include "tests/support/platform.h"

namespace {

using corvane::CIcmp6Api;
using corvane::Echo6Result;
using corvane::SendIcmp6Echo;
using corvane::testing::UnderWine;

constexpr sys::DWORD kTimeout = 5000;

sys::SOCKADDR_IN6 Loopback() {
    sys::SOCKADDR_IN6 loopback{};
    loopback.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
    loopback.sin6_addr.u.Byte[15] = 1;
    return loopback;
}

class SystemIcmp6 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(m_binding.m_hModule, nullptr) << "the system's IPv6 echo is not bound"; }

    // True when the echo may go ahead; a skip (with its reason) otherwise.
    bool Allowed(sys::BOOL sent, sys::DWORD error) {
        if (!sent && error == sys::ERROR_ACCESS_DENIED) {
            m_skip = "ICMPv6 echo is not allowed to this user here (no raw socket, not in the ping group range)";
        } else if (!sent && (error == sys::WSAEAFNOSUPPORT || error == sys::IP_BAD_DESTINATION
                             || error == sys::WSAENETUNREACH)) {
            m_skip = "this machine has no IPv6 loopback";
        }
        return m_skip.empty();
    }

    CIcmp6Api m_binding;
    std::string m_skip;
};

TEST_F(SystemIcmp6, LoopbackAnswers) {
    Echo6Result result;
    result.Status = 0xFFFF;
    const sys::BOOL sent = SendIcmp6Echo(Loopback(), m_binding, result, 10, kTimeout, 32);
    const sys::DWORD error = sys::GetLastError();
    if (UnderWine()) {
        // Wine 8's Icmp6CreateFile is a stub: it fails with ERROR_CALL_NOT_IMPLEMENTED, and the
        // exchange must fail with that code rather than hang or crash. Windows answers.
        EXPECT_FALSE(sent);
        EXPECT_EQ(error, sys::ERROR_CALL_NOT_IMPLEMENTED);
        return;
    }
    if (!Allowed(sent, error)) {
        GTEST_SKIP() << m_skip;
    }
    ASSERT_TRUE(sent) << "last error " << error;
    EXPECT_EQ(result.Status, sys::IP_SUCCESS);
    EXPECT_EQ(std::memcmp(result.Address.u.Byte, Loopback().sin6_addr.u.Byte, 16), 0);
    EXPECT_LT(result.RoundTripTime, kTimeout);
}

TEST_F(SystemIcmp6, ACancelledThreadsEchoEndsWithCancelled) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine 8 has no IPv6 echo (Icmp6CreateFile is a stub)";
    }
    const sys::HANDLE cancel = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    ASSERT_NE(cancel, nullptr);
    sys::SetThreadCancelEvent(cancel);
    ASSERT_TRUE(sys::SetEvent(cancel));
    Echo6Result result;
    const sys::BOOL sent = SendIcmp6Echo(Loopback(), m_binding, result, 10, kTimeout, 32);
    const sys::DWORD error = sys::GetLastError();
    sys::SetThreadCancelEvent(nullptr);
    EXPECT_TRUE(sys::CloseHandle(cancel));
    if (!Allowed(sent, error)) {
        GTEST_SKIP() << m_skip;
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, sys::ERROR_CANCELLED);
}

// The system's own entries refuse what is not theirs to send with, as Windows does.
TEST_F(SystemIcmp6, RefusesAMissingDestinationAndForeignHandles) {
    if (UnderWine()) {
        GTEST_SKIP() << "Wine 8 has no IPv6 echo (Icmp6CreateFile is a stub)";
    }
    const sys::HANDLE icmp = m_binding.m_pfnIcmp6CreateFile();
    if (icmp == sys::INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "no ICMPv6 socket here, last error " << sys::GetLastError();
    }
    std::array<std::max_align_t, 16> reply{};
    sys::SOCKADDR_IN6 source = Loopback();
    EXPECT_EQ(m_binding.m_pfnIcmp6SendEcho2(icmp, nullptr, nullptr, nullptr, &source, nullptr, nullptr, 0, nullptr,
                                            reply.data(), sizeof reply, 1000),
              0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(m_binding.m_pfnIcmpCloseHandle(icmp)) << "last error " << sys::GetLastError();
}

}  // namespace
