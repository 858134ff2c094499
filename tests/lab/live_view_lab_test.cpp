// tracert --live in a real terminal (tmux), used as a person would: typed at a shell in
// the lab's client, watched, driven with its keys, resized, and left by q, Ctrl-C or a
// fatal signal, after which the shell's terminal must be as it was.
//
//   client --1500-- r1 --1400-- r2 --1500-- dest     (link MTUs, for --mtu)
//
// and a chain whose later links are slowed by vde wirefilter, for the times.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/lab/chain_lab.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/tmux_pane.h"
#include "tests/lab/wine_lab.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

constexpr int kRouters = 2;
constexpr auto kWait = 8s;  // for a screen the view should show within a few rounds

const Chain& Path() {
    static const Chain chain(ChainPlan{kRouters, 191, "fd00:91"});
    return chain;
}
std::string HopV4(int hop) { return Path().HopV4(hop); }
std::string HopV6(int hop) { return Path().HopV6(hop); }

Lab& LiveLab() {
    return SharedLab("live", "cvliv", [](Lab& lab) {
        Path().Build(lab);
        // The link between r1 and r2 (r1's second interface, r2's first) is a tunnel's.
        for (const auto& [host, interface] : {std::pair{"r1", "eth1"}, std::pair{"r2", "eth0"}}) {
            const CommandResult set = lab.Run(host, {FindProgram("ip"), "link", "set", "dev", interface, "mtu", "1400"});
            if (!set.Ok()) throw LabError(std::string("mtu of ") + interface + " in " + host + ": " + set.Describe());
        }
    });
}

// A chain whose links after the first carry a fixed delay each way, through vde (a switch
// with a tap interface in each host, joined by wirefilter):
//
//   client ---- r1 ~~15 ms~~ r2 ~~30 ms~~ dest     (one way; round trips 30 and 60 ms more)
constexpr int kDelayedLinks[] = {0, 15, 30};  // ms each way, by link; 0: a plain veth pair
std::string DelayedV4(int link, int host) {
    return "198.18." + std::to_string(221 + link) + "." + std::to_string(host);
}

// The vde daemons the lab started (switches and wires), ended by their pids when the test
// program ends. A switch in the foreground would end with its console (stdin).
class VdeDaemons {
public:
    void Add(const std::string& pidFile) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            std::ifstream in(pidFile);
            pid_t pid = 0;
            if (in >> pid && pid > 0) {
                m_pids.push_back(pid);
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
        throw LabError("no pid in " + pidFile);
    }
    ~VdeDaemons() {
        for (const pid_t pid : m_pids) ::kill(pid, SIGTERM);
    }

private:
    std::vector<pid_t> m_pids;
};
VdeDaemons& Daemons() {
    static VdeDaemons daemons;
    return daemons;
}

void WaitForInterface(Lab& lab, const std::string& host, const std::string& name) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (lab.Run(host, {FindProgram("ip"), "link", "show", name}).Ok()) return;
        std::this_thread::sleep_for(50ms);
    }
    throw LabError(name + " did not appear in " + host);
}

