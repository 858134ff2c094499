#include "trace/trace_report.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/reverse_name.h"
#include "core/system_text.h"
#include "core/text_conversion.h"
#include "core/text_format.h"
#include "core/worker_thread.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/sync.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// How often the run's own thread looks at its stop event while it waits.
constexpr std::chrono::milliseconds kStopPoll{10};
// How long the end of a run waits for an echo thread that is still inside a system call.
constexpr std::chrono::milliseconds kThreadGrace{1000};
// Distinct answering nodes whose names are looked up; a network that answers from ever
// new addresses does not get a thread for each.
constexpr std::size_t kMaxNameLookups = 64;

constexpr sys::DWORD kIpStatusFirst = 11000;
constexpr sys::DWORD kIpStatusLast = 11999;

// The reverse names of the run. Look-up threads may outlive the run (a look-up cannot be
// cut short), so they share this with it.
struct NameBook {
    struct Entry {
        NodeAddress address;
        std::optional<std::u16string> name;
        bool done = false;
        Clock::time_point deadline;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<WorkerThread>> threads;
};

void StartLookUp(const std::shared_ptr<NameBook>& book, const NodeAddress& address, sys::DWORD deadlineMs) {
    std::lock_guard lock(book->mutex);
    if (book->entries.size() >= kMaxNameLookups ||
        std::any_of(book->entries.begin(), book->entries.end(),
                    [&](const NameBook::Entry& e) { return e.address == address; })) {
        return;
    }
    book->entries.push_back(NameBook::Entry{address, std::nullopt, false,
                                            Clock::now() + std::chrono::milliseconds(deadlineMs)});
    const std::size_t index = book->entries.size() - 1;
    auto thread = WorkerThread::Start([book, address, index] {
        std::optional<std::u16string> name;
        if (address.ipv6) {
            name = ReverseName6(address.bytes.data());
        } else {
            name = ReverseName(address.V4Address());
        }
        std::lock_guard lookUpLock(book->mutex);
        book->entries[index].name = std::move(name);
        book->entries[index].done = true;
    });
    if (thread) {
        book->threads.push_back(std::move(thread));
    } else {
        book->entries[index].done = true;  // no thread, no name
    }
}

// Waits for the names still coming, each until its deadline.
void AwaitNames(NameBook& book) {
    for (;;) {
        Clock::time_point latest = Clock::now();
        bool pending = false;
        {
            std::lock_guard lock(book.mutex);
            for (const NameBook::Entry& entry : book.entries) {
                if (!entry.done && entry.deadline > latest) {
                    pending = true;
                }
            }
        }
        if (!pending || sys::ThreadCancelled()) {
            return;
        }
        std::this_thread::sleep_for(kStopPoll);
    }
}

std::optional<std::u16string> NameOf(NameBook& book, const NodeAddress& address) {
    std::lock_guard lock(book.mutex);
    for (const NameBook::Entry& entry : book.entries) {
        if (entry.address == address && entry.done && entry.name && !entry.name->empty()) {
            return entry.name;
        }
    }
    return std::nullopt;
}

struct HopState {
    ReportHop line;
    std::vector<NodeAddress> nodes;
    bool final = false;                // an answer here was not a "time exceeded" one
    bool destinationAnswered = false;  // an echo reply came back at this hop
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

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> jobs;  // TTLs of echoes due, oldest first
    int inFlight = 0;
    bool finishing = false;  // no more jobs come; idle threads end
    int pathLimit;           // the smallest TTL that gave a final answer; no echo goes beyond
    sys::DWORD error = 0;    // a failure that is not a lost echo ends the run
    std::vector<HopState> hops;
};

// An echo outcome that needs the node's address as the family gives it.
struct EchoOutcome {
    bool answered = false;
    NodeAddress from;
    sys::DWORD status = 0;
    sys::DWORD roundTrip = 0;
    sys::DWORD lastError = 0;
};

// One thread of the pool: its own binding of the echo library, one echo at a time, every
// wait ended by the run's stop event.
class EchoThread {
public:
    EchoThread(std::shared_ptr<RunState> state, std::shared_ptr<NameBook> names, const ReportRequest& request)
        : m_state(std::move(state))
        , m_names(std::move(names))
        , m_request(request) {}

