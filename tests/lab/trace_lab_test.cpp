// `corvane-cli tracert` with real packets and a real name server:
// a client namespace traces a chain of router namespaces to a destination host, and names
// the hops through its hosts file or a lab dnsmasq (PTR records), or not at all. The
// expected reports come from what the lab knows (which address answers each hop, which
// name it has and from where, which router keeps quiet, how late the destination answers),
// checked against traceroute for the path and getent for the names.
//
// Every test of a plan shares one lab, built by the first of them; a test that makes a
// router keep quiet or the destination answer late puts it back when it is done.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/lab/echo_answerer.h"
#include "tests/lab/echo_watcher.h"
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
using Clock = std::chrono::steady_clock;

// How long a probe waits for its answer.
constexpr Milliseconds kProbeTimeout = 30s;
// Only a hung program or lab takes this long to do what a test waits for.
constexpr Milliseconds kHangLimit = 60s;
const char* const kTimedOutHop = "\t*\t*\t*\tError: Request timed out.";

// Where the client finds the name of an address.
enum class NameSource { kNone, kHostsFile, kDns };

struct HostName {
    std::string name;  // empty with kNone
    NameSource source = NameSource::kNone;
};

// Every address and name of a lab. The tests refer to hosts by role only, so a lab with
// other addresses and names needs a new plan and nothing else.
//
// The chain: client -- r1 -- ... -- rN -- dest, link j joining node j (client = 0) to node
// j + 1 (dest = N + 1). The name server hangs off the client on a link of its own.
struct TraceLabPlan {
    std::string label;
    std::string net;       // the first two octets of every address
    int first_subnet = 0;  // third octet of chain link 0; link j has first_subnet + j
    int dns_subnet = 0;    // third octet of the client's link to the name server
    int low_host = 0;      // last octet of a link's end nearer the client
    int high_host = 0;     // last octet of its other end
    std::string domain;    // the name server's zone, also the client's search domain
    std::vector<HostName> routers;  // router k's name at index k - 1
    HostName destination;           // always named: the traces go to it by name
    int silent_router = 0;          // the router that keeps quiet where a test wants one

    int Routers() const { return static_cast<int>(routers.size()); }
    std::string Subnet(int third) const { return net + "." + std::to_string(third) + ".0/24"; }
    std::string Address(int third, bool high) const {
        return net + "." + std::to_string(third) + "." + std::to_string(high ? high_host : low_host);
    }
    std::string ChainAddress(int link, bool high) const { return Address(first_subnet + link, high); }
    // A router's time-exceeded answer leaves through the interface that leads back to the
    // client, so it comes from the router's address on the link before it.
    std::string HopAddress(int hop) const { return ChainAddress(hop - 1, true); }
    std::string DestinationAddress() const { return ChainAddress(Routers(), true); }
    std::string DnsServerAddress() const { return Address(dns_subnet, true); }
    std::string ClientDnsLinkAddress() const { return Address(dns_subnet, false); }
    const HostName& NameOfHop(int hop) const { return hop > Routers() ? destination : routers[hop - 1]; }
};

void PrintTo(const TraceLabPlan& plan, std::ostream* out) { *out << plan.label; }

std::string PlanName(const ::testing::TestParamInfo<TraceLabPlan>& plan) { return plan.param.label; }

// One- and two-digit octets after the lab's prefix.
const TraceLabPlan kLowOctetPlan{
    "LowOctets",
    "198.18",
    21,
    29,
    1,
    2,
    "trace.test",
    {{"gw.trace.test", NameSource::kHostsFile},
     {"core1.trace.test", NameSource::kDns},
     {"", NameSource::kNone},
     {"edge.trace.test", NameSource::kDns}},
    {"far.trace.test", NameSource::kHostsFile},
    2,
};
// Three-digit octets above 127 wherever the plan chooses them, where a signed byte or a
// short buffer shows, another number of routers, and the names' sources the other way
// round.
const TraceLabPlan kHighOctetPlan{
    "HighOctets",
    "198.19",
    200,
    129,
    254,
    130,
    "net.example",
    {{"", NameSource::kNone},
     {"access-router.site-b.net.example", NameSource::kDns},
     {"bb.net.example", NameSource::kHostsFile},
     {"border.net.example", NameSource::kDns},
     {"uplink-gw.net.example", NameSource::kHostsFile}},
    {"target.net.example", NameSource::kDns},
    4,
};

