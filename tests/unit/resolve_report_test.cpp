// The Resolve report against scripted system outcomes: the resolvers, the counter, the
// system version and the DNS client library are replaced through the module table, so
// each line can be checked exactly.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/text_conversion.h"
#include "resolve/resolve_report.h"
#include "sys/dnsapi.h"
#include "sys/kernel.h"
#include "sys/modules.h"
#include "sys/winsock_constants.h"
#include "tests/support/module_hooks.h"

namespace {

using corvane::ReportText;
using corvane::testing::ScopedEntryOverride;
using corvane::testing::ScopedMissingModule;
using corvane::testing::ScopedModule;

std::string Utf8(const std::u16string& text) {
    return corvane::WideToUtf8(text).value_or("<not convertible>");
}

// One scripted getaddrinfo entry.
struct FakeEntry {
    int family;
    std::vector<std::uint8_t> address;  // 4 or 16 bytes
    const char* canonName = nullptr;
};

struct FakeSystem {
    // getaddrinfo
    int addrInfoResult = 0;
    std::vector<FakeEntry> entries;
    int addrInfoCalls = 0;
    std::string lastNodeName;
    sys::ADDRINFOA lastHints{};
    // the lists handed out, freed by the fake freeaddrinfo
    std::vector<std::vector<sys::ADDRINFOA>> lists;
    std::vector<std::vector<sys::SOCKADDR_IN6>> addresses;
    int freedLists = 0;
    // gethostbyname
    std::vector<std::uint8_t> legacyAddress;  // empty: no result
    std::string lastLegacyName;
    int legacyCalls = 0;
    sys::HOSTENT hostEntry{};
    char* addressList[2] = {nullptr, nullptr};
    // counter
    std::int64_t frequency = 10'000'000;
    std::deque<std::int64_t> counts;
    // version
    sys::DWORD majorVersion = 10;
    // DNS client
    sys::DNS_STATUS dnsStatus = 0;
    std::vector<sys::DNS_RECORD> dnsRecords;
    std::vector<std::u16string> dnsNames;
    std::u16string lastQueryName;
    sys::WORD lastQueryType = 0;
    sys::DWORD lastQueryOptions = 0;
    int dnsQueryCalls = 0;
    int dnsFreeCalls = 0;
};

FakeSystem* g_fake = nullptr;

int FakeGetAddrInfo(const char* node, const char*, const sys::ADDRINFOA* hints, sys::ADDRINFOA** result) {
    ++g_fake->addrInfoCalls;
    g_fake->lastNodeName = node;
    g_fake->lastHints = *hints;
    *result = nullptr;
    if (g_fake->addrInfoResult != 0) {
        return g_fake->addrInfoResult;
    }
    auto& list = g_fake->lists.emplace_back(g_fake->entries.size());
    auto& addresses = g_fake->addresses.emplace_back(g_fake->entries.size());
    for (std::size_t i = 0; i < g_fake->entries.size(); ++i) {
        const FakeEntry& entry = g_fake->entries[i];
        std::memset(&addresses[i], 0, sizeof addresses[i]);
        if (entry.family == sys::AF_INET) {
            auto* in = reinterpret_cast<sys::SOCKADDR_IN*>(&addresses[i]);
            in->sin_family = sys::AF_INET;
            std::memcpy(&in->sin_addr, entry.address.data(), 4);
        } else if (entry.family == sys::AF_INET6) {
            addresses[i].sin6_family = sys::AF_INET6;
            std::memcpy(&addresses[i].sin6_addr, entry.address.data(), 16);
        } else {
            addresses[i].sin6_family = static_cast<sys::WORD>(entry.family);
        }
        list[i] = sys::ADDRINFOA{};
        list[i].ai_family = entry.family;
        list[i].ai_addr = reinterpret_cast<sys::SOCKADDR*>(&addresses[i]);
        list[i].ai_canonname = const_cast<char*>(entry.canonName);
        list[i].ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    *result = list.empty() ? nullptr : list.data();
    return 0;
}

void FakeFreeAddrInfo(sys::ADDRINFOA*) {
    ++g_fake->freedLists;
}

sys::HOSTENT* FakeGetHostByName(const char* name) {
    ++g_fake->legacyCalls;
    g_fake->lastLegacyName = name;
    if (g_fake->legacyAddress.empty()) {
        sys::SetLastError(sys::WSAHOST_NOT_FOUND);
        return nullptr;
    }
    g_fake->addressList[0] = reinterpret_cast<char*>(g_fake->legacyAddress.data());
    g_fake->hostEntry.h_addrtype = sys::AF_INET;
    g_fake->hostEntry.h_length = 4;
    g_fake->hostEntry.h_addr_list = g_fake->addressList;
    return &g_fake->hostEntry;
}

sys::BOOL FakeFrequency(sys::LARGE_INTEGER* value) {
    value->QuadPart = g_fake->frequency;
    return sys::TRUE;
}

sys::BOOL FakeCounter(sys::LARGE_INTEGER* value) {
    if (g_fake->counts.empty()) {
        value->QuadPart = 0;
    } else {
        value->QuadPart = g_fake->counts.front();
        g_fake->counts.pop_front();
    }
    return sys::TRUE;
}

sys::BOOL FakeVersion(sys::OSVERSIONINFOW* info) {
    info->dwMajorVersion = g_fake->majorVersion;
    info->dwPlatformId = sys::VER_PLATFORM_WIN32_NT;
    return sys::TRUE;
}

sys::DNS_STATUS FakeDnsQuery(sys::LPCWSTR name, sys::WORD type, sys::DWORD options, void*,
                             sys::DNS_RECORD** results, void*) {
    ++g_fake->dnsQueryCalls;
    g_fake->lastQueryName = name;
    g_fake->lastQueryType = type;
    g_fake->lastQueryOptions = options;
    *results = nullptr;
    if (g_fake->dnsStatus != 0) {
        return g_fake->dnsStatus;
    }
    for (std::size_t i = 0; i < g_fake->dnsRecords.size(); ++i) {
        g_fake->dnsRecords[i].pNext = i + 1 < g_fake->dnsRecords.size() ? &g_fake->dnsRecords[i + 1] : nullptr;
    }
    *results = g_fake->dnsRecords.empty() ? nullptr : g_fake->dnsRecords.data();
    return 0;
}

void FakeDnsFree(sys::DNS_RECORD*, sys::DNS_FREE_TYPE) {
    ++g_fake->dnsFreeCalls;
}

class ResolveReportTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &m_fake; }
    void TearDown() override { g_fake = nullptr; }