Lab& DelayedLab() {
    return SharedLab("live-delay", "cvlvd", [](Lab& lab) {
        const std::vector<std::string> nodes{"client", "r1", "r2", "dest"};
        for (const std::string& node : nodes) lab.AddHost(node);
        const std::string ip = FindProgram("ip");
        for (int link = 0; link < 3; ++link) {
            const std::string& a = nodes[static_cast<std::size_t>(link)];
            const std::string& b = nodes[static_cast<std::size_t>(link + 1)];
            if (kDelayedLinks[link] == 0) {
                lab.Connect({a, DelayedV4(link, 1) + "/24", ""}, {b, DelayedV4(link, 2) + "/24", ""});
                continue;
            }
            const std::string base = lab.WorkDirectory() + "/wire" + std::to_string(link);
            const std::string tapA = "wa" + std::to_string(link);
            const std::string tapB = "wb" + std::to_string(link);
            for (const auto& [host, side, tap] : {std::tuple{a, "a", tapA}, std::tuple{b, "b", tapB}}) {
                const std::string pidFile = base + side + ".pid";
                const CommandResult started = lab.Run(host, {FindProgram("vde_switch"), "-d", "-p", pidFile, "-s",
                                                             base + side + ".ctl", "-t", tap});
                if (!started.Ok()) throw LabError("vde_switch in " + host + ": " + started.Describe());
                Daemons().Add(pidFile);
            }
            WaitForInterface(lab, a, tapA);
            WaitForInterface(lab, b, tapB);
            const CommandResult wired =
                lab.Run(a, {FindProgram("wirefilter"), "--daemon", "--pidfile", base + ".pid", "-v",
                            base + "a.ctl:" + base + "b.ctl", "-d", std::to_string(kDelayedLinks[link])});
            if (!wired.Ok()) throw LabError("wirefilter: " + wired.Describe());
            Daemons().Add(base + ".pid");
            for (const auto& [host, tap, side] : {std::tuple{a, tapA, 1}, std::tuple{b, tapB, 2}}) {
                for (const std::vector<std::string>& command :
                     {std::vector<std::string>{ip, "addr", "add", DelayedV4(link, side) + "/24", "dev", tap},
                      std::vector<std::string>{ip, "link", "set", tap, "up"}}) {
                    const CommandResult done = lab.Run(host, command);
                    if (!done.Ok()) throw LabError("in " + host + ": " + done.Describe());
                }
            }
        }
        lab.AddRoute("client", "default", DelayedV4(0, 2));
        lab.AddRoute("r1", "default", DelayedV4(1, 2));
        lab.AddRoute("r2", "default", DelayedV4(2, 2));
        lab.AddRoute("r2", "198.18.221.0/24", DelayedV4(1, 1));
        lab.AddRoute("dest", "default", DelayedV4(2, 1));
        for (const char* router : {"r1", "r2"}) {
            lab.EnableForwarding(router);
            lab.SetSysctl(router, "net.ipv4.icmp_ratelimit", "0");
        }
        bool reached = false;
        for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
            reached = lab.Run("client", {FindProgram("ping"), "-c", "1", "-W", "1", DelayedV4(2, 2)}).Ok();
        }
        if (!reached) throw LabError("the delayed lab's client cannot reach " + DelayedV4(2, 2));
    });
}

// nftables rules in a lab host while the object lives.
class ScopedRules {
public:
    ScopedRules(Lab& lab, std::string host, const std::string& rules) : m_lab(lab), m_host(std::move(host)) {
        const CommandResult done = m_lab.Run(m_host, {FindProgram("nft"), "add table inet live; " + rules});
        if (!done.Ok()) throw LabError("in " + m_host + ": " + done.Describe());
    }
    ~ScopedRules() {
        const CommandResult undone = m_lab.Run(m_host, {FindProgram("nft"), "delete", "table", "inet", "live"});
        if (!undone.Ok()) ADD_FAILURE() << "the lab keeps a test's rules in " << m_host << ": " << undone.Describe();
    }
    ScopedRules(const ScopedRules&) = delete;
    ScopedRules& operator=(const ScopedRules&) = delete;

private:
    Lab& m_lab;
    std::string m_host;
};

// The fields of a hop's row of the table ("  1  198.18.191.2  0.0%  0.0%  12 ..."), none
// when the screen has no such row.
std::vector<std::string> HopRow(const std::vector<std::string>& screen, int hop) {
    const std::string prefix = (hop < 10 ? "  " : " ") + std::to_string(hop) + "  ";
    for (const std::string& line : screen) {
        if (line.rfind(prefix, 0) == 0) {
            std::istringstream in(line);
            std::vector<std::string> fields;
            for (std::string field; in >> field;) fields.push_back(field);
            return fields;
        }
    }
    return {};
}

// The shell has printed the program's exit status (a line of its own, not the typed one).
// The exit status the shell printed ("EXIT=130" on a line of its own, not the typed
// "EXIT=$?"), -1 when none.
int ExitStatus(const std::vector<std::string>& screen) {
    for (const std::string& line : screen) {
        if (line.rfind("EXIT=", 0) == 0 && line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[5]))) {
            return std::stoi(line.substr(5));
        }
    }
    return -1;
}

