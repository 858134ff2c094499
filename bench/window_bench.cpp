// Two figures about the window program, measured, not modelled:
//
// 1. How responsive the window stays while TraceRT runs. The real main dialog
//    (CCorvaneDlg in a ui::QtDialogWindow) runs in this process on Qt's offscreen platform,
//    inside the client namespace of a lab whose path to the destination crosses a chain of
//    router namespaces joined by plain veth links. The host field is typed, Resolve and
//    TraceRT are clicked, and while the trace runs two probes watch the UI thread: a 1 ms
//    precise QTimer (the time between two of its ticks is how long the thread could not
//    serve a timer, 1 ms meaning no delay at all), and the time every top-level event
//    delivery took (QApplication::notify of a subclass made here).
//
// 2. How long the real `corvane` binary takes from its spawn to the mapping of its window
//    titled "Corvane 0.8" on a private Xvfb, next to gnome-nettool (GTK 3, Debian's
//    package of the GNOME network tools) started the same way, whose first window is titled
//    "Devices — Network Tools". The map is seen as it happens: this program's own X
//    connection listens for MapNotify on the root window (there is no window manager, so
//    every top-level window is a child of the root) and reads the window's title.
//
// The program runs itself again inside the lab's client namespace (`--inside-trace`) for
// the first part, as the other lab benchmarks do.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMetaEnum>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/corvane_dlg.h"
#include "bench/bench_lab.h"
#include "res/resources.h"
#include "sys/winsock.h"
#include "tests/lab/lab_network.h"
#include "ui/qt/qt_dialog_window.h"

#ifndef CORVANE_WINDOW_PATH
#error "CORVANE_WINDOW_PATH must name the corvane binary"
#endif
#ifndef CORVANE_BENCH_BUILD_TYPE
#define CORVANE_BENCH_BUILD_TYPE ""
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using corvane::lab::CommandResult;
using namespace std::chrono_literals;

constexpr int kDefaultRouters = 6;
constexpr int kDefaultTraceRuns = 20;
constexpr int kDefaultStarts = 20;
constexpr int kWarmupStarts = 2;
constexpr auto kTick = 1ms;
constexpr auto kIdleBaseline = 300ms;
constexpr auto kTraceLimit = 120s;
constexpr auto kWindowLimit = 30s;

const char* const kCorvaneTitle = "Corvane 0.8";
const char* const kNettoolTitle = "Devices \xE2\x80\x94 Network Tools";  // an em dash, as GTK sets it

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    size_t count = 0;
    double mean = 0, median = 0, p99 = 0, min = 0, max = 0;
};

Stats Summarize(std::vector<double> values) {
    Stats stats;
    stats.count = values.size();
    if (values.empty()) return stats;
    std::sort(values.begin(), values.end());
    stats.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    const size_t mid = values.size() / 2;
    stats.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    // Nearest rank: the smallest value that at least 99 % of the values do not exceed.
    const auto rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
    stats.p99 = values[std::max<size_t>(rank, 1) - 1];
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

size_t CountAbove(const std::vector<double>& values, double limit) {
    return static_cast<size_t>(std::count_if(values.begin(), values.end(), [&](double v) { return v > limit; }));
}

// Pads UTF-8 text with spaces to `width` characters (printf's width counts bytes).
std::string Padded(std::string text, size_t width) {
    const auto characters = static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters < width) text.append(width - characters, ' ');
    return text;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string PackageVersion(const std::string& package) {
    CommandResult result = corvane::lab::RunCommand({"dpkg-query", "-W", "-f=${Version}", package}, 10s);
    return result.Ok() ? result.out : "?";
}

// ---------------------------------------------------------------------------------------
// Part 1, inside the client namespace: the dialog in this process.

struct EventRecord {
    Clock::time_point start;
    double ms = 0;
    int type = 0;
    std::string receiver;
    const QObject* receiver_object = nullptr;  // only compared, never dereferenced
};

// The application of the measuring process: times every top-level event delivery while
// asked to, and calls a hook after each one.
class MeasuringApplication final : public QApplication {
public:
    MeasuringApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth > 0 || !m_recording) {
            ++m_depth;
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            if (m_depth == 0 && m_after) m_after();
            return handled;
        }
        const int type = event->type();
        const char* name = receiver->metaObject()->className();
        const Clock::time_point start = Clock::now();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        m_events.push_back({start, Ms(Clock::now() - start), type, name, receiver});
        if (m_after) m_after();
        return handled;
    }

    void Record(bool on) { m_recording = on; }
    std::vector<EventRecord> TakeEvents() { return std::exchange(m_events, {}); }
    void AfterEachEvent(std::function<void()> hook) { m_after = std::move(hook); }