    void AddARecord(std::vector<std::uint8_t> bytes) {
        sys::DNS_RECORD record{};
        record.wType = sys::DNS_TYPE_A;
        std::memcpy(&record.Data.A.IpAddress, bytes.data(), 4);
        m_fake.dnsRecords.push_back(record);
    }
    void AddCnameRecord(const std::u16string& target) {
        m_fake.dnsNames.push_back(target);
        sys::DNS_RECORD record{};
        record.wType = sys::DNS_TYPE_CNAME;
        m_fake.dnsRecords.push_back(record);
    }
    void AddOtherRecord(sys::WORD type) {
        sys::DNS_RECORD record{};
        record.wType = type;
        m_fake.dnsRecords.push_back(record);
    }
    // CNAME targets point into dnsNames, which must not move after this.
    void FixCnameTargets() {
        std::size_t next = 0;
        for (auto& record : m_fake.dnsRecords) {
            if (record.wType == sys::DNS_TYPE_CNAME) {
                record.Data.CNAME.pNameHost = m_fake.dnsNames[next++].data();
            }
        }
    }

    std::string Resolve(const std::u16string& host, bool ipv4Only = false, bool ipv6Only = false,
                        bool alternate = false) {
        FixCnameTargets();
        ReportText report;
        report.Assign(u"old report\r\n");
        corvane::ResolveHostName(host, ipv4Only, ipv6Only, alternate, report, m_lastUrl, &m_summary);
        return Utf8(report.Text());
    }

    FakeSystem m_fake;
    std::u16string m_lastUrl = u"http://192.0.2.99/";
    corvane::ResolveSummary m_summary;