bool Exited(const std::vector<std::string>& screen) {
    return ExitStatus(screen) >= 0;
}

// How many lines are exactly `text`.
int LinesEqual(const std::vector<std::string>& screen, const std::string& text) {
    int count = 0;
    for (const std::string& line : screen) count += line == text ? 1 : 0;
    return count;
}

// The report's table as tracert --report prints it, ended by `end`, after the full screen
// has gone: its header, and `end` once, on the last line before the shell's status.
void ExpectReportTable(const std::vector<std::string>& scrollback, const std::string& end) {
    EXPECT_TRUE(ScreenHas(scrollback, "Hop  Address")) << ScreenText(scrollback);
    EXPECT_EQ(LinesEqual(scrollback, end), 1) << ScreenText(scrollback);
    for (std::size_t i = 0; i + 1 < scrollback.size(); ++i) {
        if (scrollback[i + 1].rfind("EXIT=", 0) == 0 && ExitStatus({scrollback[i + 1]}) >= 0) {
            EXPECT_EQ(scrollback[i], end) << ScreenText(scrollback);
        }
    }
}

double Percent(const std::string& field) {
    return std::stod(field.substr(0, field.find('%')));
}

// The round count of the header ("Rounds: 12  Elapsed: ..."), -1 when not shown.
int Rounds(const std::vector<std::string>& screen) {
    for (const std::string& line : screen) {
        if (line.rfind("Rounds: ", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LiveViewLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why) || !TmuxPane::Available(&why)) GTEST_SKIP() << why;
        m_lab = &LiveLab();
        m_before = m_lab->WorkDirectory() + "/stty-before";
        m_after = m_lab->WorkDirectory() + "/stty-after";
        std::remove(m_before.c_str());
        std::remove(m_after.c_str());
    }

    // A shell in the client, in a terminal of its own, with the program's line typed at it:
    // the terminal's settings are noted before and after, then the exit status printed.
    std::unique_ptr<TmuxPane> StartLive(const std::vector<std::string>& options, const std::string& destination,
                                        int width = 100, int height = 20,
                                        const std::vector<std::string>& program = {CORVANE_CLI_PATH}) {
        auto pane = std::make_unique<TmuxPane>(
            std::vector<std::string>{FindProgram("ip"), "netns", "exec", m_lab->Namespace("client"),
                                     FindProgram("env"), "PS1=$ ", "LANG=C.UTF-8", FindProgram("bash"), "--norc",
                                     "--noprofile", "-i"},
            width, height);
        std::string line = "ulimit -c 0; stty -g > " + m_before + ";";
        for (const std::string& word : program) line += " " + word;
        line += " tracert --live --interval 100 --timeout 300 --max-hops 8";
        for (const std::string& option : options) line += " " + option;
        line += " " + destination + "; echo EXIT=$?; stty -g > " + m_after;
        pane->TypeLine(line);
        return pane;
    }

    // Every hop of the chain on the screen with the node the lab puts there.
    static bool ShowsPath(const std::vector<std::string>& screen, bool ipv6 = false) {
        for (int hop = 1; hop <= kRouters + 1; ++hop) {
            const auto row = HopRow(screen, hop);
            if (row.size() < 2 || row[1] != (ipv6 ? HopV6(hop) : HopV4(hop))) return false;
        }
        return true;
    }

    std::vector<std::string> Expect(TmuxPane& pane, const std::function<bool(const std::vector<std::string>&)>& ready,
                                    const std::string& what) {
        bool met = false;
        auto screen = pane.WaitFor(ready, kWait, &met);
        EXPECT_TRUE(met) << what << ScreenText(screen);
        return screen;
    }

    // The shell's terminal after the program: settings as before, typed text echoed.
    void ExpectTerminalGivenBack(TmuxPane& pane) {
        Expect(pane, [&](const auto&) { return !ReadFile(m_after).empty(); }, "the settings noted after the run");
        EXPECT_EQ(ReadFile(m_after), ReadFile(m_before));
        EXPECT_FALSE(ReadFile(m_before).empty());
        pane.TypeLine("echo typed-back");
        const auto screen = Expect(pane, [](const auto& s) { return ScreenHas(s, "$ echo typed-back"); },
                                   "typed text echoed by the terminal");
        EXPECT_FALSE(ScreenHas(screen, "Keys: q quit")) << "the normal screen is back" << ScreenText(screen);
    }

    Lab* m_lab = nullptr;
    std::string m_before;
    std::string m_after;
};