private:
    int m_depth = 0;
    bool m_recording = false;
    std::vector<EventRecord> m_events;
    std::function<void()> m_after;
};

std::string EventTypeName(int type) {
    const QMetaEnum meta = QMetaEnum::fromType<QEvent::Type>();
    const char* key = meta.valueToKey(type);
    return key ? key : "type " + std::to_string(type);
}

std::string Utf8(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

struct TraceRun {
    double resolve_ms = 0;
    double trace_ms = 0;
    bool finished = false;
    std::string report;
    std::vector<double> baseline_gaps;  // timer tick to tick, before the click
    std::vector<double> trace_gaps;     // timer tick to tick, overlapping the trace
    std::vector<EventRecord> events;    // top-level deliveries from the click to the end
};

class TraceProbe {
public:
    TraceProbe(MeasuringApplication& app, corvane::CCorvaneDlg& dialog, corvane::ui::QtDialogWindow& window)
        : m_app(app), m_dialog(dialog), m_window(window) {}

    TraceRun Run() {
        TraceRun run;
        auto* resolve = qobject_cast<QAbstractButton*>(m_window.Control(corvane::res::IDC_RESOLVE));
        auto* trace = qobject_cast<QAbstractButton*>(m_window.Control(corvane::res::IDC_TRACERT));
        if (!resolve || !trace) throw std::runtime_error("the window has no Resolve or TraceRT button");

        // Resolve runs its look-ups in the click's handler; its time is shown apart.
        const Clock::time_point resolve_start = Clock::now();
        QTest::mouseClick(resolve, Qt::LeftButton);
        run.resolve_ms = Ms(Clock::now() - resolve_start);

        std::vector<Clock::time_point> ticks;
        std::optional<Clock::time_point> clicked, ended;
        QEventLoop loop;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(kTick);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ticks.push_back(Clock::now()); });
        QTimer::singleShot(kIdleBaseline, Qt::PreciseTimer, &loop, [&] {
            clicked = Clock::now();
            QTest::mouseClick(trace, Qt::LeftButton);
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        m_app.AfterEachEvent([&] {
            if (clicked && !ended && !m_dialog.TraceRunning()) {
                ended = Clock::now();
                // One more tick after the end closes the last gap.
                QTimer::singleShot(5ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            }
        });
        m_app.Record(true);
        ticker.start();
        limit.start(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleBaseline + kTraceLimit));
        loop.exec();
        ticker.stop();
        m_app.AfterEachEvent({});
        m_app.Record(false);

        const std::vector<EventRecord> events = m_app.TakeEvents();
        run.finished = clicked && ended;
        if (clicked) {
            const Clock::time_point end = ended.value_or(Clock::now());
            run.trace_ms = Ms(end - *clicked);
            // The deliveries that overlap the trace, the one that carries the click included.
            for (const auto& event : events) {
                if (event.start < end && event.start + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double, std::milli>(event.ms)) >=
                                             *clicked) {
                    run.events.push_back(event);
                }
            }
            for (size_t i = 1; i < ticks.size(); ++i) {
                const double gap = Ms(ticks[i] - ticks[i - 1]);
                if (ticks[i] <= *clicked) {
                    run.baseline_gaps.push_back(gap);
                } else if (ticks[i - 1] < end) {
                    run.trace_gaps.push_back(gap);
                }
            }
        }
        run.report = Utf8(m_dialog.Output());
        return run;
    }

private:
    MeasuringApplication& m_app;
    corvane::CCorvaneDlg& m_dialog;
    corvane::ui::QtDialogWindow& m_window;
};

