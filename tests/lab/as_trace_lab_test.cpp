// The origin AS of each hop in `tracert --as`, `tracert --report --as` and `tracert --live
// --as`, from a real name server: dnsmasq in the client serves IP-to-ASN style TXT records
// for the nodes of a dual-stack chain, and the client's resolv.conf names it, as the system's
// name servers. One router has no record; the destination's AS names are hostile (control
// bytes, and a text longer than a TXT string). A server that refuses and one that never
// answers must not make the run longer.
//
//   client (dnsmasq) --- r1 --- r2 --- dest (a refusing dnsmasq)

#include <arpa/inet.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lab/chain_lab.h"
#include "tests/lab/json_lines.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/text_pattern.h"
#include "tests/lab/tmux_pane.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRouters = 2;
constexpr int kDestinationHop = kRouters + 1;
const std::string kLongName(270, 'L');

const Chain& Path() {
    static const Chain chain(ChainPlan{kRouters, 161, "fd00:61"});
    return chain;
}

// The name server in the client, on its side of the first link; the refusing one in the
// destination; the silent one is r1's address on the first link, where a rule drops queries.
std::string GoodServer() { return Path().V4(0, 1); }
std::string RefusingServer() { return Path().DestinationV4(); }
std::string SilentServer() { return Path().HopV4(1); }

// The zone's name for an address: IPv4 octets or IPv6 nibbles reversed.
std::string OriginName(const std::string& address) {
    unsigned char bytes[16] = {};
    if (address.find(':') == std::string::npos) {
        EXPECT_EQ(inet_pton(AF_INET, address.c_str(), bytes), 1) << address;
        return std::to_string(bytes[3]) + "." + std::to_string(bytes[2]) + "." + std::to_string(bytes[1]) + "." +
               std::to_string(bytes[0]) + ".origin.asn.cymru.com";
    }
    EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), bytes), 1) << address;
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (int i = 15; i >= 0; --i) {
        name += kHex[bytes[i] & 0xF];
        name += '.';
        name += kHex[bytes[i] >> 4];
        name += '.';
    }
    return name + "origin6.asn.cymru.com";
}

// What each hop must show, by family: AS number (0: none) and the start of its name.
struct Expected {
    unsigned number;
    std::string name;
};
const std::map<int, Expected> kExpectedV4{{1, {64496, "LAB-ONE - Lab One"}}, {2, {0, ""}}, {3, {64497, "EVIL"}}};
const std::map<int, Expected> kExpectedV6{{1, {64499, "LAB-ONE-SIX"}}, {2, {0, ""}}, {3, {64498, "LLLL"}}};

Lab& AsTraceLab() {
    return SharedLab("as-trace", "cvast", [](Lab& lab) {
        const Chain& path = Path();
        path.Build(lab);
        auto origin = [](unsigned number) {
            return std::to_string(number) + " | 198.18.0.0/15 | ZZ | lab | 2000-01-01";
        };
        auto as = [](unsigned number, const std::string& name) {
            return std::to_string(number) + " | ZZ | lab | 2000-01-01 | " + name;
        };
        // r2 (hop 2) has no record in either family.
        const std::vector<ZoneText> texts{
            {OriginName(path.HopV4(1)), origin(64496)},
            {OriginName(path.HopV6(1)), origin(64499)},
            {OriginName(path.DestinationV4()), origin(64497)},
            {OriginName(path.DestinationV6()), origin(64498)},
            {"AS64496.asn.cymru.com", as(64496, "LAB-ONE - Lab One, ZZ")},
            {"AS64499.asn.cymru.com", as(64499, "LAB-ONE-SIX")},
            // dnsmasq turns \e, \t and \n of its configuration into the bytes.
            {"AS64497.asn.cymru.com", as(64497, "EVIL\\e[2J\\e]0;title\\tNET\\nX")},
            // Longer than one TXT string: dnsmasq sends it as several, joined again by the client.
            {"AS64498.asn.cymru.com", as(64498, kLongName)},
        };
        lab.StartDns("client", GoodServer(), DnsZone{"asn.cymru.com", {}, {}}, texts);
        lab.StartDns("dest", RefusingServer(), DnsZone{"other.test", {}, {}});
        const CommandResult silence = lab.Run(
            "r1", {FindProgram("nft"), "add table inet silence; "
                                       "add chain inet silence in { type filter hook input priority 0; }; "
                                       "add rule inet silence in udp dport 53 drop"});
        if (!silence.Ok()) throw LabError("nft in r1: " + silence.Describe());
    });
}

// No control character but the line ends and the plain trace's tabs.
void ExpectNoControlCharacters(const std::string& out, bool tabs) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        const bool allowed = c == '\n' || c == '\r' || (tabs && c == '\t');
        EXPECT_TRUE(c >= 0x20 || allowed) << "control byte " << int{c} << " at " << i << " in:\n" << out;
        EXPECT_NE(c, 0x7F);
        // C1 controls in UTF-8: C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < out.size()) {
            EXPECT_FALSE(static_cast<unsigned char>(out[i + 1]) >= 0x80 && static_cast<unsigned char>(out[i + 1]) <= 0x9F)
                << "a C1 control at " << i;
        }
    }
}

