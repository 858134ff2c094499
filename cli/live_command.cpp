// tracert --live: the report engine's rounds drawn on the terminal until q or Ctrl-C.
//
// The engine runs on a worker thread; its progress (at each round's start) updates the
// figures under a lock and marks the screen as out of date, and the main thread reads keys
// and size changes and redraws at most every kRedrawSpacing, or at once after a key.
// Pause ends the engine's run and resume starts the next (the figures fold over runs, see
// live_figures.h); reset ends the run and starts from nothing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/live_figures.h"
#include "cli/live_terminal.h"
#include "cli/live_view.h"
#include "cli/terminal_text.h"
#include "core/ip_address.h"
#include "core/system_text.h"
#include "core/worker_thread.h"
#include "sys/errors.h"
#include "sys/sync.h"

namespace corvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Keys and size changes are looked at this often; redraws for new figures come no closer
// together than the spacing.
constexpr sys::DWORD kInputWaitMs = 100;
constexpr auto kRedrawSpacing = std::chrono::milliseconds(250);
// After q or Ctrl-C the engine ends its echoes at once; this long is allowed for it.
constexpr auto kEngineGrace = std::chrono::milliseconds(3000);

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_closing{false};

sys::BOOL OnLiveControl(sys::DWORD type) {
    (type == sys::CTRL_C_EVENT ? g_interrupted : g_closing).store(true);
    return sys::TRUE;
}

std::u16string LocalTimeText(std::time_t when) {
    char buffer[32] = {};
    if (const std::tm* local = std::localtime(&when)) {
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", local);
    }
    std::u16string text;
    for (const char* c = buffer; *c != '\0'; ++c) {
        text.push_back(static_cast<char16_t>(*c));
    }
    return text;
}

// What the worker and the main thread share.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    LiveFigures figures;
    int rounds = 0;           // since the start or the last reset
    int roundsInRun = 0;      // of the current engine run
    bool reached = false;     // the destination answered
    bool paused = false;
    bool quit = false;
    bool finished = false;    // no more runs: the cycles are done, or the engine failed
    sys::DWORD error = 0;
    unsigned generation = 0;  // counts resets: a run that began before one is dropped
    sys::HANDLE runStop = nullptr;  // the current run's stop event
    bool dirty = true;
    Clock::time_point started = Clock::now();
    std::time_t startedAt = std::time(nullptr);
};

// Runs engine runs one after another until quit, a failure or the cycles asked for.
void RunWatch(Watch& watch, ReportRequest request, std::optional<sys::DWORD> cycles) {
    for (;;) {
        unsigned generation = 0;
        {
            std::unique_lock lock(watch.mutex);
            watch.changed.wait(lock, [&] { return watch.quit || !watch.paused; });
            if (watch.quit) {
                return;
            }
            if (watch.finished) {
                watch.changed.wait(lock, [&] { return watch.quit || !watch.finished; });
                continue;  // a reset starts again
            }
            generation = watch.generation;
            const int done = watch.rounds;
            request.cycles = cycles ? *cycles - static_cast<sys::DWORD>(std::min<int>(done, static_cast<int>(*cycles)))
                                    : kReportMaxCycles;
            if (request.cycles == 0) {
                watch.finished = true;
                watch.dirty = true;
                continue;
            }
            request.stopEvent = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
            if (request.stopEvent == nullptr) {
                watch.error = sys::GetLastError();
                watch.finished = true;
                watch.dirty = true;
                continue;
            }
            watch.runStop = request.stopEvent;
            watch.roundsInRun = 0;
        }
        const TraceReport report = RunTraceReport(request, [&watch, generation](const TraceReport& sofar) {
            std::lock_guard lock(watch.mutex);
            if (watch.generation != generation) {
                return;
            }
            watch.figures.Update(LiveSamplesOf(sofar), sofar.destinationReached);
            watch.rounds += sofar.rounds - watch.roundsInRun;
            watch.roundsInRun = sofar.rounds;
            watch.reached = watch.reached || sofar.destinationReached;
            watch.dirty = true;
        });
        std::lock_guard lock(watch.mutex);
        watch.runStop = nullptr;
        sys::CloseHandle(request.stopEvent);
        if (watch.generation == generation) {
            watch.figures.Update(LiveSamplesOf(report), report.destinationReached);
            watch.figures.EndRun();
            watch.rounds += report.rounds - watch.roundsInRun;
            watch.reached = watch.reached || report.destinationReached;
            if (report.error != 0) {
                watch.error = report.error;
                watch.finished = true;
            } else if (!report.stopped && cycles) {
                watch.finished = true;
            }
            watch.dirty = true;
        }
    }
}

// Ends the current run, if there is one. Caller holds watch.mutex.
void StopRun(Watch& watch) {
    if (watch.runStop != nullptr) {
        sys::SetEvent(watch.runStop);
    }
}

