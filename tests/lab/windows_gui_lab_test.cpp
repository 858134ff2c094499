// corvane.exe, the Windows build's window, under Wine in a namespace lab, used as a person
// uses it: real key presses and mouse clicks (xdotool) reach it through an X server of the
// test's own (Xvfb) and Wine's X11 driver, and window_probe.exe, run in the same Wine
// session, reads the window back (a control's text, state and screen rectangle, and the
// clipboard). The lab: a client with a name server on a link of its own, two routers to a
// far host, and a host off the first router that never answers an echo.
//
// The X server and the wineserver both run inside the client's namespace, and every case
// starts a window of its own there. The Wine prefix lives in the build tree and is kept
// between runs, so only the first run pays the 25 s of making it.
//
// The programs come from the environment: CORVANE_WINDOWS_GUI names corvane.exe and
// CORVANE_WINDOWS_PROBE window_probe.exe, both of a Windows build tree. Without them, or
// without Wine, Xvfb or xdotool, the cases skip and say why.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/echo_watcher.h"
#include "tests/lab/lab_network.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/text_pattern.h"
#include "tests/lab/wine_lab.h"

#ifndef CORVANE_WINDOWS_GUI_PREFIX
#error "CORVANE_WINDOWS_GUI_PREFIX must name the Wine prefix of the window's lab"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kCaption[] = "Corvane 0.8";
// Control ids of the main dialog.
constexpr int kOk = 1;
constexpr int kResults = 1003;
constexpr int kHost = 1006;
constexpr int kCopyLastIp = 1007;
constexpr int kPing = 1008;
constexpr int kTraceRt = 1009;
constexpr int kOwnIp = 1010;

constexpr int kEchoes = 5;
// One echo's time-out: a ping that was stopped must stay quiet for longer than that.
constexpr Milliseconds kEchoTimeout = 5s;
// Only a hung program or lab takes this long. A window's first start in a new prefix
// takes several seconds; a ping of a host that answers, about five.
constexpr Milliseconds kHangLimit = 60s;
// How long the window may take to end once it was told to close; longer is a failure.
// The program is meant to end within a second; the bound only catches a hang.
constexpr Milliseconds kCloseLimit = 5s;

struct GuiLabPlan {
    std::string domain = "window.test";
    Endpoint client_to_r1{"client", "198.18.140.1/24", ""};
    Endpoint r1_to_client{"r1", "198.18.140.2/24", ""};
    Endpoint r1_to_r2{"r1", "198.18.141.1/24", ""};
    Endpoint r2_to_r1{"r2", "198.18.141.2/24", ""};
    Endpoint r2_to_far{"r2", "198.18.142.1/24", ""};
    Endpoint far_to_r2{"far", "198.18.142.2/24", ""};
    Endpoint client_to_dns{"client", "198.18.130.1/24", ""};
    Endpoint dns{"dns", "198.18.130.2/24", ""};
    Endpoint r1_to_silent{"r1", "198.18.131.1/24", ""};
    Endpoint silent{"silent", "198.18.131.2/24", ""};
    // The name server's own address by name, and a name with two addresses (fake data: the
    // names only resolve, nothing is sent to them).
    std::string named_host = "box.window.test";
    std::string two_addresses = "pair.window.test";
    std::vector<std::string> pair_addresses{"192.0.2.21", "192.0.2.22"};
    // Hop names: the first router's from the hosts file, the second's and the far host's
    // from the name server.
    std::string first_router_name = "gw.window.test";
    std::string second_router_name = "core.window.test";
    std::string far_name = "far.window.test";

    std::string DnsAddress() const { return WithoutPrefix(dns.ipv4); }
    std::string SilentAddress() const { return WithoutPrefix(silent.ipv4); }
    // The addresses a trace to the far host meets, hop by hop, and their names.
    std::vector<std::pair<std::string, std::string>> Hops() const {
        return {{WithoutPrefix(r1_to_client.ipv4), first_router_name},
                {WithoutPrefix(r2_to_r1.ipv4), second_router_name},
                {WithoutPrefix(far_to_r2.ipv4), far_name}};
    }
};

const GuiLabPlan& Plan() {
    static const GuiLabPlan plan;
    return plan;
}

// The lab's X server display (":N") and Wine session, for every case and the teardown.
std::string g_display;
std::unique_ptr<WineSession> g_wine;