// The AS a hop shows, as text: "AS<number>" and its name, or nothing.
struct ShownAs {
    std::string number;  // "" for none
    std::string name;
};

// The plain trace's hop lines: "  N\t... node [AS64500 NAME]".
std::map<int, ShownAs> TraceLineAs(const std::string& out) {
    std::map<int, ShownAs> shown;
    for (std::string line : Lines(out)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> groups;
        if (!TextPattern(R"(^ +([0-9]+)\t.*)").Matches(line, &groups)) continue;
        ShownAs as;
        const std::size_t open = line.find(" [AS");
        if (open != std::string::npos && line.back() == ']') {
            const std::string inside = line.substr(open + 2, line.size() - open - 3);
            const std::size_t space = inside.find(' ');
            as.number = inside.substr(0, space);
            as.name = space == std::string::npos ? "" : inside.substr(space + 1);
        }
        shown[std::stoi(groups.at(0))] = as;
    }
    return shown;
}

// The report table's hop rows (printed with --numeric, so the name column is empty): the
// word after the address when it is an AS.
std::map<int, ShownAs> TableAs(const std::string& out) {
    std::map<int, ShownAs> shown;
    const std::vector<std::string> lines = Lines(out);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return shown;
    EXPECT_NE(lines.front().find("  AS  "), std::string::npos) << "the header has the AS column:\n" << out;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string hop, address, third;
        words >> hop >> address >> third;
        shown[std::stoi(hop)].number = third.rfind("AS", 0) == 0 ? third : "";
    }
    return shown;
}

std::map<int, ShownAs> JsonAs(const std::string& out) {
    std::map<int, ShownAs> shown;
    for (const nlohmann::json& object : JsonObjects(out)) {
        if (object.value("type", "") != "hop") continue;
        EXPECT_TRUE(object.contains("asn") && object.contains("as_name")) << object.dump();
        ShownAs as;
        if (!object["asn"].is_null()) as.number = "AS" + std::to_string(object["asn"].get<unsigned>());
        if (!object["as_name"].is_null()) as.name = object["as_name"].get<std::string>();
        EXPECT_FALSE(as.number.empty() && !as.name.empty()) << "a name without a number: " << object.dump();
        shown[object["hop"].get<int>()] = as;
    }
    return shown;
}

void ExpectHops(const std::map<int, ShownAs>& shown, const std::map<int, Expected>& expected, bool names,
                const std::string& out) {
    ASSERT_EQ(shown.size(), expected.size()) << out;
    for (const auto& [hop, want] : expected) {
        SCOPED_TRACE("hop " + std::to_string(hop));
        const ShownAs& got = shown.at(hop);
        EXPECT_EQ(got.number, want.number == 0 ? "" : "AS" + std::to_string(want.number)) << out;
        if (names) {
            EXPECT_EQ(got.name.rfind(want.name, 0), 0u) << got.name;
            EXPECT_LE(got.name.size(), 3u * 255u) << "a name of 255 units at most";
        }
    }
}

class AsTraceLabTest : public ::testing::TestWithParam<bool> {  // IPv6?
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_lab = &AsTraceLab();
        UseServer(GoodServer());
    }

    void UseServer(const std::string& server) { m_lab->SetResolver("client", ResolverSetup{{server}, {}, {}}); }

    bool Ipv6() const { return GetParam(); }
    std::string Destination() const { return Ipv6() ? Path().DestinationV6() : Path().DestinationV4(); }
    const std::map<int, Expected>& Want() const { return Ipv6() ? kExpectedV6 : kExpectedV4; }

    CommandResult Cli(std::vector<std::string> options) const {
        std::vector<std::string> argv{CORVANE_CLI_PATH, "tracert", Ipv6() ? "-6" : "-4", "--numeric", "--max-hops", "6"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(Destination());
        return m_lab->Run("client", argv, 30s);
    }

    Lab* m_lab = nullptr;
};

