// `corvane-cli resolve` against a real name server: a dnsmasq in one namespace serves a
// zone, the CLI runs in a client namespace whose resolv.conf points there. The expected
// report is built from the zone, and wherever the system resolver decides the order, from
// getent (getaddrinfo) and dig (the server's answer) run in the same client namespace.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/system_text.h"
#include "core/text_conversion.h"
#include "sys/errors.h"
#include "tests/lab/json_lines.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"
#include "tests/lab/shared_lab.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

enum class NameKind { kSingle, kSeveral, kAlias, kChain, kIpv6Only, kDualStack, kMissing, kOutside };
enum class Option { kNone, kIpv4Only, kIpv6Only, kAlternate };

const char* KindName(NameKind kind) {
    switch (kind) {
        case NameKind::kSingle: return "Single";
        case NameKind::kSeveral: return "Several";
        case NameKind::kAlias: return "Cname";
        case NameKind::kChain: return "CnameChain";
        case NameKind::kIpv6Only: return "Ipv6Only";
        case NameKind::kDualStack: return "DualStack";
        case NameKind::kMissing: return "MissingInZone";
        case NameKind::kOutside: return "OutsideZone";
    }
    return "?";
}

const char* OptionName(Option option) {
    switch (option) {
        case Option::kNone: return "Default";
        case Option::kIpv4Only: return "Ipv4OnlyOption";
        case Option::kIpv6Only: return "Ipv6OnlyOption";
        case Option::kAlternate: return "AlternateOption";
    }
    return "?";
}

// gtest names the parameters in failure messages and in the test list with these.
void PrintTo(NameKind kind, std::ostream* out) { *out << KindName(kind); }
void PrintTo(Option option, std::ostream* out) { *out << OptionName(option); }

// Everything the lab is made of. The cases refer to names only by kind, so a lab with other
// addresses and names needs changes here alone.
struct ResolveLabPlan {
    Endpoint server{"dns", "198.18.0.1/24", "fd00:100::1/64"};
    Endpoint client{"client", "198.18.0.2/24", "fd00:100::2/64"};
    DnsZone zone{
        "lab.test",
        {
            {"one.lab.test", {"198.18.1.1"}},
            // Served in this order; the last one shares the client's link, so getaddrinfo
            // sorts it first and its order differs from the server's.
            {"multi.lab.test", {"198.18.1.10", "198.19.113.10", "198.18.0.77"}},
            {"six.lab.test", {"fd00:6::1", "fd00:100::66"}},
            // On-link ones of both families come before the others, IPv6 first, so
            // getaddrinfo interleaves the families.
            {"dual.lab.test", {"198.18.2.20", "198.18.0.20", "fd00:20::20", "fd00:100::20"}},
        },
        {
            {"alias.lab.test", "one.lab.test"},
            {"chain.lab.test", "hop.lab.test"},
            {"hop.lab.test", "multi.lab.test"},
        },
    };
    std::map<NameKind, std::string> names{
        {NameKind::kSingle, "one.lab.test"},     {NameKind::kSeveral, "multi.lab.test"},
        {NameKind::kAlias, "alias.lab.test"},    {NameKind::kChain, "chain.lab.test"},
        {NameKind::kIpv6Only, "six.lab.test"},   {NameKind::kDualStack, "dual.lab.test"},
        {NameKind::kMissing, "absent.lab.test"}, {NameKind::kOutside, "host.outside.example"},
    };

    std::string ServerAddress() const { return WithoutPrefix(server.ipv4); }
};

const ResolveLabPlan& Plan() {
    static const ResolveLabPlan plan;
    return plan;
}

bool IsIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// What the zone says about one name.
struct ZoneFacts {
    bool in_zone = false;
    bool exists = false;
    std::vector<std::string> chain;  // CNAME targets, in order
    std::string canonical;           // the name at the end of the chain
    std::vector<std::string> ipv4;   // in the order the zone serves them
    std::vector<std::string> ipv6;
};