    ScopedEntryOverride m_getAddrInfo{sys::kSocketModule, "getaddrinfo", sys::AsFarProc(&FakeGetAddrInfo)};
    ScopedEntryOverride m_freeAddrInfo{sys::kSocketModule, "freeaddrinfo", sys::AsFarProc(&FakeFreeAddrInfo)};
    ScopedEntryOverride m_getHostByName{sys::kSocketModule, "gethostbyname",
                                             sys::AsFarProc(&FakeGetHostByName)};
    ScopedEntryOverride m_frequency{sys::kKernelModule, "QueryPerformanceFrequency",
                                         sys::AsFarProc(&FakeFrequency)};
    ScopedEntryOverride m_counter{sys::kKernelModule, "QueryPerformanceCounter", sys::AsFarProc(&FakeCounter)};
    ScopedEntryOverride m_version{sys::kKernelModule, "GetVersionExW", sys::AsFarProc(&FakeVersion)};
    ScopedModule m_dnsApi{sys::kDnsApiModule,
                               {{"DnsQuery_W", sys::AsFarProc(&FakeDnsQuery)},
                                {"DnsRecordListFree", sys::AsFarProc(&FakeDnsFree)}}};
};

TEST_F(ResolveReportTest, FullReportInOrderWithBothTimeComputations) {
    m_fake.entries = {{sys::AF_INET, {192, 0, 2, 10}, "www.example.test"}};
    m_fake.legacyAddress = {192, 0, 2, 10};
    AddARecord({192, 0, 2, 10});
    // Stage 1 reads start and end, stage 3 the same; 12346 counts at 10 MHz print as 1.235
    // with the exact division and as 1.234 from whole microseconds.
    m_fake.counts = {1000, 13346, 5000, 17346};

    EXPECT_EQ(Resolve(u"www.example.test"),
              "Name: \"www.example.test\"\r\n"
              "Addr (IPv4): 192.0.2.10\r\n"
              "Canonical name: \"www.example.test\"\r\n"
              "Time: 1.235 ms\r\n"
              "Alternate resolution: 192.0.2.10\r\n"
              "Alternate 2 (W2KPro and up):\r\n"
              "Addr (IPv4): 192.0.2.10\r\n"
              "Time: 1.234 ms\r\n");
    EXPECT_EQ(m_lastUrl, u"http://192.0.2.10/");
    EXPECT_EQ(m_fake.lastNodeName, "www.example.test");
    EXPECT_EQ(m_fake.lastLegacyName, "www.example.test");
    EXPECT_EQ(m_fake.lastQueryName, u"www.example.test");
    EXPECT_EQ(m_fake.lastQueryType, sys::DNS_TYPE_A);
    EXPECT_EQ(m_fake.lastQueryOptions, sys::DNS_QUERY_BYPASS_CACHE);
    EXPECT_EQ(m_fake.freedLists, 1);
    EXPECT_EQ(m_fake.dnsFreeCalls, 1);
    EXPECT_EQ(m_summary.addressLines, 3);
    EXPECT_EQ(m_dnsApi.LoadCount(), 1);
    EXPECT_EQ(m_dnsApi.FreeCount(), 1);
}

TEST_F(ResolveReportTest, SeveralEntriesKeepListOrderAndTheLastIpv4BecomesTheUrl) {
    std::vector<std::uint8_t> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<std::uint8_t> loopback6(16, 0);
    loopback6[15] = 1;
    m_fake.entries = {{sys::AF_INET6, v6, "multi.example.test"},
                      {sys::AF_INET, {198, 51, 100, 1}},
                      {sys::AF_INET6, loopback6},
                      {sys::AF_INET, {203, 0, 113, 254}},
                      {99, {}}};  // an unknown family gives no line

    const std::string report = Resolve(u"multi.example.test");
    EXPECT_EQ(report,
              "Name: \"multi.example.test\"\r\n"
              "Addr (IPv6): 8193:3512:0:0:0:0:0:1\r\n"
              "Canonical name: \"multi.example.test\"\r\n"
              "Addr (IPv4): 198.51.100.1\r\n"
              "Addr (IPv6): 0:0:0:0:0:0:0:1\r\n"
              "Addr (IPv4): 203.0.113.254\r\n"
              "Time: 0.000 ms\r\n"
              "Alternate 2 (W2KPro and up):\r\n"
              "Time: 0.000 ms\r\n");
    EXPECT_EQ(m_lastUrl, u"http://203.0.113.254/");
}