struct HopTimes {
    long min = -1;
    long avg = -1;
    long max = -1;
};

// The times printed on each hop's line, by hop number, whatever the line names.
std::map<int, HopTimes> PrintedTimes(const std::string& out) {
    static const TextPattern hop(R"(^  (\d{1,2})\t(\d{1,9}) ms\t(\d{1,9}) ms\t(\d{1,9}) ms\t.*$)");
    std::map<int, HopTimes> times;
    std::vector<std::string> match;
    for (const auto& line : Lines(out)) {
        if (hop.Matches(line, &match)) {
            times[std::stoi(match[0])] = {std::stol(match[1]), std::stol(match[2]), std::stol(match[3])};
        }
    }
    return times;
}

// The addresses the hop lines name, in order: the dotted address alone or in brackets.
std::vector<std::string> PrintedAddresses(const std::string& out) {
    static const TextPattern hop(R"(^  \d+\t\d+ ms\t\d+ ms\t\d+ ms\t(?:.* \[([0-9.]+)\]|([0-9.]+))$)");
    std::vector<std::string> addresses;
    std::vector<std::string> match;
    for (const auto& line : Lines(out)) {
        if (hop.Matches(line, &match)) addresses.push_back(!match[0].empty() ? match[0] : match[1]);
    }
    return addresses;
}

// min <= avg <= max, and avg is the sum of three whole times over 3, rounded down, where
// the middle time lies somewhere between min and max.
void ExpectConsistent(int hop, const HopTimes& times) {
    SCOPED_TRACE("hop " + std::to_string(hop));
    EXPECT_LE(times.min, times.avg);
    EXPECT_LE(times.avg, times.max);
    EXPECT_GE(times.avg, (2 * times.min + times.max) / 3);
    EXPECT_LE(times.avg, (times.min + 2 * times.max) / 3);
}

// The line of an answered hop, with the times the run printed for it ("?" where it printed
// none, which cannot match).
std::string AnsweredLine(int hop, const std::map<int, HopTimes>& printed, const std::string& address,
                         const HostName& name) {
    auto time = [&](long HopTimes::*field) {
        auto it = printed.find(hop);
        return it == printed.end() ? std::string("?") : std::to_string(it->second.*field);
    };
    const std::string who = name.source == NameSource::kNone ? address : name.name + " [" + address + "]";
    return "  " + std::to_string(hop) + "\t" + time(&HopTimes::min) + " ms\t" + time(&HopTimes::avg) + " ms\t" +
           time(&HopTimes::max) + " ms\t" + who + "\n";
}


std::string Router(int k) { return "r" + std::to_string(k); }
// Node j of the chain: the client, a router, or the destination.
std::string Node(const TraceLabPlan& plan, int j) {
    return j == 0 ? "client" : j > plan.Routers() ? "dest" : Router(j);
}

void BuildTraceLab(Lab& lab, const TraceLabPlan& plan) {
    const int routers = plan.Routers();
    for (int j = 0; j <= routers + 1; ++j) lab.AddHost(Node(plan, j));
    lab.AddHost("dns");
    for (int j = 0; j <= routers; ++j) {
        lab.Connect({Node(plan, j), plan.ChainAddress(j, false) + "/24", ""},
                    {Node(plan, j + 1), plan.ChainAddress(j, true) + "/24", ""});
    }
    lab.Connect({"client", plan.ClientDnsLinkAddress() + "/24", ""}, {"dns", plan.DnsServerAddress() + "/24", ""});

    lab.AddRoute("client", "default", plan.ChainAddress(0, true));
    lab.AddRoute("dest", "default", plan.ChainAddress(routers, false));
    for (int k = 1; k <= routers; ++k) {
        // Router k sits between links k - 1 and k; the others are behind a neighbour.
        std::vector<Route> routes;
        for (int j = 0; j <= routers; ++j) {
            const std::string subnet = plan.Subnet(plan.first_subnet + j);
            if (j < k - 1) routes.push_back({subnet, plan.ChainAddress(k - 1, false)});
            if (j > k) routes.push_back({subnet, plan.ChainAddress(k, true)});
        }
        lab.AddRoutes(Router(k), routes);
        lab.EnableForwarding(Router(k));
        // Every probe of a hop gets its time-exceeded answer, however quickly they come.
        lab.SetSysctl(Router(k), "net.ipv4.icmp_ratelimit", "0");
    }

    DnsZone zone{plan.domain, {}, {}};
    ResolverSetup resolver{{plan.DnsServerAddress()}, {plan.domain}, {}};
    for (int hop = 1; hop <= routers + 1; ++hop) {
        const HostName& name = plan.NameOfHop(hop);
        if (name.source == NameSource::kDns) zone.hosts.push_back({name.name, {plan.HopAddress(hop)}});
        if (name.source == NameSource::kHostsFile) {
            resolver.hosts_lines.push_back(plan.HopAddress(hop) + " " + name.name);
        }
    }
    lab.StartDns("dns", plan.DnsServerAddress(), zone);
    lab.SetResolver("client", resolver);
}