ZoneFacts Facts(const DnsZone& zone, const std::string& name) {
    ZoneFacts facts;
    const std::string suffix = "." + zone.domain;
    facts.in_zone = name == zone.domain ||
                    (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
    facts.canonical = name;
    for (bool followed = true; followed;) {
        followed = false;
        for (const auto& alias : zone.aliases) {
            if (alias.alias == facts.canonical) {
                facts.chain.push_back(alias.target);
                facts.canonical = alias.target;
                followed = true;
            }
        }
    }
    for (const auto& host : zone.hosts) {
        if (host.name != facts.canonical) continue;
        for (const auto& address : host.addresses) (IsIpv6(address) ? facts.ipv6 : facts.ipv4).push_back(address);
    }
    facts.exists = facts.in_zone && (!facts.chain.empty() || !facts.ipv4.empty() || !facts.ipv6.empty());
    return facts;
}

// getaddrinfo's view, from `getent ahosts`: one STREAM line per address, in its order; the
// first one carries the canonical name.
struct GetentView {
    std::vector<std::string> addresses;
    std::string canonical;
};

// The server's direct answer to an A query, from dig.
struct DnsRecord {
    std::string type;
    std::string data;
};
struct DigView {
    std::string status;
    std::vector<DnsRecord> answer;
};

std::string DecimalGroups(const std::string& ipv6) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, ipv6.c_str(), bytes) != 1) {
        ADD_FAILURE() << "not an IPv6 address: " << ipv6;
        return ipv6;
    }
    std::string text;
    for (int group = 0; group < 8; ++group) {
        if (group) text += ':';
        text += std::to_string(bytes[2 * group] << 8 | bytes[2 * group + 1]);
    }
    return text;
}

std::string AddrLine(const std::string& address) {
    return IsIpv6(address) ? "Addr (IPv6): " + DecimalGroups(address) : "Addr (IPv4): " + address;
}

// The texts come from the program's own message table: what is checked here is which
// code a resolver outcome gives and that its line is well formed.
std::string ResolverErrorLine(sys::DWORD code) {
    auto text = WideToUtf8(SystemMessageLine(code));
    return "Error: " + text.value_or("?") + " (" + std::to_string(code) + ")";
}

std::string QueryErrorLine(sys::DWORD code) {
    auto text = WideToUtf8(WithoutFinalLineBreak(SystemMessageWithBreak(code)));
    return "Error: " + text.value_or("?") + " (" + std::to_string(code) + ")";
}

// An expected report line: exact text, or a pattern for lines that carry a measured time.
struct Line {
    std::string text;
    bool pattern = false;
};

// Either of several exact lines.
Line OneOf(const std::vector<std::string>& choices) {
    std::string pattern = "^(";
    for (size_t i = 0; i < choices.size(); ++i) {
        pattern += (i ? "|" : "") + PatternEscaped(choices[i]);
    }
    return {pattern + ")$", true};
}
const Line kTimeLine{R"(^Time: [0-9]+\.[0-9]{3} ms$)", true};

bool Matches(const Line& expected, const std::string& actual) {
    return expected.pattern ? TextPattern(expected.text).Matches(actual) : expected.text == actual;
}

std::string Render(const std::vector<Line>& lines) {
    std::string text;
    for (const auto& line : lines) text += (line.pattern ? "  ~ " : "    ") + line.text + "\n";
    return text;
}

