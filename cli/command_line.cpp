#include "cli/command_line.h"

#include "icmp/ping_worker.h"
#include "trace/trace_report.h"
#include "trace/trace_worker.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

namespace corvane::cli {

namespace {

std::string N(std::uint64_t value) {
    return std::to_string(value);
}

// Whole seconds of a wait given in milliseconds, as the usage text says them.
std::string Seconds(std::uint64_t milliseconds) {
    return N(milliseconds / 1000) + " s";
}

std::string NumberWord(int value) {
    static const char* const kWords[] = {"zero", "one", "two", "three", "four", "five",
                                         "six",  "seven", "eight", "nine", "ten"};
    return value >= 0 && value <= 10 ? kWords[value] : N(static_cast<std::uint64_t>(value));
}

// The usage text, its defaults and limits taken from the constants the commands and the
// parser use, so that the text cannot say other numbers than the program applies.
std::string BuildUsageText() {
    return "Usage: corvane-cli resolve [--ipv4-only|-4] [--ipv6-only|-6] [--alternate]\n"
           "                           [--server ADDR] [--type A|AAAA] [--json] [--] HOST\n"
           "       corvane-cli ping [-4|-6] [--count N|-c N | --continuous] [--interval MS]\n"
           "                        [--timeout MS] [--ttl N] [--size BYTES]\n"
           "                        [--tcp|--udp [--port N]] [--json] [--] HOST\n"
           "       corvane-cli tracert [-4|-6] [--max-hops N] [--probes N] [--timeout MS]\n"
           "                           [--numeric] [--as] [--tcp|--udp [--port N]] [--mtu]\n"
           "                           [--json] [--] HOST\n"
           "       corvane-cli tracert --report [--cycles N] [--interval MS] [-4|-6]\n"
           "                           [--max-hops N] [--timeout MS] [--numeric] [--as]\n"
           "                           [--mtu] [--tcp|--udp [--port N]] [--json] [--] HOST\n"
           "       corvane-cli tracert --live [--cycles N] [--interval MS] [-4|-6]\n"
           "                           [--max-hops N] [--timeout MS] [--numeric] [--as]\n"
           "                           [--tcp|--udp [--port N]] [--mtu] [--] HOST\n"
           "       corvane-cli ownip [-4|-6] [--json]\n"
           "       corvane-cli --help | --version\n"
           "\n"
           "  resolve       resolve HOST with the system resolver (every address), the\n"
           "                legacy resolver (its first IPv4 address) and a direct DNS query\n"
           "                for A records that bypasses the resolver cache\n"
           "    --ipv4-only, -4   ask the system resolver for IPv4 addresses only\n"
           "    --ipv6-only, -6   ask the system resolver for IPv6 addresses only\n"
           "    --alternate       run the direct DNS query alone\n"
           "    --server ADDR     send the direct query to the name server at the IPv4\n"
           "                      address ADDR instead of the system's\n"
           "    --type A|AAAA     the record type of the direct query (default A)\n"
           "  ping          send " + NumberWord(kPingEchoes) + " ICMP echo requests to HOST (TTL " + N(kPingTtl) + ", "
           + Seconds(kPingTimeoutMs) + " each) and show\n"
           "                each reply or failure, then the minimum, average and maximum;\n"
           "                HOST is looked up once; Ctrl-C stops the run\n"
           "    -4, -6            echo over IPv4 (the default) or IPv6: HOST's first IPv6\n"
           "                      address from the system resolver, or an IPv6 address as\n"
           "                      given; --ttl is then the hop limit\n"
           "    --count N, -c N   send N echoes (1 to " + N(kMaxCount) + ") and add the line\n"
           "                      \"sent/received/loss: S/R/L%\" to the statistics, where R\n"
           "                      counts HOST's own answers, not a router's\n"
           "    --continuous      send echoes until Ctrl-C, then show the statistics\n"
           "    --interval MS     pause MS milliseconds between echoes (default 0)\n"
           "    --timeout MS      wait up to MS milliseconds for each reply (default " + N(kPingTimeoutMs) + ")\n"
           "    --ttl N           the echoes' time to live, 1 to " + N(kMaxTtl) + " (default " + N(kPingTtl) + ")\n"
           "    --size BYTES      the echoes' payload, 0 to " + N(kMaxPayloadBytes) + " bytes (default "
           + N(kPingPayloadBytes) + ")\n"
           "    --tcp             time a TCP connect to HOST's port instead of an echo: the\n"
           "                      SYN-ACK says \"open\", a reset \"closed\" (both mean HOST\n"
           "                      answered); the connection is reset at once, no data sent\n"
           "    --udp             send a UDP datagram instead: a reply or HOST's \"port\n"
           "                      unreachable\" means HOST answered; an open UDP port often\n"
           "                      stays silent, which shows as a timeout\n"
           "    --port N          the port of --tcp (default " + N(kDefaultTcpPort) + ") or --udp (default "
           + N(kDefaultUdpPort) + ")\n"
           "  tracert       trace the route to HOST (up to " + N(kTraceMaxHops) + " hops, up to "
           + NumberWord(static_cast<int>(kTraceProbesPerHop)) + " probes each,\n"
           "                " + Seconds(kTraceTimeoutMs) + " per probe): one line per hop with the minimum, average and\n"
           "                maximum time and the router's name; a probe that fails ends its\n"
           "                hop with an error line; Ctrl-C stops the trace\n"
           "    --max-hops N      trace up to N hops, 1 to " + N(kMaxTtl) + " (default " + N(kTraceMaxHops) + ")\n"
           "    --probes N        send N probes per hop, 1 to " + N(kMaxProbes) + " (default " + N(kTraceProbesPerHop)
           + ")\n"
           "    --timeout MS      wait up to MS milliseconds for each probe (default " + N(kTraceTimeoutMs) + ")\n"
           "    --numeric         show the routers' addresses without their names\n"
           "    --as              look up each router's origin AS (the network it is in)\n"
           "                      in the IP-to-ASN zones of the DNS (origin.asn.cymru.com)\n"
           "                      through the system's name servers, and show it: after the\n"
           "                      node as [AS64500 NAME] (the line waits for it up to\n"
           "                      " + Seconds(kTraceAsWaitMs) + ", and no more once a look-up ran out), or as the AS\n"
           "                      column of --report and --live, filled as answers come\n"
           "                      (" + Seconds(kReportAsDeadlineMs) + " at the most; the run never waits for them)\n"
           "    --tcp, --udp, --port N\n"
           "                      probe with TCP connects or UDP datagrams, as for ping,\n"
           "                      also with --report and --live; a hop is the router whose\n"
           "                      ICMP error ended the probe\n"
           "    -4, -6            trace over IPv4 (the default) or IPv6, HOST's address as\n"
           "                      for ping; the hops are then hop limits\n"
           "    --mtu             also find the path MTU up to each hop (the largest packet\n"
           "                      that gets there unfragmented) with don't-fragment echoes:\n"
           "                      an MTU column after the times, \"!F\" where it drops after\n"
           "                      a router said \"too big\", \"!B\" where large packets vanish\n"
           "                      unanswered (a black hole, then named on its own line),\n"
           "                      \"-\" for a hop with no figure; the last line is\n"
           "                      \"Path MTU: N\", the path MTU to HOST; with --live it is\n"
           "                      searched beside the rounds, each hop's figure shown as it\n"
           "                      is found (blank until then), and r keeps the figures\n"
           "    --report          find the path, then send rounds of echoes to every hop and\n"
           "                      to HOST and print one table: hop, address, name, Loss%,\n"
           "                      Path%, Sent, Last, Avg, Best, Worst, StDev (ms); a hop that\n"
           "                      never answers shows ??? and 100%. Loss at a hop that later\n"
           "                      hops do not show is that router's answer rate; only loss\n"
           "                      that lasts to HOST is loss on the path (Path%, the least\n"
           "                      loss at or after the hop). The table is printed at\n"
           "                      the end, or at Ctrl-C with the rounds so far; --timeout is\n"
           "                      then per echo (default " + N(kReportDefaultTimeoutMs) + "), --probes is not taken\n"
           "    --live            the rounds of --report on a full screen of the terminal,\n"
           "                      redrawn as they come: the table with Path% (the loss that\n"
           "                      lasts to HOST) and each hop's latest rounds; keys: q quit\n"
           "                      (then the table of --report), p pause, r reset,\n"
           "                      n names, d display (table, chart, loss at node or path),\n"
           "                      ? help; Ctrl-C as q, exit 130; rounds until q unless\n"
           "                      --cycles; needs a terminal (else --report)\n"
           "    --cycles N        with --report or --live: N rounds, 1 to " + N(kReportMaxCycles) + " (default "
           + N(kReportDefaultCycles) + ")\n"
           "    --interval MS     with --report or --live: start a round every MS\n"
           "                      milliseconds (default " + N(kReportDefaultIntervalMs) + "); rounds overlap, so N\n"
           "                      rounds take about N intervals plus one timeout\n"
           "  ownip         list this machine's IPv4 addresses with their reverse names\n"
           "    -6                list its IPv6 addresses instead: global and unique-local\n"
           "                      ones first, then link-local ones with their \"%zone\"\n"
           "                      (the interface's name on Linux, its index on Windows)\n"
           "\n"
           "  --json        write one JSON object per line instead of the report (see the\n"
           "                manual page)\n"
           "\n"
           "HOST may be a name, an address or a whole URL; its host part is used. Over\n"
           "IPv4 a name with IPv6 addresses only is refused with a line that says \"use -6\".\n"
           "Options are the same on Linux and Windows; -n, -t, -i, -w, -l and -s are not\n"
           "taken, since they mean different things to the two systems' ping and tracert.\n"
           "Exit status: 0 when an address was printed (resolve), HOST itself answered an\n"
           "echo (ping), the destination answered (tracert) or an address was listed\n"
           "(ownip); 1 otherwise, 2 on a usage error, 130 when stopped with Ctrl-C.\n";
}

}  // namespace

const std::string& UsageText() {
    static const std::string text = BuildUsageText();
    return text;
}

namespace {

// Letters that Windows and Linux users type for different things: each gets the long
// option that was probably meant.
struct ClashingLetter {
    char letter;
    const char* hint;
};
constexpr std::array kClashingLetters{
    ClashingLetter{'n', "use --count (or --numeric for tracert)"},
    ClashingLetter{'t', "use --continuous (or --ttl for the time to live)"},
    ClashingLetter{'i', "use --ttl (or --interval for the pause between echoes)"},
    ClashingLetter{'w', "use --timeout (in milliseconds)"},
    ClashingLetter{'l', "use --size (the payload in bytes)"},
    ClashingLetter{'s', "use --size (the payload in bytes)"},
};

std::optional<std::uint32_t> WholeNumber(std::string_view text) {
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Dotted decimal, four parts of 0 to 255, nothing else; network byte order.
std::optional<std::uint32_t> Ipv4Address(std::string_view text) {
    std::uint8_t bytes[4];
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.') : text.size();
        if (end == std::string_view::npos || end == 0 || end > 3) {
            return std::nullopt;
        }
        const auto value = WholeNumber(text.substr(0, end));
        if (!value || *value > 255) {
            return std::nullopt;
        }
        bytes[part] = static_cast<std::uint8_t>(*value);
        text.remove_prefix(part < 3 ? end + 1 : end);
    }
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

// The options of one command, declared to CLI11 with what each takes; a value that is not
// what the option takes is refused with a line that names both. The validator that refuses
// a value records which option it was, so a refusal is known by CLI11's error type and that
// record, never by the wording of its message.
class OptionSet {
public:
    explicit OptionSet(CLI::App& app)
        : m_app(app) {
    }

    // Digits only (no sign, no base prefix, no exponent), then CLI11's range check.
    void Number(const std::string& names, const std::string& longName, std::uint32_t minimum, std::uint32_t maximum,
                std::function<void(std::uint32_t)> store) {
        const std::string takes =
            "takes a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
        const CLI::Validator range = CLI::Range(minimum, maximum);
        Text(names, longName, takes, [=](const std::string& text) {
            std::string checked = text;
            const auto value = WholeNumber(text);
            if (!value || !range(checked).empty()) {
                return false;
            }
            store(*value);
            return true;
        });
    }

    void Text(const std::string& names, const std::string& longName, const std::string& takes,
              std::function<bool(const std::string&)> accept) {
        for (const std::string& name : CLI::detail::split(names, ',')) {
            m_takesByName[name] = longName + ": " + takes;
        }
        m_app.add_option(names)->type_size(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->check(CLI::Validator(
            [this, accept, longName, takes](std::string& text) {
                if (accept(text)) {
                    return std::string();
                }
                m_refused = longName + ": " + takes;
                return takes;
            },
            "", longName));
    }

    void Flag(const std::string& names, bool& value) { m_app.add_flag(names, value); }

    // The line for an option given without its value: the last argument, or one followed
    // by another option, as CLI11 would leave it empty.
    std::optional<std::string> MissingValue(const std::vector<std::string>& args) const {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const auto found = m_takesByName.find(args[i]);
            if (found == m_takesByName.end()) {
                continue;
            }
            const bool last = i + 1 == args.size();
            if (last || m_takesByName.count(args[i + 1]) > 0 || args[i + 1].rfind("--", 0) == 0) {
                return found->second;
            }
        }
        return std::nullopt;
    }

    // The line of the value a validator refused, if one did.
    const std::optional<std::string>& Refused() const { return m_refused; }

private:
    CLI::App& m_app;
    std::map<std::string, std::string> m_takesByName;
    std::optional<std::string> m_refused;
};

void DeclareProbeOptions(CommandLine& line, OptionSet& options) {
    options.Flag("--tcp", line.tcp);
    options.Flag("--udp", line.udp);
    options.Number("--port", "--port", 1, 65535, [&line](std::uint32_t v) { line.port = v; });
}

void DeclareOptions(Command command, CommandLine& line, OptionSet& options) {
    options.Flag("--json", line.json);
    switch (command) {
    case Command::Resolve:
        options.Flag("--ipv4-only", line.ipv4Only);
        options.Flag("--ipv6-only", line.ipv6Only);
        options.Flag("--alternate", line.alternate);
        options.Text("--server", "--server", "takes the IPv4 address of a name server, such as 192.0.2.53",
                     [&line](const std::string& text) {
                         line.server = Ipv4Address(text);
                         return line.server.has_value();
                     });
        options.Text("--type", "--type", "takes A or AAAA", [&line](const std::string& text) {
            if (text == "A" || text == "a") {
                line.recordType = RecordType::A;
            } else if (text == "AAAA" || text == "aaaa") {
                line.recordType = RecordType::AAAA;
            } else {
                return false;
            }
            return true;
        });
        break;
    case Command::Ping:
        options.Number("--count,-c", "--count", 1, kMaxCount, [&line](std::uint32_t v) {
            line.count = static_cast<int>(v);
        });
        options.Flag("--continuous", line.continuous);
        options.Number("--interval", "--interval", 0, kMaxWaitMs, [&line](std::uint32_t v) { line.intervalMs = v; });
        options.Number("--timeout", "--timeout", 1, kMaxWaitMs, [&line](std::uint32_t v) { line.timeoutMs = v; });
        options.Number("--ttl", "--ttl", 1, kMaxTtl, [&line](std::uint32_t v) { line.ttl = v; });
        options.Number("--size", "--size", 0, kMaxPayloadBytes, [&line](std::uint32_t v) { line.payloadBytes = v; });
        DeclareProbeOptions(line, options);
        break;
    case Command::Trace:
        options.Number("--max-hops", "--max-hops", 1, kMaxTtl, [&line](std::uint32_t v) { line.maxHops = v; });
        options.Number("--probes", "--probes", 1, kMaxProbes, [&line](std::uint32_t v) {
            line.probes = v;
            line.probesGiven = true;
        });
        options.Number("--timeout", "--timeout", 1, kMaxWaitMs, [&line](std::uint32_t v) { line.timeoutMs = v; });
        options.Flag("--numeric", line.numeric);
        options.Flag("--as", line.asNumbers);
        options.Flag("--report", line.report);
        options.Flag("--mtu", line.mtu);
        options.Flag("--live", line.live);
        options.Number("--cycles", "--cycles", 1, kMaxCycles, [&line](std::uint32_t v) { line.cycles = v; });
        options.Number("--interval", "--interval", 0, kMaxWaitMs, [&line](std::uint32_t v) {
            line.reportIntervalMs = v;
        });
        DeclareProbeOptions(line, options);
        break;
    default:
        break;
    }
}

std::optional<Command> CommandNamed(const std::string& name) {
    if (name == "resolve") {
        return Command::Resolve;
    }
    if (name == "ping") {
        return Command::Ping;
    }
    if (name == "tracert") {
        return Command::Trace;
    }
    if (name == "ownip") {
        return Command::OwnIp;
    }
    return std::nullopt;
}

std::optional<CommandLine> Fail(UsageError& error, std::string message, bool showUsage) {
    error.message = std::move(message);
    error.showUsage = showUsage;
    return std::nullopt;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, UsageError& error) {
    CommandLine line;
    if (args.empty()) {
        return Fail(error, "no command given", true);
    }
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        line.command = Command::Help;
        return line;
    }
    if (name == "--version") {
        line.command = Command::Version;
        return line;
    }
    const std::optional<Command> command = CommandNamed(name);
    if (!command) {
        return Fail(error, "unknown command '" + name + "'", true);
    }
    line.command = *command;

    // Everything after "--" is an operand, whatever it looks like; CLI11 sees only the part
    // before it, and this part is looked through first for what CLI11 is not to decide.
    const auto marker = std::find(args.begin() + 1, args.end(), std::string("--"));
    std::vector<std::string> optionPart(args.begin() + 1, marker);
    std::vector<std::string> operands;
    if (marker != args.end()) {
        operands.assign(marker + 1, args.end());
    }
    for (auto& arg : optionPart) {
        if (arg == "--help" || arg == "-h") {
            line.command = Command::Help;
            return line;
        }
    }
    for (auto& arg : optionPart) {
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            for (const ClashingLetter& clash : kClashingLetters) {
                if (arg[1] == clash.letter) {
                    return Fail(error, arg.substr(0, 2) + ": not taken, since it means different things on Windows and "
                                       "Linux; " + clash.hint,
                                false);
                }
            }
        }
        if (arg == "-4" || arg == "-6") {
            line.family = arg == "-4" ? Family::V4 : Family::V6;
        }
    }
    std::erase_if(optionPart, [](const std::string& arg) { return arg == "-4" || arg == "-6"; });

    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    app.positionals_at_end(false);
    OptionSet options(app);
    DeclareOptions(line.command, line, options);
    std::vector<std::string> positionals;
    app.add_option("operands", positionals);
    if (const auto missing = options.MissingValue(optionPart)) {
        return Fail(error, *missing, false);
    }
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(optionPart.rbegin(), optionPart.rend());
        app.parse(reversed);
    } catch (const CLI::ValidationError& failure) {
        if (options.Refused()) {
            return Fail(error, *options.Refused(), false);
        }
        return Fail(error, failure.what(), true);
    } catch (const CLI::ParseError& failure) {
        return Fail(error, failure.what(), true);
    }
    for (const std::string& extra : app.remaining()) {
        if (extra.size() > 1 && extra[0] == '-') {
            return Fail(error, "unknown option '" + extra + "'", true);
        }
        positionals.push_back(extra);
    }
    positionals.insert(positionals.end(), operands.begin(), operands.end());

