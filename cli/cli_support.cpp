#include "cli/cli_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "cli/terminal_text.h"
#include "core/text_conversion.h"
#include "core/worker_thread.h"
#include "sys/errors.h"
#include "sys/sync.h"
#include "sys/winsock.h"

namespace corvane::cli {

namespace {

constexpr sys::WORD kSocketVersion = 0x0101;
// How long a stopped worker may take to leave its system call before the process ends
// without it.
constexpr std::chrono::milliseconds kStopGrace{1000};
constexpr std::chrono::milliseconds kFinishGrace{5000};

// Notifications from the worker and the user's interrupt, for the main thread.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<unsigned> notifications;
    bool interrupted = false;
};

// Never destroyed: the console-control thread may signal it up to the very end of the
// process, after main has returned.
Events& TheEvents() {
    static Events* const events = new Events;
    return *events;
}

sys::BOOL OnControl(sys::DWORD) {
    Events& events = TheEvents();
    {
        std::lock_guard lock(events.mutex);
        events.interrupted = true;
    }
    events.changed.notify_all();
    return sys::TRUE;
}

// Prints what the report gained since the last call, and takes it out of the report: the
// command line shows each line once, so a run of any length keeps only what is not yet
// printed (the window keeps its whole report, which is the window's to show).
class ReportPrinter {
public:
    ReportPrinter(std::shared_ptr<DialogShared> shared, bool print)
        : m_shared(std::move(shared))
        , m_print(print) {
    }

    void PrintNewLines() {
        std::u16string added;
        {
            std::lock_guard lock(m_shared->mutex);
            added = m_shared->output.Take();
        }
        if (m_print && !added.empty()) {
            Print(Stream::Output, TerminalText(added));
        }
    }

private:
    std::shared_ptr<DialogShared> m_shared;
    bool m_print;
};

}  // namespace

bool StartSockets() {
    sys::WSADATA data{};
    if (sys::WSAStartup(kSocketVersion, &data) != 0) {
        PrintMessage(Stream::Error, "corvane-cli: Windows sockets initialization failed.\n");
        return false;
    }
    if (data.wVersion != kSocketVersion) {
        sys::WSACleanup();
        PrintMessage(Stream::Error, "corvane-cli: Windows sockets initialization failed.\n");
        return false;
    }
    return true;
}

std::optional<std::u16string> DecodeHost(const std::string& argument) {
    ConversionError error;
    auto host = Utf8ToWide(argument, &error);
    if (!host) {
        PrintMessage(Stream::Error,
                     "corvane-cli: HOST is not valid UTF-8 text (error " + std::to_string(error.code) + ")\n");
    }
    return host;
}

WorkerOutcome RunWorker(const std::u16string& host, std::function<void(std::shared_ptr<WorkerChannel>)> routine,
                        const WorkerShow& show) {
    Events& events = TheEvents();
    sys::SetConsoleCtrlHandler(&OnControl, sys::TRUE);

    auto shared = std::make_shared<DialogShared>();
    shared->host = host;
    auto channel = WorkerChannel::Create(shared, [&events](const std::shared_ptr<WorkerChannel>&, unsigned wParam) {
        {
            std::lock_guard lock(events.mutex);
            events.notifications.push_back(wParam);
        }
        events.changed.notify_all();
    });
    if (!channel) {
        PrintMessage(Stream::Error, "corvane-cli: the worker's stop event could not be created (error "
                                        + std::to_string(sys::GetLastError()) + ")\n");
        return WorkerOutcome{false, true};
    }
    auto worker = WorkerThread::Start([channel, routine = std::move(routine)] { routine(channel); });
    if (!worker) {
        PrintMessage(Stream::Error, "corvane-cli: the worker thread could not be started\n");
        return WorkerOutcome{false, true};
    }

    ReportPrinter printer(shared, show.printReport);
    for (;;) {
        std::unique_lock lock(events.mutex);
        events.changed.wait(lock, [&] { return events.interrupted || !events.notifications.empty(); });
        if (events.interrupted) {
            lock.unlock();
            channel->Stop([&show](ReportText& report) {
                if (show.onStop) {
                    show.onStop(report);
                } else {
                    report.Append(u"Stopped.\r\n");
                }
            });
            printer.PrintNewLines();
            return WorkerOutcome{true, worker->WaitFor(kStopGrace)};
        }
        const unsigned wParam = events.notifications.front();
        events.notifications.pop_front();
        lock.unlock();
        printer.PrintNewLines();
        channel->Acknowledge();
        if (wParam == 1) {
            return WorkerOutcome{false, worker->WaitFor(kFinishGrace)};
        }
    }
}

void ExitAfterStop(const WorkerOutcome& outcome) {
    // Every line is written straight to the stream (nothing is buffered), and the process
    // registers no exit handlers, so ending at once loses nothing; std::quick_exit would
    // say the same, but the Windows C runtime has none.
    if (!outcome.workerEnded) {
        std::_Exit(kExitStopped);
    }
    std::exit(kExitStopped);
}

}  // namespace corvane::cli