class ResolveLabTest : public ::testing::TestWithParam<std::tuple<NameKind, Option>> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        try {
            m_lab = &SharedLab("resolve", "cvres", [](Lab& lab) {
                const auto& plan = Plan();
                lab.AddHost(plan.server.host);
                lab.AddHost(plan.client.host);
                lab.Connect(plan.server, plan.client);
                lab.StartDns(plan.server.host, plan.ServerAddress(), plan.zone);
                lab.SetResolver(plan.client.host, ResolverSetup{{plan.ServerAddress()}, {}, {}});
            });
        } catch (const LabError& error) {
            FAIL() << error.what();
        }
    }

    CommandResult RunInClient(const std::vector<std::string>& argv) const {
        return m_lab->Run(Plan().client.host, argv, 20s);
    }

    GetentView Getent(const std::string& name) const {
        GetentView view;
        CommandResult result = RunInClient({"getent", "ahosts", name});
        // getent exits 2 when the name is not found; anything else is a broken peer.
        EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 2) << "getent: " << result.Describe();
        for (const auto& line : Lines(result.out)) {
            std::istringstream fields(line);
            std::string address, type, canonical;
            fields >> address >> type >> canonical;
            if (type != "STREAM") continue;
            if (view.addresses.empty()) view.canonical = canonical;
            view.addresses.push_back(address);
        }
        return view;
    }

    DigView Dig(const std::string& name) const {
        DigView view;
        CommandResult result = RunInClient({"dig", "+noall", "+answer", "+comments", "+time=2", "+tries=1", name,
                                            "A", "@" + Plan().ServerAddress()});
        EXPECT_TRUE(result.Ok()) << "dig: " << result.Describe();
        static const TextPattern status(R"(status: ([A-Z]+),)");
        for (const auto& line : Lines(result.out)) {
            std::vector<std::string> match;
            if (status.Finds(line, &match)) view.status = match[0];
            if (line.empty() || line[0] == ';') continue;
            std::istringstream fields(line);
            std::string owner, ttl, klass;
            DnsRecord record;
            fields >> owner >> ttl >> klass >> record.type >> record.data;
            if (!record.data.empty() && record.data.back() == '.') record.data.pop_back();
            view.answer.push_back(record);
        }
        return view;
    }

    Lab* m_lab = nullptr;
};

// The peers must agree with the zone, or the lab itself is broken and the expectations
// built from them would be worthless.
void CheckPeersAgreeWithZone(const ZoneFacts& zone, const GetentView& getent, const DigView& dig) {
    std::vector<std::string> zone_addresses = zone.ipv4;
    zone_addresses.insert(zone_addresses.end(), zone.ipv6.begin(), zone.ipv6.end());
    std::vector<std::string> seen = getent.addresses;
    std::sort(zone_addresses.begin(), zone_addresses.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, zone_addresses) << "getent ahosts disagrees with the zone";
    if (!seen.empty()) {
        EXPECT_EQ(getent.canonical, zone.canonical) << "getent's canonical name";
    }

    const char* status = !zone.in_zone ? "REFUSED" : zone.exists ? "NOERROR" : "NXDOMAIN";
    EXPECT_EQ(dig.status, status) << "the server's answer code";
    std::vector<std::string> targets, ipv4;
    for (const auto& record : dig.answer) (record.type == "CNAME" ? targets : ipv4).push_back(record.data);
    EXPECT_EQ(targets, zone.chain) << "the server's CNAME chain";
    EXPECT_EQ(ipv4, zone.ipv4) << "the server's A records, in zone order";
}

std::vector<Line> ExpectedReport(const std::string& name, Option option, const ZoneFacts& zone,
                                 const GetentView& getent, const DigView& dig) {
    std::vector<Line> lines{{"Name: \"" + name + "\""}};
    if (option != Option::kAlternate) {
        std::vector<std::string> addresses;
        for (const auto& address : getent.addresses) {
            if (option == Option::kIpv4Only && IsIpv6(address)) continue;
            if (option == Option::kIpv6Only && !IsIpv6(address)) continue;
            addresses.push_back(address);
        }
        for (size_t i = 0; i < addresses.size(); ++i) {
            lines.push_back({AddrLine(addresses[i])});
            if (i == 0) lines.push_back({"Canonical name: \"" + zone.canonical + "\""});
        }
        if (addresses.empty()) {
            // The server refuses names outside its zone, which the system resolver reports
            // as a temporary failure; inside the zone a name either does not exist, or lacks
            // records of the family asked for, which the C library reports as "no data" for
            // a plain name and as "no such host" for one reached through an alias.
            if (!zone.in_zone) {
                lines.push_back({ResolverErrorLine(sys::WSATRY_AGAIN)});
            } else if (!zone.exists) {
                lines.push_back({ResolverErrorLine(sys::WSAHOST_NOT_FOUND)});
            } else {
                lines.push_back(OneOf({ResolverErrorLine(sys::WSANO_DATA), ResolverErrorLine(sys::WSAHOST_NOT_FOUND)}));
            }
        }
        lines.push_back(kTimeLine);
        // gethostbyname takes the server's A records in the order they came.
        auto first_a = std::find_if(dig.answer.begin(), dig.answer.end(),
                                    [](const DnsRecord& record) { return record.type == "A"; });
        if (first_a != dig.answer.end()) lines.push_back({"Alternate resolution: " + first_a->data});
    }

    lines.push_back({"Alternate 2 (W2KPro and up):"});
    if (dig.status == "NOERROR" && !dig.answer.empty()) {
        for (const auto& record : dig.answer) {
            lines.push_back({record.type == "CNAME" ? "Canonical name: \"" + record.data + "\"" : AddrLine(record.data)});
        }
    } else {
        static const std::map<std::string, sys::DWORD> codes{{"NOERROR", sys::DNS_INFO_NO_RECORDS},
                                                             {"NXDOMAIN", sys::DNS_ERROR_RCODE_NAME_ERROR},
                                                             {"REFUSED", sys::DNS_ERROR_RCODE_REFUSED},
                                                             {"SERVFAIL", sys::DNS_ERROR_RCODE_SERVER_FAILURE}};
        auto code = codes.find(dig.status);
        if (code == codes.end()) {
            ADD_FAILURE() << "no expectation for a server answer of " << dig.status;
        } else {
            lines.push_back({QueryErrorLine(code->second)});
        }
    }
    lines.push_back(kTimeLine);
    return lines;
}

