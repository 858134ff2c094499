// corvane-cli resolve with hostile host arguments, in a client namespace whose name server
// is a lab dnsmasq: over-long names, undecodable bytes, control characters, format
// directives and shell metacharacters each give the report's own lines (or a clear error),
// one report line per printed line, and a defined exit status.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

const Endpoint kServer{"dns", "198.18.0.1/24", ""};
const Endpoint kClient{"client", "198.18.0.2/24", ""};
const char kKnownName[] = "one.bad.test";
const char kKnownAddress[] = "198.18.5.1";
const DnsZone kZone{"bad.test", {{kKnownName, {kKnownAddress}}}, {}};

// An expected line: exact, or a regular expression.
struct Line {
    std::string text;
    bool pattern = false;
};

const Line kTime{R"(^Time: [0-9]+\.[0-9]{3} ms$)", true};
// A failure line of either stage: a text without control characters and the code.
const Line kAnyError{R"(^Error: [^\x01-\x1f\x7f]+ \([0-9]+\)$)", true};
const Line kQueryHeader{"Alternate 2 (W2KPro and up):"};
const Line kInvalidDnsName{"Error: The name is not a valid DNS name. (123)"};

struct Case {
    const char* what;
    std::string host;
    std::vector<Line> report;  // empty: nothing on stdout
    int exitCode;
    const char* stderrHas = "";
};

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

std::vector<Case> Cases() {
    const std::string e = "\xc3\xa9";  // two bytes in UTF-8
    const std::string ascii1023(1023, 'a');
    const std::string multi1023 = "a" + Repeat(e, 511);
    return {
        {"1024 ASCII bytes", std::string(1024, 'a'), {{"Error converting hostname: 122"}}, 1},
        {"1024 bytes of two-byte characters", Repeat(e, 512), {{"Error converting hostname: 122"}}, 1},
        {"1023 ASCII bytes",
         ascii1023,
         {{"Name: \"" + ascii1023 + "\""}, kAnyError, kTime, kQueryHeader, kInvalidDnsName, kTime},
         1},
        {"1023 bytes with two-byte characters",
         multi1023,
         {{"Name: \"" + multi1023 + "\""}, kAnyError, kTime, kQueryHeader, kInvalidDnsName, kTime},
         1},
        {"format directives",
         "%s%n%x%d%%",
         {{"Name: \"%s%n%x%d%%\""}, kAnyError, kTime, kQueryHeader, kAnyError, kTime},
         1},
        {"shell metacharacters",
         "a;b|c&d`e`$(f)>g",
         {{"Name: \"a;b|c&d`e`$(f)>g\""}, kAnyError, kTime, kQueryHeader, kAnyError, kTime},
         1},
        {"a control character",
         "a\x01" "b",
         {{"Name: \"a\\x01b\""}, kAnyError, kTime, kQueryHeader, kInvalidDnsName, kTime},
         1},
        {"an embedded line break and escape sequence",
         "a\n\x1b[2Jb",
         {{"Name: \"a\\x0A\\x1B[2Jb\""}, kAnyError, kTime, kQueryHeader, kInvalidDnsName, kTime},
         1},
        {"the empty host", "", {{"Name: \"\""}, kAnyError, kTime, kQueryHeader, kInvalidDnsName, kTime}, 1},
        {"a bare scheme separator", "://", {{"Name: \"\""}, kAnyError, kTime, kQueryHeader, kInvalidDnsName, kTime}, 1},
        {"a URL with blanks around it",
         std::string("  http://") + kKnownName + "/x?y=1  ",
         {{std::string("Name: \"") + kKnownName + "\""},
          {std::string("Addr (IPv4): ") + kKnownAddress},
          {std::string("Canonical name: \"") + kKnownName + "\""},
          kTime,
          {std::string("Alternate resolution: ") + kKnownAddress},
          kQueryHeader,
          {std::string("Addr (IPv4): ") + kKnownAddress},
          kTime},
         0},
        {"invalid UTF-8", "\xff" "abc", {}, 2, "not valid UTF-8"},
        {"an encoded unpaired surrogate", "a\xed\xa0\x80", {}, 2, "not valid UTF-8"},
    };
}

TEST(ResolveBadInputLab, HostileHostsGiveTheirReportLines) {
    std::string why;
    if (!Lab::Available(&why)) {
        GTEST_SKIP() << why;
    }
    Lab lab("cvbad");
    lab.AddHost(kServer.host);
    lab.AddHost(kClient.host);
    lab.Connect(kServer, kClient);
    lab.StartDns(kServer.host, WithoutPrefix(kServer.ipv4), kZone);
    lab.SetResolver(kClient.host, ResolverSetup{{WithoutPrefix(kServer.ipv4)}, {}, {}});

    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const CommandResult run = lab.Run(kClient.host, {CORVANE_CLI_PATH, "resolve", "--", c.host}, 30s);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, c.exitCode) << run.Describe();
        const std::vector<std::string> actual = Lines(run.out);
        ASSERT_EQ(actual.size(), c.report.size()) << run.out;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            const Line& expected = c.report[i];
            if (expected.pattern) {
                EXPECT_TRUE(TextPattern(expected.text).Matches(actual[i])) << actual[i];
            } else {
                EXPECT_EQ(actual[i], expected.text);
            }
        }
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace corvane::lab
