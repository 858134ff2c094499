#pragma once

// The command line of corvane-cli: one command, its options and one host.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "icmp/ping_worker.h"
#include "trace/trace_report.h"
#include "trace/trace_worker.h"

namespace corvane::cli {

enum class Command { Help, Version, Resolve, Ping, Trace, OwnIp };

// The address family asked for with -4 or -6; Any when neither was given.
enum class Family { Any, V4, V6 };

// What the record type of the direct DNS query is.
enum class RecordType { A, AAAA };

struct CommandLine {
    Command command = Command::Help;
    bool json = false;
    Family family = Family::Any;

    // resolve
    bool ipv4Only = false;
    bool ipv6Only = false;
    bool alternate = false;
    std::optional<std::uint32_t> server;  // network byte order
    RecordType recordType = RecordType::A;

    // ping
    std::optional<int> count;  // given explicitly
    bool continuous = false;
    std::uint32_t intervalMs = 0;
    std::uint32_t ttl = kPingTtl;
    std::uint32_t payloadBytes = kPingPayloadBytes;

    // ping and tracert: TCP connect or UDP probes in place of ICMP echo, to this port
    bool tcp = false;
    bool udp = false;
    std::optional<std::uint32_t> port;

    // ping and tracert: the wait for each echo or probe (the command's own default when
    // not given)
    std::optional<std::uint32_t> timeoutMs;

    // tracert
    std::uint32_t maxHops = kTraceMaxHops;
    std::uint32_t probes = kTraceProbesPerHop;
    bool numeric = false;
    bool probesGiven = false;
    bool asNumbers = false;  // --as, also for --report and --live
    bool mtu = false;  // --mtu: the path MTU up to each hop

    // tracert --report, and --live, which takes the same options
    bool report = false;
    bool live = false;
    std::optional<std::uint32_t> cycles;
    std::optional<std::uint32_t> reportIntervalMs;

    std::string host;  // as given, in the argument's bytes
};

struct UsageError {
    std::string message;
    // The usage text follows the message: for a command line whose shape is wrong (no
    // command, no host), not for an option whose value is.
    bool showUsage = true;
};

// The limits of the numeric options; the defaults are the workers' own constants.
inline constexpr std::uint32_t kMaxCount = 1000000;
inline constexpr std::uint32_t kMaxWaitMs = 3600000;  // an hour, for --timeout and --interval
inline constexpr std::uint32_t kMaxPayloadBytes = 65500;
inline constexpr std::uint32_t kMaxProbes = 10;
inline constexpr std::uint32_t kMaxTtl = 255;  // a time to live or hop count is one byte
inline constexpr std::uint32_t kMaxCycles = kReportMaxCycles;

// args excludes the program name. On a usage error, returns nullopt and fills error.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, UsageError& error);

// The usage text, with the defaults and limits above and the workers' own.
const std::string& UsageText();

}  // namespace corvane::cli
