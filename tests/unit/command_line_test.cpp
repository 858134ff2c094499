// corvane-cli's command line: every option's default, its limits, the values it refuses
// with the line that names it, and the letters it refuses because Windows and Linux users
// mean different things by them.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

using corvane::cli::Command;
using corvane::cli::CommandLine;
using corvane::cli::ParseCommandLine;
using corvane::cli::RecordType;
using corvane::cli::UsageError;

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

TEST(CommandLineOptions, DefaultsAreTheWindowsFixedValues) {
    UsageError error;
    auto ping = ParseCommandLine({"ping", "h.test"}, error);
    ASSERT_TRUE(ping) << error.message;
    EXPECT_FALSE(ping->count);
    EXPECT_FALSE(ping->continuous);
    EXPECT_EQ(ping->intervalMs, 0u);
    EXPECT_FALSE(ping->timeoutMs);
    EXPECT_EQ(ping->ttl, 10u);
    EXPECT_EQ(ping->payloadBytes, 32u);
    EXPECT_FALSE(ping->json);

    auto trace = ParseCommandLine({"tracert", "h.test"}, error);
    ASSERT_TRUE(trace) << error.message;
    EXPECT_EQ(trace->maxHops, 30u);
    EXPECT_EQ(trace->probes, 3u);
    EXPECT_FALSE(trace->timeoutMs);
    EXPECT_FALSE(trace->numeric);

    auto resolve = ParseCommandLine({"resolve", "h.test"}, error);
    ASSERT_TRUE(resolve) << error.message;
    EXPECT_FALSE(resolve->server);
    EXPECT_EQ(resolve->recordType, RecordType::A);
}

