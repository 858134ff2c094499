// The Resolve report against scripted system outcomes: the resolvers, the counter, the
// system version and the DNS client library are replaced through the module table
// (tests/support/fake_resolver.h), so each line can be checked exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_conversion.h"
#include "resolve/resolve_report.h"
#include "sys/dnsapi.h"
#include "sys/errors.h"
#include "sys/winsock_constants.h"
#include "tests/support/fake_resolver.h"
#include "tests/support/platform.h"

namespace {

using corvane::ReportText;
using corvane::testing::FakeResolver;
using corvane::testing::OnPlatform;

std::string Utf8(const std::u16string& text) {
    return corvane::WideToUtf8(text).value_or("<not convertible>");
}

FakeResolver::AddressEntry Named(FakeResolver::AddressEntry entry, const std::string& canonicalName) {
    entry.canonicalName = canonicalName;
    return entry;
}

class ResolveReportTest : public ::testing::Test {
protected:
    // Unless a test says otherwise: no addresses, and a direct query that succeeds empty.
    void SetUp() override {
        m_fake.ScriptAddresses({});
        m_fake.ScriptDnsAnswer(0);
    }

    std::string Resolve(const std::u16string& host, bool ipv4Only = false, bool ipv6Only = false,
                        bool alternate = false) {
        ReportText report;
        report.Assign(u"old report\r\n");
        corvane::ResolveHostName(host, ipv4Only, ipv6Only, alternate, report, m_lastUrl, &m_summary);
        return Utf8(report.Text());
    }

    std::string LastLookup() const {
        const auto lookups = m_fake.Lookups();
        return lookups.empty() ? "<none>" : lookups.back();
    }
    std::u16string LastQueryName() const {
        const auto queries = m_fake.DnsQueries();
        return queries.empty() ? u"<none>" : queries.back().name;
    }

    FakeResolver m_fake;
    std::u16string m_lastUrl = u"http://192.0.2.99/";
    corvane::ResolveSummary m_summary;
};

TEST_F(ResolveReportTest, FullReportInOrderWithBothTimeComputations) {
    m_fake.ScriptAddresses({Named(FakeResolver::V4("192.0.2.10"), "www.example.test")});
    m_fake.AddHost("www.example.test", {"192.0.2.10"});
    m_fake.ScriptDnsAnswer(0, {FakeResolver::ARecord("192.0.2.10")});
    // Stage 1 reads start and end, stage 3 the same; 12346 counts at 10 MHz print as 1.235
    // with the exact division and as 1.234 from whole microseconds.
    m_fake.ScriptCounter(10'000'000, {1000, 13346, 5000, 17346});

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
    EXPECT_EQ(m_fake.Lookups(), std::vector<std::string>{"www.example.test"});
    EXPECT_EQ(m_fake.HostByNameCalls(), std::vector<std::string>{"www.example.test"});
    const auto queries = m_fake.DnsQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].name, u"www.example.test");
    EXPECT_EQ(queries[0].type, sys::DNS_TYPE_A);
    EXPECT_EQ(queries[0].options, sys::DNS_QUERY_BYPASS_CACHE);
    EXPECT_EQ(m_fake.AddressListsFreed(), 1);
    EXPECT_EQ(m_fake.RecordListsFreed(), 1);
    EXPECT_EQ(m_summary.addressLines, 3);
    EXPECT_EQ(m_fake.DnsLibraryLoads(), 1);
    EXPECT_EQ(m_fake.DnsLibraryFrees(), 1);
}