TEST_F(ResolveReportTest, FamilyFollowsTheOptionBoxesWithIpv4Winning) {
    struct Case {
        bool ipv4Only;
        bool ipv6Only;
        int family;
    };
    for (const Case& c : {Case{false, false, sys::AF_UNSPEC}, Case{true, false, sys::AF_INET},
                          Case{false, true, sys::AF_INET6}, Case{true, true, sys::AF_INET}}) {
        Resolve(u"host", c.ipv4Only, c.ipv6Only);
        EXPECT_EQ(m_fake.lastHints.ai_family, c.family) << c.ipv4Only << c.ipv6Only;
        EXPECT_EQ(m_fake.lastHints.ai_flags, sys::AI_CANONNAME);
        EXPECT_EQ(m_fake.lastHints.ai_socktype, sys::SOCK_STREAM);
        EXPECT_EQ(m_fake.lastHints.ai_protocol, sys::IPPROTO_TCP);
    }
}

TEST_F(ResolveReportTest, ResolverFailureStillTimesAndRunsTheOtherStages) {
    m_fake.addrInfoResult = static_cast<int>(sys::WSANO_DATA);
    m_fake.legacyAddress = {198, 51, 100, 3};
    m_fake.dnsStatus = static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_NAME_ERROR);
    m_fake.counts = {0, 20'000, 0, 12'349};  // 2.000 ms; 1234.9 us print as 1.234

    EXPECT_EQ(Resolve(u"v4only.example.test", false, true),
              "Name: \"v4only.example.test\"\r\n"
              "Error: The requested name is valid, but no data of the requested type was found. (11004)\r\n"
              "Time: 2.000 ms\r\n"
              "Alternate resolution: 198.51.100.3\r\n"
              "Alternate 2 (W2KPro and up):\r\n"
              "Error: DNS name does not exist. (9003)\r\n"
              "Time: 1.234 ms\r\n");
    EXPECT_EQ(m_lastUrl, u"http://192.0.2.99/");  // unchanged
    EXPECT_EQ(m_fake.freedLists, 0);
}

TEST_F(ResolveReportTest, CodesWithoutTextGetTheFallbackRatherThanAStaleText) {
    m_fake.addrInfoResult = 70000;
    m_fake.dnsStatus = 70001;
    const std::string report = Resolve(u"x");
    EXPECT_NE(report.find("Error: No description is available for this code. (70000)\r\n"), std::string::npos);
    EXPECT_NE(report.find("Error: No description is available for this code. (70001)\r\n"), std::string::npos);
}

TEST_F(ResolveReportTest, AlternateRunsOnlyTheDirectQueryAndKeepsTheUrl) {
    m_fake.entries = {{sys::AF_INET, {192, 0, 2, 1}, "a"}};
    AddCnameRecord(u"target.example.test");
    AddOtherRecord(28);  // AAAA, passed over
    AddARecord({192, 0, 2, 77});
    AddARecord({192, 0, 2, 78});

    EXPECT_EQ(Resolve(u"alias.example.test", true, true, true),
              "Name: \"alias.example.test\"\r\n"
              "Alternate 2 (W2KPro and up):\r\n"
              "Canonical name: \"target.example.test\"\r\n"
              "Addr (IPv4): 192.0.2.77\r\n"
              "Addr (IPv4): 192.0.2.78\r\n"
              "Time: 0.000 ms\r\n");
    EXPECT_EQ(m_fake.addrInfoCalls, 0);
    EXPECT_EQ(m_fake.legacyCalls, 0);
    EXPECT_EQ(m_lastUrl, u"http://192.0.2.99/");
}