bool HasAddressLine(const std::vector<Line>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const Line& line) {
        return line.text.rfind("Addr (", 0) == 0 || line.text.rfind("Alternate resolution: ", 0) == 0;
    });
}

std::vector<std::string> OptionArgs(Option option) {
    switch (option) {
        case Option::kNone: return {};
        case Option::kIpv4Only: return {"--ipv4-only"};
        case Option::kIpv6Only: return {"--ipv6-only"};
        case Option::kAlternate: return {"--alternate"};
    }
    return {};
}

TEST_P(ResolveLabTest, ReportMatchesZoneAndPeers) {
    const auto [kind, option] = GetParam();
    const std::string& name = Plan().names.at(kind);
    const ZoneFacts zone = Facts(Plan().zone, name);
    const GetentView getent = Getent(name);
    const DigView dig = Dig(name);
    CheckPeersAgreeWithZone(zone, getent, dig);
    if (HasFailure()) FAIL() << "the lab does not serve its zone; server log:\n" << m_lab->DnsLog();

    std::vector<std::string> argv{CORVANE_CLI_PATH, "resolve"};
    for (const auto& arg : OptionArgs(option)) argv.push_back(arg);
    argv.push_back(name);
    const CommandResult run = RunInClient(argv);
    ASSERT_FALSE(run.timed_out) << "corvane-cli did not finish";

    const std::vector<Line> expected = ExpectedReport(name, option, zone, getent, dig);
    const std::vector<std::string> actual = Lines(run.out);
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i) same = Matches(expected[i], actual[i]);
    EXPECT_TRUE(same) << "expected (~ marks a pattern):\n" << Render(expected) << "actual:\n" << run.out
                      << "stderr:\n" << run.err;
    EXPECT_EQ(run.exit_code, HasAddressLine(expected) ? 0 : 1) << run.Describe();
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<NameKind, Option>>& info) {
    return std::string(KindName(std::get<0>(info.param))) + "_" + OptionName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveLabTest,
    ::testing::Combine(::testing::Values(NameKind::kSingle, NameKind::kSeveral, NameKind::kAlias, NameKind::kChain,
                                         NameKind::kIpv6Only, NameKind::kDualStack, NameKind::kMissing,
                                         NameKind::kOutside),
                       ::testing::Values(Option::kNone, Option::kIpv4Only, Option::kIpv6Only, Option::kAlternate)),
    CaseName);

// The direct query's own options: a name server of the user's choice, and AAAA records.
// Two name servers answer for the same zone, differently: the client's own, and a second
// one that only --server reaches.
struct ServerLabPlan {
    Endpoint own{"dns", "198.18.60.1/24", ""};
    Endpoint own_client{"client", "198.18.60.2/24", ""};
    Endpoint other{"dns2", "198.18.61.1/24", ""};
    Endpoint other_client{"client", "198.18.61.2/24", ""};
    DnsZone own_zone{"srv.test",
                     {{"one.srv.test", {"198.18.70.1"}},
                      {"six.srv.test", {"fd00:70::1", "fd00:70:0:1:2:3:4:5"}}},
                     {}};
    DnsZone other_zone{"srv.test",
                       {{"one.srv.test", {"198.18.71.2", "198.18.71.3"}}, {"six.srv.test", {"fd00:71::9"}}},
                       {{"www.srv.test", "one.srv.test"}}};
    std::string OwnServer() const { return WithoutPrefix(own.ipv4); }
    std::string OtherServer() const { return WithoutPrefix(other.ipv4); }
};