void BuildGuiLab(Lab& lab) {
    const GuiLabPlan& plan = Plan();
    for (const char* host : {"client", "r1", "r2", "far", "dns", "silent"}) lab.AddHost(host);
    // The chain first: the client's own addresses are listed in the order its links were made.
    lab.Connect(plan.client_to_r1, plan.r1_to_client);
    lab.Connect(plan.r1_to_r2, plan.r2_to_r1);
    lab.Connect(plan.r2_to_far, plan.far_to_r2);
    lab.Connect(plan.client_to_dns, plan.dns);
    lab.Connect(plan.r1_to_silent, plan.silent);
    lab.AddRoute("client", "default", WithoutPrefix(plan.r1_to_client.ipv4));
    lab.AddRoute("r1", "198.18.142.0/24", WithoutPrefix(plan.r2_to_r1.ipv4));
    lab.AddRoute("r2", "default", WithoutPrefix(plan.r1_to_r2.ipv4));
    lab.AddRoute("far", "default", WithoutPrefix(plan.r2_to_far.ipv4));
    lab.AddRoute("silent", "default", WithoutPrefix(plan.r1_to_silent.ipv4));
    for (const char* router : {"r1", "r2"}) {
        lab.EnableForwarding(router);
        lab.SetSysctl(router, "net.ipv4.icmp_ratelimit", "0");
    }
    lab.SetSysctl("silent", "net.ipv4.icmp_echo_ignore_all", "1");

    const auto hops = plan.Hops();
    DnsZone zone{plan.domain,
                 {{plan.named_host, {plan.DnsAddress()}},
                  {plan.two_addresses, plan.pair_addresses},
                  {plan.second_router_name, {hops[1].first}},
                  {plan.far_name, {hops[2].first}}},
                 {}};
    lab.StartDns("dns", plan.DnsAddress(), zone);
    lab.SetResolver("client",
                    ResolverSetup{{plan.DnsAddress()}, {plan.domain}, {hops[0].first + " " + plan.first_router_name}});

    // The X server picks a free display and writes its number to the descriptor given.
    BackgroundProcess& xvfb =
        lab.Start("client", {FindProgram("Xvfb"), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                  "xvfb.out");
    const TextPattern display_line("(?:^|[\\s\\S]*\\n)(\\d+)\\n[\\s\\S]*");
    std::vector<std::string> groups;
    if (!xvfb.WaitForOutput([&](const std::string& out) { return display_line.Matches(out, &groups); }, kHangLimit)) {
        throw LabError("Xvfb did not start: " + xvfb.Output());
    }
    g_display = ":" + groups.at(0);
    g_wine = std::make_unique<WineSession>(lab, "client", CORVANE_WINDOWS_GUI_PREFIX,
                                           std::vector<std::string>{"DISPLAY=" + g_display});
    // Windows that no window manager looks after: Wine otherwise waits for one to withdraw
    // a window that is being destroyed, and without one (Xvfb has none) every program
    // lingers 2 s after its last window closed.
    const CommandResult unmanaged = lab.Run(
        "client", g_wine->Wine("reg", {"add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"}),
        kHangLimit);
    if (!unmanaged.Ok()) throw LabError("reg add of the X11 driver's Managed setting: " + unmanaged.Describe());
}

// One control as the probe read it.
struct Control {
    bool present = false;
    bool busy = false;  // the window's thread did not answer in time
    bool enabled = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    std::string text;
};

// What one run of the probe read.
struct Snapshot {
    bool window = false;
    std::map<int, Control> controls;
    std::string clipboard;  // "" when it holds no text
    std::string raw;        // the probe's output, for failure messages

    const Control& operator[](int id) const {
        static const Control missing;
        const auto found = controls.find(id);
        return found == controls.end() ? missing : found->second;
    }
    bool Idle(int id, const std::string& caption) const {
        const Control& control = (*this)[id];
        return control.present && !control.busy && control.enabled && control.text == caption;
    }
};

std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'r') {
            out += '\r';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

Snapshot Parsed(const std::string& out) {
    static const TextPattern control_line(
        "control (\\d+) enabled=([01]) visible=[01] rect=(-?\\d+),(-?\\d+),(-?\\d+),(-?\\d+) text=(.*)");
    static const TextPattern busy_line("control (\\d+) busy");
    Snapshot snapshot;
    snapshot.raw = out;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        if (line == "no window") return snapshot;
        snapshot.window = true;
        std::vector<std::string> g;
        if (control_line.Matches(line, &g)) {
            Control& c = snapshot.controls[std::stoi(g[0])];
            c.present = true;
            c.enabled = g[1] == "1";
            c.left = std::stoi(g[2]);
            c.top = std::stoi(g[3]);
            c.right = std::stoi(g[4]);
            c.bottom = std::stoi(g[5]);
            c.text = Unescaped(g[6]);
        } else if (busy_line.Matches(line, &g)) {
            Control& c = snapshot.controls[std::stoi(g[0])];
            c.present = true;
            c.busy = true;
        } else if (line.rfind("clipboard text=", 0) == 0) {
            snapshot.clipboard = Unescaped(line.substr(15));
        }
    }
    return snapshot;
}

