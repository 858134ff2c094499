#include "cli/json_output.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "cli/console_output.h"
#include "cli/terminal_text.h"
#include "core/system_text.h"
#include "core/text_conversion.h"
#include "trace/report_table.h"

namespace corvane::cli {

namespace {

using json = nlohmann::ordered_json;

std::string Utf8(std::u16string_view text) {
    return WideToUtf8Lenient(text);
}

json Address(const IpAddress& address) {
    return address.Empty() ? json(nullptr) : json(AddressText(address));
}

// The code and its own text, the one the report's lines end with.
json CodeAndText(sys::DWORD code) {
    return json{{"code", code}, {"text", Utf8(WithoutFinalLineBreak(SystemMessageWithBreak(code)))}};
}

// An error member: null for none.
json Error(sys::DWORD code) {
    return code == 0 ? json(nullptr) : CodeAndText(code);
}

const char* StageName(ResolveStage stage) {
    switch (stage) {
    case ResolveStage::System:
        return "system";
    case ResolveStage::Legacy:
        return "legacy";
    case ResolveStage::Direct:
        return "direct";
    }
    return "";
}

// Milliseconds to the microsecond, as the report's three decimals show them.
double Microseconds(double milliseconds) {
    return std::round(milliseconds * 1000.0) / 1000.0;
}

// Whole microseconds; null for none.
json WholeMicroseconds(const std::optional<std::uint64_t>& value) {
    return value ? json(*value) : json(nullptr);
}

// A report figure in milliseconds, fractions included, as whole microseconds (rounded to
// the nearest); null for none.
json RoundedMicroseconds(const std::optional<double>& milliseconds) {
    return milliseconds ? json(std::llround(*milliseconds * 1000.0)) : json(nullptr);
}

json Statistics(const char* type, const PingTotals& totals) {
    // The times are the statistics line's: every answer, a router's too.
    const bool any = totals.answered > 0;
    return json{{"type", type},
                {"sent", totals.sent},
                {"received", totals.received},
                {"loss_percent", totals.LossPercent()},
                {"min_ms", any ? json(totals.minimum) : json(nullptr)},
                {"avg_ms", any ? json(totals.Average()) : json(nullptr)},
                {"max_ms", any ? json(totals.maximum) : json(nullptr)},
                {"min_us", any ? json(totals.minimumUs) : json(nullptr)},
                {"avg_us", any ? json(totals.AverageUs()) : json(nullptr)},
                {"max_us", any ? json(totals.maximumUs) : json(nullptr)}};
}

std::string Line(const json& object) {
    // Bytes a name server sent that are not UTF-8 are replaced rather than refused.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// "asn" and "as_name" of a hop, each null when not known.
void AddAs(json& object, const std::optional<AsInfo>& as) {
    object["asn"] = as ? json(as->number) : json(nullptr);
    object["as_name"] = as && !as->name.empty() ? json(Utf8(as->name)) : json(nullptr);
}

// The path MTU members, with --mtu only (docs/json.md).
void AddHopMtu(json& hop, const HopMtu& mtu) {
    hop["mtu"] = mtu.mtu ? json(*mtu.mtu) : json(nullptr);
    hop["mtu_drop"] = !mtu.drop ? json(nullptr) : json(mtu.blackHole ? "black_hole" : "too_big");
}

void AddPathMtu(json& summary, const std::optional<sys::DWORD>& pathMtu, const std::optional<BlackHole>& blackHole,
                sys::DWORD error) {
    summary["path_mtu"] = pathMtu ? json(*pathMtu) : json(nullptr);
    summary["black_hole"] =
        blackHole ? json{{"after_hop", blackHole->afterHop}, {"largest", blackHole->largest}} : json(nullptr);
    summary["path_mtu_error"] = Error(error);
}

}  // namespace

JsonLines::JsonLines()
    : m_sink([](std::u16string_view line) { Print(Stream::Output, line); }) {
}

void JsonLines::Start(std::string_view command, const std::u16string* host) {
    Write(Line(json{{"type", "start"},
                    {"version", kJsonVersion},
                    {"command", command},
                    {"host", host ? json(Utf8(*host)) : json(nullptr)}}));
}

void JsonLines::Write(const std::string& line) {
    // The writer escapes the C0 controls; the others (DEL, C1, the line separators) are
    // escaped here, so that no control character reaches a terminal and the line stays
    // valid JSON.
    std::u16string shown = EscapeControlCharacters(Utf8ToWideLenient(line), EscapeForm::Json);
    shown += kLineEnd;
    std::lock_guard lock(m_mutex);
    if (!m_closed) {
        m_sink(shown);
    }
}

void JsonLines::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

void WriteStartFailure(JsonLines& lines, std::string_view command, sys::DWORD code, std::u16string_view text) {
    const json error{{"code", code}, {"text", Utf8(text)}};
    if (command == "ping") {
        json summary = Statistics("summary", PingTotals{});
        summary["error"] = error;
        lines.Write(Line(summary));
    } else {
        lines.Write(Line(json{{"type", "summary"},
                              {"reached", false},
                              {"hops", 0},
                              {"destination", nullptr},
                              {"error", error}}));
    }
    lines.Close();
}

namespace {

// "probe", "port" and "answer" ("open", "closed", "reply", "port unreachable",
// "icmp error"; null when nothing answered) of a TCP or UDP probe.
json ProbeMembers(ProbeKind kind, std::uint16_t port, ProbeAnswer answer) {
    const std::string name = ProbeAnswerName(answer);
    return json{{"probe", ProbeKindName(kind)}, {"port", port}, {"answer", name.empty() ? json(nullptr) : json(name)}};
}

}  // namespace

void PingJson::OnEcho(const EchoRecord& echo, const PingTotals& totals) {
    m_totals = totals;
    if (!m_lines) {
        return;
    }
    json object{{"type", "echo"}, {"sequence", echo.sequence}};
    if (echo.answered) {
        // The system reports neither of the two for an IPv6 answer.
        const bool v6 = echo.address.family == IpAddress::Family::V6;
        object.update(json{{"address", Address(echo.address)},
                           {"bytes", v6 ? json(nullptr) : json(echo.bytes)},
                           {"ttl", v6 ? json(nullptr) : json(echo.replyTtl)},
                           {"rtt_ms", echo.roundTripMs},
                           {"rtt_us", echo.roundTripUs},
                           {"status", echo.status},
                           {"error", nullptr}});
    } else {
        object.update(json{{"address", nullptr},
                           {"bytes", nullptr},
                           {"ttl", nullptr},
                           {"rtt_ms", nullptr},
                           {"rtt_us", nullptr},
                           {"status", nullptr},
                           {"error", Error(echo.error)}});
    }
    if (echo.probe != ProbeKind::IcmpEcho) {
        // The members of a TCP or UDP probe; an ICMP echo's object is as it always was.
        object["bytes"] = nullptr;
        object["ttl"] = nullptr;
        object.update(ProbeMembers(echo.probe, echo.port, echo.answered ? echo.answer : ProbeAnswer::None));
    }
    m_lines->Write(Line(object));
}

void PingJson::OnFinished(const PingTotals& totals) {
    m_totals = totals;
    if (m_lines) {
        m_lines->Write(Line(Statistics("summary", totals)));
        m_lines->Close();
    }
}

void PingJson::OnStopped() {
    if (m_lines) {
        m_lines->Write(Line(Statistics("stopped", m_totals)));
        m_lines->Close();
    }
}

void TraceJson::OnHop(const HopRecord& record) {
    json probes = json::array();
    for (const auto& probe : record.probesMs) {
        probes.push_back(probe ? json(*probe) : json(nullptr));
    }
    json probesUs = json::array();
    for (const auto& probe : record.probesUs) {
        probesUs.push_back(WholeMicroseconds(probe));
    }
    const bool timed = record.error == 0;
    json object{{"type", "hop"},
                {"hop", record.hop},
                {"address", Address(record.address)},
                {"name", record.name ? json(Utf8(*record.name)) : json(nullptr)},
                {"probes_ms", probes},
                {"min_ms", timed ? json(record.minimumMs) : json(nullptr)},
                {"avg_ms", timed ? json(record.averageMs) : json(nullptr)},
                {"max_ms", timed ? json(record.maximumMs) : json(nullptr)},
                {"probes_us", probesUs},
                {"min_us", timed ? json(record.minimumUs) : json(nullptr)},
                {"avg_us", timed ? json(record.averageUs) : json(nullptr)},
                {"max_us", timed ? json(record.maximumUs) : json(nullptr)},
                {"error", Error(record.error)}};
    if (record.probe != ProbeKind::IcmpEcho) {
        object.update(ProbeMembers(record.probe, record.port, record.answer));
    }
    if (record.mtu) {
        AddHopMtu(object, *record.mtu);
    }
    if (m_asNumbers) {
        AddAs(object, record.as);
    }
    m_lines.Write(Line(std::move(object)));
    ++m_hops;
}

void TraceJson::OnFinished(const TraceEnd& end) {
    json summary{{"type", "summary"},
                 {"reached", end.reached},
                 {"hops", end.hops},
                 {"destination", Address(end.destination)},
                 {"error", Error(end.error)}};
    if (end.pathMtuSearched) {
        AddPathMtu(summary, end.pathMtu, end.blackHole, end.pathMtuError);
    }
    m_lines.Write(Line(std::move(summary)));
    m_lines.Close();
}

void TraceJson::OnStopped() {
    m_lines.Write(Line(json{{"type", "stopped"}, {"reached", false}, {"hops", m_hops}}));
    m_lines.Close();
}

void WriteReportJson(JsonLines& lines, const TraceReport& report) {
    auto optional = [](const std::optional<double>& value) { return value ? json(*value) : json(nullptr); };
    const std::vector<std::optional<double>> pathLoss = PathLossOf(report.hops);
    for (std::size_t i = 0; i < report.hops.size(); ++i) {
        const ReportHop& hop = report.hops[i];
        const HopStatistics& figures = hop.figures;
        json object{{"type", "hop"},
                              {"hop", hop.hop},
                              {"address", hop.address ? Address(*hop.address) : json(nullptr)},
                              {"name", hop.name ? json(Utf8(*hop.name)) : json(nullptr)},
                              {"nodes", hop.nodes},
                              {"loss_percent", figures.LossPercent()},
                              {"path_loss_percent", optional(pathLoss[i])},
                              {"sent", figures.Sent()},
                              {"received", figures.Received()},
                              {"last_ms", optional(figures.Last())},
                              {"avg_ms", optional(figures.Average())},
                              {"best_ms", optional(figures.Best())},
                              {"worst_ms", optional(figures.Worst())},
                              {"stdev_ms", optional(figures.StandardDeviation())},
                              {"last_us", RoundedMicroseconds(figures.Last())},
                              {"avg_us", RoundedMicroseconds(figures.Average())},
                              {"best_us", RoundedMicroseconds(figures.Best())},
                              {"worst_us", RoundedMicroseconds(figures.Worst())},
                              {"stdev_us", RoundedMicroseconds(figures.StandardDeviation())}};
        if (report.probe != ProbeKind::IcmpEcho) {
            object.update(ProbeMembers(report.probe, report.port, hop.answer));
        }
        if (hop.mtu) {
            AddHopMtu(object, *hop.mtu);
        }
        if (report.asNumbers) {
            AddAs(object, hop.as);
        }
        lines.Write(Line(object));
    }
    json summary{{"type", report.stopped ? "stopped" : "summary"},
                 {"reached", report.destinationReached},
                 {"rounds", report.rounds},
                 {"hops", report.hops.size()},
                 {"destination", Address(report.destination)},
                 {"error", Error(report.error)}};
    if (report.pathMtuSearched && (!report.stopped || report.pathMtuComplete)) {
        AddPathMtu(summary, report.pathMtu, report.blackHole, report.pathMtuError);
    }
    lines.Write(Line(summary));
    lines.Close();
}

void ResolveJson::OnName(std::u16string_view) {
    // The host is in the start object.
}

// The conversion errors carry a code only; their text is the code's own, as every other
// error object's is, not a restatement of the report's line.
void ResolveJson::OnHostConversionError(sys::DWORD code) {
    json object{{"type", "error"}, {"stage", nullptr}};
    object.update(CodeAndText(code));
    m_lines.Write(Line(object));
}

void ResolveJson::OnDirectQuery() {
}

void ResolveJson::OnAddress(ResolveStage stage, const IpAddress& address) {
    ++m_addresses;
    m_lines.Write(Line(json{{"type", "address"},
                            {"stage", StageName(stage)},
                            {"family", address.family == IpAddress::Family::V6 ? "ipv6" : "ipv4"},
                            {"address", Address(address)}}));
}

void ResolveJson::OnCanonicalName(ResolveStage stage, std::u16string_view name) {
    m_lines.Write(Line(json{{"type", stage == ResolveStage::Direct ? "alias" : "canonical_name"},
                            {"stage", StageName(stage)},
                            {"name", Utf8(name)}}));
}

void ResolveJson::OnCanonicalNameError(sys::DWORD code) {
    json object{{"type", "error"}, {"stage", StageName(ResolveStage::System)}};
    object.update(CodeAndText(code));
    m_lines.Write(Line(object));
}

void ResolveJson::OnError(ResolveStage stage, sys::DWORD code, std::u16string_view text) {
    m_lines.Write(Line(json{{"type", "error"}, {"stage", StageName(stage)}, {"code", code}, {"text", Utf8(text)}}));
}

void ResolveJson::OnTime(ResolveStage stage, double milliseconds) {
    m_lines.Write(Line(json{{"type", "time"}, {"stage", StageName(stage)}, {"ms", Microseconds(milliseconds)}}));
}

int ResolveJson::Finish() {
    m_lines.Write(Line(json{{"type", "summary"}, {"addresses", m_addresses}}));
    return m_addresses;
}

void OwnIpJson::OnAddress(const OwnAddressRecord& record) {
    json object{{"type", "address"},
                {"number", record.number},
                {"address", Address(record.address)},
                {"name", record.name ? json(Utf8(*record.name)) : json(nullptr)}};
    if (record.address.family == IpAddress::Family::V6) {
        object["interface"] = record.interfaceName ? json(Utf8(*record.interfaceName)) : json(nullptr);
    }
    m_lines.Write(Line(object));
}

void OwnIpJson::Finish(int addresses) {
    m_lines.Write(Line(json{{"type", "summary"}, {"addresses", addresses}}));
}

}  // namespace corvane::cli
