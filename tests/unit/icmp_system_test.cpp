// The system's own ICMP echo library, bound as the program binds it, with echoes to
// loopback only: a reply with its round trip in microseconds, and a cancel that ends an
// echo before it waits.

#include <gtest/gtest.h>

#include <cstring>

#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/sync.h"
#include "sys/winsock.h"
#include "tests/support/platform.h"

namespace {

using corvane::CIcmpApi;
using corvane::EchoResult;
using corvane::SendIcmpEcho;

constexpr sys::DWORD kTimeout = 5000;
constexpr sys::WORD kPayload = 32;
constexpr sys::BYTE kTtl = 10;

class SystemIcmp : public ::testing::Test {
protected:
    void SetUp() override {
        sys::WSADATA data{};
        ASSERT_EQ(sys::WSAStartup(0x0101, &data), 0);
        ASSERT_NE(m_binding.m_hModule, nullptr) << "the system's ICMP library is not bound";
    }
    void TearDown() override { EXPECT_EQ(sys::WSACleanup(), 0); }

    CIcmpApi m_binding;
};

TEST_F(SystemIcmp, LoopbackAnswersWithItsAddressAndOurData) {
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    sys::DWORD expected;
    std::memcpy(&expected, loopback, 4);
    // No data, less data than an error answer quotes, and the Ping payload. The data check
    // of the exchange passes only when the echoed data lies inside the caller's reply
    // buffer and is all ours.
    for (const sys::WORD payload : {sys::WORD{0}, sys::WORD{8}, kPayload}) {
        EchoResult result;
        result.Status = 0xFFFF;
        const sys::BOOL sent =
            SendIcmpEcho(u"127.0.0.1", m_binding, result, kTtl, kTimeout, payload, 0, sys::FALSE);
        if (!sent && sys::GetLastError() == sys::ERROR_ACCESS_DENIED) {
            GTEST_SKIP() << "ICMP echo is not allowed to this user here (no raw socket, not in the ping group range)";
        }
        ASSERT_TRUE(sent) << "payload " << payload << ", last error " << sys::GetLastError();
        EXPECT_EQ(result.Address, expected) << payload;
        EXPECT_EQ(result.Status, sys::IP_SUCCESS) << payload;
        EXPECT_LT(result.RoundTripTime, kTimeout) << payload;
        // The program's own figure, not the milliseconds' worth: above zero on loopback.
        EXPECT_GT(result.RoundTripMicroseconds, 0u) << payload;
        EXPECT_LT(result.RoundTripMicroseconds, std::uint64_t{kTimeout} * 1000) << payload;
        if (corvane::testing::kOnWindows) {
            // The counter is read around the system's call, so it spans the system's own
            // measure, whose whole milliseconds are truncated.
            EXPECT_GT(result.RoundTripMicroseconds + 1000, std::uint64_t{result.RoundTripTime} * 1000) << payload;
        } else {
            // One measurement, the record's milliseconds truncated from it.
            EXPECT_EQ(result.RoundTripTime, result.RoundTripMicroseconds / 1000) << payload;
        }
    }
}

TEST_F(SystemIcmp, ACancelledThreadsEchoEndsWithCancelled) {
    const sys::HANDLE cancel = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    ASSERT_NE(cancel, nullptr);
    sys::SetThreadCancelEvent(cancel);
    ASSERT_TRUE(sys::SetEvent(cancel));

    EchoResult result;
    result.Address = 0xDEADBEEF;
    const sys::BOOL sent = SendIcmpEcho(u"127.0.0.1", m_binding, result, kTtl, kTimeout, kPayload, 0, sys::FALSE);
    const sys::DWORD error = sys::GetLastError();
    sys::SetThreadCancelEvent(nullptr);
    EXPECT_TRUE(sys::CloseHandle(cancel));

    if (!sent && error == sys::ERROR_ACCESS_DENIED) {
        GTEST_SKIP() << "ICMP echo is not allowed to this user here (no raw socket, not in the ping group range)";
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, sys::ERROR_CANCELLED);
    EXPECT_EQ(result.Address, 0xDEADBEEFu);

    // The thread, its cancel event no longer named, echoes as before.
    EXPECT_TRUE(SendIcmpEcho(u"127.0.0.1", m_binding, result, kTtl, kTimeout, kPayload, 0, sys::FALSE))
        << "last error " << sys::GetLastError();
}

}  // namespace