// Each accepted value lands where the command reads it.
TEST(CommandLineOptions, AcceptsEveryOptionUpToItsLimits) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const CommandLine&)> holds;
    };
    const std::vector<Case> cases{
        {{"ping", "--count", "1", "h"}, [](auto& l) { return l.count == 1; }},
        {{"ping", "--count", "1000000", "h"}, [](auto& l) { return l.count == 1000000; }},
        {{"ping", "-c", "7", "h"}, [](auto& l) { return l.count == 7; }},
        {{"ping", "-c7", "h"}, [](auto& l) { return l.count == 7; }},
        {{"ping", "--count=020", "h"}, [](auto& l) { return l.count == 20; }},
        {{"ping", "--count", "3", "--count", "4", "h"}, [](auto& l) { return l.count == 4; }},
        {{"ping", "--continuous", "h"}, [](auto& l) { return l.continuous && !l.count; }},
        {{"ping", "--interval", "0", "h"}, [](auto& l) { return l.intervalMs == 0; }},
        {{"ping", "--interval", "3600000", "h"}, [](auto& l) { return l.intervalMs == 3600000; }},
        {{"ping", "--timeout", "1", "h"}, [](auto& l) { return l.timeoutMs == 1u; }},
        {{"ping", "--timeout", "3600000", "h"}, [](auto& l) { return l.timeoutMs == 3600000u; }},
        {{"ping", "--ttl", "1", "h"}, [](auto& l) { return l.ttl == 1; }},
        {{"ping", "--ttl", "255", "h"}, [](auto& l) { return l.ttl == 255; }},
        {{"ping", "--size", "0", "h"}, [](auto& l) { return l.payloadBytes == 0; }},
        {{"ping", "--size", "65500", "h"}, [](auto& l) { return l.payloadBytes == 65500; }},
        {{"ping", "h", "--json"}, [](auto& l) { return l.json && l.host == "h"; }},
        {{"ping", "-4", "h"}, [](auto& l) { return l.host == "h" && l.family == corvane::cli::Family::V4; }},
        {{"ping", "--ttl", "3", "-6", "h"}, [](auto& l) { return l.family == corvane::cli::Family::V6 && l.ttl == 3; }},
        {{"tracert", "h", "-6"}, [](auto& l) { return l.family == corvane::cli::Family::V6 && l.host == "h"; }},
        {{"ownip", "-6", "--json"}, [](auto& l) { return l.family == corvane::cli::Family::V6 && l.json; }},
        {{"tracert", "--max-hops", "1", "h"}, [](auto& l) { return l.maxHops == 1; }},
        {{"tracert", "--max-hops", "255", "h"}, [](auto& l) { return l.maxHops == 255; }},
        {{"tracert", "--probes", "1", "h"}, [](auto& l) { return l.probes == 1; }},
        {{"tracert", "--probes", "10", "h"}, [](auto& l) { return l.probes == 10; }},
        {{"tracert", "--timeout", "250", "h"}, [](auto& l) { return l.timeoutMs == 250u; }},
        {{"tracert", "--numeric", "--json", "h"}, [](auto& l) { return l.numeric && l.json && !l.asNumbers; }},
        {{"tracert", "--as", "h"}, [](auto& l) { return l.asNumbers && !l.report && !l.live; }},
        {{"tracert", "--report", "--as", "--json", "h"}, [](auto& l) { return l.asNumbers && l.report && l.json; }},
        {{"tracert", "--as", "--live", "h"}, [](auto& l) { return l.asNumbers && l.live; }},
        {{"tracert", "--mtu", "h"}, [](auto& l) { return l.mtu && !l.report; }},
        {{"tracert", "-6", "--report", "--mtu", "h"}, [](auto& l) { return l.mtu && l.report; }},
        {{"tracert", "--live", "--mtu", "h"}, [](auto& l) { return l.mtu && l.live; }},
        {{"tracert", "--report", "h"}, [](auto& l) { return l.report && !l.cycles && !l.reportIntervalMs; }},
        {{"tracert", "--report", "--cycles", "1", "h"}, [](auto& l) { return l.cycles == 1u; }},
        {{"tracert", "--live", "h"}, [](auto& l) { return l.live && !l.report && !l.cycles; }},
        {{"tracert", "--live", "-6", "--numeric", "--interval", "150", "--cycles", "7", "h"},
         [](auto& l) { return l.live && l.numeric && l.reportIntervalMs == 150u && l.cycles == 7u; }},
        {{"tracert", "--cycles", "1000", "--report", "h"}, [](auto& l) { return l.report && l.cycles == 1000u; }},
        {{"tracert", "--report", "--interval", "0", "h"}, [](auto& l) { return l.reportIntervalMs == 0u; }},
        {{"tracert", "-6", "--report", "--interval", "3600000", "--timeout", "300", "--max-hops", "4", "h"},
         [](auto& l) {
             return l.reportIntervalMs == 3600000u && l.timeoutMs == 300u && l.maxHops == 4 &&
                    l.family == corvane::cli::Family::V6;
         }},
        {{"resolve", "--server", "192.0.2.53", "h"},
         [](auto& l) {
             std::uint8_t bytes[4] = {};
             if (l.server) std::memcpy(bytes, &*l.server, 4);
             return bytes[0] == 192 && bytes[1] == 0 && bytes[2] == 2 && bytes[3] == 53;
         }},
        {{"resolve", "--server", "0.0.0.0", "h"}, [](auto& l) { return l.server == 0u; }},
        {{"resolve", "--type", "AAAA", "h"}, [](auto& l) { return l.recordType == RecordType::AAAA; }},
        {{"resolve", "--type", "a", "h"}, [](auto& l) { return l.recordType == RecordType::A; }},
        {{"resolve", "-4", "h"}, [](auto& l) { return l.ipv4Only && !l.ipv6Only; }},
        {{"resolve", "-6", "h"}, [](auto& l) { return l.ipv6Only && !l.ipv4Only; }},
        {{"ownip", "--json"}, [](auto& l) { return l.command == Command::OwnIp && l.json; }},
        {{"ping", "--tcp", "h"}, [](auto& l) { return l.tcp && !l.udp && !l.port; }},
        {{"ping", "--udp", "--port", "1", "h"}, [](auto& l) { return l.udp && l.port == 1u; }},
        {{"tracert", "--tcp", "--port", "65535", "-6", "h"}, [](auto& l) { return l.tcp && l.port == 65535u; }},
        {{"tracert", "--report", "--udp", "h"}, [](auto& l) { return l.report && l.udp; }},
        // After "--" every argument is the host, however it looks.
        {{"ping", "--", "-n"}, [](auto& l) { return l.host == "-n" && !l.count; }},
        {{"tracert", "--", "--max-hops"}, [](auto& l) { return l.host == "--max-hops" && l.maxHops == 30; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        UsageError error;
        auto line = ParseCommandLine(c.args, error);
        ASSERT_TRUE(line) << error.message;
        EXPECT_TRUE(c.holds(*line));
    }
}

// A value the option does not take: one line naming the option and what it takes, and no
// usage text after it.
TEST(CommandLineOptions, RefusesBadValuesWithOneLineNamingTheOption) {
    const std::string count = "--count: takes a whole number from 1 to 1000000";
    const std::string server = "--server: takes the IPv4 address of a name server, such as 192.0.2.53";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"ping", "--count", "0", "h"}, count},
        {{"ping", "--count", "1000001", "h"}, count},
        {{"ping", "--count", "abc", "h"}, count},
        {{"ping", "--count", "-1", "h"}, count},
        {{"ping", "--count", "2.5", "h"}, count},
        {{"ping", "--count", "", "h"}, count},
        {{"ping", "--count", "99999999999", "h"}, count},
        {{"ping", "--count", "+5", "h"}, count},
        {{"ping", "-c", "0x10", "h"}, count},
        {{"ping", "h", "--count"}, count},
        {{"ping", "--count", "5", "--continuous", "h"},
         "--count: cannot be given with --continuous, which sends echoes until stopped"},
        {{"ping", "--interval", "3600001", "h"}, "--interval: takes a whole number from 0 to 3600000"},
        {{"ping", "--timeout", "0", "h"}, "--timeout: takes a whole number from 1 to 3600000"},
        {{"ping", "--ttl", "0", "h"}, "--ttl: takes a whole number from 1 to 255"},
        {{"ping", "--ttl", "256", "h"}, "--ttl: takes a whole number from 1 to 255"},
        {{"ping", "--size", "65501", "h"}, "--size: takes a whole number from 0 to 65500"},
        {{"tracert", "--max-hops", "0", "h"}, "--max-hops: takes a whole number from 1 to 255"},
        {{"tracert", "--probes", "11", "h"}, "--probes: takes a whole number from 1 to 10"},
        {{"tracert", "--probes", "0", "h"}, "--probes: takes a whole number from 1 to 10"},
        {{"tracert", "--timeout", "x", "h"}, "--timeout: takes a whole number from 1 to 3600000"},
        {{"tracert", "--report", "--cycles", "0", "h"}, "--cycles: takes a whole number from 1 to 1000"},
        {{"tracert", "--report", "--cycles", "1001", "h"}, "--cycles: takes a whole number from 1 to 1000"},
        {{"tracert", "--report", "--interval", "3600001", "h"}, "--interval: takes a whole number from 0 to 3600000"},
        {{"tracert", "--cycles", "5", "h"}, "--cycles: only taken with --report or --live"},
        {{"tracert", "--interval", "100", "h"}, "--interval: only taken with --report or --live"},
        {{"tracert", "--report", "--probes", "2", "h"},
         "--probes: not taken with --report, which sends one echo per hop each round; use --cycles"},
        {{"tracert", "--live", "--probes", "2", "h"},
         "--probes: not taken with --live, which sends one echo per hop each round; use --cycles"},
        {{"tracert", "--live", "--report", "h"},
         "--report: not taken with --live, which draws on the terminal; the table of --live is printed when it ends"},
        {{"tracert", "--live", "--json", "h"},
         "--json: not taken with --live, which draws on the terminal; the table of --live is printed when it ends"},
        {{"tracert", "--live", "--cycles", "0", "h"}, "--cycles: takes a whole number from 1 to 1000"},
        {{"resolve", "--server", "ns.example.test", "h"}, server},
        {{"resolve", "--server", "192.0.2", "h"}, server},
        {{"resolve", "--server", "192.0.2.256", "h"}, server},
        {{"resolve", "--server", "192.0.2.1.", "h"}, server},
        {{"resolve", "--server", "192.0.2.-1", "h"}, server},
        {{"resolve", "--type", "MX", "h"}, "--type: takes A or AAAA"},
        {{"ping", "--tcp", "--port", "0", "h"}, "--port: takes a whole number from 1 to 65535"},
        {{"tracert", "--udp", "--port", "65536", "h"}, "--port: takes a whole number from 1 to 65535"},
        {{"ping", "--port", "443", "h"}, "--port: only taken with --tcp or --udp"},
        {{"tracert", "--tcp", "--udp", "h"}, "--tcp: cannot be given with --udp; a run sends one kind of probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        UsageError error;
        EXPECT_FALSE(ParseCommandLine(c.args, error));
        EXPECT_EQ(error.message, c.message);
        EXPECT_FALSE(error.showUsage);
    }
}

