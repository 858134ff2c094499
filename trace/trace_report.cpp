#include "trace/trace_report.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/worker_thread.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/sync.h"
#include "sys/winsock.h"
#include "trace/as_lookup.h"
#include "trace/report_names.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// How often the run's own thread looks at its stop event while it waits.
constexpr std::chrono::milliseconds kStopPoll{10};
// Beyond an echo's own timeout, how long the end of a run waits for an echo thread to leave
// the echo library once cancelled; a library that keeps to its contract needs none of it.
constexpr std::chrono::milliseconds kThreadGrace{1000};

// Echoes to hops that have not answered yet (silent ones wait out whole timeouts) hold at
// most this many of the threads, so the others stay free for the hops that answer.
constexpr int kMostInFlightUnanswered = kReportMaxInFlight / 2;

constexpr sys::DWORD kIpStatusFirst = 11000;
constexpr sys::DWORD kIpStatusLast = 11999;

// What the run looks up about the nodes that answer; null for what it does not. Both outlive
// the echo threads (the run joins them first).
struct NodeLookups {
    ReportNames* names = nullptr;
    AsLookup* as = nullptr;
};

// An echo due: its hop, its round, and the resets before it was queued (an echo queued
// before a reset is not counted after it).
struct Job {
    int ttl = 0;
    int round = 0;
    unsigned resets = 0;
};

struct HopState {
    ReportHop line;
    std::vector<IpAddress> nodes;
    bool waiting = false;              // an echo to this hop is queued or under way
    bool final = false;                // an answer here was not a "time exceeded" one
    bool destinationAnswered = false;  // an echo reply came back at this hop
    bool tried = false;                // an echo to this hop has ended (kept through resets)
};

// What the echo threads and the run's thread share.
struct RunState {
    explicit RunState(int maxHops)
        : pathLimit(maxHops)
        , hops(static_cast<std::size_t>(maxHops)) {
        for (int i = 0; i < maxHops; ++i) {
            hops[static_cast<std::size_t>(i)].line.hop = i + 1;
        }
    }

    HopState& Hop(int ttl) { return hops[static_cast<std::size_t>(ttl - 1)]; }

    // The next echo a free thread may send: the oldest to a hop that has answered, else the
    // oldest to one that has not, while those hold fewer than their share of the threads.
    // Caller holds mutex.
    std::optional<std::deque<Job>::iterator> NextJob() {
        std::optional<std::deque<Job>::iterator> unanswered;
        for (auto job = jobs.begin(); job != jobs.end(); ++job) {
            if (Hop(job->ttl).line.address) {
                return job;
            }
            if (!unanswered) {
                unanswered = job;
            }
        }
        if (unanswered && inFlightUnanswered < kMostInFlightUnanswered) {
            return unanswered;
        }
        return std::nullopt;
    }

    // Drops the echoes no thread has taken. Caller holds mutex.
    void DropQueued() {
        for (const Job& job : jobs) {
            Hop(job.ttl).waiting = false;
        }
        jobs.clear();
    }

    std::mutex mutex;
    // Two waits, so that one echo's end does not wake every idle echo thread (at a short
    // interval that is thousands of needless wake-ups a second): `work` is for the echo
    // threads (jobs queued, a slot for an unanswered hop freed, the end, a failure),
    // `changed` for the run's own thread (an echo skipped or ended while it waits for the
    // last round's echoes; a failure).
    std::condition_variable work;
    std::condition_variable changed;
    bool awaitingEchoes = false;  // the run's thread waits for the echoes under way to end
    std::deque<Job> jobs;  // echoes due, oldest first
    int inFlight = 0;
    int inFlightUnanswered = 0;  // of those, echoes to hops that had not answered when sent
    bool finishing = false;       // no more jobs come; idle threads end
    int pathLimit;                // the smallest TTL that gave a final answer; no echo goes beyond
    Clock::time_point startBy = Clock::time_point::max();  // no echo starts later; set with the last round
    unsigned resets = 0;          // the figures' resets so far
    sys::DWORD error = 0;         // a failure that is not a lost echo ends the run
    std::vector<HopState> hops;
    // The path MTU searched beside the rounds (each hop's figure is in its line).
    bool mtuSearched = false;
    std::optional<sys::DWORD> pathMtu;
    std::optional<BlackHole> blackHole;
    sys::DWORD pathMtuError = 0;
    bool pathMtuComplete = false;
    unsigned mtuPublished = 0;    // hops published so far; the run reports each
};