    if (line.family == Family::V4 && line.command == Command::Resolve) {
        line.ipv4Only = true;
    } else if (line.family == Family::V6) {
        line.ipv6Only = true;
    }
    if (line.continuous && line.count) {
        return Fail(error, "--count: cannot be given with --continuous, which sends echoes until stopped", false);
    }
    if (line.live && (line.report || line.json)) {
        return Fail(error, std::string(line.report ? "--report" : "--json") +
                               ": not taken with --live, which draws on the terminal; the table of --live is printed "
                               "when it ends",
                    false);
    }
    if ((line.report || line.live) && line.probesGiven) {
        return Fail(error, std::string("--probes: not taken with ") + (line.live ? "--live" : "--report") +
                               ", which sends one echo per hop each round; use --cycles",
                    false);
    }
    if (!line.report && !line.live && (line.cycles || line.reportIntervalMs)) {
        return Fail(error, std::string(line.cycles ? "--cycles" : "--interval") + ": only taken with --report or --live",
                    false);
    }
    if (line.tcp && line.udp) {
        return Fail(error, "--tcp: cannot be given with --udp; a run sends one kind of probe", false);
    }
    if (line.port && !line.tcp && !line.udp) {
        return Fail(error, "--port: only taken with --tcp or --udp", false);
    }
    if (line.command == Command::OwnIp) {
        if (!positionals.empty()) {
            return Fail(error, "ownip takes no HOST", true);
        }
        return line;
    }
    if (positionals.size() != 1) {
        return Fail(error, positionals.empty() ? "HOST is missing" : "only one HOST may be given", true);
    }
    line.host = positionals[0];
    return line;
}

}  // namespace corvane::cli