TEST_F(LiveViewLabTest, ShowsThePathAndAnswersEveryKey) {
    auto pane = StartLive({}, HopV4(kRouters + 1));
    auto screen = Expect(*pane, [](const auto& s) { return ShowsPath(s); }, "every hop of the chain");
    EXPECT_TRUE(ScreenHas(screen, "over ICMP")) << ScreenText(screen);
    EXPECT_TRUE(ScreenHas(screen, "Loss%  Path%")) << ScreenText(screen);

    // d: the chart, the loss placement, the table again.
    pane->SendKeys({"d"});
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "Latest rounds, each hop"); }, "the chart");
    pane->SendKeys({"d"});
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "Node%  Path%"); }, "the loss placement");
    pane->SendKeys({"d"});
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "Loss%  Path%  Sent"); }, "the table again");

    // n: names off and on.
    pane->SendKeys({"n"});
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "[Numeric]"); }, "names off");
    pane->SendKeys({"n"});
    Expect(*pane, [](const auto& s) { return !ScreenHas(s, "[Numeric]"); }, "names on");

    // ?: the keys, any key leaves them.
    pane->SendKeys({"?"});
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "reset: the figures start again"); }, "the help");
    pane->SendKeys({"x"});
    Expect(*pane, [](const auto& s) { return ShowsPath(s); }, "the table after the help");

    // Special keys are no letters: F1 (ESC O P) does not pause, F2 (ESC O Q) does not quit.
    pane->SendKeys({"F1", "C-Left", "F2"});
    std::this_thread::sleep_for(400ms);
    screen = pane->Screen();
    EXPECT_TRUE(ShowsPath(screen) && !ScreenHas(screen, "[Paused]")) << ScreenText(screen);

    // p: no rounds while paused, rounds again after.
    pane->SendKeys({"p"});
    screen = Expect(*pane, [](const auto& s) { return ScreenHas(s, "[Paused]"); }, "paused");
    std::this_thread::sleep_for(300ms);  // a round that had begun is counted by now
    const int pausedAt = Rounds(pane->Screen());
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(Rounds(pane->Screen()), pausedAt) << "seven intervals while paused";
    pane->SendKeys({"p"});
    Expect(*pane, [&](const auto& s) { return !ScreenHas(s, "[Paused]") && Rounds(s) > pausedAt + 2; },
           "rounds after the resume");

    // r: the figures start from nothing.
    screen = Expect(*pane, [](const auto& s) { return Rounds(s) >= 15; }, "fifteen rounds");
    const int sentBefore = std::stoi(HopRow(screen, 1).at(4));
    pane->SendKeys({"r"});
    screen = Expect(*pane, [](const auto& s) { return Rounds(s) >= 0 && Rounds(s) < 8; }, "rounds from nothing");
    const auto reset = HopRow(screen, 1);
    if (reset.size() > 4) {
        EXPECT_LT(std::stoi(reset[4]), sentBefore) << ScreenText(screen);
    }

    // A resize: too small says so; wider or narrower, the strip follows the width.
    pane->Resize(60, 20);
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "Terminal too small (60x20)"); }, "too small");
    pane->Resize(80, 20);
    screen = Expect(*pane, [](const auto& s) { return ShowsPath(s) && ScreenHas(s, "StDev  Latest"); },
                    "the table at 80 columns");
    EXPECT_FALSE(ScreenHas(screen, "Latest rounds")) << ScreenText(screen);
    pane->Resize(100, 20);
    Expect(*pane, [](const auto& s) { return ShowsPath(s) && ScreenHas(s, "StDev  Latest rounds"); },
           "the table at 100 columns");

    // q: the report's table on the normal screen, kept in the scrollback, ended by the stop
    // of the run; the status as --report's.
    pane->SendKeys({"q"});
    screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
    EXPECT_EQ(ExitStatus(screen), 0) << ScreenText(screen);
    const auto scrollback = pane->WithScrollback();
    EXPECT_TRUE(ShowsPath(scrollback)) << ScreenText(scrollback);
    ExpectReportTable(scrollback, "Stopped.");
    EXPECT_FALSE(ScreenHas(scrollback, "Keys: q quit")) << ScreenText(scrollback);
    ExpectTerminalGivenBack(*pane);
}