// An echo outcome with the answering node's address.
struct EchoOutcome {
    bool answered = false;
    IpAddress from;
    sys::DWORD status = 0;
    std::uint64_t roundTripUs = 0;
    sys::DWORD lastError = 0;
    ProbeAnswer answer = ProbeAnswer::None;
};

// The run's echo sink, closed when the run ends: a thread the run could not join in time
// finds it closed and calls nothing that belongs to the caller.
class EchoGate {
public:
    explicit EchoGate(ReportEchoSink sink)
        : m_sink(std::move(sink)) {}
    void Pass(const ReportEcho& echo) {
        std::lock_guard lock(m_mutex);
        if (m_sink) {
            m_sink(echo);
        }
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_sink = nullptr;
    }

private:
    std::mutex m_mutex;
    ReportEchoSink m_sink;
};

// One thread of the pool: its own binding of the echo library, one echo at a time, every
// wait ended by the run's own end event (its cancel event).
class EchoThread {
public:
    EchoThread(std::shared_ptr<RunState> state, std::shared_ptr<EchoGate> gate, const NodeLookups& lookups,
               const ReportRequest& request, sys::HANDLE endEvent)
        : m_state(std::move(state))
        , m_gate(std::move(gate))
        , m_lookups(lookups)
        , m_request(request)
        , m_endEvent(endEvent) {
        m_request.echoes = nullptr;  // through the gate only
        m_request.control = nullptr;
    }

    void Run() {
        sys::SetThreadCancelEvent(m_endEvent);
        struct ClearCancelEvent {
            ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
        } clearCancelEvent;
        ProbeTarget target;
        target.kind = m_request.probe;
        target.address = m_request.destination;
        target.port = m_request.port;
        target.payloadBytes = kTraceEchoPayload;
        m_prober = MakeProber(target, true, m_proberError);
        for (;;) {
            Job taken;
            bool unanswered = false;
            {
                std::unique_lock lock(m_state->mutex);
                std::optional<std::deque<Job>::iterator> job;
                m_state->work.wait(lock, [&] {
                    job = m_state->NextJob();
                    return job || m_state->finishing || m_state->error != 0;
                });
                if (!job || m_state->error != 0) {
                    return;
                }
                taken = **job;
                m_state->jobs.erase(*job);
                if (taken.ttl > m_state->pathLimit || Clock::now() > m_state->startBy) {
                    m_state->Hop(taken.ttl).waiting = false;  // beyond the path, or too late: not sent
                    if (m_state->awaitingEchoes) {
                        m_state->changed.notify_all();
                    }
                    continue;
                }
                unanswered = !m_state->Hop(taken.ttl).line.address;
                ++m_state->inFlight;
                m_state->inFlightUnanswered += unanswered ? 1 : 0;
            }
            const Clock::time_point sent = Clock::now();
            const EchoOutcome outcome = Send(static_cast<sys::BYTE>(taken.ttl));
            const bool timeoutPassed = Clock::now() - sent >= std::chrono::milliseconds(m_request.timeoutMs);
            bool newNode = false;
            const std::optional<ReportEcho> counted = Record(taken, unanswered, outcome, timeoutPassed, newNode);
            if (newNode && m_lookups.names != nullptr) {
                m_lookups.names->LookUp(outcome.from);
            }
            if (newNode && m_lookups.as != nullptr) {
                m_lookups.as->Request(outcome.from);
            }
            if (counted) {
                m_gate->Pass(*counted);
            }
        }
    }

private:
    EchoOutcome Send(sys::BYTE ttl) {
        EchoOutcome outcome;
        const ProbeOutcome probe = m_prober ? m_prober->Send(ttl, m_request.timeoutMs) : ProbeOutcome{};
        outcome.answered = probe.answered;
        if (outcome.answered) {
            outcome.from = probe.from;
            outcome.status = probe.status;
            outcome.roundTripUs = probe.roundTripUs;
            outcome.answer = probe.answer;
        } else {
            outcome.lastError = m_prober ? probe.error : m_proberError;
        }
        return outcome;
    }