int HopLines(const std::string& report) {
    static const std::regex hop(R"(^  \d+\t)");
    int lines = 0;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, hop)) ++lines;
    }
    return lines;
}

void PrintRow(const char* label, const std::vector<double>& values, bool counts = true) {
    const Stats s = Summarize(values);
    std::printf("  %-40s %7zu %9.3f %9.3f %9.3f %9.3f", label, s.count, s.median, s.p99, s.max, s.mean);
    if (counts) std::printf("  %6zu %7zu", CountAbove(values, 5.0), CountAbove(values, 16.7));
    std::printf("\n");
}

int InsideTrace(const std::string& host, const std::string& destination, int routers, int runs) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static char name[] = "corvane_window_bench";
    static char* arguments[] = {name, nullptr};
    static int count = 1;
    MeasuringApplication app(count, arguments);

    sys::WSADATA data{};
    if (sys::WSAStartup(0x0101, &data) != 0) {
        std::fprintf(stderr, "WSAStartup failed\n");
        return 1;
    }
    int status = 0;
    {
        corvane::CCorvaneDlg dialog;
        auto window = std::make_unique<corvane::ui::QtDialogWindow>(dialog);
        window->Initialize();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::fprintf(stderr, "the window was never exposed\n");
            return 1;
        }
        // Typed into the host field as a user would.
        auto* combo = qobject_cast<QComboBox*>(window->Control(corvane::res::IDC_HOST));
        if (!combo || !combo->lineEdit()) throw std::runtime_error("the window has no editable host field");
        QTest::keyClicks(combo->lineEdit(), QString::fromStdString(host));

        TraceProbe probe(app, dialog, *window);
        std::vector<TraceRun> results;
        for (int i = 0; i < runs; ++i) results.push_back(probe.Run());

        std::printf("UI responsiveness while TraceRT runs (the dialog in-process on Qt %s, platform \"%s\")\n",
                    qVersion(), QGuiApplication::platformName().toStdString().c_str());
        std::printf("  lab: client -> %d routers -> destination over plain veth links, names from a lab dnsmasq\n",
                    routers);
        std::printf("  host typed: %s (%s); %d runs, each Resolve then TraceRT in the same window\n", host.c_str(),
                    destination.c_str(), runs);
        std::printf("  probe: a %lld ms Qt::PreciseTimer; a gap is the time between two ticks (1 ms = no delay)\n",
                    static_cast<long long>(std::chrono::milliseconds(kTick).count()));
        std::printf("\n  %-4s %12s %11s %6s %10s %12s %12s %14s\n", "run", "Resolve ms", "trace ms", "hops", "gaps",
                    "max gap ms", "p99 gap ms", "max event ms");
        std::vector<double> all_gaps, all_baseline, all_events, all_trace_ms, all_resolve_ms;
        const EventRecord* slowest = nullptr;
        for (size_t i = 0; i < results.size(); ++i) {
            const TraceRun& run = results[i];
            std::vector<double> event_ms;
            for (const auto& event : run.events) {
                event_ms.push_back(event.ms);
                if (!slowest || event.ms > slowest->ms) slowest = &event;
            }
            const Stats gaps = Summarize(run.trace_gaps);
            const Stats events = Summarize(event_ms);
            const int hops = HopLines(run.report);
            const bool complete = run.finished && run.report.find("Completed.") != std::string::npos &&
                                  run.report.find(destination) != std::string::npos;
            std::printf("  %-4zu %12.3f %11.3f %6d %10zu %12.3f %12.3f %14.3f%s\n", i + 1, run.resolve_ms,
                        run.trace_ms, hops, gaps.count, gaps.max, gaps.p99, events.max,
                        complete ? "" : "  (did not complete)");
            if (!complete) status = 1;
            all_gaps.insert(all_gaps.end(), run.trace_gaps.begin(), run.trace_gaps.end());
            all_baseline.insert(all_baseline.end(), run.baseline_gaps.begin(), run.baseline_gaps.end());
            all_events.insert(all_events.end(), event_ms.begin(), event_ms.end());
            all_trace_ms.push_back(run.trace_ms);
            all_resolve_ms.push_back(run.resolve_ms);
        }
        std::printf("\n  %-40s %7s %9s %9s %9s %9s  %6s %7s\n", "all runs together, ms", "count", "median", "p99",
                    "max", "mean", ">5ms", ">16.7ms");
        PrintRow("timer gaps while the trace runs", all_gaps);
        PrintRow("timer gaps idle, before each click", all_baseline);
        PrintRow("top-level event deliveries (trace)", all_events);
        PrintRow("trace total (click to final update)", all_trace_ms, false);
        PrintRow("Resolve click (runs on the UI thread)", all_resolve_ms, false);
        if (slowest) {
            std::printf("  slowest event delivery during a trace: %.3f ms, %s to %s%s\n", slowest->ms,
                        EventTypeName(slowest->type).c_str(), slowest->receiver.c_str(),
                        slowest->receiver_object == window.get() ? " (the dialog window)" : "");
        }
        if (!results.empty()) {
            std::printf("\n  report of run 1, as the results box shows it:\n");
            std::istringstream in(results.front().report);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::printf("    | %s\n", line.c_str());
            }
        }
        window.reset();
        if (!dialog.EndWorkers(5s)) {
            std::fprintf(stderr, "a worker did not end\n");
            status = 1;
        }
    }
    sys::WSACleanup();
    return status;
}

