#include "trace/report_table.h"

#include <algorithm>

#include "core/system_text.h"
#include "core/text_format.h"
#include "trace/path_loss.h"

namespace corvane {

namespace {

constexpr std::size_t kMinAddressWidth = 7;  // "Address"
constexpr std::size_t kMinNameWidth = 4;     // "Name"
constexpr std::size_t kMinAsWidth = 2;       // "AS"
constexpr std::size_t kMinTimeWidth = 8;     // "   StDev", and room for 9999.99
constexpr int kLossDecimals = 1;
// Two decimals, 10 microseconds: a LAN hop's 0.08 ms shows as that, not as 0.0, and every
// time has its point in the same place in its column.
constexpr int kTimeDecimals = 2;
constexpr std::size_t kMtuWidth = 10;  // "  65548 !F"

// "AS64500", blank for a hop without one.
std::u16string AsText(const ReportHop& hop) {
    return hop.as ? u"AS" + Decimal(hop.as->number) : std::u16string();
}

std::u16string TimeText(const std::optional<double>& value) {
    return value ? Fixed(*value, kTimeDecimals) : std::u16string(u"-");
}

// What the destination's port said, for a TCP or UDP run whose destination answered.
std::u16string DestinationAnswer(const TraceReport& report) {
    if (report.probe == ProbeKind::IcmpEcho || report.hops.empty() || !report.destinationReached) {
        return {};
    }
    const std::u16string port =
        (report.probe == ProbeKind::Tcp ? u"TCP port " : u"UDP port ") + DecimalSigned(report.port);
    switch (report.hops.back().answer) {
    case ProbeAnswer::Open: return u"The destination's " + port + u" is open.\r\n";
    case ProbeAnswer::Closed: return u"The destination's " + port + u" is closed (the host answered).\r\n";
    case ProbeAnswer::Reply: return u"The destination's " + port + u" replied.\r\n";
    case ProbeAnswer::PortUnreachable:
        return u"The destination's " + port + u" is unreachable (the host answered).\r\n";
    default: return {};
    }
}

std::u16string PercentText(const std::optional<double>& value) {
    return value ? Fixed(*value, kLossDecimals) + u"%" : std::u16string(u"-");
}

}  // namespace

std::vector<std::optional<double>> PathLossOf(const std::vector<ReportHop>& hops) {
    std::vector<HopAnswers> answers;
    for (const ReportHop& hop : hops) {
        answers.push_back({hop.figures.Sent(), hop.figures.Received()});
    }
    std::vector<std::optional<double>> path;
    for (const PlacedLoss& placed : PlaceLoss(answers)) {
        path.push_back(placed.path);
    }
    return path;
}

void AppendReportTable(const TraceReport& report, ReportText& text) {
    std::size_t addressWidth = kMinAddressWidth;
    std::size_t nameWidth = kMinNameWidth;
    std::size_t asWidth = kMinAsWidth;
    // Every time column is as wide as the longest time of the table needs, with a blank
    // before it, so that a round trip of seconds does not run into its neighbour.
    std::size_t timeWidth = kMinTimeWidth;
    std::vector<std::u16string> addresses;
    std::vector<std::vector<std::u16string>> hopTimes;
    for (const ReportHop& hop : report.hops) {
        addresses.push_back(hop.address ? AddressWideText(*hop.address) : std::u16string(u"???"));
        addressWidth = std::max(addressWidth, addresses.back().size());
        nameWidth = std::max(nameWidth, hop.name ? hop.name->size() : 0);
        asWidth = std::max(asWidth, AsText(hop).size());
        const HopStatistics& f = hop.figures;
        hopTimes.push_back({TimeText(f.Last()), TimeText(f.Average()), TimeText(f.Best()), TimeText(f.Worst()),
                            TimeText(f.StandardDeviation())});
        for (const std::u16string& time : hopTimes.back()) {
            timeWidth = std::max(timeWidth, time.size() + 1);
        }
    }
    const std::vector<std::optional<double>> pathLoss = PathLossOf(report.hops);
    // The AS column only when the run looked the numbers up.
    auto line = [&](std::u16string hop, std::u16string address, std::u16string name, std::u16string as,
                    std::u16string loss, std::u16string path, std::u16string sent,
                    const std::vector<std::u16string>& times, std::u16string mtu) {
        std::u16string out = PadLeft(std::move(hop), 3) + u"  " + PadRight(std::move(address), addressWidth) + u"  " +
                             PadRight(std::move(name), nameWidth);
        if (report.asNumbers) {
            out += u"  " + PadRight(std::move(as), asWidth);
        }
        out += PadLeft(std::move(loss), 8) + PadLeft(std::move(path), 7) + PadLeft(std::move(sent), 6);
        for (const std::u16string& time : times) {
            out += PadLeft(time, timeWidth);
        }
        if (report.pathMtuSearched) {
            out += PadLeft(std::move(mtu), kMtuWidth);
        }
        while (!out.empty() && out.back() == u' ') {
            out.pop_back();
        }
        text.Append(out + u"\r\n");
    };
    line(u"Hop", u"Address", u"Name", u"AS", u"Loss%", u"Path%", u"Sent", {u"Last", u"Avg", u"Best", u"Worst", u"StDev"},
         u"MTU");
    for (std::size_t i = 0; i < report.hops.size(); ++i) {
        const ReportHop& hop = report.hops[i];
        const HopStatistics& f = hop.figures;
        line(DecimalSigned(hop.hop), addresses[i], hop.name.value_or(u""), AsText(hop),
             Fixed(f.LossPercent(), kLossDecimals) + u"%", PercentText(pathLoss[i]), DecimalSigned(f.Sent()),
             hopTimes[i], MtuColumn(hop.mtu.value_or(HopMtu{})));
    }
    for (const ReportHop& hop : report.hops) {
        if (hop.nodes > 1) {
            text.Append(u"Hop " + DecimalSigned(hop.hop) + u" answered from " + DecimalSigned(hop.nodes) +
                        u" nodes; the table shows the latest.\r\n");
        }
    }
    if (const std::u16string answered = DestinationAnswer(report); !answered.empty()) {
        text.Append(answered);
    }
    if (report.error != 0) {
        text.Append(u"Error: " + SystemMessageWithBreak(report.error));
        return;
    }
    text.Append(report.stopped ? u"Stopped.\r\n" : u"Completed.\r\n");
    // A Stop that cut the search short leaves no path MTU to tell.
    if (report.pathMtuSearched && (!report.stopped || report.pathMtuComplete)) {
        text.Append(PathMtuLines(report.pathMtu, report.blackHole, report.pathMtuError));
    }
}

}  // namespace corvane