// A finished report in the Results box: the window answered, and the text is lines that
// end in CR LF ("Please wait ..." alone has none).
bool Finished(const Control& results) {
    return results.present && !results.busy && results.text.size() >= 2 &&
           results.text.compare(results.text.size() - 2, 2, "\r\n") == 0;
}

// The report's lines (CR LF checked and taken off), times masked.
std::vector<std::string> Report(const Control& results) { return MaskedLines(WindowsLines(results.text)); }

// The resolve report the lab's zone calls for, for a name that resolves to one address.
std::vector<std::string> ResolveReport(const std::string& name, const std::string& address) {
    return {"Name: \"" + name + "\"",
            "Addr (IPv4): " + address,
            "Canonical name: \"" + name + "\"",
            "Time: # ms",
            "Alternate resolution: " + address,
            "Alternate 2 (W2KPro and up):",
            "Addr (IPv4): " + address,
            "Time: # ms"};
}

class WindowsGuiLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        m_exe = WindowsProgram("CORVANE_WINDOWS_GUI", "corvane.exe", &why);
        if (m_exe.empty()) GTEST_SKIP() << why;
        m_probe = WindowsProgram("CORVANE_WINDOWS_PROBE", "window_probe.exe", &why);
        if (m_probe.empty()) GTEST_SKIP() << why;
        for (const char* program : {"Xvfb", "xdotool"}) {
            if (FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
        }
        try {
            m_lab = &SharedLab("windows-gui", "cvgui", BuildGuiLab);
        } catch (const LabError& error) {
            FAIL() << error.what();
        }
        StartWindow();
    }

    // A window of the case's own, ready for input.
    void StartWindow() {
        static int s_windows = 0;
        m_window = &m_lab->Start("client", g_wine->Wine(m_exe), "corvane-" + std::to_string(++s_windows) + ".out");
        const Snapshot shown = WaitFor({kHost}, [](const Snapshot& s) { return s[kHost].enabled; },
                                       "the window to show");
        ASSERT_TRUE(shown[kHost].enabled) << m_window->Output();
    }

    // A window the case left open goes with Escape, or failing that with its process.
    void TearDown() override {
        if (m_window == nullptr || !m_window->Running()) return;
        Xdotool({"key", "Escape"});
        if (m_window->Wait(kCloseLimit).timed_out) m_window->Stop();
    }

    static void TearDownTestSuite() {
        if (!g_wine) return;
        const std::string problems = g_wine->Stop();
        if (!problems.empty()) ADD_FAILURE() << problems;
        g_wine.reset();
    }

    Snapshot Probe(const std::vector<int>& ids, bool clipboard = false) const {
        std::vector<std::string> args{kCaption};
        for (int id : ids) args.push_back(std::to_string(id));
        if (clipboard) args.push_back("clipboard");
        const CommandResult run = m_lab->Run("client", g_wine->Wine(m_probe, args), kHangLimit);
        return Parsed(run.out);
    }

    // Probes until `done` holds; a failure (with the last reading) when it never does.
    Snapshot WaitFor(const std::vector<int>& ids, const std::function<bool(const Snapshot&)>& done,
                     const std::string& what, bool clipboard = false) const {
        const auto deadline = Clock::now() + kHangLimit;
        Snapshot snapshot = Probe(ids, clipboard);
        while (!done(snapshot) && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            snapshot = Probe(ids, clipboard);
        }
        if (!done(snapshot)) {
            ADD_FAILURE() << "waited in vain for " << what << "; the probe read:\n"
                          << snapshot.raw << "corvane.exe wrote:\n"
                          << m_window->Output();
        }
        return snapshot;
    }

    void Xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{FindProgram("env"), "DISPLAY=" + g_display, FindProgram("xdotool")};
        argv.insert(argv.end(), args.begin(), args.end());
        const CommandResult run = m_lab->Run("client", argv, kHangLimit);
        EXPECT_TRUE(run.Ok()) << "xdotool: " << run.Describe();
    }

    // A left click in the middle of the control, at its place on the X screen.
    void Click(int id) const {
        const Control control = Probe({id})[id];
        ASSERT_TRUE(control.present && !control.busy) << "no control " << id << " to click";
        Xdotool({"mousemove", std::to_string((control.left + control.right) / 2),
                 std::to_string((control.top + control.bottom) / 2), "click", "1"});
    }

    // Types `host` into the host field and presses Return; the finished report.
    Control ResolveByEnter(const std::string& host) const {
        Click(kHost);
        Xdotool({"type", "--delay", "20", host});
        // Every key reached the field before Return is pressed.
        WaitFor({kHost}, [&](const Snapshot& s) { return s[kHost].text == host; }, "the host field to read " + host);
        Xdotool({"key", "Return"});
        return WaitFor({kResults}, [](const Snapshot& s) { return Finished(s[kResults]); }, "the resolve of " + host)
            [kResults];
    }

    // Clicks a worker's button and waits until it reads `caption` again, enabled.
    Control RunToEnd(int button, const std::string& caption) const {
        Click(button);
        return WaitFor({kResults, button},
                       [&](const Snapshot& s) { return s.Idle(button, caption) && Finished(s[kResults]); },
                       caption + " to finish")[kResults];
    }

    Lab* m_lab = nullptr;
    BackgroundProcess* m_window = nullptr;
    std::string m_exe;
    std::string m_probe;
};