// ---------------------------------------------------------------------------------------
// Part 1, outside: the lab.

// The lab's links lie in 198.19.0.0/16, half of 198.18.0.0/15, the range kept for benchmark
// networks: link j is 198.19.(j+1).0/24, and the name server's link 198.19.200.0/24.
const corvane::bench::ChainPlan kChain{"198.19", 1};

int MeasureTrace(int routers, int runs) {
    if (!corvane::bench::LabReady("UI responsiveness part")) return 0;
    const std::string dns_address = "198.19.200.2";
    const std::string client_dns_side = "198.19.200.1";
    const std::string destination = kChain.Address(routers, true);
    const std::string host = "far.bench.test";

    corvane::lab::Lab lab("cvwinb");
    corvane::bench::BuildRouterChain(lab, kChain, routers);
    lab.AddHost("dns");
    lab.Connect({"client", client_dns_side + "/24", ""}, {"dns", dns_address + "/24", ""});
    corvane::lab::DnsZone zone{"bench.test", {}, {}};
    for (int k = 1; k <= routers; ++k) {
        zone.hosts.push_back({corvane::bench::ChainNode(k, routers) + ".bench.test", {kChain.HopAddress(k)}});
    }
    zone.hosts.push_back({host, {destination}});
    lab.StartDns("dns", dns_address, zone);
    lab.SetResolver("client", corvane::lab::ResolverSetup{{dns_address}, {"bench.test"}, {}});

    return corvane::bench::RunSelfInside(
        lab, "client", {"--inside-trace", host, destination, std::to_string(routers), std::to_string(runs)},
        std::chrono::duration_cast<std::chrono::milliseconds>(60s + runs * (kIdleBaseline + kTraceLimit)));
}

// ---------------------------------------------------------------------------------------
// Part 2: process start to window mapped, on a private Xvfb.