    void Run() {
        sys::SetThreadCancelEvent(m_request.stopEvent);
        struct ClearCancelEvent {
            ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
        } clearCancelEvent;
        if (m_request.destination.ipv6) {
            m_binding6.emplace();
        } else {
            m_binding.emplace();
            m_destinationText = m_request.destination.Text();
        }
        for (;;) {
            int ttl = 0;
            {
                std::unique_lock lock(m_state->mutex);
                m_state->changed.wait(lock, [&] {
                    return !m_state->jobs.empty() || m_state->finishing || m_state->error != 0;
                });
                if (m_state->jobs.empty() || m_state->error != 0) {
                    return;
                }
                ttl = m_state->jobs.front();
                m_state->jobs.pop_front();
                if (ttl > m_state->pathLimit) {
                    continue;
                }
                ++m_state->inFlight;
            }
            const Clock::time_point sent = Clock::now();
            const EchoOutcome outcome = Send(static_cast<sys::BYTE>(ttl));
            const bool timeoutPassed = Clock::now() - sent >= std::chrono::milliseconds(m_request.timeoutMs);
            const bool newNode = Record(ttl, outcome, timeoutPassed);
            if (newNode && !m_request.numeric) {
                StartLookUp(m_names, outcome.from, m_request.nameDeadlineMs);
            }
        }
    }

private:
    EchoOutcome Send(sys::BYTE ttl) {
        EchoOutcome outcome;
        if (m_binding) {
            EchoResult result;
            outcome.answered = SendIcmpEcho(m_destinationText.c_str(), *m_binding, result, ttl, m_request.timeoutMs,
                                            kTraceEchoPayload, 0, sys::FALSE) != sys::FALSE;
            if (outcome.answered) {
                outcome.from = NodeAddress::V4(result.Address);
                outcome.status = result.Status;
                outcome.roundTrip = result.RoundTripTime;
            }
        } else {
            sys::SOCKADDR_IN6 destination{};
            destination.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
            std::memcpy(destination.sin6_addr.u.Byte, m_request.destination.bytes.data(), 16);
            destination.sin6_scope_id = m_request.destination.scopeId;
            Echo6Result result;
            outcome.answered = SendIcmp6Echo(destination, *m_binding6, result, ttl, m_request.timeoutMs,
                                             kTraceEchoPayload) != sys::FALSE;
            if (outcome.answered) {
                outcome.from = NodeAddress::V6(result.Address, result.ScopeId);
                outcome.status = result.Status;
                outcome.roundTrip = result.RoundTripTime;
            }
        }
        if (!outcome.answered) {
            outcome.lastError = sys::GetLastError();
        }
        return outcome;
    }

    // True when the answer came from a node not seen at any hop before.
    bool Record(int ttl, const EchoOutcome& outcome, bool timeoutPassed) {
        std::lock_guard lock(m_state->mutex);
        --m_state->inFlight;
        m_state->changed.notify_all();
        HopState& hop = m_state->hops[static_cast<std::size_t>(ttl - 1)];
        if (!outcome.answered) {
            const sys::DWORD code = outcome.lastError;
            if (code == sys::ERROR_CANCELLED) {
                // Stopped while waiting: a loss only if the answer was overdue anyway.
                if (timeoutPassed) {
                    hop.line.figures.AddLoss();
                }
            } else if (code >= kIpStatusFirst && code <= kIpStatusLast) {
                hop.line.figures.AddLoss();
            } else if (m_state->error == 0) {
                m_state->error = code != 0 ? code : sys::ERROR_UNEXP_NET_ERR;
            }
            return false;
        }
        hop.line.figures.AddAnswer(static_cast<double>(outcome.roundTrip));
        hop.line.address = outcome.from;
        bool newNode = false;
        if (std::find(hop.nodes.begin(), hop.nodes.end(), outcome.from) == hop.nodes.end()) {
            hop.nodes.push_back(outcome.from);
            newNode = true;
        }
        hop.line.nodes = static_cast<int>(hop.nodes.size());
        if (outcome.status != sys::IP_TTL_EXPIRED_TRANSIT && outcome.status != sys::IP_TTL_EXPIRED_REASSEM) {
            hop.final = true;
            hop.destinationAnswered = hop.destinationAnswered || outcome.status == sys::IP_SUCCESS;
            m_state->pathLimit = std::min(m_state->pathLimit, ttl);
        }
        return newNode;
    }

    static constexpr sys::WORD kTraceEchoPayload = 32;

    std::shared_ptr<RunState> m_state;
    std::shared_ptr<NameBook> m_names;
    ReportRequest m_request;
    std::optional<CIcmpApi> m_binding;
    std::optional<CIcmp6Api> m_binding6;
    std::u16string m_destinationText;
};

// The table as it stands. Caller holds state.mutex.
TraceReport Snapshot(RunState& state, NameBook& names) {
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
        ReportHop line = state.hops[static_cast<std::size_t>(i)].line;
        if (line.address) {
            line.name = NameOf(names, *line.address);
        }
        report.hops.push_back(std::move(line));
    }
    report.error = state.error;
    return report;
}