const ServerLabPlan& ServerPlan() {
    static const ServerLabPlan plan;
    return plan;
}

class ResolveServerLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        try {
            m_lab = &SharedLab("resolve-server", "cvsrv", [](Lab& lab) {
                const auto& plan = ServerPlan();
                lab.AddHost("dns");
                lab.AddHost("dns2");
                lab.AddHost("client");
                lab.Connect(plan.own, plan.own_client);
                lab.Connect(plan.other, plan.other_client);
                lab.StartDns("dns", plan.OwnServer(), plan.own_zone);
                lab.StartDns("dns2", plan.OtherServer(), plan.other_zone);
                lab.SetResolver("client", ResolverSetup{{plan.OwnServer()}, {}, {}});
            });
        } catch (const LabError& error) {
            FAIL() << error.what();
        }
    }

    CommandResult Resolve(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{CORVANE_CLI_PATH, "resolve"};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->Run("client", argv, 20s);
    }

    // The server's answer as dig gives it: the report lines of the direct query stage.
    std::vector<std::string> DigLines(const std::string& server, const std::string& type,
                                      const std::string& name) const {
        CommandResult dig = m_lab->Run("client", {"dig", "+short", "+time=2", "+tries=1", "@" + server, name, type});
        EXPECT_TRUE(dig.Ok()) << dig.Describe();
        std::vector<std::string> lines;
        for (auto line : Lines(dig.out)) {
            if (!line.empty() && line.back() == '.') {
                line.pop_back();
                lines.push_back("Canonical name: \"" + line + "\"");
            } else {
                lines.push_back(AddrLine(line));
            }
        }
        return lines;
    }

    Lab* m_lab = nullptr;
};

// Report lines with each measured time written as "Time".
std::vector<std::string> WithoutTimes(const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& line : Lines(out)) {
        lines.push_back(kTimeLine.pattern && TextPattern(kTimeLine.text).Matches(line) ? "Time" : line);
    }
    return lines;
}

TEST_F(ResolveServerLabTest, ServerOptionAsksThatServerAlone) {
    const auto& plan = ServerPlan();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string server;  // the one that must have answered
        std::string name;
    };
    const std::vector<Case> cases{
        {"the system's server", {"--alternate", "one.srv.test"}, plan.OwnServer(), "one.srv.test"},
        {"the other server", {"--alternate", "--server", plan.OtherServer(), "one.srv.test"}, plan.OtherServer(),
         "one.srv.test"},
        {"an alias only the other server knows", {"--alternate", "--server", plan.OtherServer(), "www.srv.test"},
         plan.OtherServer(), "www.srv.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string> records = DigLines(c.server, "A", c.name);
        ASSERT_FALSE(records.empty()) << "the lab's server does not answer; log:\n" << m_lab->DnsLog();
        std::vector<std::string> expected{"Name: \"" + c.name + "\"", "Alternate 2 (W2KPro and up):"};
        expected.insert(expected.end(), records.begin(), records.end());
        expected.push_back("Time");
        const CommandResult run = Resolve(c.args);
        EXPECT_EQ(WithoutTimes(run.out), expected) << run.out << run.err;
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
    }
    // The system resolver keeps its own server; only the direct query goes elsewhere.
    const CommandResult run = Resolve({"--server", plan.OtherServer(), "www.srv.test"});
    const std::vector<std::string> lines = WithoutTimes(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], ResolverErrorLine(sys::WSAHOST_NOT_FOUND)) << run.out;
    std::vector<std::string> tail{"Alternate 2 (W2KPro and up):"};
    for (const auto& line : DigLines(plan.OtherServer(), "A", "www.srv.test")) tail.push_back(line);
    tail.push_back("Time");
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(tail.size()), lines.end()), tail) << run.out;
}

