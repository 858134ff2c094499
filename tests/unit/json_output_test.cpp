// corvane-cli's JSON Lines against the report's text lines rendered from the same records:
// each object must say what its line says, in valid JSON, whatever text a name server or
// the system put in a record.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/json_output.h"
#include "core/ip_address.h"
#include "core/system_text.h"
#include "core/text_conversion.h"
#include "sys/errors.h"
#include "sys/types.h"

namespace {

using corvane::IpAddress;
using nlohmann::json;

// What a JsonLines writes, each line parsed by a real parser.
struct Captured {
    std::vector<std::u16string> raw;

    corvane::cli::JsonLines::Sink Sink() {
        return [this](std::u16string_view line) { raw.emplace_back(line); };
    }
    std::vector<json> Objects() const {
        std::vector<json> objects;
        for (const auto& line : raw) {
            const std::string utf8 = corvane::WideToUtf8(line).value();
            EXPECT_TRUE(utf8.ends_with("\n")) << utf8;
            objects.push_back(json::parse(utf8));  // throws on anything but one whole object
        }
        return objects;
    }
};

IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return IpAddress::FromV4(value);
}

std::string Utf8(const std::u16string& text) { return corvane::WideToUtf8(text).value(); }

TEST(JsonOutput, PingObjectsCarryWhatTheReportLinesSay) {
    Captured out;
    corvane::cli::JsonLines lines(out.Sink());
    corvane::cli::PingJson listener(&lines);
    lines.Start("ping", nullptr);

    std::vector<corvane::EchoRecord> echoes(3);
    echoes[0] = {1, true, V4(198, 51, 100, 200), 32, 57, 12, 0, 0, 12840};
    echoes[1] = {2, false, {}, 0, 0, 0, 0, sys::IP_REQ_TIMED_OUT};
    echoes[2] = {3, true, V4(198, 51, 100, 200), 32, 57, 30, 0, 0, 30005};
    corvane::PingTotals totals;
    std::u16string report;
    for (const auto& echo : echoes) {
        totals.Add(echo);
        listener.OnEcho(echo, totals);
        report += corvane::EchoLine(echo);
    }
    listener.OnFinished(totals);
    report += corvane::TotalsLines(totals, true);

    const auto objects = out.Objects();
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_EQ(objects[0]["type"], "start");
    EXPECT_EQ(objects[0]["version"], corvane::cli::kJsonVersion);
    EXPECT_EQ(objects[0]["command"], "ping");

    const std::string text = Utf8(report);
    EXPECT_NE(text.find(objects[1]["address"].get<std::string>() + " replied in RTT:" +
                        std::to_string(objects[1]["rtt_ms"].get<int>()) + " ms\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(objects[1]["ttl"], 57);
    EXPECT_EQ(objects[1]["bytes"], 32);
    EXPECT_EQ(objects[1]["rtt_us"], 12840);
    EXPECT_EQ(objects[3]["rtt_us"], 30005);
    // A failed echo: nulls, never zeros, and the text of its report line.
    const json& failed = objects[2];
    EXPECT_EQ(failed["sequence"], 2);
    for (const char* field : {"address", "bytes", "ttl", "rtt_ms", "rtt_us", "status"}) {
        EXPECT_TRUE(failed[field].is_null()) << field;
    }
    EXPECT_EQ(failed["error"]["code"], sys::IP_REQ_TIMED_OUT);
    EXPECT_NE(text.find("Request failed: " + failed["error"]["text"].get<std::string>() + "\r\n"), std::string::npos)
        << text;

    const json& summary = objects[4];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_NE(text.find("min/avg/max: " + summary["min_ms"].dump() + "/" + summary["avg_ms"].dump() + "/" +
                        summary["max_ms"].dump() + "\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("sent/received/loss: " + summary["sent"].dump() + "/" + summary["received"].dump() + "/" +
                        summary["loss_percent"].dump() + "%\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(summary["loss_percent"], 33);
    // The microsecond figures beside them, by the same rule: (12840 + 30005) / 2 rounded down.
    EXPECT_EQ(summary["min_us"], 12840);
    EXPECT_EQ(summary["avg_us"], 21422);
    EXPECT_EQ(summary["max_us"], 30005);
}

// A router's answer in the echo's place counts in the microsecond figures as in the
// milliseconds: every answer, a sub-millisecond one shown as it is.
TEST(JsonOutput, PingMicrosecondsCoverEveryAnswer) {
    Captured out;
    corvane::cli::JsonLines lines(out.Sink());
    corvane::cli::PingJson listener(&lines);
    const corvane::EchoRecord router{1, true, V4(198, 51, 100, 1), 32, 64, 0, sys::IP_TTL_EXPIRED_TRANSIT, 0, 87};
    const corvane::EchoRecord reply{2, true, V4(198, 51, 100, 200), 32, 57, 1, 0, 0, 1999};
    corvane::PingTotals totals;
    for (const auto& echo : {router, reply}) {
        totals.Add(echo);
        listener.OnEcho(echo, totals);
    }
    listener.OnStopped();
    const auto objects = out.Objects();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["rtt_ms"], 0);
    EXPECT_EQ(objects[0]["rtt_us"], 87);
    EXPECT_EQ(objects[2]["type"], "stopped");
    EXPECT_EQ(objects[2]["received"], 1);
    EXPECT_EQ(objects[2]["min_ms"], 0);
    EXPECT_EQ(objects[2]["min_us"], 87);
    EXPECT_EQ(objects[2]["avg_us"], 1043);
    EXPECT_EQ(objects[2]["max_us"], 1999);
}

// After a Stop the stopped object with the totals so far is the last line: an object the
// worker still sends is dropped. Without an answered echo the times are null.
TEST(JsonOutput, StoppedObjectIsTheLastLine) {
    Captured out;
    corvane::cli::JsonLines lines(out.Sink());
    corvane::cli::PingJson listener(&lines);
    corvane::EchoRecord failed{1, false, {}, 0, 0, 0, 0, sys::IP_REQ_TIMED_OUT};
    corvane::PingTotals totals;
    totals.Add(failed);
    listener.OnEcho(failed, totals);
    listener.OnStopped();
    listener.OnEcho(failed, totals);
    listener.OnFinished(totals);

    const auto objects = out.Objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1]["type"], "stopped");
    EXPECT_EQ(objects[1]["sent"], 1);
    EXPECT_EQ(objects[1]["received"], 0);
    EXPECT_EQ(objects[1]["loss_percent"], 100);
    for (const char* field : {"min_ms", "avg_ms", "max_ms", "min_us", "avg_us", "max_us"}) {
        EXPECT_TRUE(objects[1][field].is_null()) << field;
    }
}

// Names come from name servers and reverse look-ups: control characters, DEL, C1 controls,
// quotes, backslashes and unpaired surrogates all end up as valid JSON that reads back as
// the name (a lone surrogate as U+FFFD), and no control character is written raw.
TEST(JsonOutput, HostileNamesStayValidJson) {
    const std::u16string name = u"a\x1B[2J\"\\\x7F\x85\xD800z.example.test";
    const std::string expected = "a\x1B[2J\"\\\x7F\xC2\x85\xEF\xBF\xBDz.example.test";

    Captured out;
    corvane::cli::JsonLines lines(out.Sink());
    corvane::cli::TraceJson trace(lines);
    corvane::HopRecord hop;
    hop.hop = 4;
    hop.address = V4(203, 0, 113, 9);
    hop.name = name;
    hop.probesMs = {1, 2, 3};
    hop.minimumMs = 1;
    hop.averageMs = 2;
    hop.maximumMs = 3;
    trace.OnHop(hop);
    corvane::cli::ResolveJson resolve(lines);
    resolve.OnCanonicalName(corvane::ResolveStage::Direct, name);

    const auto objects = out.Objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["name"], expected);
    EXPECT_EQ(objects[1]["name"], expected);
    EXPECT_EQ(objects[1]["type"], "alias");
    for (const auto& line : out.raw) {
        // Everything before the line end (CR LF on Windows).
        const std::size_t end = line.size() - (line.ends_with(u"\r\n") ? 2 : 1);
        for (std::size_t i = 0; i < end; ++i) {
            const char16_t unit = line[i];
            EXPECT_FALSE(unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
                << "raw control U+" << std::hex << static_cast<unsigned>(unit);
        }
    }
}

// Errors that carry only a code, and the Own IP records of both families: each object says
// what its record holds, the error's text being its code's own message.
TEST(JsonOutput, RecordsGiveTheirOwnCodesTextsAndInterfaces) {
    Captured out;
    corvane::cli::JsonLines lines(out.Sink());
    corvane::cli::ResolveJson resolve(lines);
    resolve.OnHostConversionError(sys::ERROR_INSUFFICIENT_BUFFER);
    resolve.OnCanonicalNameError(sys::ERROR_NO_UNICODE_TRANSLATION);
    corvane::cli::OwnIpJson own(lines);
    corvane::OwnAddressRecord v4;
    v4.number = 1;
    v4.address = V4(192, 0, 2, 50);
    own.OnAddress(v4);
    corvane::OwnAddressRecord linkLocal;
    linkLocal.number = 2;
    const std::uint8_t bytes[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    linkLocal.address = IpAddress::FromV6(bytes);
    linkLocal.zone = u"12";
    linkLocal.interfaceName = u"Ethernet 2";
    own.OnAddress(linkLocal);

    const auto objects = out.Objects();
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_TRUE(objects[0]["stage"].is_null());
    EXPECT_EQ(objects[0]["code"], sys::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(objects[0]["text"], Utf8(corvane::WithoutFinalLineBreak(
                                      corvane::SystemMessageWithBreak(sys::ERROR_INSUFFICIENT_BUFFER))));
    EXPECT_EQ(objects[1]["stage"], "system");
    EXPECT_EQ(objects[1]["text"], Utf8(corvane::WithoutFinalLineBreak(
                                      corvane::SystemMessageWithBreak(sys::ERROR_NO_UNICODE_TRANSLATION))));
    EXPECT_FALSE(objects[2].contains("interface")) << objects[2].dump();
    EXPECT_EQ(objects[3]["address"], "fe80::1");
    EXPECT_EQ(objects[3]["interface"], "Ethernet 2");
}

// A hop whose second probe failed: the first probe's time, then null for it and the one not
// sent; the times the report shows as stars are null; the error is the report's text. An
// answered hop has its microseconds beside its milliseconds.
TEST(JsonOutput, FailedHopHasNullsWhereTheReportHasStars) {
    Captured out;
    corvane::cli::JsonLines lines(out.Sink());
    corvane::cli::TraceJson trace(lines);
    corvane::HopResult result;
    result.ErrorCode = sys::IP_REQ_TIMED_OUT;
    result.Address = V4(198, 51, 100, 1).V4();
    corvane::HopRecord hop = corvane::MakeHopRecord(2, result, false);
    hop.probesMs = {7, std::nullopt, std::nullopt};
    hop.probesUs = {7420, std::nullopt, std::nullopt};
    trace.OnHop(hop);
    corvane::HopResult answered{0, V4(198, 51, 100, 77).V4(), 0, 0, 1, 310, 702, 1250};
    corvane::HopRecord last = corvane::MakeHopRecord(3, answered, false);
    last.probesMs = {0, 0, 1};
    last.probesUs = {310, 546, 1250};
    trace.OnHop(last);
    corvane::TraceEnd end;
    end.hops = 2;
    end.destination = V4(198, 51, 100, 77);
    trace.OnFinished(end);

    const auto objects = out.Objects();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["probes_ms"], json::parse("[7,null,null]"));
    EXPECT_EQ(objects[0]["probes_us"], json::parse("[7420,null,null]"));
    for (const char* field : {"min_ms", "avg_ms", "max_ms", "min_us", "avg_us", "max_us", "name"}) {
        EXPECT_TRUE(objects[0][field].is_null()) << field;
    }
    // An answered hop: the record's microseconds beside its milliseconds.
    EXPECT_EQ(objects[1]["probes_us"], json::parse("[310,546,1250]"));
    EXPECT_EQ(objects[1]["min_us"], 310);
    EXPECT_EQ(objects[1]["avg_us"], 702);
    EXPECT_EQ(objects[1]["max_us"], 1250);
    EXPECT_EQ(objects[1]["max_ms"], 1);
    const std::string line = Utf8(corvane::HopLine(hop));
    EXPECT_EQ(line, "  2\t*\t*\t*\tError: " + objects[0]["error"]["text"].get<std::string>() + "\r\n");
    EXPECT_EQ(objects[2]["reached"], false);
    EXPECT_EQ(objects[2]["destination"], "198.51.100.77");
    EXPECT_TRUE(objects[2]["error"].is_null());
}

// With the path MTU, each hop has its figure and how it dropped, the summary the path MTU
// and the black hole; without it neither object has those members.
TEST(JsonOutput, ThePathMtuMembersComeWithTheSearchOnly) {
    Captured out;
    corvane::cli::JsonLines lines(out.Sink());
    corvane::cli::TraceJson trace(lines);
    corvane::HopResult result;
    result.Address = V4(198, 51, 100, 1).V4();
    corvane::HopRecord plain = corvane::MakeHopRecord(1, result, false);
    trace.OnHop(plain);
    corvane::HopRecord searched = plain;
    searched.hop = 2;
    searched.mtu = corvane::HopMtu{};
    searched.mtu->mtu = 1400;
    searched.mtu->drop = true;
    searched.mtu->blackHole = true;
    trace.OnHop(searched);
    corvane::HopRecord silent = plain;
    silent.hop = 3;
    silent.mtu = corvane::HopMtu{};
    trace.OnHop(silent);
    corvane::TraceEnd end;
    end.pathMtuSearched = true;
    end.pathMtu = 1400;
    end.blackHole = corvane::BlackHole{1, 1400};
    trace.OnFinished(end);

    const auto objects = out.Objects();
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_FALSE(objects[0].contains("mtu"));
    EXPECT_EQ(objects[1]["mtu"], 1400);
    EXPECT_EQ(objects[1]["mtu_drop"], "black_hole");
    EXPECT_TRUE(objects[2]["mtu"].is_null());
    EXPECT_TRUE(objects[2]["mtu_drop"].is_null());
    EXPECT_EQ(objects[3]["path_mtu"], 1400);
    EXPECT_EQ(objects[3]["black_hole"], json::parse(R"({"after_hop":1,"largest":1400})"));

    Captured without;
    corvane::cli::JsonLines plainLines(without.Sink());
    corvane::cli::TraceJson plainTrace(plainLines);
    plainTrace.OnFinished(corvane::TraceEnd{});
    EXPECT_FALSE(without.Objects().at(0).contains("path_mtu"));
}

// With AS numbers, a hop's line ends in its AS and its object carries the same; without them,
// the line and the object stay as they were.
TEST(JsonOutput, TraceHopsCarryTheirAsWhenLookedUp) {
    corvane::HopResult result;
    result.Address = V4(198, 51, 100, 1).V4();
    result.Minimum = 1;
    result.Average = 2;
    result.Maximum = 3;
    corvane::HopRecord named = corvane::MakeHopRecord(1, result, false);
    named.name = u"gw.example";
    named.as = corvane::AsInfo{64500, u"EXAMPLE-NET - Example Networks, ZZ"};
    corvane::HopRecord numberOnly = corvane::MakeHopRecord(2, result, false);
    numberOnly.as = corvane::AsInfo{64501, u""};
    corvane::HopRecord none = corvane::MakeHopRecord(3, result, false);
    EXPECT_EQ(Utf8(corvane::HopLine(named)),
              "  1\t1 ms\t2 ms\t3 ms\tgw.example [198.51.100.1] [AS64500 EXAMPLE-NET - Example Networks, ZZ]\r\n");
    EXPECT_EQ(Utf8(corvane::HopLine(numberOnly)), "  2\t1 ms\t2 ms\t3 ms\t198.51.100.1 [AS64501]\r\n");
    EXPECT_EQ(Utf8(corvane::HopLine(none)), "  3\t1 ms\t2 ms\t3 ms\t198.51.100.1\r\n");

    for (const bool asNumbers : {true, false}) {
        Captured out;
        corvane::cli::JsonLines lines(out.Sink());
        corvane::cli::TraceJson trace(lines, asNumbers);
        for (const corvane::HopRecord* hop : {&named, &numberOnly, &none}) trace.OnHop(*hop);
        const auto objects = out.Objects();
        ASSERT_EQ(objects.size(), 3u);
        if (!asNumbers) {
            for (const auto& object : objects) EXPECT_FALSE(object.contains("asn") || object.contains("as_name"));
            continue;
        }
        EXPECT_EQ(objects[0]["asn"], 64500);
        EXPECT_EQ(objects[0]["as_name"], "EXAMPLE-NET - Example Networks, ZZ");
        EXPECT_EQ(objects[1]["asn"], 64501);
        EXPECT_TRUE(objects[1]["as_name"].is_null());
        EXPECT_TRUE(objects[2].contains("asn") && objects[2]["asn"].is_null());
        EXPECT_TRUE(objects[2].contains("as_name") && objects[2]["as_name"].is_null());
    }
}

TEST(IpAddressText, Ipv6IsWrittenAsRfc5952Says) {
    struct Case {
        std::vector<std::uint16_t> groups;
        const char* text;
        const char* decimal;
    };
    const std::vector<Case> cases{
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1", "8193:3512:0:0:0:0:0:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::", "0:0:0:0:0:0:0:0"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1", "0:0:0:0:0:0:0:1"},
        {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, "fe80::", "65152:0:0:0:0:0:0:0"},
        // One zero group stays; of two equal runs the first is shortened.
        {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1", "8193:3512:0:1:1:1:1:1"},
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1", "8193:3512:0:0:1:0:0:1"},
        // The longer run wins even when it comes second.
        {{0x2001, 0, 0, 1, 0, 0, 0, 1}, "2001:0:0:1::1", "8193:0:0:1:0:0:0:1"},
        {{0xABCD, 0xEF01, 0x2345, 0x6789, 0xABCD, 0xEF01, 0x2345, 0x6789},
         "abcd:ef01:2345:6789:abcd:ef01:2345:6789", "43981:61185:9029:26505:43981:61185:9029:26505"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint8_t bytes[16];
        for (int i = 0; i < 8; ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(c.groups[i] >> 8);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(c.groups[i] & 0xFF);
        }
        EXPECT_EQ(corvane::AddressText(IpAddress::FromV6(bytes)), c.text);
        EXPECT_EQ(Utf8(corvane::DecimalGroups(bytes)), c.decimal);
    }
    EXPECT_EQ(corvane::AddressText(V4(203, 0, 113, 255)), "203.0.113.255");
    EXPECT_EQ(corvane::AddressText(IpAddress{}), "");
}

}  // namespace