// Letters whose meaning differs between the systems' own tools are refused everywhere,
// before any other check, with the long option meant.
TEST(CommandLineOptions, RefusesClashingLettersWithAHint) {
    struct Case {
        std::string letter;
        std::string hint;
    };
    const std::vector<Case> cases{
        {"-n", "use --count (or --numeric for tracert)"},
        {"-t", "use --continuous (or --ttl for the time to live)"},
        {"-i", "use --ttl (or --interval for the pause between echoes)"},
        {"-w", "use --timeout (in milliseconds)"},
        {"-l", "use --size (the payload in bytes)"},
        {"-s", "use --size (the payload in bytes)"},
    };
    for (const std::string command : {"ping", "tracert", "resolve"}) {
        for (const auto& c : cases) {
            for (const std::string& form : {c.letter, c.letter + "5"}) {
                SCOPED_TRACE(command + " " + form);
                UsageError error;
                EXPECT_FALSE(ParseCommandLine({command, form, "4", "h"}, error));
                EXPECT_EQ(error.message, c.letter + ": not taken, since it means different things on Windows and "
                                                    "Linux; " + c.hint);
                EXPECT_FALSE(error.showUsage);
            }
        }
    }
}

// A command line of the wrong shape gets the usage text after its line.
TEST(CommandLineOptions, WrongShapeShowsTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"ping"}, "HOST is missing"},
        {{"ping", "a", "b"}, "only one HOST may be given"},
        {{"ping", "--count", "3"}, "HOST is missing"},
        {{"ownip", "h"}, "ownip takes no HOST"},
        {{"resolve", "--count", "3", "h"}, "unknown option '--count'"},
        {{"ownip", "--numeric"}, "unknown option '--numeric'"},
        {{"ping", "--as", "h"}, "unknown option '--as'"},
        {{"ping", "--mtu", "h"}, "unknown option '--mtu'"},
        {{"tracert", "-c", "3", "h"}, "unknown option '-c'"},
        {{"ping", "--ttl5", "h"}, "unknown option '--ttl5'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        UsageError error;
        EXPECT_FALSE(ParseCommandLine(c.args, error));
        EXPECT_EQ(error.message, c.message);
        EXPECT_TRUE(error.showUsage);
    }
}

TEST(CommandLineOptions, HelpWinsWhereverItStandsBeforeTheHost) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"ping", "--count", "0", "-h"}, {"tracert", "-n", "--help", "h"}}) {
        SCOPED_TRACE(Joined(args));
        UsageError error;
        auto line = ParseCommandLine(args, error);
        ASSERT_TRUE(line) << error.message;
        EXPECT_EQ(line->command, Command::Help);
    }
    UsageError error;
    auto line = ParseCommandLine({"ping", "--", "--help"}, error);
    ASSERT_TRUE(line) << error.message;
    EXPECT_EQ(line->host, "--help");
}

}  // namespace