TEST_F(ResolveReportTest, TheQueryStageIsSkippedSilentlyWhereItCannotRun) {
    {
        m_fake.majorVersion = 4;
        EXPECT_EQ(Resolve(u"h", false, false, true), "Name: \"h\"\r\n");
        EXPECT_EQ(m_dnsApi.LoadCount(), 0);
        m_fake.majorVersion = 5;
    }
    {
        ScopedMissingModule missing(sys::kDnsApiModule);
        EXPECT_EQ(Resolve(u"h", false, false, true), "Name: \"h\"\r\n");
    }
    {
        ScopedModule incomplete(sys::kDnsApiModule, {{"DnsQuery_W", sys::AsFarProc(&FakeDnsQuery)}});
        EXPECT_EQ(Resolve(u"h", false, false, true), "Name: \"h\"\r\n");
        EXPECT_EQ(incomplete.LoadCount(), 1);
        EXPECT_EQ(incomplete.FreeCount(), 1);
    }
    EXPECT_EQ(m_fake.dnsQueryCalls, 0);
}

TEST_F(ResolveReportTest, HostConversionLimitIs1023Bytes) {
    struct Case {
        const char* what;
        std::u16string host;
        bool converts;
    };
    const std::u16string e2 = u"\u00e9";  // two UTF-8 bytes
    const std::u16string e3 = u"\u20ac";  // three UTF-8 bytes
    std::u16string twoByte1023 = u"a";
    std::u16string twoByte1024;
    for (int i = 0; i < 511; ++i) {
        twoByte1023 += e2;
    }
    for (int i = 0; i < 512; ++i) {
        twoByte1024 += e2;
    }
    const Case cases[] = {
        {"1023 ASCII", std::u16string(1023, u'a'), true},
        {"1024 ASCII", std::u16string(1024, u'a'), false},
        {"1023 bytes with two-byte characters", twoByte1023, true},
        {"1024 bytes with two-byte characters", twoByte1024, false},
        {"a three-byte character crossing the limit", std::u16string(1021, u'a') + e3, false},
    };
    for (const Case& c : cases) {
        m_fake.addrInfoCalls = 0;
        m_fake.dnsQueryCalls = 0;
        const std::string report = Resolve(c.host);
        if (c.converts) {
            EXPECT_EQ(m_fake.addrInfoCalls, 1) << c.what;
            EXPECT_EQ(m_fake.lastNodeName.size(), 1023u) << c.what;
            EXPECT_EQ(m_fake.dnsQueryCalls, 1) << c.what;
        } else {
            EXPECT_EQ(report, "Error converting hostname: 122\r\n") << c.what;
            EXPECT_EQ(m_fake.addrInfoCalls, 0) << c.what;
            EXPECT_EQ(m_fake.dnsQueryCalls, 0) << c.what;
        }
    }
    EXPECT_EQ(m_lastUrl, u"http://192.0.2.99/");
}

TEST_F(ResolveReportTest, UndecodableHostEndsTheCommandWithTheConversionCode) {
    for (const std::u16string& host : {std::u16string(u"a\xD800" u"b"), std::u16string(u"\xDC00")}) {
        EXPECT_EQ(Resolve(host), "Error converting hostname: 1113\r\n");
    }
    EXPECT_EQ(m_fake.addrInfoCalls, 0);
}

TEST_F(ResolveReportTest, CanonicalNameThatDoesNotConvertGetsItsErrorLineAndTheWalkGoesOn) {
    m_fake.entries = {{sys::AF_INET, {192, 0, 2, 1}, "bad\xff" "name"}, {sys::AF_INET, {192, 0, 2, 2}}};
    EXPECT_EQ(Resolve(u"h"),
              "Name: \"h\"\r\n"
              "Addr (IPv4): 192.0.2.1\r\n"
              "Error converting canonical name: 1113\r\n"
              "Addr (IPv4): 192.0.2.2\r\n"
              "Time: 0.000 ms\r\n"
              "Alternate 2 (W2KPro and up):\r\n"
              "Time: 0.000 ms\r\n");
}

TEST_F(ResolveReportTest, HostTextIsDataNeverAFormat) {
    for (const std::u16string& host : {std::u16string(u"%s%n%x%d%%"), std::u16string(u"{}{0}"),
                                       std::u16string(u"a;rm -rf /;`id`$(id)|&"), std::u16string()}) {
        const std::string report = Resolve(host);
        EXPECT_EQ(report.substr(0, report.find("\r\n") + 2), "Name: \"" + Utf8(host) + "\"\r\n");
        EXPECT_EQ(m_fake.lastNodeName, Utf8(host));
        EXPECT_EQ(m_fake.lastQueryName, host);
    }
}

}  // namespace