TEST_F(ResolveReportTest, SeveralEntriesKeepListOrderAndTheLastIpv4BecomesTheUrl) {
    FakeResolver::AddressEntry unknownFamily;
    unknownFamily.family = 99;  // gives no line
    m_fake.ScriptAddresses({Named(FakeResolver::V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                                  "multi.example.test"),
                            FakeResolver::V4("198.51.100.1"), FakeResolver::V6Loopback(),
                            FakeResolver::V4("203.0.113.254"), unknownFamily});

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
        const sys::ADDRINFOA hints = m_fake.LookupHints().back();
        EXPECT_EQ(hints.ai_family, c.family) << c.ipv4Only << c.ipv6Only;
        EXPECT_EQ(hints.ai_flags, sys::AI_CANONNAME);
        EXPECT_EQ(hints.ai_socktype, sys::SOCK_STREAM);
        EXPECT_EQ(hints.ai_protocol, sys::IPPROTO_TCP);
    }
}

TEST_F(ResolveReportTest, ResolverFailureStillTimesAndRunsTheOtherStages) {
    m_fake.ScriptAddresses({}, static_cast<int>(sys::WSANO_DATA));
    m_fake.AddHost("v4only.example.test", {"198.51.100.3"});
    m_fake.ScriptDnsAnswer(static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_NAME_ERROR));
    m_fake.ScriptCounter(10'000'000, {0, 20'000, 0, 12'349});  // 2.000 ms; 1234.9 us print as 1.234

    EXPECT_EQ(Resolve(u"v4only.example.test", false, true),
              "Name: \"v4only.example.test\"\r\n"
              "Error: The requested name is valid, but no data of the requested type was found. (11004)\r\n"
              "Time: 2.000 ms\r\n"
              "Alternate resolution: 198.51.100.3\r\n"
              "Alternate 2 (W2KPro and up):\r\n"
              "Error: DNS name does not exist. (9003)\r\n"
              "Time: 1.234 ms\r\n");
    EXPECT_EQ(m_lastUrl, u"http://192.0.2.99/");  // unchanged
    EXPECT_EQ(m_fake.AddressListsOut(), 0);
}

TEST_F(ResolveReportTest, CodesWithoutTextGetTheFallbackRatherThanAStaleText) {
    m_fake.ScriptAddresses({}, 70000);
    m_fake.ScriptDnsAnswer(70001);
    const std::string report = Resolve(u"x");
    EXPECT_NE(report.find("Error: No description is available for this code. (70000)\r\n"), std::string::npos);
    EXPECT_NE(report.find("Error: No description is available for this code. (70001)\r\n"), std::string::npos);
}

TEST_F(ResolveReportTest, AlternateRunsOnlyTheDirectQueryAndKeepsTheUrl) {
    m_fake.ScriptAddresses({Named(FakeResolver::V4("192.0.2.1"), "a")});
    FakeResolver::DnsRecord aaaa;
    aaaa.type = 28;  // passed over
    m_fake.ScriptDnsAnswer(0, {FakeResolver::CnameRecord(u"target.example.test"), aaaa,
                               FakeResolver::ARecord("192.0.2.77"), FakeResolver::ARecord("192.0.2.78")});

    EXPECT_EQ(Resolve(u"alias.example.test", true, true, true),
              "Name: \"alias.example.test\"\r\n"
              "Alternate 2 (W2KPro and up):\r\n"
              "Canonical name: \"target.example.test\"\r\n"
              "Addr (IPv4): 192.0.2.77\r\n"
              "Addr (IPv4): 192.0.2.78\r\n"
              "Time: 0.000 ms\r\n");
    EXPECT_TRUE(m_fake.Lookups().empty());
    EXPECT_TRUE(m_fake.HostByNameCalls().empty());
    EXPECT_EQ(m_lastUrl, u"http://192.0.2.99/");
}

