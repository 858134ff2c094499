// tracert --live: the report engine's rounds drawn on the terminal until q or Ctrl-C.
//
// The engine runs on a worker thread; its progress (at each round's start) updates the
// figures under a lock and marks the screen as out of date, and the main thread reads keys
// and size changes and redraws at most every kRedrawSpacing, or at once after a key.
// The watch is one engine run, until stopped unless --cycles: pause and reset go to the
// engine through its control, and on q or Ctrl-C the engine's own table is printed on the
// normal screen, as tracert --report prints it.

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/live_figures.h"
#include "cli/live_terminal.h"
#include "cli/live_view.h"
#include "cli/terminal_text.h"
#include "core/text_format.h"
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

// What the worker, the engine's echo threads and the main thread share; held by the worker
// as well, so that a worker still in the engine after the grace time finds it there.
struct Watch {
    std::mutex mutex;
    LiveFigures figures;
    ReportControl control;
    unsigned resets = 0;      // the view's resets: records from before the last one are dropped
    int rounds = 0;           // since the start or the last reset
    bool finished = false;    // the run has ended: its cycles are done, a stop, or a failure
    sys::DWORD error = 0;
    std::optional<TraceReport> final;  // the run's own table, once it has ended
    sys::HANDLE stop = nullptr;        // the run's stop event, closed by the worker at its end
    bool dirty = true;
    Clock::time_point started = Clock::now();
    std::time_t startedAt = std::time(nullptr);
};

// The one engine run of the watch: its snapshots and echoes into the figures, its end as the
// final table.
void RunWatch(const std::shared_ptr<Watch>& watch, ReportRequest request) {
    Watch& shared = *watch;
    request.control = &shared.control;
    request.echoes = [&shared](const ReportEcho& echo) {
        std::lock_guard lock(shared.mutex);
        if (echo.resets == shared.resets) {
            shared.figures.AddEcho(echo.hop, echo.roundTripMs);
            shared.dirty = true;
        }
    };
    TraceReport report = RunTraceReport(request, [&shared](const TraceReport& sofar) {
        std::lock_guard lock(shared.mutex);
        if (sofar.resets == shared.resets) {
            shared.figures.Update(sofar);
            shared.rounds = sofar.rounds;
            shared.dirty = true;
        }
    });
    std::lock_guard lock(shared.mutex);
    sys::CloseHandle(shared.stop);
    shared.stop = nullptr;
    // The run's own end: what q prints, even after a reset it had no time to make.
    shared.figures.Update(report);
    shared.rounds = report.rounds;
    shared.error = report.error;
    shared.finished = true;
    shared.final = std::move(report);
    shared.dirty = true;
}

// Ends the run, if it has not ended. Caller holds watch.mutex.
void StopRun(Watch& watch) {
    if (watch.stop != nullptr) {
        sys::SetEvent(watch.stop);
    }
}

LiveViewInput ViewInput(Watch& watch, const std::u16string& host, const ReportRequest& request) {
    const IpAddress& destination = request.destination;
    LiveViewInput input;
    input.host = host;
    input.address = AddressWideText(destination);
    input.ipv6 = destination.IsV6();
    if (request.probe != ProbeKind::IcmpEcho) {
        input.method = (request.probe == ProbeKind::Tcp ? u"TCP port " : u"UDP port ") + DecimalSigned(request.port);
    }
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
    input.mtu = watch.figures.MtuSearched();
    input.pathMtu = watch.figures.PathMtu();
    return input;
}

}  // namespace

bool LiveTerminalPresent() {
    return LiveTerminal::Present();
}

int RunTraceLiveCommand(const CommandLine& line, std::u16string host, const IpAddress& destination) {
    ReportRequest request = ReportRequestOf(line, destination);
    request.cycles = line.cycles.value_or(kReportUntilStopped);
    // The rounds go on until q: the path MTU cannot wait for their end.
    request.pathMtuAlongside = true;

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

    auto watch = std::make_shared<Watch>();
    watch->stop = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    request.stopEvent = watch->stop;
    std::unique_ptr<WorkerThread> worker;
    if (watch->stop != nullptr) {
        worker = WorkerThread::Start([watch, request] { RunWatch(watch, request); });
    }
    if (!worker) {
        terminal.Leave();
        if (watch->stop != nullptr) {
            sys::CloseHandle(watch->stop);
        }
        PrintMessage(Stream::Error, "corvane-cli: the worker thread could not be started\n");
        return kExitFailure;
    }

    LiveViewOptions view;
    view.names = !line.numeric;
    view.asNumbers = line.asNumbers;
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
            std::lock_guard lock(watch->mutex);
            switch (key) {
            case u'q':
            case u'Q':
                quit = true;
                break;
            case u'p':
            case u'P':
                // Once the run has ended there are no rounds to hold.
                if (!watch->finished) {
                    watch->control.Paused() ? watch->control.Resume() : watch->control.Pause();
                }
                break;
            case u'r':
            case u'R':
                if (!watch->finished) {
                    watch->resets = watch->control.Reset();
                    watch->figures.Reset();
                    watch->rounds = 0;
                    watch->started = Clock::now();
                    watch->startedAt = std::time(nullptr);
                }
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
            std::lock_guard lock(watch->mutex);
            const std::int64_t second =
                std::chrono::duration_cast<std::chrono::seconds>(now - watch->started).count();
            const bool due = (watch->dirty || second != lastSecond) && now - lastDraw >= kRedrawSpacing;
            if (redraw || due) {
                shown = ViewInput(*watch, host, request);
                view.paused = watch->control.Paused() && !watch->finished;
                watch->dirty = false;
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
        std::lock_guard lock(watch->mutex);
        StopRun(*watch);
    }
    const bool workerEnded = worker->WaitFor(kEngineGrace);
    terminal.Leave();
    const bool stopped = g_interrupted.load() || g_closing.load();
    std::optional<TraceReport> final;
    {
        std::lock_guard lock(watch->mutex);
        final = watch->final;
    }
    // The run's table on the normal screen, where it stays in the scrollback, as --report
    // prints it: it ends with "Completed.", "Stopped." or the failure. Without it (the
    // engine did not hand it back in time) the run ends with "Stopped." alone.
    if (final) {
        PrintReportTable(*final);
    } else {
        Print(Stream::Output, TerminalText(u"Stopped.\r\n"));
    }
    if (stopped) {
        ExitAfterStop(WorkerOutcome{true, workerEnded});
    }
    return final && final->destinationReached ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
