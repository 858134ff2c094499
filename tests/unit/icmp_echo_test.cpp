// The ICMP echo exchange against scripted libraries and name look-ups: which library is
// bound, what reaches the library, and every way an exchange can fail.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "icmp/icmp_echo.h"
#include "sys/kernel.h"
#include "sys/winsock_constants.h"
#include "tests/support/fake_icmp_module.h"
#include "tests/support/fake_resolver.h"
#include "tests/support/platform.h"

namespace {

using corvane::CIcmpApi;
using corvane::EchoResult;
using corvane::SendIcmpEcho;
using corvane::testing::FakeIcmpLibrary;
using corvane::testing::FakeResolver;
using corvane::testing::OnPlatform;
using corvane::testing::ScopedModule;
using corvane::testing::ScriptedEcho;

sys::IPAddr Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    sys::IPAddr address;
    std::memcpy(&address, bytes, 4);
    return address;
}

class IcmpEchoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_resolver.AddHost("multi.example.test", {"198.51.100.7", "198.51.100.8"});
        m_resolver.AddHost("255.255.255.255", {"198.51.100.9"});
    }

    sys::BOOL Echo(const std::u16string& host, EchoResult& result, sys::WORD payload = 32, sys::BYTE ttl = 10,
                   sys::BYTE tos = 0, sys::BOOL dontFragment = sys::FALSE) {
        CIcmpApi binding;
        return SendIcmpEcho(host.c_str(), binding, result, ttl, 5000, payload, tos, dontFragment);
    }

    FakeResolver m_resolver;
    FakeIcmpLibrary m_icmp;
};

sys::DWORD NotImplementedSend(sys::HANDLE, sys::IPAddr, void*, sys::WORD, sys::IP_OPTION_INFORMATION*, void*,
                              sys::DWORD, sys::DWORD) {
    ADD_FAILURE() << "the rejected library's function was called";
    return 0;
}

TEST_F(IcmpEchoTest, BindsTheFirstLibraryThatHasAllThreeFunctions) {
    {
        CIcmpApi binding;  // the fake Iphlpapi.dll is complete
        EXPECT_NE(binding.m_hModule, nullptr);
        EXPECT_EQ(binding.m_pfnIcmpSendEcho, reinterpret_cast<sys::PFN_IcmpSendEcho*>(FakeIcmpLibrary::SendEntry()));
    }
    {
        ScopedModule incomplete(sys::kIphlpapiModule, {{"IcmpCreateFile", FakeIcmpLibrary::CreateEntry()},
                                                       {"IcmpCloseHandle", FakeIcmpLibrary::CloseEntry()}});
        ScopedModule icmpDll(sys::kIcmpModule, {{"IcmpCreateFile", FakeIcmpLibrary::CreateEntry()},
                                                {"IcmpSendEcho", FakeIcmpLibrary::SendEntry()},
                                                {"IcmpCloseHandle", FakeIcmpLibrary::CloseEntry()}});
        {
            CIcmpApi binding;
            EXPECT_NE(binding.m_hModule, nullptr);
            EXPECT_EQ(incomplete.LoadCount(), 1);
            EXPECT_EQ(incomplete.FreeCount(), 1);  // rejected and released at once
            EXPECT_EQ(icmpDll.LoadCount(), 1);
            EXPECT_EQ(icmpDll.FreeCount(), 0);
        }
        EXPECT_EQ(icmpDll.FreeCount(), 1);  // the destructor gives the reference back
    }
    {
        ScopedModule incomplete(sys::kIphlpapiModule, {{"IcmpSendEcho", sys::AsFarProc(&NotImplementedSend)}});
        ScopedModule alsoIncomplete(sys::kIcmpModule, {{"IcmpSendEcho", sys::AsFarProc(&NotImplementedSend)},
                                                       {"IcmpCloseHandle", FakeIcmpLibrary::CloseEntry()}});
        CIcmpApi binding;
        EXPECT_EQ(binding.m_hModule, nullptr);
        EXPECT_EQ(alsoIncomplete.FreeCount(), 1);

        EchoResult result{1, 2, 3};
        sys::SetLastError(0);
        EXPECT_FALSE(SendIcmpEcho(u"192.0.2.7", binding, result, 10, 5000, 32, 0, sys::FALSE));
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_CALL_NOT_IMPLEMENTED);
        EXPECT_TRUE(m_resolver.InetAddrCalls().empty());
        EXPECT_TRUE(m_resolver.HostByNameCalls().empty());
        EXPECT_EQ(result.Address, 1u);
    }
}