// A name typed into the host field and Return: the resolve report from the system
// resolver, the legacy resolver and the direct query, as the zone calls for.
TEST_F(WindowsGuiLabTest, ReturnInTheHostFieldResolves) {
    const GuiLabPlan& plan = Plan();
    const Control results = ResolveByEnter(plan.named_host);
    const std::vector<std::string> expected = ResolveReport(plan.named_host, plan.DnsAddress());
    EXPECT_EQ(Report(results), expected) << "expected:\n" << Join(expected) << "name server log:\n" << m_lab->DnsLog();
}

// Copy last IP after resolving a name with two addresses: the clipboard holds the one the
// system resolver's stage printed last, as a URL.
TEST_F(WindowsGuiLabTest, CopyLastIpPutsTheLastSystemResolverAddressOnTheClipboard) {
    const GuiLabPlan& plan = Plan();
    const std::vector<std::string> lines = Report(ResolveByEnter(plan.two_addresses));
    // The system resolver's stage runs up to its time line.
    const auto stage_end = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Time: ", 0) == 0;
    });
    std::vector<std::string> printed;
    for (auto line = lines.begin(); line != stage_end; ++line) {
        if (line->rfind("Addr (IPv4): ", 0) == 0) printed.push_back(line->substr(13));
    }
    std::sort(printed.begin(), printed.end());
    ASSERT_EQ(printed, plan.pair_addresses) << Join(lines);
    std::string last;
    for (auto line = lines.begin(); line != stage_end; ++line) {
        if (line->rfind("Addr (IPv4): ", 0) == 0) last = line->substr(13);
    }

    Click(kCopyLastIp);
    const std::string url = "http://" + last + "/";
    const Snapshot copied = WaitFor(
        {}, [](const Snapshot& s) { return s.clipboard.rfind("http://", 0) == 0; }, "a URL on the clipboard", true);
    EXPECT_EQ(copied.clipboard, url) << Join(lines);
}

// Ping of the resolved host: five replies, the statistics and "Completed.", and both worker
// buttons idle again.
TEST_F(WindowsGuiLabTest, PingReportsEveryReplyAndReturnsToIdle) {
    const GuiLabPlan& plan = Plan();
    ResolveByEnter(plan.named_host);
    const Control results = RunToEnd(kPing, "Ping");
    std::vector<std::string> expected(kEchoes, plan.DnsAddress() + " replied in RTT:# ms");
    expected.insert(expected.end(), {"min/avg/max: #", "Completed."});
    EXPECT_EQ(Report(results), expected) << "expected:\n" << Join(expected);
    const Snapshot after = Probe({kPing, kTraceRt, kOk});
    EXPECT_TRUE(after.Idle(kTraceRt, "TraceRT")) << after.raw;
    EXPECT_TRUE(after[kOk].enabled) << after.raw;
}