// --type AAAA: the records in the report's IPv6 form and the server's order; a name with
// none gets the no-records line.
TEST_F(ResolveServerLabTest, TypeAaaaAsksForIpv6Records) {
    const auto& plan = ServerPlan();
    for (const std::string& server : {plan.OwnServer(), plan.OtherServer()}) {
        SCOPED_TRACE(server);
        const std::vector<std::string> records = DigLines(server, "AAAA", "six.srv.test");
        ASSERT_FALSE(records.empty()) << m_lab->DnsLog();
        std::vector<std::string> expected{"Name: \"six.srv.test\"", "Alternate 2 (W2KPro and up):"};
        expected.insert(expected.end(), records.begin(), records.end());
        expected.push_back("Time");
        const CommandResult run = Resolve({"--alternate", "--type", "AAAA", "--server", server, "six.srv.test"});
        EXPECT_EQ(WithoutTimes(run.out), expected) << run.out << run.err;
    }
    const CommandResult none = Resolve({"--alternate", "--type", "AAAA", "one.srv.test"});
    EXPECT_EQ(WithoutTimes(none.out),
              (std::vector<std::string>{"Name: \"one.srv.test\"", "Alternate 2 (W2KPro and up):",
                                        QueryErrorLine(sys::DNS_INFO_NO_RECORDS), "Time"}))
        << none.out;
    EXPECT_EQ(none.exit_code, 1);
}

// The report's lines rebuilt from the JSON objects of a run must be the text run's lines:
// every address, name, error and time of every stage, in order.
TEST_F(ResolveServerLabTest, JsonSaysWhatTheReportSays) {
    const auto& plan = ServerPlan();
    const std::vector<std::vector<std::string>> runs{
        {"--server", plan.OtherServer(), "www.srv.test"},
        {"six.srv.test"},
        {"--type", "AAAA", "--server", plan.OtherServer(), "six.srv.test"},
        {"absent.srv.test"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back() + " " + args.front());
        const CommandResult text = Resolve(args);
        std::vector<std::string> json_args{"--json"};
        json_args.insert(json_args.end(), args.begin(), args.end());
        const CommandResult json = Resolve(json_args);
        EXPECT_EQ(json.exit_code, text.exit_code);
        EXPECT_EQ(json.err, "");

        std::vector<std::string> rebuilt;
        int addresses = 0;
        for (nlohmann::json object : JsonObjects(json.out)) {
            const std::string line = object.dump();
            const std::string type = object["type"];
            if (type == "start") {
                EXPECT_EQ(object["version"], 1);
                rebuilt.push_back("Name: \"" + object["host"].get<std::string>() + "\"");
            } else if (type == "address") {
                ++addresses;
                const std::string address = object["address"];
                EXPECT_EQ(object["family"], IsIpv6(address) ? "ipv6" : "ipv4");
                if (object["stage"] == "legacy") {
                    rebuilt.push_back("Alternate resolution: " + address);
                } else {
                    rebuilt.push_back(AddrLine(address));
                }
            } else if (type == "canonical_name" || type == "alias") {
                rebuilt.push_back("Canonical name: \"" + object["name"].get<std::string>() + "\"");
            } else if (type == "error") {
                rebuilt.push_back("Error: " + object["text"].get<std::string>() + " (" + object["code"].dump() + ")");
            } else if (type == "time") {
                EXPECT_TRUE(object["ms"].is_number()) << line;
                rebuilt.push_back("Time");
            } else if (type == "summary") {
                EXPECT_EQ(object["addresses"], addresses);
            } else {
                ADD_FAILURE() << "unknown type in " << line;
            }
            // The direct query's header has no object of its own: it comes before the
            // first object of that stage.
            if (object.contains("stage") && object["stage"] == "direct" &&
                std::find(rebuilt.begin(), rebuilt.end(), "Alternate 2 (W2KPro and up):") == rebuilt.end()) {
                rebuilt.insert(rebuilt.end() - 1, "Alternate 2 (W2KPro and up):");
            }
        }
        EXPECT_EQ(rebuilt, WithoutTimes(text.out)) << text.out << json.out;
    }
}

}  // namespace
}  // namespace corvane::lab