TEST_F(ResolveReportTest, TheQueryStageIsSkippedSilentlyWhereItCannotRun) {
    {
        m_fake.SetMajorVersion(4);
        EXPECT_EQ(Resolve(u"h", false, false, true), "Name: \"h\"\r\n");
        EXPECT_EQ(m_fake.DnsLibraryLoads(), 0);
        m_fake.SetMajorVersion(5);
    }
    {
        m_fake.SetDnsLibrary(FakeResolver::DnsLibrary::Missing);
        EXPECT_EQ(Resolve(u"h", false, false, true), "Name: \"h\"\r\n");
    }
    {
        m_fake.SetDnsLibrary(FakeResolver::DnsLibrary::WithoutFree);
        EXPECT_EQ(Resolve(u"h", false, false, true), "Name: \"h\"\r\n");
        EXPECT_EQ(m_fake.DnsLibraryLoads(), 1);
        EXPECT_EQ(m_fake.DnsLibraryFrees(), 1);
    }
    EXPECT_TRUE(m_fake.DnsQueries().empty());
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
        const std::size_t lookups = m_fake.Lookups().size();
        const std::size_t queries = m_fake.DnsQueries().size();
        const std::string report = Resolve(c.host);
        if (c.converts) {
            EXPECT_EQ(m_fake.Lookups().size(), lookups + 1) << c.what;
            EXPECT_EQ(LastLookup().size(), 1023u) << c.what;
            EXPECT_EQ(m_fake.DnsQueries().size(), queries + 1) << c.what;
        } else {
            EXPECT_EQ(report, "Error converting hostname: 122\r\n") << c.what;
            EXPECT_EQ(m_fake.Lookups().size(), lookups) << c.what;
            EXPECT_EQ(m_fake.DnsQueries().size(), queries) << c.what;
        }
    }
    EXPECT_EQ(m_lastUrl, u"http://192.0.2.99/");
}

TEST_F(ResolveReportTest, UndecodableHostEndsTheCommandWithTheConversionCode) {
    for (const std::u16string& host : {std::u16string(u"a\xD800" u"b"), std::u16string(u"\xDC00")}) {
        EXPECT_EQ(Resolve(host), "Error converting hostname: 1113\r\n");
    }
    EXPECT_TRUE(m_fake.Lookups().empty());
}

TEST_F(ResolveReportTest, CanonicalNameThatDoesNotConvertGetsItsErrorLineAndTheWalkGoesOn) {
    struct Case {
        const char* what;
        std::string canonicalName;
        std::string line;
    };
    const Case cases[] = {
        // Not UTF-8, the ANSI code page of Linux; in Windows' 1252 it is "bad\u00ffname",
        // which the composite form writes with a combining diaeresis.
        {"not in the ANSI code page", "bad\xff" "name",
         OnPlatform<std::string>("Error converting canonical name: 1113\r\n",
                                 "Canonical name: \"bady\xCC\x88name\"\r\n")},
        {"longer than the name buffer", std::string(1100, 'c'), "Error converting canonical name: 122\r\n"},
    };
    for (const Case& c : cases) {
        m_fake.ScriptAddresses({Named(FakeResolver::V4("192.0.2.1"), c.canonicalName), FakeResolver::V4("192.0.2.2")});
        EXPECT_EQ(Resolve(u"h"),
                  "Name: \"h\"\r\n"
                  "Addr (IPv4): 192.0.2.1\r\n"
                      + c.line
                      + "Addr (IPv4): 192.0.2.2\r\n"
                        "Time: 0.000 ms\r\n"
                        "Alternate 2 (W2KPro and up):\r\n"
                        "Time: 0.000 ms\r\n")
            << c.what;
    }
}

TEST_F(ResolveReportTest, HostTextIsDataNeverAFormat) {
    for (const std::u16string& host : {std::u16string(u"%s%n%x%d%%"), std::u16string(u"{}{0}"),
                                       std::u16string(u"a;rm -rf /;`id`$(id)|&"), std::u16string()}) {
        const std::string report = Resolve(host);
        EXPECT_EQ(report.substr(0, report.find("\r\n") + 2), "Name: \"" + Utf8(host) + "\"\r\n");
        EXPECT_EQ(LastLookup(), Utf8(host));
        EXPECT_EQ(LastQueryName(), host);
    }
}

}  // namespace