// Waits until `due`, a stop or a failure; false unless `due` came.
bool WaitUntil(RunState& state, Clock::time_point due) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        if (sys::ThreadCancelled() || state.error != 0) {
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= due) {
            return true;
        }
        state.changed.wait_for(lock, std::min<Clock::duration>(due - now, kStopPoll));
    }
}

std::u16string FixedOne(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return WidenAscii(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::u16string PadLeft(std::u16string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), u' ');
    }
    return text;
}

std::u16string PadRight(std::u16string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), u' ');
    }
    return text;
}

std::u16string TimeText(const std::optional<double>& value) {
    return value ? FixedOne(*value) : std::u16string(u"-");
}

}  // namespace

NodeAddress NodeAddress::V4(sys::DWORD networkOrder) {
    NodeAddress node;
    std::memcpy(node.bytes.data(), &networkOrder, 4);
    return node;
}

NodeAddress NodeAddress::V6(const sys::IN6_ADDR& address, sys::DWORD scopeId) {
    NodeAddress node;
    node.ipv6 = true;
    std::memcpy(node.bytes.data(), address.u.Byte, 16);
    node.scopeId = scopeId;
    return node;
}

sys::DWORD NodeAddress::V4Address() const {
    sys::DWORD address = 0;
    std::memcpy(&address, bytes.data(), 4);
    return address;
}

std::u16string NodeAddress::Text() const {
    return ipv6 ? Ipv6AddressText(bytes.data()) : DottedAddress(bytes.data());
}

void HopStatistics::AddAnswer(double milliseconds) {
    ++m_sent;
    ++m_received;
    m_last = milliseconds;
    if (m_received == 1) {
        m_best = m_worst = m_mean = milliseconds;
        m_squares = 0;
        return;
    }
    m_best = std::min(m_best, milliseconds);
    m_worst = std::max(m_worst, milliseconds);
    const double delta = milliseconds - m_mean;
    m_mean += delta / m_received;
    m_squares += delta * (milliseconds - m_mean);
}

double HopStatistics::LossPercent() const {
    return m_sent == 0 ? 0.0 : 100.0 * (m_sent - m_received) / m_sent;
}

std::optional<double> HopStatistics::Last() const {
    return m_received ? std::optional<double>(m_last) : std::nullopt;
}
std::optional<double> HopStatistics::Average() const {
    return m_received ? std::optional<double>(m_mean) : std::nullopt;
}
std::optional<double> HopStatistics::Best() const {
    return m_received ? std::optional<double>(m_best) : std::nullopt;
}
std::optional<double> HopStatistics::Worst() const {
    return m_received ? std::optional<double>(m_worst) : std::nullopt;
}
std::optional<double> HopStatistics::StandardDeviation() const {
    if (m_received == 0) {
        return std::nullopt;
    }
    return m_received == 1 ? 0.0 : std::sqrt(m_squares / (m_received - 1));
}

TraceReport RunTraceReport(const ReportRequest& request, const ReportProgress& progress) {
    TraceReport report;
    if (request.cycles < 1 || request.cycles > kReportMaxCycles || request.maxHops == 0 ||
        request.stopEvent == nullptr) {
        report.error = sys::ERROR_INVALID_PARAMETER;
        return report;
    }
    sys::SetThreadCancelEvent(request.stopEvent);
    struct ClearCancelEvent {
        ~ClearCancelEvent() { sys::SetThreadCancelEvent(nullptr); }
    } clearCancelEvent;

    auto state = std::make_shared<RunState>(request.maxHops);
    auto names = std::make_shared<NameBook>();
    std::vector<std::unique_ptr<WorkerThread>> threads;
    const int poolSize = std::min<int>(kReportMaxInFlight, request.maxHops);
    for (int i = 0; i < poolSize; ++i) {
        auto echoThread = std::make_shared<EchoThread>(state, names, request);
        auto thread = WorkerThread::Start([echoThread] { echoThread->Run(); });
        if (!thread) {
            break;  // fewer threads carry the same echoes, more slowly
        }
        threads.push_back(std::move(thread));
    }
    if (threads.empty()) {
        report.error = sys::GetLastError();
        if (report.error == 0) {
            report.error = sys::ERROR_NOT_ENOUGH_MEMORY;
        }
        return report;
    }

    const Clock::time_point start = Clock::now();
    int rounds = 0;
    for (sys::DWORD round = 0; round < request.cycles; ++round) {
        if (!WaitUntil(*state, start + std::chrono::milliseconds(std::uint64_t{round} * request.intervalMs))) {
            break;
        }
        TraceReport sofar;
        {
            std::lock_guard lock(state->mutex);
            for (int ttl = 1; ttl <= state->pathLimit; ++ttl) {
                state->jobs.push_back(ttl);
            }
            ++rounds;
            state->changed.notify_all();
            if (progress) {
                sofar = Snapshot(*state, *names);
            }
        }
        if (progress) {
            sofar.rounds = rounds;
            progress(sofar);
        }
    }
    // The last echoes: each ends by its answer, its timeout or the stop.
    {
        std::unique_lock lock(state->mutex);
        while (!sys::ThreadCancelled() && state->error == 0 && (!state->jobs.empty() || state->inFlight > 0)) {
            state->changed.wait_for(lock, kStopPoll);
        }
        state->finishing = true;
        state->jobs.clear();
        state->changed.notify_all();
    }
    for (const auto& thread : threads) {
        thread->WaitFor(kThreadGrace);
    }
    AwaitNames(*names);
    {
        std::lock_guard lock(state->mutex);
        report = Snapshot(*state, *names);
    }
    report.rounds = rounds;
    report.stopped = sys::ThreadCancelled();
    return report;
}