// Stop while an echo to a silent host waits for its answer: the report ends with
// "Stopped.", the button reads Ping again, and nothing more is written or sent, also after
// the stopped echo's time-out has passed.
TEST_F(WindowsGuiLabTest, StopDuringAPingEndsItForGood) {
    const GuiLabPlan& plan = Plan();
    ResolveByEnter(plan.SilentAddress());
    EchoRequestWatcher silent(m_lab->Namespace("silent"), plan.SilentAddress());
    Click(kPing);
    ASSERT_TRUE(silent.WaitForCount(1, kHangLimit)) << "no echo reached the silent host";
    const Snapshot running = Probe({kPing});
    ASSERT_EQ(running[kPing].text, "Stop") << running.raw;
    Click(kPing);
    const Snapshot stopped = WaitFor(
        {kResults, kPing}, [](const Snapshot& s) { return s.Idle(kPing, "Ping") && Finished(s[kResults]); },
        "the ping to stop");
    const std::vector<std::string> report = WindowsLines(stopped[kResults].text);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), "Stopped.") << Join(report);

    std::this_thread::sleep_for(kEchoTimeout + 1s);
    const Snapshot later = Probe({kResults, kPing});
    EXPECT_EQ(later[kResults].text, stopped[kResults].text) << "the report changed after Stopped.";
    EXPECT_TRUE(later.Idle(kPing, "Ping")) << later.raw;
    EXPECT_EQ(silent.Count(), 1) << "an echo was sent after the stop";
}

// Own IP: the client's lab addresses, in the order its links were made, without names.
TEST_F(WindowsGuiLabTest, OwnIpListsTheClientsAddresses) {
    const GuiLabPlan& plan = Plan();
    Click(kOwnIp);
    const Snapshot shown =
        WaitFor({kResults}, [](const Snapshot& s) { return Finished(s[kResults]); }, "the Own IP report");
    const std::vector<std::string> expected{"  1\t" + WithoutPrefix(plan.client_to_r1.ipv4),
                                            "  2\t" + WithoutPrefix(plan.client_to_dns.ipv4)};
    EXPECT_EQ(Report(shown[kResults]), expected) << "expected:\n" << Join(expected);
}

// TraceRT to the far host: every hop with its name and three times, then "Completed.".
TEST_F(WindowsGuiLabTest, TraceRtNamesTheHopsAndCompletes) {
    const GuiLabPlan& plan = Plan();
    ResolveByEnter(plan.far_name);
    const Control results = RunToEnd(kTraceRt, "TraceRT");
    std::vector<std::string> expected;
    int hop = 0;
    for (const auto& [address, name] : plan.Hops()) {
        expected.push_back("  " + std::to_string(++hop) + "\t# ms\t# ms\t# ms\t" + name + " [" + address + "]");
    }
    expected.push_back("Completed.");
    EXPECT_EQ(Report(results), expected) << "expected:\n" << Join(expected);
}

// The window closed while a trace's probe waits out its time-out at a hop that never
// answers: the program ends at once, not after the probe. Escape is the dialog's own way
// out (Cancel); Alt+F4 goes through the system menu's Close, as the close box does. A
// window manager would draw the close box; Xvfb has none, so it is Alt+F4 that stands in
// for it here.
TEST_F(WindowsGuiLabTest, ClosingDuringATraceEndsTheProgramAtOnce) {
    const GuiLabPlan& plan = Plan();
    for (const std::string key : {"Escape", "alt+F4"}) {
        SCOPED_TRACE(key);
        if (!m_window->Running()) {
            StartWindow();
            ASSERT_FALSE(HasFatalFailure());
        }
        ResolveByEnter(plan.SilentAddress());
        EchoRequestWatcher silent(m_lab->Namespace("silent"), plan.SilentAddress());
        Click(kTraceRt);
        // The second hop's probe is at the silent host, and waits there for 30 s.
        ASSERT_TRUE(silent.WaitForCount(1, kHangLimit)) << "no probe reached the silent host";
        const auto pressed = Clock::now();
        Xdotool({"key", key});
        const CommandResult ended = m_window->Wait(kCloseLimit);
        const auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - pressed);
        std::printf("corvane.exe ended %lld ms after %s\n", static_cast<long long>(took.count()), key.c_str());
        EXPECT_FALSE(ended.timed_out) << "corvane.exe still runs " << kCloseLimit.count() << " ms after " << key;
        if (ended.timed_out) m_window->Stop();
        EXPECT_EQ(ended.exit_code, 0) << ended.Describe();
    }
}

}  // namespace
}  // namespace corvane::lab