LiveViewInput ViewInput(Watch& watch, const std::u16string& host, const IpAddress& destination) {
    LiveViewInput input;
    input.host = host;
    input.address = AddressWideText(destination);
    input.ipv6 = destination.IsV6();
    input.rounds = watch.rounds;
    input.elapsedSeconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - watch.started).count();
    input.startTime = LocalTimeText(watch.startedAt);
    input.finished = watch.finished;
    if (watch.error != 0) {
        std::u16string message = SystemMessageLine(watch.error);
        while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r')) {
            message.pop_back();
        }
        input.error = message;
    }
    input.hops = watch.figures.Hops();
    return input;
}

}  // namespace

bool LiveTerminalPresent() {
    return LiveTerminal::Present();
}

int RunTraceLiveCommand(const CommandLine& line, std::u16string host, const IpAddress& destination) {
    // The cycles of each engine run are set when it starts (RunWatch).
    const ReportRequest request = ReportRequestOf(line, destination);

    // Installed before any thread starts, so that Ctrl-C comes here and not to a thread.
    sys::SetConsoleCtrlHandler(&OnLiveControl, sys::TRUE);
    LiveTerminal terminal;
    if (!terminal.Enter()) {
        const sys::DWORD error = sys::GetLastError();
        terminal.Leave();
        PrintMessage(Stream::Error, "corvane-cli: the terminal cannot show the live view (error " +
                                        std::to_string(error) + "); use --report\n");
        return kExitFailure;
    }

    Watch watch;
    auto worker = WorkerThread::Start([&watch, request, cycles = line.cycles] { RunWatch(watch, request, cycles); });
    if (!worker) {
        terminal.Leave();
        PrintMessage(Stream::Error, "corvane-cli: the worker thread could not be started\n");
        return kExitFailure;
    }

    LiveViewOptions view;
    view.names = !line.numeric;
    Clock::time_point lastDraw{};
    std::int64_t lastSecond = -1;
    bool redraw = true;
    for (;;) {
        if (g_interrupted.load() || g_closing.load()) {
            break;
        }
        const TerminalInput input = terminal.Read(kInputWaitMs);
        if (input.gone) {
            g_closing.store(true);
            break;
        }
        bool quit = false;
        for (const char16_t key : input.keys) {
            if (view.help) {
                view.help = false;  // any key leaves the help
                if (key != u'q' && key != u'Q') {
                    continue;
                }
            }
            std::lock_guard lock(watch.mutex);
            switch (key) {
            case u'q':
            case u'Q':
                quit = true;
                break;
            case u'p':
            case u'P':
                watch.paused = !watch.paused;
                if (watch.paused) {
                    StopRun(watch);
                }
                watch.changed.notify_all();
                break;
            case u'r':
            case u'R':
                ++watch.generation;
                StopRun(watch);
                watch.figures.Reset();
                watch.rounds = 0;
                watch.roundsInRun = 0;
                watch.reached = false;
                watch.finished = watch.error != 0;
                watch.started = Clock::now();
                watch.startedAt = std::time(nullptr);
                watch.changed.notify_all();
                break;
            case u'n':
            case u'N':
                view.names = !view.names;
                break;
            case u'd':
            case u'D':
                view.display = static_cast<LiveDisplay>((static_cast<int>(view.display) + 1) % kLiveDisplayCount);
                break;
            case u'?':
            case u'h':
            case u'H':
                view.help = true;
                break;
            default:
                break;
            }
            redraw = true;
        }
        if (quit) {
            break;
        }
        redraw = redraw || input.resized;
        const Clock::time_point now = Clock::now();
        std::optional<LiveViewInput> shown;
        {
            std::lock_guard lock(watch.mutex);
            const std::int64_t second =
                std::chrono::duration_cast<std::chrono::seconds>(now - watch.started).count();
            const bool due = (watch.dirty || second != lastSecond) && now - lastDraw >= kRedrawSpacing;
            if (redraw || due) {
                shown = ViewInput(watch, host, destination);
                view.paused = watch.paused;
                watch.dirty = false;
                lastSecond = second;
            }
        }
        if (shown) {
            const std::optional<TerminalSize> size = terminal.Size();
            if (size) {
                view.columns = size->columns;
                view.rows = size->rows;
                terminal.Write(FrameText(RenderLiveView(*shown, view), view.columns, view.rows));
            }
            lastDraw = now;
            redraw = false;
        }
    }

    {
        std::lock_guard lock(watch.mutex);
        watch.quit = true;
        StopRun(watch);
        watch.changed.notify_all();
    }
    const bool workerEnded = worker->WaitFor(kEngineGrace);
    terminal.Leave();
    const bool stopped = g_interrupted.load() || g_closing.load();
    if (workerEnded) {
        // The final figures on the normal screen, where they stay in the scrollback: the
        // table without the strip, as wide as the hosts need.
        LiveViewInput final;
        {
            std::lock_guard lock(watch.mutex);
            final = ViewInput(watch, host, destination);
        }
        Print(Stream::Output, TerminalText(LiveTableText(final, view.names)));
    }
    if (stopped) {
        Print(Stream::Output, TerminalText(u"Stopped.\r\n"));
        ExitAfterStop(WorkerOutcome{true, workerEnded});
    }
    std::lock_guard lock(watch.mutex);
    return watch.reached ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