TEST_F(IcmpEchoTest, RequestCarriesThePayloadAndOptionsAndTheReplyBufferFollowsTheRule) {
    struct Case {
        sys::WORD payload;
        sys::BYTE ttl;
        sys::BYTE tos;
        sys::BOOL dontFragment;
        sys::DWORD replySize;
        sys::BYTE flags;
    };
    const sys::DWORD record = sizeof(sys::ICMP_ECHO_REPLY);
    for (const Case& c : {Case{0, 1, 0, sys::FALSE, 8 + record, 0}, Case{8, 10, 0x10, sys::TRUE, 8 + record, 2},
                          Case{9, 30, 0xB8, 7, 9 + record, 2}, Case{32, 255, 0, sys::FALSE, 32 + record, 0}}) {
        EchoResult result;
        ASSERT_TRUE(Echo(u"192.0.2.7", result, c.payload, c.ttl, c.tos, c.dontFragment)) << c.payload;
        const auto seen = m_icmp.Seen().back();
        EXPECT_EQ(seen.request, std::vector<std::uint8_t>(c.payload, 0x45));
        EXPECT_EQ(seen.replySize, c.replySize);
        EXPECT_EQ(seen.options.Ttl, c.ttl);
        EXPECT_EQ(seen.options.Tos, c.tos);
        EXPECT_EQ(seen.options.Flags, c.flags);
        EXPECT_EQ(seen.options.OptionsSize, 0);
        EXPECT_EQ(seen.options.OptionsData, nullptr);
        EXPECT_EQ(seen.timeout, 5000u);
    }
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

TEST_F(IcmpEchoTest, DottedAddressesSkipTheNameLookUpAndNamesUseTheFirstAddress) {
    EchoResult result;
    ASSERT_TRUE(Echo(u"192.0.2.7", result));
    EXPECT_EQ(m_icmp.Seen().back().destination, Address(192, 0, 2, 7));
    EXPECT_TRUE(m_resolver.HostByNameCalls().empty());

    ASSERT_TRUE(Echo(u"multi.example.test", result));
    EXPECT_EQ(m_icmp.Seen().back().destination, Address(198, 51, 100, 7));
    EXPECT_EQ(m_resolver.HostByNameCalls(), std::vector<std::string>{"multi.example.test"});

    // The broadcast text reads as INADDR_NONE, so it is looked up as a name.
    ASSERT_TRUE(Echo(u"255.255.255.255", result));
    EXPECT_EQ(m_resolver.HostByNameCalls().back(), "255.255.255.255");
    EXPECT_EQ(m_icmp.Seen().back().destination, Address(198, 51, 100, 9));

    // A host that does not convert becomes a null name for both look-ups. Windows'
    // conversion into its ANSI code page puts in "?" for what it cannot represent instead.
    sys::SetLastError(0);
    EXPECT_FALSE(Echo(u"bad\xD800", result));
    const std::string lookedUp = OnPlatform<std::string>("<null>", "bad?");
    EXPECT_EQ(m_resolver.InetAddrCalls().back(), lookedUp);
    EXPECT_EQ(m_resolver.HostByNameCalls().back(), lookedUp);
    EXPECT_EQ(sys::GetLastError(), sys::WSAHOST_NOT_FOUND);
}

TEST_F(IcmpEchoTest, FailuresLeaveTheirCodeAndTheResultUntouched) {
    struct Case {
        const char* what;
        ScriptedEcho echo;
        sys::DWORD expectedError;
    };
    std::vector<std::uint8_t> lastByteWrong(32, 0x45);
    lastByteWrong.back() = 0x46;
    const Case cases[] = {
        {"no reply in time", ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT), sys::IP_REQ_TIMED_OUT},
        {"two replies", ScriptedEcho::Failure(2, sys::IP_GENERAL_FAILURE), sys::IP_GENERAL_FAILURE},
        {"echoed data differs in its last byte", ScriptedEcho::Answer(3).WithData(lastByteWrong),
         sys::ERROR_UNEXP_NET_ERR},
    };
    for (const Case& c : cases) {
        m_icmp.Script({c.echo});
        EchoResult result{11, 22, 33};
        EXPECT_FALSE(Echo(u"192.0.2.7", result)) << c.what;
        EXPECT_EQ(sys::GetLastError(), c.expectedError) << c.what;
        EXPECT_EQ(result.Address, 11u) << c.what;
        EXPECT_EQ(result.RoundTripTime, 22u) << c.what;
        EXPECT_EQ(result.Status, 33u) << c.what;
        EXPECT_EQ(m_icmp.OpenHandles(), 0) << c.what;
    }

    EchoResult result{11, 22, 33};
    EXPECT_FALSE(Echo(u"nowhere.example.test", result));
    EXPECT_EQ(sys::GetLastError(), sys::WSAHOST_NOT_FOUND);
    EXPECT_EQ(m_icmp.Creates(), 3);  // no handle for the name that did not resolve

    m_icmp.FailCreate(sys::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Echo(u"192.0.2.7", result));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_icmp.Closes(), 3);
}