// --mtu: the MTU column fills in beside the rounds, dropping where r1 says "too big", and
// the path MTU's line comes below the hops; q prints the report's table with both.
TEST_F(LiveViewLabTest, TheMtuColumnFillsInBesideTheRounds) {
    auto pane = StartLive({"--mtu", "--numeric"}, HopV4(kRouters + 1), 110);
    auto screen = Expect(*pane, [](const auto& s) { return ShowsPath(s) && ScreenHas(s, "Path MTU: 1400"); },
                         "the path and its MTU");
    EXPECT_TRUE(ScreenHas(screen, "StDev      MTU")) << ScreenText(screen);
    const std::vector<std::vector<std::string>> mtus = {{"1500"}, {"1400", "!F"}, {"1400"}};
    for (int hop = 1; hop <= kRouters + 1; ++hop) {
        const auto row = HopRow(screen, hop);
        const auto& mtu = mtus[static_cast<std::size_t>(hop - 1)];
        ASSERT_GT(row.size(), 10 + mtu.size()) << ScreenText(screen);
        EXPECT_EQ(std::vector<std::string>(row.begin() + 10, row.begin() + 10 + static_cast<long>(mtu.size())), mtu)
            << hop << ScreenText(screen);
    }
    const int rounds = Rounds(screen);
    Expect(*pane, [&](const auto& s) { return Rounds(s) > rounds + 2; }, "the rounds going on");

    pane->SendKeys({"q"});
    screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
    EXPECT_EQ(ExitStatus(screen), 0) << ScreenText(screen);
    const auto scrollback = pane->WithScrollback();
    ExpectReportTable(scrollback, "Path MTU: 1400");
    EXPECT_EQ(LinesEqual(scrollback, "Stopped."), 1) << ScreenText(scrollback);
    EXPECT_TRUE(ScreenHas(scrollback, "StDev       MTU")) << ScreenText(scrollback);
    bool dropShown = false;
    for (const std::string& line : scrollback) {
        dropShown = dropShown || (line.rfind("  2  ", 0) == 0 && line.ends_with("  1400 !F"));
    }
    EXPECT_TRUE(dropShown) << ScreenText(scrollback);
    ExpectTerminalGivenBack(*pane);
}