void AppendReportTable(const TraceReport& report, ReportText& text) {
    std::size_t addressWidth = 7;
    std::size_t nameWidth = 4;
    std::vector<std::u16string> addresses;
    for (const ReportHop& hop : report.hops) {
        addresses.push_back(hop.address ? hop.address->Text() : std::u16string(u"???"));
        addressWidth = std::max(addressWidth, addresses.back().size());
        nameWidth = std::max(nameWidth, hop.name ? hop.name->size() : 0);
    }
    auto line = [&](std::u16string hop, std::u16string address, std::u16string name, std::u16string loss,
                    std::u16string sent, const std::vector<std::u16string>& times) {
        std::u16string out = PadLeft(std::move(hop), 3) + u"  " + PadRight(std::move(address), addressWidth) + u"  " +
                             PadRight(std::move(name), nameWidth) + PadLeft(std::move(loss), 8) +
                             PadLeft(std::move(sent), 6);
        for (const std::u16string& time : times) {
            out += PadLeft(time, 8);
        }
        while (!out.empty() && out.back() == u' ') {
            out.pop_back();
        }
        text.Append(out + u"\r\n");
    };
    line(u"Hop", u"Address", u"Name", u"Loss%", u"Sent", {u"Last", u"Avg", u"Best", u"Worst", u"StDev"});
    for (std::size_t i = 0; i < report.hops.size(); ++i) {
        const ReportHop& hop = report.hops[i];
        const HopStatistics& f = hop.figures;
        line(DecimalSigned(hop.hop), addresses[i], hop.name.value_or(u""), FixedOne(f.LossPercent()) + u"%",
             DecimalSigned(f.Sent()),
             {TimeText(f.Last()), TimeText(f.Average()), TimeText(f.Best()), TimeText(f.Worst()),
              TimeText(f.StandardDeviation())});
    }
    for (const ReportHop& hop : report.hops) {
        if (hop.nodes > 1) {
            text.Append(u"Hop " + DecimalSigned(hop.hop) + u" answered from " + DecimalSigned(hop.nodes) +
                        u" nodes; the table shows the latest.\r\n");
        }
    }
    if (report.error != 0) {
        text.Append(u"Error: " + SystemMessageWithBreak(report.error));
        return;
    }
    text.Append(report.stopped ? u"Stopped.\r\n" : u"Completed.\r\n");
}

std::vector<ReportHopRecord> ReportHopRecords(const TraceReport& report) {
    std::vector<ReportHopRecord> records;
    for (const ReportHop& hop : report.hops) {
        ReportHopRecord record;
        record.hop = hop.hop;
        if (hop.address) {
            record.address = WideToUtf8(hop.address->Text());
        }
        if (hop.name) {
            record.name = WideToUtf8(*hop.name);
        }
        record.nodes = hop.nodes;
        record.lossPercent = hop.figures.LossPercent();
        record.sent = hop.figures.Sent();
        record.received = hop.figures.Received();
        record.last = (hop.figures.Last());
        record.average = (hop.figures.Average());
        record.best = (hop.figures.Best());
        record.worst = (hop.figures.Worst());
        record.stdev = (hop.figures.StandardDeviation());
        records.push_back(std::move(record));
    }
    return records;
}

ReportSummaryRecord ReportSummary(const TraceReport& report, const NodeAddress& destination) {
    ReportSummaryRecord summary;
    summary.destination = WideToUtf8(destination.Text()).value_or(std::string());
    summary.reached = report.destinationReached;
    summary.stopped = report.stopped;
    summary.rounds = report.rounds;
    summary.hops = static_cast<int>(report.hops.size());
    return summary;
}

}  // namespace corvane