TEST_F(IcmpEchoTest, EchoedDataOutsideTheReplyBufferIsNotTrusted) {
    using Place = ScriptedEcho::DataPlace;
    const std::pair<const char*, Place> cases[] = {
        {"data elsewhere in memory, every byte 0x45", Place::Elsewhere},
        {"data that runs one byte past the buffer's end", Place::PastTheEnd},
        {"no data where DataSize says there is some", Place::Null},
    };
    for (const auto& [what, place] : cases) {
        ScriptedEcho echo = ScriptedEcho::Answer(3);
        echo.dataPlace = place;
        m_icmp.Script({echo});
        EchoResult result{11, 22, 33};
        EXPECT_FALSE(Echo(u"192.0.2.7", result)) << what;
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_UNEXP_NET_ERR) << what;
        EXPECT_EQ(result.Address, 11u) << what;
        EXPECT_EQ(result.RoundTripTime, 22u) << what;
        EXPECT_EQ(result.Status, 33u) << what;
        EXPECT_EQ(m_icmp.OpenHandles(), 0) << what;
    }
}

TEST_F(IcmpEchoTest, AnyCountedReplyWithOurDataIsASuccessWhateverItsStatus) {
    m_icmp.Script({ScriptedEcho::Answer(7, Address(10, 0, 0, 1), sys::IP_TTL_EXPIRED_TRANSIT).WithData({}),
                   ScriptedEcho::Answer(0).WithData(std::vector<std::uint8_t>(5, 0x45))});
    EchoResult result;
    ASSERT_TRUE(Echo(u"192.0.2.7", result));
    EXPECT_EQ(result.Address, Address(10, 0, 0, 1));
    EXPECT_EQ(result.Status, sys::IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(result.RoundTripTime, 7u);
    ASSERT_TRUE(Echo(u"192.0.2.7", result));  // fewer bytes than sent, all 0x45
    EXPECT_EQ(result.Status, 0u);
}

// The library's microsecond figure is read on the echo's thread right after the echo and
// reaches the caller beside the record's milliseconds; a library without the entry (ICMP.DLL)
// gives the milliseconds' worth, and a failed echo leaves the result as it was.
TEST_F(IcmpEchoTest, TheMicrosecondRoundTripReachesTheCaller) {
    m_icmp.Script({ScriptedEcho::Answer(2).WithMicroseconds(2718), ScriptedEcho::Answer(0).WithMicroseconds(87),
                   ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT)});
    {
        CIcmpApi binding;
        EXPECT_NE(binding.m_pfnIcmpLastRoundTripMicroseconds, nullptr);
        for (const auto& [ms, us] : {std::pair<sys::DWORD, std::uint64_t>{2, 2718}, {0, 87}}) {
            EchoResult result;
            ASSERT_TRUE(SendIcmpEcho(u"192.0.2.7", binding, result, 10, 5000, 32, 0, sys::FALSE));
            EXPECT_EQ(result.RoundTripTime, ms);
            EXPECT_EQ(result.RoundTripMicroseconds, us);
        }
        EchoResult result;
        result.RoundTripMicroseconds = 31;
        EXPECT_FALSE(SendIcmpEcho(u"192.0.2.7", binding, result, 10, 5000, 32, 0, sys::FALSE));
        EXPECT_EQ(result.RoundTripMicroseconds, 31u);
    }

    ScopedModule noIphlpapi(sys::kIphlpapiModule, {});
    ScopedModule icmpDll(sys::kIcmpModule, {{"IcmpCreateFile", FakeIcmpLibrary::CreateEntry()},
                                            {"IcmpSendEcho", FakeIcmpLibrary::SendEntry()},
                                            {"IcmpCloseHandle", FakeIcmpLibrary::CloseEntry()}});
    m_icmp.Script({ScriptedEcho::Answer(4).WithMicroseconds(4321)});
    CIcmpApi binding;
    EXPECT_EQ(binding.m_pfnIcmpLastRoundTripMicroseconds, nullptr);
    EchoResult result;
    ASSERT_TRUE(SendIcmpEcho(u"192.0.2.7", binding, result, 10, 5000, 32, 0, sys::FALSE));
    EXPECT_EQ(result.RoundTripTime, 4u);
    EXPECT_EQ(result.RoundTripMicroseconds, 4000u);
}

}  // namespace