    // The echo as counted in the figures, if it was; newNode: the answer came from a node
    // not seen at any hop before.
    std::optional<ReportEcho> Record(const Job& job, bool unanswered, const EchoOutcome& outcome, bool timeoutPassed,
                                     bool& newNode) {
        std::lock_guard lock(m_state->mutex);
        --m_state->inFlight;
        m_state->inFlightUnanswered -= unanswered ? 1 : 0;
        if (m_state->awaitingEchoes) {
            m_state->changed.notify_all();
        }
        // What the idle threads wait for changes only with an unanswered hop's echo (its slot
        // is free, and the hop may now have an address) or a failure, both set below under
        // this lock; they (and, for a failure, the run's thread) wake once it is released.
        struct NotifyIdle {
            RunState& state;
            bool unanswered;
            ~NotifyIdle() {
                if (unanswered || state.error != 0) {
                    state.work.notify_all();
                }
                if (state.error != 0) {
                    state.changed.notify_all();
                }
            }
        } notifyIdle{*m_state, unanswered};
        HopState& hop = m_state->Hop(job.ttl);
        hop.waiting = false;
        hop.tried = true;
        // Figures reset since the echo was queued do not count it.
        const bool counts = job.resets == m_state->resets;
        ReportEcho echo{job.ttl, job.round, std::nullopt, job.resets};
        if (!outcome.answered) {
            const sys::DWORD code = outcome.lastError;
            const bool lost = code == sys::ERROR_CANCELLED ? timeoutPassed  // ended while waiting: lost if overdue
                                                           : CountsAsLostEcho(code);
            if (!lost && code != sys::ERROR_CANCELLED && m_state->error == 0) {
                m_state->error = code != 0 ? code : sys::ERROR_UNEXP_NET_ERR;
            }
            if (!lost || !counts) {
                return std::nullopt;
            }
            hop.line.figures.AddLoss();
            return echo;
        }
        if (counts) {
            // The microsecond figure, not the record's whole milliseconds: a LAN hop's round
            // trip is a fraction of one.
            echo.roundTripMs = static_cast<double>(outcome.roundTripUs) / 1000.0;
            hop.line.figures.AddAnswer(*echo.roundTripMs);
        }
        hop.line.address = outcome.from;
        hop.line.answer = outcome.answer;
        if (std::find(hop.nodes.begin(), hop.nodes.end(), outcome.from) == hop.nodes.end()) {
            hop.nodes.push_back(outcome.from);
            newNode = true;
        }
        hop.line.nodes = static_cast<int>(hop.nodes.size());
        if (outcome.status != sys::IP_TTL_EXPIRED_TRANSIT && outcome.status != sys::IP_TTL_EXPIRED_REASSEM) {
            hop.final = true;
            hop.destinationAnswered = hop.destinationAnswered || outcome.status == sys::IP_SUCCESS;
            m_state->pathLimit = std::min(m_state->pathLimit, job.ttl);
        }
        return counts ? std::optional<ReportEcho>(echo) : std::nullopt;
    }

    static constexpr sys::WORD kTraceEchoPayload = 32;

    std::shared_ptr<RunState> m_state;
    std::shared_ptr<EchoGate> m_gate;
    NodeLookups m_lookups;
    ReportRequest m_request;
    sys::HANDLE m_endEvent;
    std::unique_ptr<Prober> m_prober;
    sys::DWORD m_proberError = 0;  // why there is none
};

// The table as it stands, without the names. Caller holds state.mutex.
TraceReport Snapshot(const RunState& state) {
    TraceReport report;
    int shown = state.pathLimit;
    const HopState& last = state.hops[static_cast<std::size_t>(state.pathLimit - 1)];
    if (last.final) {
        report.destinationReached = last.destinationAnswered;
    } else {
        // No end found: the hops up to the last that answered, and one silent one after it
        // to show where the answers stop.
        int lastAnswering = 0;
        for (const HopState& hop : state.hops) {
            if (hop.line.address && hop.line.hop <= state.pathLimit) {
                lastAnswering = hop.line.hop;
            }
        }
        shown = std::min(state.pathLimit, lastAnswering + 1);
    }
    for (int i = 0; i < shown; ++i) {
        report.hops.push_back(state.hops[static_cast<std::size_t>(i)].line);
    }
    report.error = state.error;
    report.resets = state.resets;
    report.pathMtuSearched = state.mtuSearched;
    report.pathMtu = state.pathMtu;
    report.blackHole = state.blackHole;
    report.pathMtuError = state.pathMtuError;
    report.pathMtuComplete = state.pathMtuComplete;
    return report;
}