// A sysctl of a shared lab's host, set to another value for as long as the object lives.
class ScopedSysctl {
public:
    ScopedSysctl(Lab& lab, std::string host, std::string key, const std::string& value)
        : m_lab(lab), m_host(std::move(host)), m_key(std::move(key)), m_old(lab.Sysctl(m_host, m_key)) {
        m_lab.SetSysctl(m_host, m_key, value);
    }
    ~ScopedSysctl() {
        try {
            m_lab.SetSysctl(m_host, m_key, m_old);
        } catch (const LabError& error) {
            ADD_FAILURE() << "the lab keeps a test's setting: " << error.what();
        }
    }
    ScopedSysctl(const ScopedSysctl&) = delete;
    ScopedSysctl& operator=(const ScopedSysctl&) = delete;

private:
    Lab& m_lab;
    std::string m_host;
    std::string m_key;
    std::string m_old;
};

// A router that sends nothing of its own while the object lives, no time-exceeded answer
// above all, and forwards as before: what the router itself sends takes its routes from
// a table of its own, whose one route is a blackhole, while what it forwards keeps the
// main table. A switch of the routes, unlike a limit on ICMP errors, holds at once however
// many answers the router gave before.
class QuietRouter {
public:
    QuietRouter(Lab& lab, int router) : m_lab(lab), m_host(Router(router)) {
        Ip({"route", "add", "blackhole", "default", "table", kTable});
        Ip({"rule", "add", "iif", "lo", "lookup", kTable, "priority", kPriority});
    }
    ~QuietRouter() {
        try {
            Ip({"rule", "del", "iif", "lo", "lookup", kTable, "priority", kPriority});
            Ip({"route", "del", "blackhole", "default", "table", kTable});
        } catch (const LabError& error) {
            ADD_FAILURE() << "the lab keeps a quiet router: " << error.what();
        }
    }
    QuietRouter(const QuietRouter&) = delete;
    QuietRouter& operator=(const QuietRouter&) = delete;

private:
    static constexpr const char* kTable = "100";
    static constexpr const char* kPriority = "100";  // before the main table's rule

    void Ip(std::vector<std::string> args) {
        args.insert(args.begin(), FindProgram("ip"));
        const CommandResult result = m_lab.Run(m_host, args);
        if (!result.Ok()) throw LabError("ip in " + m_host + ": " + result.Describe());
    }

    Lab& m_lab;
    std::string m_host;
};

// While the object lives, the destination's kernel keeps quiet and the test answers its
// echoes, each after the next of `delays`.
class LateDestination {
public:
    // With forged errors, each probe that reaches the destination first gets time-exceeded
    // messages that quote it but are no answer to it (LateEchoAnswerer).
    LateDestination(Lab& lab, std::vector<Milliseconds> delays, bool forged_errors = false)
        : m_quiet(lab, "dest", "net.ipv4.icmp_echo_ignore_all", "1"),
          m_answerer(lab.Namespace("dest"), std::move(delays), false, false, forged_errors) {}

    // Echo requests that reached the destination so far.
    int Requests() const { return m_answerer.Requests(); }

private:
    ScopedSysctl m_quiet;
    LateEchoAnswerer m_answerer;
};

