#include "trace/report_table.h"

#include <algorithm>

#include "core/system_text.h"
#include "core/text_format.h"
#include "trace/path_loss.h"

namespace corvane {

namespace {

constexpr std::size_t kMinAddressWidth = 7;  // "Address"
constexpr std::size_t kMinNameWidth = 4;     // "Name"
constexpr int kFigureDecimals = 1;

std::u16string TimeText(const std::optional<double>& value) {
    return value ? Fixed(*value, kFigureDecimals) : std::u16string(u"-");
}

std::u16string PercentText(const std::optional<double>& value) {
    return value ? Fixed(*value, kFigureDecimals) + u"%" : std::u16string(u"-");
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
    std::vector<std::u16string> addresses;
    for (const ReportHop& hop : report.hops) {
        addresses.push_back(hop.address ? AddressWideText(*hop.address) : std::u16string(u"???"));
        addressWidth = std::max(addressWidth, addresses.back().size());
        nameWidth = std::max(nameWidth, hop.name ? hop.name->size() : 0);
    }
    const std::vector<std::optional<double>> pathLoss = PathLossOf(report.hops);
    auto line = [&](std::u16string hop, std::u16string address, std::u16string name, std::u16string loss,
                    std::u16string path, std::u16string sent, const std::vector<std::u16string>& times) {
        std::u16string out = PadLeft(std::move(hop), 3) + u"  " + PadRight(std::move(address), addressWidth) + u"  " +
                             PadRight(std::move(name), nameWidth) + PadLeft(std::move(loss), 8) +
                             PadLeft(std::move(path), 7) + PadLeft(std::move(sent), 6);
        for (const std::u16string& time : times) {
            out += PadLeft(time, 8);
        }
        while (!out.empty() && out.back() == u' ') {
            out.pop_back();
        }
        text.Append(out + u"\r\n");
    };
    line(u"Hop", u"Address", u"Name", u"Loss%", u"Path%", u"Sent", {u"Last", u"Avg", u"Best", u"Worst", u"StDev"});
    for (std::size_t i = 0; i < report.hops.size(); ++i) {
        const ReportHop& hop = report.hops[i];
        const HopStatistics& f = hop.figures;
        line(DecimalSigned(hop.hop), addresses[i], hop.name.value_or(u""), Fixed(f.LossPercent(), kFigureDecimals) + u"%",
             PercentText(pathLoss[i]), DecimalSigned(f.Sent()),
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

}  // namespace corvane