// The snapshot with the names and AS numbers come in so far (taken outside the state's lock).
TraceReport Table(RunState& state, const NodeLookups& lookups, const IpAddress& destination, int rounds) {
    TraceReport report;
    {
        std::lock_guard lock(state.mutex);
        report = Snapshot(state);
    }
    for (ReportHop& hop : report.hops) {
        if (hop.address && lookups.names != nullptr) {
            hop.name = lookups.names->NameOf(*hop.address);
        }
        if (hop.address && lookups.as != nullptr) {
            hop.as = lookups.as->Find(*hop.address);
        }
    }
    report.asNumbers = lookups.as != nullptr;
    report.destination = destination;
    report.rounds = rounds;
    return report;
}

// A reset: every hop's figures from nothing; the path, its nodes and their names stay.
// Caller holds state.mutex.
void ResetFigures(RunState& state, unsigned resets) {
    for (HopState& hop : state.hops) {
        hop.line.figures = HopStatistics{};
    }
    state.resets = resets;
}

// Whether a reset was asked for that the run has not made yet. Caller holds state.mutex.
bool ResetAsked(const RunState& state, const ReportControl* control) {
    return control != nullptr && control->Resets() != state.resets;
}

// When the rounds are due: round i (counted from the run's start, through resets) starts i
// intervals after the first plus the time the run was paused before it.
class Schedule {
public:
    Schedule(Clock::time_point start, std::chrono::milliseconds interval, const ReportControl* control)
        : m_start(start)
        , m_interval(interval)
        , m_control(control) {}

    enum class Next { Due, Reset, Published, Ended };

    // Waits for the next round's time (Due), a reset asked for meanwhile (Reset: the figures
    // are reset, and the round still to come), a hop's path MTU come in (Published), a stop
    // or a failure (Ended).
    Next Await(RunState& state) {
        std::unique_lock lock(state.mutex);
        for (;;) {
            if (sys::ThreadCancelled() || state.error != 0) {
                return Next::Ended;
            }
            const Clock::time_point now = Clock::now();
            if (ResetAsked(state, m_control)) {
                ResetFigures(state, m_control->Resets());
                return Next::Reset;
            }
            if (state.mtuPublished != m_published) {
                m_published = state.mtuPublished;
                return Next::Published;
            }
            if (m_control != nullptr) {
                const bool paused = m_control->Paused();
                if (paused && !m_paused) {
                    m_pausedSince = now;
                } else if (!paused && m_paused) {
                    m_held += now - m_pausedSince;
                }
                m_paused = paused;
            }
            const Clock::time_point due = Due();
            if (!m_paused && now >= due) {
                return Next::Due;
            }
            const Clock::duration wait = m_paused ? Clock::duration(kStopPoll) : due - now;
            state.changed.wait_for(lock, std::min<Clock::duration>(wait, kStopPoll));
        }
    }

    // The round has been queued.
    void Started() { ++m_started; }
    // The rounds begin again after the last had been queued: the next is due now, not at
    // the times that passed meanwhile.
    void Restart(Clock::time_point now) {
        if (now > Due()) {
            m_held += now - Due();
        }
    }
    // The next round's time, were it to come.
    Clock::time_point Due() const { return m_start + m_held + m_interval * m_started; }

private:
    Clock::time_point m_start;
    std::chrono::milliseconds m_interval;
    const ReportControl* m_control;
    Clock::duration m_held{};                     // paused before the rounds to come
    bool m_paused = false;
    Clock::time_point m_pausedSince{};
    long long m_started = 0;                      // rounds queued since the run began
    unsigned m_published = 0;                     // path MTU publications reported
};