TEST_P(AsTraceLabTest, PlainTraceShowsEachHopsAsInTextAndJson) {
    const CommandResult text = Cli({"--as", "--probes", "1", "--timeout", "1000"});
    ASSERT_EQ(text.exit_code, 0) << text.Describe();
    ExpectNoControlCharacters(text.out, true);
    ExpectHops(TraceLineAs(text.out), Want(), true, text.out);
    for (const std::string& line : Lines(text.out)) EXPECT_LT(line.size(), 400u) << line;

    const CommandResult json = Cli({"--as", "--probes", "1", "--timeout", "1000", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.Describe();
    ExpectNoControlCharacters(json.out, false);
    const std::map<int, ShownAs> fromJson = JsonAs(json.out);
    ExpectHops(fromJson, Want(), true, json.out);
    if (Ipv6()) {
        // Joined from its strings, then cut to the longest name kept.
        EXPECT_EQ(fromJson.at(kDestinationHop).name, std::string(255, 'L'));
    }
    // The same AS in both, the text's name being the JSON's.
    const std::map<int, ShownAs> fromText = TraceLineAs(text.out);
    for (const auto& [hop, as] : fromJson) {
        EXPECT_EQ(fromText.at(hop).number, as.number);
        EXPECT_EQ(fromText.at(hop).name, as.name);
    }

    // Without --as the lines stay as they were.
    const CommandResult plain = Cli({"--probes", "1", "--timeout", "1000"});
    ASSERT_EQ(plain.exit_code, 0) << plain.Describe();
    EXPECT_EQ(plain.out.find("[AS"), std::string::npos) << plain.out;
}

TEST_P(AsTraceLabTest, ReportShowsEachHopsAsInTheTableAndJson) {
    const std::vector<std::string> report{"--report", "--as", "--cycles", "3", "--interval", "300", "--timeout", "300"};
    const CommandResult text = Cli(report);
    ASSERT_EQ(text.exit_code, 0) << text.Describe();
    ExpectNoControlCharacters(text.out, false);
    ExpectHops(TableAs(text.out), Want(), false, text.out);

    std::vector<std::string> withJson = report;
    withJson.push_back("--json");
    const CommandResult json = Cli(withJson);
    ASSERT_EQ(json.exit_code, 0) << json.Describe();
    ExpectNoControlCharacters(json.out, false);
    const std::map<int, ShownAs> fromJson = JsonAs(json.out);
    ExpectHops(fromJson, Want(), true, json.out);
    const std::map<int, ShownAs> fromTable = TableAs(text.out);
    for (const auto& [hop, as] : fromJson) EXPECT_EQ(fromTable.at(hop).number, as.number);
}

// A name server that refuses, and one that never answers: no AS anywhere, and the run takes
// its normal time. Against the silent one the plain trace waits for its first hop's AS (up to
// kTraceAsWaitMs, a second) and then no more; a refusal it never waits for, and the report
// waits for none.
TEST_P(AsTraceLabTest, AFailingServerCostsTheRunNoTime) {
    struct Run {
        const char* what;
        std::vector<std::string> options;
        std::string server;
        std::chrono::milliseconds allowance;
    };
    const std::vector<std::string> plain{"--probes", "1", "--timeout", "500"};
    const std::vector<std::string> report{"--report", "--cycles", "2", "--interval", "200", "--timeout", "300"};
    const std::vector<Run> runs{
        {"plain, refused", plain, RefusingServer(), 500ms},
        {"report, refused", report, RefusingServer(), 500ms},
        {"plain, silent", plain, SilentServer(), 1500ms},
        {"report, silent", report, SilentServer(), 500ms},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        UseServer(run.server);
        const CommandResult without = Cli(run.options);
        std::vector<std::string> options = run.options;
        options.push_back("--as");
        const CommandResult with = Cli(options);
        ASSERT_EQ(without.exit_code, 0) << without.Describe();
        ASSERT_EQ(with.exit_code, 0) << with.Describe();
        EXPECT_EQ(with.out.find("AS6"), std::string::npos) << with.out;
        const auto withMs = std::chrono::duration_cast<std::chrono::milliseconds>(with.elapsed);
        const auto withoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(without.elapsed);
        EXPECT_LE(withMs, withoutMs + run.allowance)
            << "with --as " << withMs.count() << " ms, without " << withoutMs.count() << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, AsTraceLabTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "IPv6" : "IPv4"; });

// The live view's AS column in a real terminal, with the names where the width allows.
TEST(AsLiveLabTest, TheLiveViewShowsTheAsColumn) {
    std::string why;
    if (!Lab::Available(&why) || !TmuxPane::Available(&why)) GTEST_SKIP() << why;
    Lab& lab = AsTraceLab();
    lab.SetResolver("client", ResolverSetup{{GoodServer()}, {}, {}});
    TmuxPane pane({FindProgram("ip"), "netns", "exec", lab.Namespace("client"), FindProgram("env"), "LANG=C.UTF-8",
                   CORVANE_CLI_PATH, "tracert", "--live", "--as", "--numeric", "--interval", "100", "--timeout", "300",
                   "--max-hops", "6", Path().DestinationV4()},
                  140, 20);
    auto row = [](const std::vector<std::string>& screen, int hop) -> std::string {
        for (const std::string& line : screen) {
            if (line.rfind("  " + std::to_string(hop) + "  ", 0) == 0) return line;
        }
        return "";
    };
    bool met = false;
    const std::vector<std::string> screen = pane.WaitFor(
        [&](const std::vector<std::string>& s) {
            return row(s, 1).find("AS64496 LAB-ONE - Lab One") != std::string::npos &&
                   row(s, kDestinationHop).find("AS64497 EVIL") != std::string::npos;
        },
        10s, &met);
    EXPECT_TRUE(met) << ScreenText(screen);
    EXPECT_TRUE(ScreenHas(screen, "Hop  Host")) << ScreenText(screen);
    const std::string silent = row(screen, 2);
    EXPECT_NE(silent.find(Path().HopV4(2)), std::string::npos) << ScreenText(screen);
    EXPECT_EQ(silent.find("AS6"), std::string::npos) << silent;
    pane.SendKeys({"q"});
}

}  // namespace
}  // namespace corvane::lab
