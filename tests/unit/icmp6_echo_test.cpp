// The IPv6 echo exchange above the system seam, against a scripted library standing for
// Windows' Icmp6SendEcho2 (Wine's Icmp6CreateFile is a stub, so these outcomes cannot be
// had from it for real): what reaches the library, and each outcome Windows documents.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/sync.h"
#include "tests/support/fake_icmp_module.h"

namespace {

using corvane::CIcmp6Api;
using corvane::Echo6Result;
using corvane::SendIcmp6Echo;
using corvane::testing::FakeIcmpLibrary;
using corvane::testing::ScopedModule;
using corvane::testing::ScriptedEcho6;

using Bytes16 = std::array<std::uint8_t, 16>;

constexpr Bytes16 kTarget = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
constexpr Bytes16 kRouter = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

sys::SOCKADDR_IN6 Destination(const Bytes16& address, sys::DWORD scopeId = 0) {
    sys::SOCKADDR_IN6 destination{};
    destination.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
    std::memcpy(destination.sin6_addr.u.Byte, address.data(), 16);
    destination.sin6_scope_id = scopeId;
    return destination;
}

Bytes16 BytesOf(const sys::IN6_ADDR& address) {
    Bytes16 bytes;
    std::memcpy(bytes.data(), address.u.Byte, 16);
    return bytes;
}

class Icmp6EchoTest : public ::testing::Test {
protected:
    FakeIcmpLibrary m_icmp;
};

struct OutcomeCase {
    const char* name;
    ScriptedEcho6 echo;
    bool answered;
    sys::DWORD statusOrError;
    Bytes16 from;
};

TEST_F(Icmp6EchoTest, EachDocumentedOutcome) {
    const OutcomeCase cases[] = {
        {"echo reply", ScriptedEcho6::Answer(3).WithMicroseconds(3141), true, sys::IP_SUCCESS, kTarget},
        {"hop limit exceeded at a router",
         ScriptedEcho6::Answer(1, kRouter, sys::IP_HOP_LIMIT_EXCEEDED).WithMicroseconds(1414), true,
         sys::IP_HOP_LIMIT_EXCEEDED, kRouter},
        {"address unreachable", ScriptedEcho6::Answer(0, kRouter, sys::IP_DEST_ADDR_UNREACHABLE).WithMicroseconds(27),
         true, sys::IP_DEST_ADDR_UNREACHABLE, kRouter},
        {"timeout", ScriptedEcho6::Failure(sys::IP_REQ_TIMED_OUT), false, sys::IP_REQ_TIMED_OUT, {}},
        {"no route from here", ScriptedEcho6::Failure(sys::WSAENETUNREACH), false, sys::WSAENETUNREACH, {}},
    };
    CIcmp6Api binding;
    ASSERT_NE(binding.m_hModule, nullptr);
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_icmp.Script6({c.echo});
        Echo6Result result;
        result.Status = 0xFFFF;
        const sys::BOOL answered = SendIcmp6Echo(Destination(kTarget), binding, result, 64, 1000, 32);
        const sys::DWORD error = sys::GetLastError();
        ASSERT_EQ(answered != sys::FALSE, c.answered) << "last error " << error;
        if (c.answered) {
            EXPECT_EQ(result.Status, c.statusOrError);
            EXPECT_EQ(BytesOf(result.Address), c.from);
            EXPECT_EQ(result.RoundTripTime, c.echo.roundTrip);
            // The library's microsecond figure, read right after the echo on its thread.
            EXPECT_EQ(result.RoundTripMicroseconds, c.echo.roundTripUs.value());
        } else {
            EXPECT_EQ(error, c.statusOrError);
            EXPECT_EQ(result.Status, 0xFFFFu) << "result written on failure";
        }
        EXPECT_EQ(m_icmp.OpenHandles(), 0) << "the ICMP handle was not closed";
    }
}

TEST_F(Icmp6EchoTest, SendsOurRequestSynchronously) {
    CIcmp6Api binding;
    m_icmp.Script6({ScriptedEcho6::Answer(1)});
    Echo6Result result;
    ASSERT_TRUE(SendIcmp6Echo(Destination(kTarget, 7), binding, result, 3, 1234, 32));
    const auto seen = m_icmp.Seen6();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].synchronous);
    EXPECT_EQ(seen[0].destination, kTarget);
    EXPECT_EQ(seen[0].scopeId, 7u);
    EXPECT_EQ(seen[0].hopLimit, 3);
    EXPECT_EQ(seen[0].timeout, 1234u);
    EXPECT_EQ(seen[0].request, std::vector<std::uint8_t>(32, 0x45));
    // Room for the record, the echoed data and what an error answer quotes.
    EXPECT_GE(seen[0].replySize, sizeof(sys::ICMPV6_ECHO_REPLY) + 32 + 8);
    EXPECT_EQ(result.ScopeId, 7u) << "the answering link-local node keeps its interface";
}

// Wine 8's Icmp6CreateFile is a stub that fails with ERROR_CALL_NOT_IMPLEMENTED: the exchange
// fails with that code and sends nothing.
TEST_F(Icmp6EchoTest, AFailingCreateFailsCleanlyWithTheSystemsCode) {
    m_icmp.FailCreate6(sys::ERROR_CALL_NOT_IMPLEMENTED);
    CIcmp6Api binding;
    Echo6Result result;
    EXPECT_FALSE(SendIcmp6Echo(Destination(kTarget), binding, result, 64, 1000, 32));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_TRUE(m_icmp.Seen6().empty());
}

TEST_F(Icmp6EchoTest, ALibraryWithoutTheIpv6FunctionsIsNotBound) {
    ScopedModule ipv4Only(sys::kIphlpapiModule, sys::ModuleEntries{{"IcmpCreateFile", FakeIcmpLibrary::CreateEntry()},
                                                                    {"IcmpSendEcho", FakeIcmpLibrary::SendEntry()},
                                                                    {"IcmpCloseHandle", FakeIcmpLibrary::CloseEntry()}});
    CIcmp6Api binding;
    EXPECT_EQ(binding.m_hModule, nullptr);
    Echo6Result result;
    EXPECT_FALSE(SendIcmp6Echo(Destination(kTarget), binding, result, 64, 1000, 32));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(Icmp6EchoTest, StopEndsTheWait) {
    const sys::HANDLE cancel = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    ASSERT_NE(cancel, nullptr);
    sys::SetThreadCancelEvent(cancel);
    ScriptedEcho6 endless;
    endless.waitForCancel = true;
    m_icmp.Script6({endless});
    std::thread stopper([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sys::SetEvent(cancel);
    });
    CIcmp6Api binding;
    Echo6Result result;
    const sys::BOOL answered = SendIcmp6Echo(Destination(kTarget), binding, result, 64, 60'000, 32);
    const sys::DWORD error = sys::GetLastError();
    stopper.join();
    sys::SetThreadCancelEvent(nullptr);
    sys::CloseHandle(cancel);
    EXPECT_FALSE(answered);
    EXPECT_EQ(error, sys::ERROR_CANCELLED);
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

}  // namespace