// Queues an echo of this round to every hop of the path that has none waiting. Caller
// holds state.mutex.
void QueueRound(RunState& state, int round) {
    for (int ttl = 1; ttl <= state.pathLimit; ++ttl) {
        HopState& hop = state.Hop(ttl);
        if (!hop.waiting) {
            hop.waiting = true;
            state.jobs.push_back(Job{ttl, round, state.resets});
        }
    }
    state.work.notify_all();
}

// Waits until the echoes of the last round have ended (by their answers or timeouts), a stop
// or a failure; echoes that found no thread by the state's startBy are dropped. True when a
// reset came first: it has been made, and the rounds begin again.
bool AwaitLastEchoes(RunState& state, const ReportControl* control) {
    std::unique_lock lock(state.mutex);
    state.awaitingEchoes = true;
    struct Awaited {
        RunState& state;
        ~Awaited() { state.awaitingEchoes = false; }
    } awaited{state};
    while (!sys::ThreadCancelled() && state.error == 0 && (!state.jobs.empty() || state.inFlight > 0)) {
        if (ResetAsked(state, control)) {
            ResetFigures(state, control->Resets());
            state.startBy = Clock::time_point::max();
            return true;
        }
        if (Clock::now() > state.startBy) {
            state.DropQueued();
        }
        state.changed.wait_for(lock, kStopPoll);
    }
    return false;
}

// The echo threads of one run, cancelled and joined when it ends, however it ends.
class EchoPool {
public:
    EchoPool(std::shared_ptr<RunState> state, std::shared_ptr<EchoGate> gate, sys::HANDLE endEvent,
             sys::DWORD timeoutMs)
        : m_state(std::move(state))
        , m_gate(std::move(gate))
        , m_endEvent(endEvent)
        , m_timeout(timeoutMs) {}
    ~EchoPool() { End(); }

    bool Start(int count, const NodeLookups& lookups, const ReportRequest& request) {
        for (int i = 0; i < count; ++i) {
            auto echoThread = std::make_shared<EchoThread>(m_state, m_gate, lookups, request, m_endEvent);
            auto thread = WorkerThread::Start([echoThread] { echoThread->Run(); });
            if (!thread) {
                break;  // fewer threads carry the same echoes, more slowly
            }
            m_threads.push_back(std::move(thread));
        }
        return !m_threads.empty();
    }

    // Cancels the echoes under way, drops those not begun, joins every thread, and closes
    // the echo sink to any it could not join.
    void End() {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->finishing = true;
            m_state->DropQueued();
            m_state->work.notify_all();
            m_state->changed.notify_all();
        }
        sys::SetEvent(m_endEvent);
        for (const auto& thread : m_threads) {
            thread->WaitFor(m_timeout + kThreadGrace);
        }
        m_threads.clear();
        m_gate->Close();
    }

private:
    std::shared_ptr<RunState> m_state;
    std::shared_ptr<EchoGate> m_gate;
    sys::HANDLE m_endEvent;
    std::chrono::milliseconds m_timeout;
    std::vector<std::unique_ptr<WorkerThread>> m_threads;
};

// The path MTU search beside the rounds, on its own thread, whose cancel event ends its
// probes; the run ends it however the run ends.
class AlongsideSearch {
public:
    AlongsideSearch(std::shared_ptr<RunState> state, sys::HANDLE endEvent, sys::DWORD timeoutMs)
        : m_state(std::move(state))
        , m_endEvent(endEvent)
        , m_wait(std::min(timeoutMs, kMtuProbeLongestWaitMs)) {}
    ~AlongsideSearch() { End(); }

    bool Start(const ReportRequest& request) {
        ReportRequest own = request;
        own.echoes = nullptr;
        own.control = nullptr;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->mtuSearched = true;
        }
        m_thread = WorkerThread::Start([state = m_state, own, endEvent = m_endEvent] { Run(*state, own, endEvent); });
        if (!m_thread) {
            std::lock_guard lock(m_state->mutex);
            m_state->mtuSearched = false;
        }
        return m_thread != nullptr;
    }

    // After counted rounds: waits for the search to end on its own, reporting each hop that
    // comes in, until a stop.
    void Finish(const std::function<void()>& published) {
        unsigned seen = 0;
        while (m_thread && !m_thread->WaitFor(kStopPoll) && !sys::ThreadCancelled()) {
            std::unique_lock lock(m_state->mutex);
            if (m_state->mtuPublished != seen) {
                seen = m_state->mtuPublished;
                lock.unlock();
                published();
            }
        }
    }

    // Cancels the probe under way and joins the thread.
    void End() {
        if (m_thread) {
            sys::SetEvent(m_endEvent);
            m_thread->WaitFor(m_wait + kThreadGrace);
            m_thread.reset();
        }
    }