// A started program in its own process group; stopped (TERM, grace, KILL) when destroyed.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int error = posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (error != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            Stop();
            m_pid = std::exchange(other.m_pid, -1);
            m_status = other.m_status;
        }
        return *this;
    }

    // False once the program has ended (its status is then kept).
    bool Running() {
        if (m_pid < 0) return false;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    int Status() const { return m_status; }

    void Stop() noexcept {
        if (m_pid < 0) return;
        ::kill(-m_pid, SIGTERM);
        const auto deadline = Clock::now() + 3s;
        while (Clock::now() < deadline) {
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            ::usleep(5000);
        }
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
};

std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string Tail(const std::string& path, size_t bytes = 1500) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// An X connection of this program that sees every top-level window being mapped.
class MapWatcher {
public:
    MapWatcher(const std::string& display, const std::vector<unsigned char>& cookie) {
        static char kCookieName[] = "MIT-MAGIC-COOKIE-1";
        xcb_auth_info_t auth{};
        auth.namelen = static_cast<int>(std::strlen(kCookieName));
        auth.name = kCookieName;
        std::vector<unsigned char> data = cookie;
        auth.datalen = static_cast<int>(data.size());
        auth.data = reinterpret_cast<char*>(data.data());
        int screen_number = 0;
        m_conn = xcb_connect_to_display_with_auth_info(display.c_str(), &auth, &screen_number);
        if (xcb_connection_has_error(m_conn)) {
            xcb_disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        m_root = it.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error =
            xcb_request_check(m_conn, xcb_change_window_attributes_checked(m_conn, m_root, XCB_CW_EVENT_MASK, &mask));
        if (error) {
            std::free(error);
            throw std::runtime_error("cannot watch the root window of " + display);
        }
        m_net_wm_name = Atom("_NET_WM_NAME");
        m_utf8 = Atom("UTF8_STRING");
    }
    ~MapWatcher() {
        if (m_conn) xcb_disconnect(m_conn);
    }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool Connected() const { return m_conn != nullptr; }

    // Throws away what happened so far.
    void Drain() {
        Sync();
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) std::free(event);
        m_watched.clear();
    }

    // The time at which a window titled `title` was first seen mapped (and titled so), or
    // nothing when the child ended or the deadline passed first (`why` says which).
    std::optional<Clock::time_point> WaitForWindow(const std::string& title, Child& child,
                                                   Clock::time_point deadline, std::string* why) {
        const int fd = xcb_get_file_descriptor(m_conn);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
                const Clock::time_point seen = Clock::now();
                std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
                const auto type = static_cast<uint8_t>(event->response_type & ~0x80);
                if (type == XCB_MAP_NOTIFY) {
                    auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (map->override_redirect) continue;
                    if (Title(map->window) == title) return seen;
                    // Titled later, perhaps: watch its properties from now on.
                    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(m_conn, map->window, XCB_CW_EVENT_MASK, &mask);
                    xcb_flush(m_conn);
                    m_watched.insert(map->window);
                    if (Title(map->window) == title) return Clock::now();
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (m_watched.count(property->window) &&
                        (property->atom == XCB_ATOM_WM_NAME || property->atom == m_net_wm_name) &&
                        Title(property->window) == title) {
                        return seen;
                    }
                } else if (type == XCB_UNMAP_NOTIFY) {
                    m_watched.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
                }
            }
            if (xcb_connection_has_error(m_conn)) {
                *why = "the X connection broke";
                return std::nullopt;
            }
            if (!child.Running()) {
                *why = "the program ended (" + Describe(child.Status()) + ") before its window was mapped";
                return std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) {
                *why = "no window titled \"" + title + "\" was mapped in time";
                return std::nullopt;
            }
            pollfd ready{fd, POLLIN, 0};
            // The wait ends at once when the server sends something; the limit only bounds
            // how late an ended child is noticed.
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
        }
    }

private:
    void Sync() {
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        if (!reply) throw std::runtime_error(std::string("cannot intern ") + name);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, window, property, type, 0, 1024), nullptr);
        if (!reply) return "";
        std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                          static_cast<size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

    std::string Title(xcb_window_t window) {
        std::string title = Property(window, m_net_wm_name, m_utf8);
        return title.empty() ? Property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY) : title;
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_net_wm_name = 0;
    xcb_atom_t m_utf8 = 0;
    std::set<xcb_window_t> m_watched;
};