class TraceLabTest : public ::testing::TestWithParam<TraceLabPlan> {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        if (FindProgram("traceroute").empty()) GTEST_SKIP() << "the trace lab needs traceroute";
        try {
            m_lab = &SharedLab("trace-" + Plan().label, "cvtrace", [this](Lab& lab) { BuildTraceLab(lab, Plan()); });
        } catch (const LabError& error) {
            FAIL() << error.what();
        }
    }

    const TraceLabPlan& Plan() const { return GetParam(); }
    Lab& TheLab() { return *m_lab; }

    // A file name for a background program's output that no earlier test of the lab used.
    static std::string OutputName(const std::string& what) {
        static int s_outputs = 0;
        return what + "-" + std::to_string(++s_outputs) + ".out";
    }

    std::vector<std::string> TraceCommand(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{CORVANE_CLI_PATH, "tracert"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    CommandResult Trace(const std::vector<std::string>& args, Milliseconds limit = kHangLimit) {
        return m_lab->Run("client", TraceCommand(args), limit);
    }

    // The hop addresses traceroute finds from the client, one probe per hop, "*" where
    // nothing answered.
    std::vector<std::string> TracerouteHops() {
        CommandResult run = m_lab->Run("client", {"traceroute", "-I", "-n", "-q", "1", "-w", "2",
                                                  Plan().DestinationAddress()},
                                       kHangLimit);
        EXPECT_TRUE(run.Ok()) << run.Describe() << run.out;
        std::vector<std::string> hops;
        for (const auto& line : Lines(run.out)) {
            std::istringstream words(line);
            int number = 0;
            std::string address;
            if (words >> number >> address) hops.push_back(address);
        }
        return hops;
    }

    // The report lines of hops 1 .. last, the quiet router's as a time-out.
    std::string HopLines(int last, int quiet_router, const std::map<int, HopTimes>& printed) const {
        std::string text;
        for (int hop = 1; hop <= last; ++hop) {
            text += hop == quiet_router ? "  " + std::to_string(hop) + kTimedOutHop + "\n"
                                        : AnsweredLine(hop, printed, Plan().HopAddress(hop), Plan().NameOfHop(hop));
        }
        return text;
    }

    Lab* m_lab = nullptr;
};

// Every hop answers: each line names the hop's router by the name the client's hosts file
// or name server gives its address, or by the address alone, and the trace ends with the
// destination. The destination answers its three probes late by known amounts, so its
// minimum, average and maximum each have a range only the right one falls in.
TEST_P(TraceLabTest, EveryHopAnswersAndIsNamedWhereTheClientKnowsAName) {
    const TraceLabPlan& plan = Plan();
    const int destination_hop = plan.Routers() + 1;

    std::vector<std::string> path;
    for (int hop = 1; hop <= destination_hop; ++hop) path.push_back(plan.HopAddress(hop));
    const std::vector<std::string> traced = TracerouteHops();
    ASSERT_EQ(traced, path) << "the lab is not what the test believes";

    // Neither the first nor the last probe is the fastest or the slowest.
    const std::vector<Milliseconds> delays{120ms, 300ms, 20ms};
    const long slack_ms = 100;  // scheduling on a busy machine, never a probe's difference
    struct Form {
        const char* label;
        std::vector<std::string> args;
    };
    const std::vector<Form> forms{
        {"destination by name", {plan.destination.name}},
        {"dotted address after --", {"--", plan.DestinationAddress()}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.label);
        LateDestination destination(TheLab(), delays);
        const CommandResult run = Trace(form.args);
        const std::map<int, HopTimes> printed = PrintedTimes(run.out);

        EXPECT_EQ(run.out, HopLines(destination_hop, 0, printed) + "Completed.\n");
        EXPECT_EQ(PrintedAddresses(run.out), traced);
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(destination.Requests(), 3) << "three probes reach the destination";
        for (const auto& [hop, times] : printed) {
            ExpectConsistent(hop, times);
            // A router's answer comes straight back; a time near a probe's time-out would
            // be a wrong unit or a wrong clock.
            if (hop < destination_hop) {
                EXPECT_LT(times.max, 1000) << "hop " << hop;
            }
        }
        if (printed.count(destination_hop) != 0) {
            const HopTimes& last = printed.at(destination_hop);
            EXPECT_GE(last.min, 20);
            EXPECT_LT(last.min, 120);
            EXPECT_GE(last.avg, (120 + 300 + 20) / 3);
            EXPECT_LT(last.avg, (120 + 300 + 20) / 3 + slack_ms);
            EXPECT_GE(last.max, 300);
            EXPECT_LT(last.max, 300 + slack_ms);
        }
    }
}

// As a user of the ping group range (ICMP datagram sockets, router answers through the error
// queue), the destination first answers each probe with a time-exceeded message quoting it
// as sent to another host, and one quoting another sequence. Neither is taken for a hop:
// the trace ends at the destination with its own replies, as root's does.
TEST_P(TraceLabTest, ErrorsQuotingAProbeToAnotherHostAreIgnoredOnTheDatagramSocket) {
    const TraceLabPlan& plan = Plan();
    const int destination_hop = plan.Routers() + 1;
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNoGroup = 65534;
    const std::string cli = CopyForEveryUser(TheLab(), CORVANE_CLI_PATH, "corvane-cli");
    ScopedSysctl pingGroup(TheLab(), "client", "net.ipv4.ping_group_range", "65534 65534");
    LateDestination destination(TheLab(), {40ms}, true);

    const CommandResult run =
        TheLab().RunAs("client", kNobody, kNoGroup, {cli, "tracert", "--", plan.DestinationAddress()}, kHangLimit);
    const std::map<int, HopTimes> printed = PrintedTimes(run.out);

    EXPECT_EQ(run.out, HopLines(destination_hop, 0, printed) + "Completed.\n");
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(destination.Requests(), 3) << "three probes reach the destination";
    if (printed.count(destination_hop) != 0) {
        EXPECT_GE(printed.at(destination_hop).min, 40) << "a forged error taken for the reply";
    }
}

// A name that does not resolve ends the trace before any probe.
TEST_P(TraceLabTest, UnresolvableHostPrintsCompletedAlone) {
    for (const std::string& host : {"missing." + Plan().domain, std::string("nowhere.outside.invalid")}) {
        SCOPED_TRACE(host);
        const CommandResult run = Trace({host});
        EXPECT_EQ(run.out, "Completed.\n");
        EXPECT_EQ(run.exit_code, 1) << run.Describe();
        EXPECT_EQ(run.signal, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, TraceLabTest, ::testing::Values(kLowOctetPlan, kHighOctetPlan), PlanName);

// The trace that waits out a probe's 30 s time-out uses one plan only.
class TraceQuietRouterTest : public TraceLabTest {};

// A router that never answers costs its hop one probe's time-out, the hop's other probes
// are not sent, and the trace goes on to the destination.
TEST_P(TraceQuietRouterTest, QuietRouterTimesOutItsHopAndTheTraceGoesOn) {
    const int quiet = Plan().silent_router;
    QuietRouter keep_quiet(TheLab(), quiet);
    // The probes that end at the quiet router are the ones of its hop.
    EchoRequestWatcher probes(TheLab().Namespace(Router(quiet)), Plan().HopAddress(quiet));
    const CommandResult run = Trace({Plan().destination.name}, 3 * kProbeTimeout + kHangLimit);
    const int destination_hop = Plan().Routers() + 1;

    EXPECT_EQ(run.out, HopLines(destination_hop, quiet, PrintedTimes(run.out)) + "Completed.\n");
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(run.signal, 0);
    for (const auto& [hop, times] : PrintedTimes(run.out)) ExpectConsistent(hop, times);
    EXPECT_EQ(probes.Count(), 1) << "the quiet hop's other probes were sent";
    // One wait of the whole time-out; a second one would be a wait too many, which a
    // loaded machine does not add to the answering hops.
    const auto took_ms = std::chrono::duration_cast<Milliseconds>(run.elapsed).count();
    EXPECT_GE(run.elapsed, kProbeTimeout) << took_ms << " ms";
    EXPECT_LT(run.elapsed, 2 * kProbeTimeout) << took_ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Lab, TraceQuietRouterTest, ::testing::Values(kLowOctetPlan), PlanName);

// Ctrl-C during a trace.
class TraceInterruptTest : public TraceLabTest {};

// Ctrl-C ends the trace at once, whatever probe it waits for: the lines so far stay,
// "Stopped." follows and nothing else, and the status is the one a shell gives for an
// interrupt.
TEST_P(TraceInterruptTest, InterruptStopsTheTraceAtOnce) {
    // The shortest wait an interrupt here cuts short.
    constexpr Milliseconds kLateAnswer = 20s;
    struct Moment {
        const char* label;
        int quiet_router;      // 0: every router answers
        Milliseconds late_by;  // how late the destination answers, 0 for at once
        int lines_before;      // hop lines printed when the interrupt comes
    };
    const std::vector<Moment> moments{
        {"waiting on a router that keeps quiet", Plan().silent_router, 0ms, Plan().silent_router - 1},
        {"waiting on the destination's late answer", 0, kLateAnswer, Plan().Routers()},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.label);
        std::optional<QuietRouter> quiet;
        if (moment.quiet_router > 0) quiet.emplace(TheLab(), moment.quiet_router);
        std::optional<LateDestination> late;
        if (moment.late_by > 0ms) late.emplace(TheLab(), std::vector<Milliseconds>{moment.late_by});
        // The probe the interrupt cuts short ends at the next hop's node.
        const int waiting_hop = moment.lines_before + 1;
        EchoRequestWatcher probe(TheLab().Namespace(Node(Plan(), waiting_hop)), Plan().HopAddress(waiting_hop));

        BackgroundProcess& cli =
            TheLab().Start("client", TraceCommand({Plan().destination.name}), OutputName("interrupt"));
        // It has reached the node: the trace waits for its answer, with the whole wait
        // still ahead.
        ASSERT_TRUE(probe.WaitForCount(1, kHangLimit)) << cli.Output();
        const std::string before = cli.Output();
        ASSERT_EQ(before, HopLines(moment.lines_before, 0, PrintedTimes(before)));
        ASSERT_TRUE(cli.Running()) << cli.Output();

        const auto signalled = Clock::now();
        cli.Signal(SIGINT);
        const CommandResult run = cli.Wait(kHangLimit);
        const auto took = Clock::now() - signalled;

        EXPECT_EQ(run.out, before + "Stopped.\n");
        EXPECT_EQ(run.exit_code, 130) << run.Describe();
        EXPECT_EQ(run.signal, 0);
        // A stop that waited for the answer would take all of the wait; a loaded machine
        // under the sanitizers takes a fraction of a second.
        EXPECT_LT(took, kLateAnswer / 4) << std::chrono::duration_cast<Milliseconds>(took).count()
                                         << " ms after SIGINT";
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, TraceInterruptTest, ::testing::Values(kLowOctetPlan, kHighOctetPlan), PlanName);

// The options that make a trace other than the window's: one plan, in the trace lab.
class TraceOptionsTest : public TraceLabTest {
protected:
    std::vector<nlohmann::json> JsonTrace(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--json"};
        all.insert(all.end(), args.begin(), args.end());
        const CommandResult run = Trace(all);
        EXPECT_EQ(run.err, "");
        return JsonObjects(run.out);
    }
};

// --max-hops ends the trace short of the destination; --numeric leaves every name out;
// --probes 1 sends one probe per hop, so its time is the hop's minimum, average and maximum.
TEST_P(TraceOptionsTest, MaxHopsProbesAndNumeric) {
    const TraceLabPlan& plan = Plan();
    {
        SCOPED_TRACE("--max-hops 2 --numeric");
        const CommandResult run = Trace({"--max-hops", "2", "--numeric", plan.destination.name});
        const auto printed = PrintedTimes(run.out);
        EXPECT_EQ(run.out, AnsweredLine(1, printed, plan.HopAddress(1), {}) +
                               AnsweredLine(2, printed, plan.HopAddress(2), {}) + "Completed.\n");
        EXPECT_EQ(run.exit_code, 1) << "the destination was not reached; " << run.Describe();
    }
    {
        SCOPED_TRACE("--probes 1");
        LateDestination destination(TheLab(), {40ms});
        const CommandResult run = Trace({"--probes", "1", plan.destination.name});
        const auto printed = PrintedTimes(run.out);
        EXPECT_EQ(run.out, HopLines(plan.Routers() + 1, 0, printed) + "Completed.\n");
        EXPECT_EQ(destination.Requests(), 1);
        for (const auto& [hop, times] : printed) {
            EXPECT_EQ(times.min, times.max) << "hop " << hop;
            EXPECT_EQ(times.avg, times.max) << "hop " << hop;
        }
        EXPECT_GE(printed.at(plan.Routers() + 1).min, 40);
        EXPECT_EQ(run.exit_code, 0) << run.Describe();
    }
}

// --timeout bounds the wait at a quiet router, and its hop's object has nulls where the
// line has stars; every other hop's object says what its line says.
TEST_P(TraceOptionsTest, TimeoutAndJsonAgreeWithTheReport) {
    const TraceLabPlan& plan = Plan();
    const int quiet = plan.silent_router;
    const int last = plan.Routers() + 1;
    QuietRouter keep_quiet(TheLab(), quiet);

    const CommandResult text = Trace({"--timeout", "500", plan.destination.name});
    const auto printed = PrintedTimes(text.out);
    EXPECT_EQ(text.out, HopLines(last, quiet, printed) + "Completed.\n");
    EXPECT_GE(text.elapsed, 500ms);
    EXPECT_LT(text.elapsed, 500ms + 4s) << "the window's 30 s wait would be far longer";

    const auto objects = JsonTrace({"--timeout", "500", plan.destination.name});
    ASSERT_EQ(objects.size(), static_cast<size_t>(last + 2));
    EXPECT_EQ(objects.front()["type"], "start");
    for (int hop = 1; hop <= last; ++hop) {
        SCOPED_TRACE("hop " + std::to_string(hop));
        const nlohmann::json& object = objects[hop];
        EXPECT_EQ(object["type"], "hop");
        EXPECT_EQ(object["hop"], hop);
        ASSERT_EQ(object["probes_ms"].size(), 3u);
        if (hop == quiet) {
            EXPECT_EQ(object["probes_ms"], nlohmann::json::parse("[null,null,null]"));
            for (const char* field : {"address", "name", "min_ms", "avg_ms", "max_ms"}) {
                EXPECT_TRUE(object[field].is_null()) << field;
            }
            EXPECT_EQ(object["error"]["code"], 11010);
            EXPECT_EQ("\t*\t*\t*\tError: " + object["error"]["text"].get<std::string>(), kTimedOutHop);
            continue;
        }
        EXPECT_TRUE(object["error"].is_null());
        EXPECT_EQ(object["address"], plan.HopAddress(hop));
        const HostName& name = plan.NameOfHop(hop);
        if (name.source == NameSource::kNone) {
            EXPECT_TRUE(object["name"].is_null());
        } else {
            EXPECT_EQ(object["name"], name.name);
        }
        long sum = 0, minimum = 1L << 30, maximum = -1;
        for (const auto& probe : object["probes_ms"]) {
            ASSERT_TRUE(probe.is_number()) << object.dump();
            sum += probe.get<long>();
            minimum = std::min(minimum, probe.get<long>());
            maximum = std::max(maximum, probe.get<long>());
        }
        EXPECT_EQ(object["min_ms"], minimum);
        EXPECT_EQ(object["avg_ms"], sum / 3);
        EXPECT_EQ(object["max_ms"], maximum);
    }
    const nlohmann::json& summary = objects.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["reached"], true);
    EXPECT_EQ(summary["hops"], last);
    EXPECT_EQ(summary["destination"], plan.DestinationAddress());

    const auto numeric = JsonTrace({"--numeric", "--max-hops", "1", plan.destination.name});
    ASSERT_EQ(numeric.size(), 3u);
    EXPECT_TRUE(numeric[1]["name"].is_null()) << numeric[1].dump();
    EXPECT_EQ(numeric[2]["reached"], false);
}

INSTANTIATE_TEST_SUITE_P(Lab, TraceOptionsTest, ::testing::Values(kLowOctetPlan), PlanName);

}  // namespace
}  // namespace corvane::lab