// TCP connects (to a port nothing listens on: dest resets) and UDP datagrams (dest's port
// unreachable) find the same path, and the header names the method.
TEST_F(LiveViewLabTest, TcpAndUdpProbesShowTheSamePath) {
    struct Case {
        std::vector<std::string> options;
        const char* header;
        bool ipv6;
    };
    const Case cases[] = {
        {{"--tcp", "--port", "9", "--numeric"}, "over TCP port 9", false},
        {{"--udp", "--numeric"}, "over UDP port 33434", false},
        {{"--tcp", "-6", "--numeric"}, "over TCP port 80 (IPv6)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        auto pane = StartLive(c.options, c.ipv6 ? HopV6(kRouters + 1) : HopV4(kRouters + 1));
        const auto shown = Expect(*pane, [&](const auto& s) { return ShowsPath(s, c.ipv6); }, "every hop");
        EXPECT_TRUE(ScreenHas(shown, c.header)) << ScreenText(shown);
        pane->SendKeys({"q"});
        const auto screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
        EXPECT_EQ(ExitStatus(screen), 0) << ScreenText(screen);
        ExpectTerminalGivenBack(*pane);
    }
}

TEST_F(LiveViewLabTest, CtrlCPrintsTheTableThenStopped) {
    auto pane = StartLive({"-6", "--numeric"}, HopV6(kRouters + 1), 110, 16);
    const auto shown = Expect(*pane, [](const auto& s) { return ShowsPath(s, true); }, "every hop over IPv6");
    EXPECT_TRUE(ScreenHas(shown, "over ICMPv6")) << ScreenText(shown);
    pane->SendKeys({"C-c"});
    const auto screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
    EXPECT_EQ(ExitStatus(screen), 130) << ScreenText(screen);
    EXPECT_TRUE(ShowsPath(pane->WithScrollback(), true)) << ScreenText(pane->WithScrollback());
    ExpectReportTable(pane->WithScrollback(), "Stopped.");  // the table's own, no second one
    ExpectTerminalGivenBack(*pane);
}

// With --cycles the one run ends by itself: the view says so, keeps its figures (a reset or
// pause has no rounds left to act on), and q prints the table as --report does at its end.
TEST_F(LiveViewLabTest, WithCyclesTheRunCompletesAndQPrintsTheFullTable) {
    auto pane = StartLive({"--cycles", "4", "--numeric"}, HopV4(kRouters + 1));
    auto screen = Expect(*pane, [](const auto& s) { return ShowsPath(s) && ScreenHas(s, "[Completed]"); },
                         "the rounds done");
    EXPECT_EQ(Rounds(screen), 4) << ScreenText(screen);
    pane->SendKeys({"r"});
    std::this_thread::sleep_for(300ms);
    screen = pane->Screen();
    EXPECT_EQ(Rounds(screen), 4) << ScreenText(screen);
    EXPECT_EQ(HopRow(screen, 1).at(4), "4") << ScreenText(screen);  // Sent
    pane->SendKeys({"q"});
    screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
    EXPECT_EQ(ExitStatus(screen), 0) << ScreenText(screen);
    const auto scrollback = pane->WithScrollback();
    ExpectReportTable(scrollback, "Completed.");
    // Hop, Address, Loss%, Path%, Sent, ...: every echo of the four rounds counted.
    for (int hop = 1; hop <= kRouters + 1; ++hop) {
        const auto row = HopRow(scrollback, hop);
        ASSERT_GE(row.size(), 5u) << ScreenText(scrollback);
        EXPECT_EQ(row[1], HopV4(hop));
        EXPECT_EQ(row[4], "4") << ScreenText(scrollback);
    }
}

// The children of a process, from /proc.
std::vector<pid_t> Children(pid_t parent) {
    std::vector<pid_t> children;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t child = 0; in >> child;) children.push_back(child);
    return children;
}

// A fatal signal still gives the terminal back before the process ends: SIGQUIT as typed
// (Ctrl-\\), SIGABRT as an abort would raise it.
TEST_F(LiveViewLabTest, AFatalSignalGivesTheTerminalBack) {
    for (const int signal : {SIGQUIT, SIGABRT}) {
        SCOPED_TRACE(signal == SIGQUIT ? "SIGQUIT" : "SIGABRT");
        auto pane = StartLive({}, HopV4(kRouters + 1));
        Expect(*pane, [](const auto& s) { return ShowsPath(s); }, "every hop of the chain");
        if (signal == SIGQUIT) {
            pane->SendKeys({"C-\\"});
        } else {
            const std::vector<pid_t> children = Children(pane->Pid());  // the shell's: the program
            ASSERT_EQ(children.size(), 1u);
            ASSERT_EQ(::kill(children[0], signal), 0);
        }
        const auto screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
        EXPECT_EQ(ExitStatus(screen), 128 + signal) << ScreenText(screen);
        ExpectTerminalGivenBack(*pane);
    }
}

// SIGTERM and SIGHUP end the program as a close of the console does: the terminal back, the
// table, "Stopped.", exit status 130.
TEST_F(LiveViewLabTest, EndSignalsLeaveAsCtrlCDoes) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        auto pane = StartLive({}, HopV4(kRouters + 1));
        Expect(*pane, [](const auto& s) { return ShowsPath(s); }, "every hop of the chain");
        const std::vector<pid_t> children = Children(pane->Pid());  // the shell's: the program
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(::kill(children[0], signal), 0);
        const auto screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
        EXPECT_EQ(ExitStatus(screen), 130) << ScreenText(screen);
        ExpectReportTable(pane->WithScrollback(), "Stopped.");
        ExpectTerminalGivenBack(*pane);
    }
}