private:
    static void Run(RunState& state, const ReportRequest& request, sys::HANDLE endEvent) {
        sys::SetThreadCancelEvent(endEvent);
        struct ClearCancelEvent {
            ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
        } clearCancelEvent;
        PathMtuSearch search(EchoDfProbe(request.destination, request.timeoutMs), request.destination.IsV6());
        for (int ttl = 1;; ++ttl) {
            bool answered = false;
            {
                std::unique_lock lock(state.mutex);
                // The hop is searched once an echo of the rounds to it has ended; after the
                // rounds, with what they found.
                while (!sys::ThreadCancelled() && ttl <= state.pathLimit && !state.Hop(ttl).tried && !state.finishing) {
                    state.changed.wait_for(lock, kStopPoll);
                }
                if (sys::ThreadCancelled()) {
                    return;
                }
                if (ttl > state.pathLimit) {
                    state.pathMtuComplete = true;
                    ++state.mtuPublished;
                    return;
                }
                answered = state.Hop(ttl).line.address.has_value();
            }
            // As after the rounds: a hop that never answered an echo gets no probe.
            const HopMtu found = answered ? search.Hop(ttl) : HopMtu{};
            std::lock_guard lock(state.mutex);
            if (sys::ThreadCancelled()) {
                return;  // cut short: the figure may be the cancel's, not the path's
            }
            state.Hop(ttl).line.mtu = found;
            state.pathMtu = search.PathMtu();
            state.blackHole = search.FirstBlackHole();
            state.pathMtuError = search.Error();
            ++state.mtuPublished;
        }
    }

    std::shared_ptr<RunState> m_state;
    sys::HANDLE m_endEvent;
    std::chrono::milliseconds m_wait;
    std::unique_ptr<WorkerThread> m_thread;
};

// An event the run owns, closed when the run ends.
struct OwnedEvent {
    sys::HANDLE handle = sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
    ~OwnedEvent() {
        if (handle != nullptr) {
            sys::CloseHandle(handle);
        }
    }
};

}  // namespace

