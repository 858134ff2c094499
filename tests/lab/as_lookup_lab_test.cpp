// The AS look-ups through the real direct DNS query (c-ares and the program's own parser)
// against dnsmasq serving IP-to-ASN style TXT records for two lab addresses, one IPv4 and one
// IPv6; a third address has no record. Beside it, a server that refuses and one that never
// answers: neither gives an answer, and neither holds up the end of the run.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/lab/lab_network.h"
#include "tests/lab/wine_lab.h"
#include "trace/as_lookup.h"

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Endpoint kServer{"asdns", "198.18.0.1/24", "fd00:53::1/64"};
const Endpoint kClient{"asclient", "198.18.0.2/24", "fd00:53::2/64"};
const Endpoint kRefuser{"asrefuser", "198.18.1.1/24", ""};
const Endpoint kClientToRefuser{"asclient", "198.18.1.2/24", ""};
// On the server host, where a firewall rule drops every query: a server that never answers.
const char kSilentServer[] = "198.18.0.4";

IpAddress Parse(const std::string& text) {
    IpAddress address;
    if (text.find(':') != std::string::npos) {
        address.family = IpAddress::Family::V6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), address.bytes.data()), 1) << text;
    } else {
        address.family = IpAddress::Family::V4;
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), address.bytes.data()), 1) << text;
    }
    return address;
}