// A router that limits its own answers shows loss at itself and none on the path; a link
// that drops forwarded echoes shows its loss on the path from there to the destination.
TEST_F(LiveViewLabTest, LossIsPlacedAtTheNodeOrOnThePath) {
    ScopedRules limiting(*m_lab, "r1",
                         "add chain inet live out { type filter hook output priority 0; }; "
                         "add rule inet live out icmp type time-exceeded numgen inc mod 2 == 1 drop");
    ScopedRules lossy(*m_lab, "r2",
                      "add chain inet live forwarded { type filter hook forward priority 0; }; "
                      "add rule inet live forwarded icmp type echo-request numgen inc mod 2 == 1 drop");
    auto pane = StartLive({"--numeric"}, HopV4(kRouters + 1));
    pane->SendKeys({"d", "d"});  // the loss placement
    const auto screen = Expect(
        *pane,
        [](const auto& s) {
            const auto row = HopRow(s, 1);
            return ScreenHas(s, "Node%  Path%") && row.size() >= 7 && std::stoi(row[2]) >= 16 &&
                   !HopRow(s, kRouters + 1).empty();
        },
        "sixteen echoes to the first hop");
    // Hop, host, Sent, Recv, Loss%, Node%, Path%.
    const auto first = HopRow(screen, 1);
    const auto last = HopRow(screen, kRouters + 1);
    ASSERT_EQ(first.size(), 7u) << ScreenText(screen);
    ASSERT_EQ(last.size(), 7u) << ScreenText(screen);
    EXPECT_GE(Percent(first[5]), 30) << ScreenText(screen);  // at the limiting router
    EXPECT_EQ(first[6], "0.0%") << ScreenText(screen);       // not on the path
    EXPECT_GE(Percent(last[6]), 25) << ScreenText(screen);   // on the path, to the end
    EXPECT_LE(Percent(last[6]), 75) << ScreenText(screen);
    EXPECT_EQ(last[5], "0.0%") << ScreenText(screen);
    pane->SendKeys({"q"});
    Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
}

// Each link's delay shows from its far hop on: the averages step up by the round trip the
// link adds, and the strip stays within each hop's own range.
TEST_F(LiveViewLabTest, DelaysShowFromTheHopAfterEachSlowLink) {
    if (FindProgram("vde_switch").empty() || FindProgram("wirefilter").empty()) {
        GTEST_SKIP() << "vde2 (vde_switch, wirefilter) is not installed";
    }
    m_lab = &DelayedLab();
    auto pane = StartLive({"--numeric"}, DelayedV4(2, 2), 110, 12);
    const auto screen = Expect(
        *pane,
        [](const auto& s) {
            for (int hop = 1; hop <= 3; ++hop) {
                const auto row = HopRow(s, hop);
                if (row.size() < 7 || row[1] != DelayedV4(hop - 1, 2) || std::stoi(row[4]) < 8) return false;
            }
            return true;
        },
        "eight echoes to each hop");
    // Hop, host, Loss%, Path%, Sent, Last, Avg, ...
    const double first = std::stod(HopRow(screen, 1).at(6));
    const double second = std::stod(HopRow(screen, 2).at(6));
    const double third = std::stod(HopRow(screen, 3).at(6));
    // The echo's times are whole milliseconds, cut rather than rounded: a little under the
    // delay is allowed, and well above it for a loaded machine.
    constexpr double kBelow = 3;
    constexpr double kAbove = 25;
    EXPECT_LT(first, 10) << ScreenText(screen);
    EXPECT_GE(second, 2.0 * kDelayedLinks[1] - kBelow) << ScreenText(screen);
    EXPECT_LT(second, 2.0 * kDelayedLinks[1] + kAbove) << ScreenText(screen);
    EXPECT_GE(third, 2.0 * (kDelayedLinks[1] + kDelayedLinks[2]) - kBelow) << ScreenText(screen);
    EXPECT_LT(third, 2.0 * (kDelayedLinks[1] + kDelayedLinks[2]) + kAbove) << ScreenText(screen);
    EXPECT_GT(third - second, 2.0 * kDelayedLinks[2] - kBelow) << ScreenText(screen);
    pane->SendKeys({"q"});
    const auto end = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
    EXPECT_EQ(ExitStatus(end), 0) << ScreenText(end);
}