// A private Xvfb on the first free display from :97 up, with a cookie of its own.
class PrivateX {
public:
    PrivateX() {
        char dir_template[] = "/tmp/corvane-winbench.XXXXXX";
        if (!::mkdtemp(dir_template)) throw std::runtime_error("mkdtemp failed");
        m_dir = dir_template;
        m_auth = m_dir + "/Xauthority";
        std::ifstream random("/dev/urandom", std::ios::binary);
        m_cookie.resize(16);
        random.read(reinterpret_cast<char*>(m_cookie.data()), static_cast<std::streamsize>(m_cookie.size()));
        char hex[33];
        for (size_t i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", m_cookie[i]);
        const std::string xvfb = corvane::lab::FindProgram("Xvfb");
        const std::string xauth = corvane::lab::FindProgram("xauth");
        if (xvfb.empty() || xauth.empty()) throw std::runtime_error("Xvfb and xauth are needed");
        for (int n = 97; n < 160; ++n) {
            const std::string display = ":" + std::to_string(n);
            struct stat info {};
            if (::stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &info) == 0 ||
                ::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &info) == 0) {
                continue;
            }
            CommandResult added =
                corvane::lab::RunCommand({xauth, "-q", "-f", m_auth, "add", display, "MIT-MAGIC-COOKIE-1", hex}, 10s);
            if (!added.Ok()) throw std::runtime_error("xauth: " + added.Describe());
            m_server = Child({xvfb, display, "-screen", "0", "1024x768x24", "-auth", m_auth, "-nolisten", "tcp",
                              "-noreset"},
                             {"PATH=/usr/bin:/bin"}, m_dir + "/xvfb.log");
            const auto deadline = Clock::now() + 10s;
            while (Clock::now() < deadline && m_server.Running()) {
                auto watcher = std::make_unique<MapWatcher>(display, m_cookie);
                if (watcher->Connected()) {
                    m_display = display;
                    m_watcher = std::move(watcher);
                    return;
                }
                ::usleep(50000);
            }
            m_server.Stop();  // lost a race for this number, or it would not start
        }
        throw std::runtime_error("could not start Xvfb on any display from :97 to :159: " +
                                 Tail(m_dir + "/xvfb.log"));
    }
    ~PrivateX() {
        m_watcher.reset();
        m_server.Stop();
        std::remove((m_dir + "/Xauthority").c_str());
        for (const char* log : {"/xvfb.log", "/app.log"}) std::remove((m_dir + log).c_str());
        ::rmdir(m_dir.c_str());
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    const std::string& Display() const { return m_display; }
    const std::string& AuthFile() const { return m_auth; }
    const std::string& Directory() const { return m_dir; }
    MapWatcher& Watcher() { return *m_watcher; }

private:
    std::string m_dir, m_auth, m_display;
    std::vector<unsigned char> m_cookie;
    Child m_server;
    std::unique_ptr<MapWatcher> m_watcher;
};

struct StartSubject {
    std::string label;
    std::vector<std::string> argv;
    std::string title;
    std::vector<double> ms;
    int failures = 0;
};

// The environment the programs get: this one's, with the private display, and the X11
// backends of both toolkits chosen explicitly.
std::vector<std::string> ProgramEnvironment(const PrivateX& x) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (key == "DISPLAY" || key == "XAUTHORITY" || key == "WAYLAND_DISPLAY" || key == "QT_QPA_PLATFORM" ||
            key == "GDK_BACKEND") {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("DISPLAY=" + x.Display());
    env.push_back("XAUTHORITY=" + x.AuthFile());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("GDK_BACKEND=x11");
    return env;
}