sys::IP4_ADDRESS Server(const std::string& text) {
    return Parse(text).V4();
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AsLookupLabTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_skip.clear();
        s_failure.clear();
        std::string why;
        if (!Lab::Available(&why)) {
            s_skip = why;
            return;
        }
        try {
            s_lab = new Lab("cvasn");
            s_lab->AddHost(kServer.host);
            s_lab->AddHost(kClient.host);
            s_lab->AddHost(kRefuser.host);
            const LinkNames link = s_lab->Connect(kServer, kClient);
            s_lab->Connect(kRefuser, kClientToRefuser);
            RunOrThrow(kServer.host, {"ip", "addr", "add", std::string(kSilentServer) + "/24", "dev", link.a_interface});
            RunOrThrow(kServer.host, {"nft", "add", "table", "inet", "silence"});
            RunOrThrow(kServer.host, {"nft", "add", "chain", "inet", "silence", "in",
                                      "{ type filter hook input priority 0 ; }"});
            RunOrThrow(kServer.host, {"nft", "add", "rule", "inet", "silence", "in", "ip", "daddr", kSilentServer,
                                      "udp", "dport", "53", "counter", "drop"});
            // Names outside its zone get REFUSED: it has no upstream.
            s_lab->StartDns(kRefuser.host, WithoutPrefix(kRefuser.ipv4), DnsZone{"other.test", {}, {}});
            const DnsZone zone{"asn.cymru.com", {}, {}};
            const std::vector<ZoneText> texts{
                {"1.0.18.198.origin.asn.cymru.com", "64496 | 198.18.0.0/24 | ZZ | lab | 2000-01-01"},
                {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.3.5.0.0.0.0.d.f.origin6.asn.cymru.com",
                 "64497 64498 | fd00:53::/64 | ZZ | lab | 2000-01-01"},
                {"AS64496.asn.cymru.com", "64496 | ZZ | lab | 2000-01-01 | LAB-FOUR - Lab Network Four, ZZ"},
                {"AS64497.asn.cymru.com", "64497 | ZZ | lab | 2000-01-01 | LAB-SIX - Lab Network Six"},
            };
            s_lab->StartDns(kServer.host, WithoutPrefix(kServer.ipv4), zone, texts);
        } catch (const LabError& error) {
            s_skip.clear();
            s_failure = error.what();
        }
    }

    static void TearDownTestSuite() {
        delete s_lab;
        s_lab = nullptr;
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_failure.empty()) << s_failure;
    }

    static void RunOrThrow(const std::string& host, const std::vector<std::string>& argv) {
        const CommandResult result = s_lab->Run(host, argv);
        if (result.exit_code != 0) throw LabError(argv.front() + " in " + host + ": " + result.Describe());
    }

    static std::optional<AsInfo> AwaitWithName(const AsLookup& lookup, const IpAddress& address) {
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            if (std::optional<AsInfo> info = lookup.Find(address); info && !info->name.empty()) return info;
            std::this_thread::sleep_for(5ms);
        }
        return lookup.Find(address);
    }

    // Waits until a dnsmasq log holds `text`.
    static bool AwaitLog(const std::string& path, const std::string& text) {
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            if (ReadText(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Waits until the firewall of the silent server has dropped a query.
    static bool AwaitDropped() {
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            const CommandResult rules = s_lab->Run(kServer.host, {"nft", "list", "table", "inet", "silence"});
            if (rules.exit_code == 0 && rules.out.find("counter packets 0 ") == std::string::npos
                && rules.out.find("counter packets ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    static std::string LogOf(const std::string& host) { return s_lab->WorkDirectory() + "/dns-" + host + ".log"; }

    static Lab* s_lab;
    static std::string s_skip;
    static std::string s_failure;
};

Lab* AsLookupLabTest::s_lab = nullptr;
std::string AsLookupLabTest::s_skip;
std::string AsLookupLabTest::s_failure;

TEST_F(AsLookupLabTest, LabAddressesGetTheirAsAndName) {
    InNetworkNamespace(s_lab->Namespace(kClient.host), [&] {
        AsLookupOptions options;
        options.servers = {Server(WithoutPrefix(kServer.ipv4))};
        AsLookup lookup(options);
        const IpAddress four = Parse(WithoutPrefix(kServer.ipv4));
        const IpAddress six = Parse(WithoutPrefix(kServer.ipv6));
        const IpAddress none = Parse(WithoutPrefix(kClient.ipv4));
        lookup.Request(four);
        lookup.Request(six);
        lookup.Request(none);
        lookup.Request(four);

        const std::optional<AsInfo> fourInfo = AwaitWithName(lookup, four);
        ASSERT_TRUE(fourInfo.has_value()) << s_lab->DnsLog();
        EXPECT_EQ(fourInfo->number, 64496u);
        EXPECT_EQ(fourInfo->name, u"LAB-FOUR - Lab Network Four, ZZ");
        const std::optional<AsInfo> sixInfo = AwaitWithName(lookup, six);
        ASSERT_TRUE(sixInfo.has_value()) << s_lab->DnsLog();
        EXPECT_EQ(sixInfo->number, 64497u);  // the first of the two origins
        EXPECT_EQ(sixInfo->name, u"LAB-SIX - Lab Network Six");

        // The address without a record was asked, and the name error gives nothing.
        ASSERT_TRUE(AwaitLog(LogOf(kServer.host), "2.0.18.198.origin.asn.cymru.com is NXDOMAIN")) << s_lab->DnsLog();
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(lookup.Find(none).has_value());
        // Asked once, though requested twice.
        const std::string log = ReadText(LogOf(kServer.host));
        std::size_t queries = 0;
        for (std::size_t at = log.find("query[TXT] 1.0.18.198."); at != std::string::npos;
             at = log.find("query[TXT] 1.0.18.198.", at + 1)) {
            ++queries;
        }
        EXPECT_EQ(queries, 1u) << log;
    });
}

// An IPv6 address as the probe takes it: its 32 hexadecimal digits.
std::string HexDigits(const IpAddress& address) {
    static const char kHex[] = "0123456789abcdef";
    std::string digits;
    for (const std::uint8_t byte : address.bytes) {
        digits += kHex[byte >> 4];
        digits += kHex[byte & 0x0F];
    }
    return digits;
}

// The same look-ups by the Windows build under Wine, on the system's DnsQuery_W (Wine's):
// the same answers, the IPv6 address's through a nibble name of 85 characters.
class AsLookupWineLabTest : public AsLookupLabTest {};

TEST_F(AsLookupWineLabTest, TheSystemsDnsQueryGivesTheSameAnswers) {
    std::string why;
    const std::string probe = WindowsProgram("CORVANE_WINDOWS_AS_PROBE", "as_lookup_probe.exe", &why);
    if (probe.empty()) GTEST_SKIP() << why;
    WineSession wine(*s_lab, kClient.host, s_lab->WorkDirectory() + "/wine-prefix");
    const std::string six = HexDigits(Parse(WithoutPrefix(kServer.ipv6)));
    const CommandResult run =
        wine.Run(wine.Wine(probe, {WithoutPrefix(kServer.ipv4), WithoutPrefix(kServer.ipv4), six,
                                   WithoutPrefix(kClient.ipv4)}),
                 "as-probe", 60s);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(WindowsLines(run.out),
              (std::vector<std::string>{WithoutPrefix(kServer.ipv4) + " 64496 LAB-FOUR - Lab Network Four, ZZ",
                                        six + " 64497 LAB-SIX - Lab Network Six", WithoutPrefix(kClient.ipv4) + " -"}))
        << run.out << run.err << s_lab->DnsLog();

    // A refusing server, and a silent one that the program ends on with its query still
    // inside DnsQuery_W: no answer, and a clean end.
    for (const std::string& server : {WithoutPrefix(kRefuser.ipv4), std::string(kSilentServer)}) {
        const CommandResult failed =
            wine.Run(wine.Wine(probe, {"--wait=1500", server, WithoutPrefix(kServer.ipv4)}), "as-probe-" + server, 60s);
        EXPECT_EQ(failed.exit_code, 0) << server << ": " << failed.Describe();
        EXPECT_EQ(WindowsLines(failed.out), std::vector<std::string>{WithoutPrefix(kServer.ipv4) + " -"})
            << server << ": " << failed.out << failed.err;
    }
    EXPECT_EQ(wine.Stop(), "");
}

// A refusing server and a silent one: no answer, and the run's end does not wait for the
// query's own time-out (about six seconds for a silent server).
TEST_F(AsLookupLabTest, RefusingAndSilentServersGiveNothingAndCostNoTime) {
    InNetworkNamespace(s_lab->Namespace(kClient.host), [&] {
        const IpAddress four = Parse(WithoutPrefix(kServer.ipv4));
        {
            AsLookupOptions options;
            options.servers = {Server(WithoutPrefix(kRefuser.ipv4))};
            AsLookup lookup(options);
            lookup.Request(four);
            ASSERT_TRUE(AwaitLog(LogOf(kRefuser.host), "query[TXT] 1.0.18.198.origin.asn.cymru.com"))
                << ReadText(LogOf(kRefuser.host));
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(lookup.Find(four).has_value());
        }
        const auto start = Clock::now();
        {
            AsLookupOptions options;
            options.servers = {Server(kSilentServer)};
            AsLookup lookup(options);
            lookup.Request(four);
            lookup.Request(Parse(WithoutPrefix(kServer.ipv6)));
            ASSERT_TRUE(AwaitDropped()) << "the query never reached the silent server";
            EXPECT_FALSE(lookup.Find(four).has_value());
        }
        EXPECT_LT(Clock::now() - start, 2s);
    });
}

}  // namespace
}  // namespace corvane::lab