// Without a terminal there is nothing to draw on: a usage error that points to --report.
TEST_F(LiveViewLabTest, WithoutATerminalIsAUsageErrorNamingReport) {
    const CommandResult run =
        m_lab->Run("client", {CORVANE_CLI_PATH, "tracert", "--live", "--interval", "100", HopV4(kRouters + 1)});
    EXPECT_EQ(run.exit_code, 2) << run.Describe();
    EXPECT_NE(run.err.find("--report"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

// corvane-cli.exe under Wine in the same terminal: Wine's console passes the VT sequences
// through to the terminal it runs in, reads keys from it, and sends Ctrl-C to the control
// handler, so the view works as on Windows. One difference: Wine's console keeps the size
// it found at the start (a resize of the terminal does not reach GetConsoleScreenBufferInfo,
// where Windows reports the window's new size), so the sizes here are set at the start.
// CORVANE_WINDOWS_CLI names the .exe; without it or Wine the cases skip.
class LiveViewWindowsLabTest : public LiveViewLabTest {
protected:
    void SetUp() override {
        LiveViewLabTest::SetUp();
        if (IsSkipped()) return;
        std::string why;
        m_exe = WindowsProgram("CORVANE_WINDOWS_CLI", "corvane-cli.exe", &why);
        if (m_exe.empty()) GTEST_SKIP() << why;
        if (!s_wine) {
            s_wine = std::make_unique<WineSession>(*m_lab, "client", m_lab->WorkDirectory() + "/wine-prefix");
        }
    }
    static void TearDownTestSuite() {
        if (!s_wine) return;
        const std::string problems = s_wine->Stop();
        if (!problems.empty()) ADD_FAILURE() << problems;
        s_wine.reset();
    }
    std::vector<std::string> Program() const { return s_wine->Wine(m_exe); }

    static std::unique_ptr<WineSession> s_wine;
    std::string m_exe;
};
std::unique_ptr<WineSession> LiveViewWindowsLabTest::s_wine;

TEST_F(LiveViewWindowsLabTest, ShowsThePathTakesKeysAndGivesTheTerminalBack) {
    auto pane = StartLive({}, HopV4(kRouters + 1), 100, 20, Program());
    auto screen = Expect(*pane, [](const auto& s) { return ShowsPath(s) && ScreenHas(s, "StDev  Latest rounds"); },
                         "every hop of the chain");
    pane->SendKeys({"d"});
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "Latest rounds, each hop"); }, "the chart");
    pane->SendKeys({"p"});
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "[Paused]"); }, "paused");
    pane->SendKeys({"q"});
    screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
    EXPECT_EQ(ExitStatus(screen), 0) << ScreenText(screen);
    EXPECT_TRUE(ShowsPath(pane->WithScrollback())) << ScreenText(pane->WithScrollback());
    ExpectReportTable(pane->WithScrollback(), "Stopped.");
    ExpectTerminalGivenBack(*pane);
}

TEST_F(LiveViewWindowsLabTest, TooSmallThenCtrlC) {
    auto pane = StartLive({}, HopV4(kRouters + 1), 60, 20, Program());
    Expect(*pane, [](const auto& s) { return ScreenHas(s, "Terminal too small (60x20)"); }, "too small");
    pane->SendKeys({"C-c"});
    const auto screen = Expect(*pane, [](const auto& s) { return Exited(s); }, "the program's end");
    EXPECT_TRUE(ScreenHas(screen, "Stopped.")) << ScreenText(screen);
    EXPECT_EQ(ExitStatus(screen), 130) << ScreenText(screen);
    ExpectTerminalGivenBack(*pane);
}

}  // namespace
}  // namespace corvane::lab