int MeasureStartup(int starts) {
    for (const char* tool : {"Xvfb", "xauth"}) {
        if (corvane::lab::FindProgram(tool).empty()) {
            std::printf("start-up part skipped: %s is not installed (scripts/install-deps.sh)\n", tool);
            return 0;
        }
    }
    std::vector<StartSubject> subjects;
    subjects.push_back({"corvane", {CORVANE_WINDOW_PATH}, kCorvaneTitle, {}, 0});
    const std::string nettool = corvane::lab::FindProgram("gnome-nettool");
    if (!nettool.empty()) {
        subjects.push_back({"gnome-nettool " + PackageVersion("gnome-nettool"), {nettool}, kNettoolTitle, {}, 0});
    }

    PrivateX x;
    const std::vector<std::string> env = ProgramEnvironment(x);
    const std::string log = x.Directory() + "/app.log";
    for (int round = 0; round < kWarmupStarts + starts; ++round) {
        // Each round starts every program once, in turns, so drift touches all alike.
        for (size_t k = 0; k < subjects.size(); ++k) {
            StartSubject& subject = subjects[(k + static_cast<size_t>(round)) % subjects.size()];
            x.Watcher().Drain();
            std::string why;
            const Clock::time_point spawned = Clock::now();
            Child child(subject.argv, env, log);
            const auto mapped = x.Watcher().WaitForWindow(subject.title, child, spawned + kWindowLimit, &why);
            child.Stop();
            if (!mapped) {
                if (++subject.failures == 1) {
                    std::fprintf(stderr, "%s: %s\n%s\n", subject.label.c_str(), why.c_str(), Tail(log).c_str());
                }
                continue;
            }
            if (round >= kWarmupStarts) subject.ms.push_back(Ms(*mapped - spawned));
        }
    }

    std::printf("Process start to window mapped on a private Xvfb (%s, 1024x768x24, no window manager)\n",
                x.Display().c_str());
    std::printf("  %d starts each after %d warm-up (files in the page cache), taking turns; the window counts\n",
                starts, kWarmupStarts);
    std::printf("  when this program's X connection sees it mapped with its title; QT_QPA_PLATFORM=xcb,\n");
    std::printf("  GDK_BACKEND=x11; Qt %s, GTK %s\n", qVersion(), PackageVersion("libgtk-3-0").c_str());
    std::printf("  %-22s %-26s %9s %9s %9s %9s %9s\n", "program", "window title", "mean ms", "median", "min",
                "max", "failures");
    for (const auto& subject : subjects) {
        const Stats s = Summarize(subject.ms);
        std::printf("  %-22s %s %9.1f %9.1f %9.1f %9.1f %9d\n", subject.label.c_str(),
                    Padded("\"" + subject.title + "\"", 26).c_str(), s.mean, s.median, s.min, s.max,
                    subject.failures);
    }
    if (nettool.empty()) {
        std::printf("  gnome-nettool is not installed (scripts/install-deps.sh installs it): no comparison\n");
    }
    const bool failed =
        std::any_of(subjects.begin(), subjects.end(), [](const StartSubject& s) { return s.failures > 0; });
    return failed ? 1 : 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: corvane_window_bench [--routers N] [--runs N] [--starts N] [--only trace|startup]\n"
                 "  --routers  routers between the client and the destination (default %d)\n"
                 "  --runs     Resolve + TraceRT rounds in the window (default %d)\n"
                 "  --starts   timed starts of each program (default %d)\n",
                 kDefaultRouters, kDefaultTraceRuns, kDefaultStarts);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 5 && args[0] == "--inside-trace") {
            return InsideTrace(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
        }
        int routers = kDefaultRouters, runs = kDefaultTraceRuns, starts = kDefaultStarts;
        std::string only;
        for (size_t i = 0; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) return Usage();
            const std::string& value = args[i + 1];
            if (args[i] == "--routers") {
                routers = std::stoi(value);
            } else if (args[i] == "--runs") {
                runs = std::stoi(value);
            } else if (args[i] == "--starts") {
                starts = std::stoi(value);
            } else if (args[i] == "--only" && (value == "trace" || value == "startup")) {
                only = value;
            } else {
                return Usage();
            }
        }
        if (routers < 1 || routers > 28 || runs < 1 || starts < 1) {
            std::fprintf(stderr, "--routers takes 1 to 28, --runs and --starts a positive count\n");
            return 2;
        }
        std::printf("corvane_window_bench: %s build, %ld cores online, load average %s at start\n\n",
                    *CORVANE_BENCH_BUILD_TYPE ? CORVANE_BENCH_BUILD_TYPE : "unnamed", ::sysconf(_SC_NPROCESSORS_ONLN),
                    LoadAverage().c_str());
        std::fflush(stdout);
        int status = 0;
        if (only.empty() || only == "trace") status |= MeasureTrace(routers, runs);
        if (only.empty()) std::printf("\n");
        std::fflush(stdout);
        if (only.empty() || only == "startup") status |= MeasureStartup(starts);
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane_window_bench: %s\n", error.what());
        return 1;
    }
}
