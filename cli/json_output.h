#pragma once

// corvane-cli's JSON Lines: one object per event on standard output, each line written
// whole as soon as its event happens. The objects come from the same records the report's
// text lines are rendered from; their shape is described in docs/json.md and carries
// kJsonVersion in the first object of every run.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "icmp/ping_worker.h"
#include "local/own_ip.h"
#include "local/own_ipv6.h"
#include "resolve/resolve_report.h"
#include "trace/trace_report.h"
#include "trace/trace_worker.h"

namespace corvane::cli {

inline constexpr int kJsonVersion = 1;

// Writes whole lines; after Close nothing more is written, so an object a stopped worker
// would still send cannot follow the final one.
class JsonLines {
public:
    // Each line, ready to show, line end included.
    using Sink = std::function<void(std::u16string_view)>;

    JsonLines();  // standard output
    explicit JsonLines(Sink sink)
        : m_sink(std::move(sink)) {
    }

    // The first object of a run: {"type":"start","version":1,"command":...,"host":...}.
    void Start(std::string_view command, const std::u16string* host);
    void Write(const std::string& line);
    void Close();

private:
    Sink m_sink;
    std::mutex m_mutex;
    bool m_closed = false;
};

// The summary of a ping or a trace that could not start: the host has no address of the
// family asked for, or the system cannot send the echoes; text is the Error line's.
void WriteStartFailure(JsonLines& lines, std::string_view command, sys::DWORD code, std::u16string_view text);

// The records of a ping; also keeps the totals so far, for the statistics after a Stop.
class PingJson final : public PingListener {
public:
    explicit PingJson(JsonLines* lines)
        : m_lines(lines) {
    }
    void OnEcho(const EchoRecord& echo, const PingTotals& totals) override;
    void OnFinished(const PingTotals& totals) override;
    // The "stopped" object with the totals so far; called under the report's lock.
    void OnStopped();
    const PingTotals& Totals() const { return m_totals; }

private:
    JsonLines* m_lines;  // null: the totals are kept, nothing is written
    PingTotals m_totals;
};

class TraceJson final : public TraceListener {
public:
    explicit TraceJson(JsonLines& lines)
        : m_lines(lines) {
    }
    void OnHop(const HopRecord& record) override;
    void OnFinished(const TraceEnd& end) override;
    void OnStopped();

private:
    JsonLines& m_lines;
    int m_hops = 0;
};

// The loss and latency report: one "hop" object per line of the table with its figures, then
// a "summary" (or, after a Stop, a "stopped") object.
void WriteReportJson(JsonLines& lines, const TraceReport& report);

class ResolveJson final : public ResolveListener {
public:
    explicit ResolveJson(JsonLines& lines)
        : m_lines(lines) {
    }
    void OnName(std::u16string_view host) override;
    void OnHostConversionError(sys::DWORD code) override;
    void OnDirectQuery() override;
    void OnAddress(ResolveStage stage, const IpAddress& address) override;
    void OnCanonicalName(ResolveStage stage, std::u16string_view name) override;
    void OnCanonicalNameError(sys::DWORD code) override;
    void OnError(ResolveStage stage, sys::DWORD code, std::u16string_view text) override;
    void OnTime(ResolveStage stage, double milliseconds) override;
    // The summary object; the count of addresses found.
    int Finish();

private:
    JsonLines& m_lines;
    int m_addresses = 0;
};

class OwnIpJson final : public OwnAddressListener {
public:
    explicit OwnIpJson(JsonLines& lines)
        : m_lines(lines) {
    }
    // An IPv6 address also has "interface", naming a link-local address's adapter.
    void OnAddress(const OwnAddressRecord& record) override;
    void Finish(int addresses);

private:
    JsonLines& m_lines;
};

}  // namespace corvane::cli