bool CountsAsLostEcho(sys::DWORD code) {
    if (code >= kIpStatusFirst && code <= kIpStatusLast) {
        return true;
    }
    switch (code) {
    case sys::WSAENETUNREACH:
    case sys::WSAEHOSTUNREACH:
    case sys::WSAENETDOWN:
    case sys::ERROR_NETWORK_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

namespace {

// After the rounds, on the run's own thread: the echo threads have ended, and a Stop
// (the thread's cancel event) ends the search at its next probe.
void SearchPathMtu(const ReportRequest& request, TraceReport& report) {
    report.pathMtuSearched = true;
    PathMtuSearch search(EchoDfProbe(request.destination, request.timeoutMs), request.destination.IsV6());
    for (ReportHop& hop : report.hops) {
        hop.mtu = hop.address && !sys::ThreadCancelled() ? search.Hop(hop.hop) : HopMtu{};
    }
    report.pathMtu = search.PathMtu();
    report.blackHole = search.FirstBlackHole();
    report.pathMtuError = search.Error();
    report.pathMtuComplete = !sys::ThreadCancelled();
}

}  // namespace

TraceReport RunTraceReport(const ReportRequest& request, const ReportProgress& progress) {
    TraceReport report;
    report.destination = request.destination;
    if (request.cycles > kReportMaxCycles || request.maxHops == 0 ||
        request.stopEvent == nullptr || request.destination.Empty()) {
        report.error = sys::ERROR_INVALID_PARAMETER;
        return report;
    }
    sys::SetThreadCancelEvent(request.stopEvent);
    struct ClearCancelEvent {
        ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
    } clearCancelEvent;

    // The echo threads' cancel event: set by the run itself when it ends, whatever the cause.
    const OwnedEvent endEvent;
    if (endEvent.handle == nullptr) {
        report.error = sys::GetLastError() != 0 ? sys::GetLastError() : sys::ERROR_NOT_ENOUGH_MEMORY;
        return report;
    }
    const Clock::time_point start = Clock::now();
    const std::chrono::milliseconds interval(request.intervalMs);
    auto state = std::make_shared<RunState>(request.maxHops);
    // Declared before the pool, so the echo threads that look names up have ended before it goes.
    std::optional<ReportNames> names;
    if (!request.numeric) {
        names.emplace(request.nameDeadlineMs);
    }
    // Its answers are taken as they come; the end of the run does not wait for any.
    std::optional<AsLookup> asLookup;
    if (request.asNumbers) {
        AsLookupOptions options;
        options.deadline = std::chrono::milliseconds(request.asDeadlineMs);
        asLookup.emplace(options);
    }
    const NodeLookups lookups{names ? &*names : nullptr, asLookup ? &*asLookup : nullptr};
    // The alongside search's cancel event, and the search; without its thread the search
    // comes after the rounds, as it does without pathMtuAlongside.
    const OwnedEvent searchEndEvent;
    std::optional<AlongsideSearch> alongside;
    if (request.pathMtu && request.pathMtuAlongside && searchEndEvent.handle != nullptr) {
        alongside.emplace(state, searchEndEvent.handle, request.timeoutMs);
        if (!alongside->Start(request)) {
            alongside.reset();
        }
    }
    EchoPool pool(state, std::make_shared<EchoGate>(request.echoes), endEvent.handle, request.timeoutMs);
    if (!pool.Start(std::min<int>(kReportMaxInFlight, request.maxHops), lookups, request)) {
        report.error = sys::GetLastError() != 0 ? sys::GetLastError() : sys::ERROR_NOT_ENOUGH_MEMORY;
        return report;
    }

    // The table as it stands, with what the request says of the run.
    auto table = [&](int roundsSoFar) {
        TraceReport sofar = Table(*state, lookups, request.destination, roundsSoFar);
        sofar.probe = request.probe;
        sofar.port = request.port;
        return sofar;
    };
    const bool untilStopped = request.cycles == kReportUntilStopped;
    Schedule schedule(start, interval, request.control);
    int rounds = 0;  // since the last reset
    auto reportProgress = [&] {
        if (progress) {
            progress(table(rounds));
        }
    };
    bool ended = false;  // a stop or a failure
    for (;;) {
        while (!ended && (untilStopped || rounds < static_cast<int>(request.cycles))) {
            const Schedule::Next next = schedule.Await(*state);
            if (next == Schedule::Next::Ended) {
                ended = true;
                break;
            }
            if (next == Schedule::Next::Reset) {
                rounds = 0;
            } else if (next == Schedule::Next::Published) {
                // a hop's path MTU: shown with the figures so far
            } else {
                ++rounds;
                std::lock_guard lock(state->mutex);
                QueueRound(*state, rounds);
                schedule.Started();
                if (!untilStopped && rounds == static_cast<int>(request.cycles)) {
                    state->startBy = schedule.Due() + kReportLateStart;
                }
            }
            reportProgress();
        }
        if (ended || !AwaitLastEchoes(*state, request.control)) {
            break;
        }
        // A reset while the last round's echoes were out: the rounds again from the first.
        rounds = 0;
        schedule.Restart(Clock::now());
        reportProgress();
    }
    if (alongside && ended) {
        sys::SetEvent(searchEndEvent.handle);  // its probe ends while the echoes do
    }
    pool.End();
    if (alongside) {
        bool failed = false;
        {
            std::lock_guard lock(state->mutex);
            failed = state->error != 0;
        }
        if (!ended && !failed) {
            alongside->Finish(reportProgress);
        }
        alongside->End();
    }
    if (names) {
        names->AwaitDue([] { return sys::ThreadCancelled(); });
    }
    report = table(rounds);
    if (request.pathMtu && !alongside && !sys::ThreadCancelled()) {
        SearchPathMtu(request, report);
    }
    report.stopped = sys::ThreadCancelled();
    if (names) {
        names->Abandon();
    }
    return report;
}

}  // namespace corvane
