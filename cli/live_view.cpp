#include "cli/live_view.h"

#include <algorithm>
#include <cmath>

#include "cli/terminal_text.h"
#include "core/text_format.h"
#include "trace/path_loss.h"

namespace corvane::cli {

namespace {

// The table: hop, host, Loss%, Path%, Sent and five times, then the strip.
constexpr std::size_t kHopWidth = 3;
constexpr std::size_t kGap = 2;
constexpr std::size_t kPercentWidth = 7;
constexpr std::size_t kSentWidth = 6;
constexpr std::size_t kTimeWidth = 7;
constexpr std::size_t kTimeColumns = 5;
constexpr std::size_t kMinHostWidth = 12;
// The AS column: the number always, then the AS's name when the strip keeps its minimum.
constexpr std::size_t kMinAsNameWidth = 6;
constexpr std::size_t kMaxAsNameWidth = 24;
constexpr std::size_t kMinStrip = 5;
constexpr std::size_t kTableFixed = kHopWidth + kGap + 2 * kPercentWidth + kSentWidth + kTimeColumns * kTimeWidth;
// With the path MTU, its column after the times: "1400 !F" and a gap.
constexpr std::size_t kMtuWidth = 9;
// The chart: the hop and a shortened host, then the strip across the rest.
constexpr std::size_t kChartMaxHostWidth = 24;
constexpr std::size_t kChartMinStrip = 10;
constexpr int kChartMaxRowsPerHop = 4;
// The loss display: hop, host, Sent, Recv and three percentages.
constexpr std::size_t kLossFixed = kHopWidth + kGap + 2 * kSentWidth + 3 * kPercentWidth;
// Header lines (the path, the run, the keys) and the column headings.
constexpr int kHeaderRows = 3;
constexpr int kMinRows = kHeaderRows + 2;

constexpr char16_t kBlocks[] = u" \u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588";  // eighths 0..8
constexpr char16_t kEllipsis = u'\u2026';

// Cut to width, the cut marked, so that a shortened name is never taken for a whole one.
std::u16string Shorten(std::u16string text, std::size_t width) {
    if (text.size() > width) {
        text.resize(width > 0 ? width - 1 : 0);
        if (width > 0) {
            text.push_back(kEllipsis);
        }
    }
    return text;
}

std::u16string Fit(std::u16string line, std::size_t columns) {
    if (line.size() > columns) {
        line.resize(columns);
    }
    while (!line.empty() && line.back() == u' ') {
        line.pop_back();
    }
    return line;
}

std::u16string TimeText(const std::optional<double>& ms, const std::optional<std::int64_t>& us) {
    if (us) {
        return Fixed(static_cast<double>(*us) / 1000.0, 3);
    }
    return ms ? Fixed(*ms, 1) : std::u16string(u"-");
}

std::u16string PercentText(const std::optional<double>& percent) {
    return percent ? Fixed(*percent, 1) + u"%" : std::u16string(u"-");
}

std::u16string HostText(const LiveHop& hop, bool names) {
    if (names && hop.name) {
        return TerminalTextInLine(*hop.name);
    }
    return hop.address ? TerminalTextInLine(*hop.address) : std::u16string(u"???");
}

std::u16string AsNumberText(const LiveHop& hop) {
    return hop.asNumber ? u"AS" + Decimal(*hop.asNumber) : std::u16string();
}

// The AS column's widths: the numbers' (with the gap before the column), and how much of
// the names the rest of the row can take.
struct AsWidths {
    std::size_t column = 0;  // 0: no AS column
    std::size_t number = 0;
    std::size_t name = 0;    // 0: no names shown
};

AsWidths AsWidthsOf(const LiveViewInput& input, const LiveViewOptions& options) {
    AsWidths widths;
    if (!options.asNumbers) {
        return widths;
    }
    widths.number = 2;  // "AS"
    std::size_t longestName = 0;
    for (const LiveHop& hop : input.hops) {
        widths.number = std::max(widths.number, AsNumberText(hop).size());
        longestName = std::max(longestName, hop.asName.size());
    }
    widths.column = kGap + widths.number;
    widths.name = std::min(longestName, kMaxAsNameWidth);
    return widths;
}

std::u16string AsCell(const LiveHop& hop, const AsWidths& widths) {
    std::u16string cell = PadRight(AsNumberText(hop), widths.number);
    if (widths.name > 0 && !hop.asName.empty()) {
        cell += u' ';
        cell += Shorten(TerminalTextInLine(hop.asName), widths.name);
    }
    return cell;
}

std::u16string Elapsed(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    auto two = [](std::int64_t value) { return (value < 10 ? std::u16string(u"0") : std::u16string()) + DecimalSigned(value); };
    return DecimalSigned(seconds / 3600) + u":" + two(seconds / 60 % 60) + u":" + two(seconds % 60);
}

// The range a hop's strip is drawn in: its best..worst round trip.
struct Scale {
    double low = 0;
    double high = 0;
};

Scale ScaleOf(const LiveHop& hop) {
    Scale scale;
    if (hop.bestUs && hop.worstUs) {
        scale.low = static_cast<double>(*hop.bestUs) / 1000.0;
        scale.high = static_cast<double>(*hop.worstUs) / 1000.0;
    } else if (hop.bestMs && hop.worstMs) {
        scale.low = *hop.bestMs;
        scale.high = *hop.worstMs;
    } else {
        bool first = true;
        for (const auto& round : hop.history) {
            if (round) {
                scale.low = first ? *round : std::min(scale.low, *round);
                scale.high = first ? *round : std::max(scale.high, *round);
                first = false;
            }
        }
    }
    return scale;
}

// 1..levels: the lowest for the best time, the highest for the worst.
int Level(double value, const Scale& scale, int levels) {
    if (!(scale.high > scale.low)) {
        return 1;
    }
    const double share = std::clamp((value - scale.low) / (scale.high - scale.low), 0.0, 1.0);
    return 1 + static_cast<int>(std::floor(share * (levels - 1) + 0.5));
}

// The latest `width` rounds, blank cells for rounds not yet sent first.
std::vector<const std::optional<double>*> LatestRounds(const LiveHop& hop, std::size_t width) {
    std::vector<const std::optional<double>*> cells(width, nullptr);
    const std::size_t shown = std::min(width, hop.history.size());
    for (std::size_t i = 0; i < shown; ++i) {
        cells[width - shown + i] = &hop.history[hop.history.size() - shown + i];
    }
    return cells;
}

std::vector<std::u16string> TooSmall(const LiveViewOptions& options, std::size_t needColumns, int needRows) {
    std::u16string line = u"Terminal too small (" + DecimalSigned(options.columns) + u"x" +
                          DecimalSigned(options.rows) + u"); this display needs " +
                          DecimalSigned(static_cast<std::int64_t>(needColumns)) + u"x" + DecimalSigned(needRows);
    return {Fit(std::move(line), static_cast<std::size_t>(std::max(options.columns, 0)))};
}

std::vector<std::u16string> Header(const LiveViewInput& input, const LiveViewOptions& options) {
    std::u16string path = u"Trace to " + TerminalTextInLine(input.host);
    if (input.address != input.host) {
        path += u" (" + input.address + u")";
    }
    if (input.method.empty()) {
        path += input.ipv6 ? u" over ICMPv6" : u" over ICMP";
    } else {
        path += u" over " + input.method + (input.ipv6 ? u" (IPv6)" : u"");
    }
    std::u16string run = u"Rounds: " + DecimalSigned(input.rounds) + u"  Elapsed: " + Elapsed(input.elapsedSeconds) +
                         u"  Started: " + input.startTime;
    if (input.error) {
        run += u"  [Error: " + TerminalTextInLine(*input.error) + u"]";
    } else if (input.finished) {
        run += u"  [Completed]";
    } else if (options.paused) {
        run += u"  [Paused]";
    }
    if (!options.names) {
        run += u"  [Numeric]";
    }
    return {path, run, u"Keys: q quit  p pause  r reset  n names  d display  ? help"};
}

// The hops that fit below the header; when some do not, the last row says how many.
void AddHopRows(std::vector<std::u16string>& screen, const std::vector<std::vector<std::u16string>>& hopRows,
                int rows) {
    int left = rows - static_cast<int>(screen.size());
    std::size_t total = 0;
    for (const auto& lines : hopRows) {
        total += lines.size();
    }
    const bool allFit = static_cast<int>(total) <= left;
    if (!allFit) {
        --left;  // for the note
    }
    std::size_t shown = 0;
    for (const auto& lines : hopRows) {
        if (static_cast<int>(lines.size()) > left) {
            break;
        }
        screen.insert(screen.end(), lines.begin(), lines.end());
        left -= static_cast<int>(lines.size());
        ++shown;
    }
    if (!allFit) {
        screen.push_back(DecimalSigned(static_cast<std::int64_t>(hopRows.size() - shown)) +
                         u" more hops below; a taller terminal shows them");
    }
}

std::vector<std::u16string> Table(const LiveViewInput& input, const LiveViewOptions& options) {
    const auto columns = static_cast<std::size_t>(options.columns);
    std::vector<std::u16string> hosts;
    std::size_t hostWidth = 4;
    for (const LiveHop& hop : input.hops) {
        hosts.push_back(HostText(hop, options.names));
        hostWidth = std::max(hostWidth, hosts.back().size());
    }
    AsWidths as = AsWidthsOf(input, options);
    const std::size_t fixed = kTableFixed + as.column + (input.mtu ? kMtuWidth : 0);
    if (columns < fixed + kMinHostWidth || options.rows < kMinRows) {
        return TooSmall(options, fixed + kMinHostWidth, kMinRows);
    }
    // The host's column takes what it needs first, then the AS names what is left beyond the
    // strip's minimum; the strip gets the rest, if enough.
    hostWidth = std::min(hostWidth, columns - fixed);
    std::size_t strip = columns - fixed - hostWidth;
    const std::size_t nameRoom = strip > kGap + kMinStrip + 1 ? strip - kGap - kMinStrip - 1 : 0;
    as.name = nameRoom >= kMinAsNameWidth ? std::min(as.name, nameRoom) : 0;
    const std::size_t asWidth = as.column == 0 ? 0 : as.number + (as.name > 0 ? 1 + as.name : 0);
    strip -= asWidth - as.number;
    strip = strip >= kGap + kMinStrip ? strip - kGap : 0;

    std::vector<PlacedLoss> loss;
    {
        std::vector<HopAnswers> answers;
        for (const LiveHop& hop : input.hops) {
            answers.push_back({hop.sent, hop.received});
        }
        loss = PlaceLoss(answers);
    }
    auto row = [&](std::u16string hop, std::u16string host, std::u16string asCell, std::u16string own,
                   std::u16string path, std::u16string sent, const std::vector<std::u16string>& times,
                   std::u16string mtu, std::u16string history) {
        std::u16string out = PadLeft(std::move(hop), kHopWidth) + u"  " + PadRight(Shorten(std::move(host), hostWidth), hostWidth);
        if (asWidth > 0) {
            out += u"  " + PadRight(std::move(asCell), asWidth);
        }
        out += PadLeft(std::move(own), kPercentWidth) + PadLeft(std::move(path), kPercentWidth) +
               PadLeft(std::move(sent), kSentWidth);
        for (const std::u16string& time : times) {
            out += PadLeft(time, kTimeWidth);
        }
        if (input.mtu) {
            out += PadLeft(std::move(mtu), kMtuWidth);
        }
        if (strip > 0) {
            out += u"  " + history;
        }
        return Fit(std::move(out), columns);
    };
    std::vector<std::u16string> screen = Header(input, options);
    screen.push_back(row(u"Hop", u"Host", u"AS", u"Loss%", u"Path%", u"Sent", {u"Last", u"Avg", u"Best", u"Worst", u"StDev"},
                         u"MTU", u"Latest rounds"));
    std::vector<std::vector<std::u16string>> hopRows;
    for (std::size_t i = 0; i < input.hops.size(); ++i) {
        const LiveHop& hop = input.hops[i];
        hopRows.push_back({row(DecimalSigned(hop.hop), hosts[i], AsCell(hop, as), PercentText(loss[i].own), PercentText(loss[i].path),
                               DecimalSigned(hop.sent),
                               {TimeText(hop.lastMs, hop.lastUs), TimeText(hop.averageMs, hop.averageUs),
                                TimeText(hop.bestMs, hop.bestUs), TimeText(hop.worstMs, hop.worstUs),
                                TimeText(hop.stdevMs, hop.stdevUs)},
                               hop.mtu.value_or(u""), HistoryStrip(hop, strip))});
    }
    // The path MTU's lines below the hops, which give up rows for them.
    AddHopRows(screen, hopRows, options.rows - static_cast<int>(input.pathMtu.size()));
    for (const std::u16string& line : input.pathMtu) {
        screen.push_back(Fit(line, columns));
    }
    return screen;
}

std::vector<std::u16string> Chart(const LiveViewInput& input, const LiveViewOptions& options) {
    const auto columns = static_cast<std::size_t>(options.columns);
    std::size_t hostWidth = 4;
    for (const LiveHop& hop : input.hops) {
        hostWidth = std::max(hostWidth, HostText(hop, options.names).size());
    }
    hostWidth = std::min(hostWidth, kChartMaxHostWidth);
    if (columns < kHopWidth + 1 + kMinHostWidth + 1 + kChartMinStrip || options.rows < kMinRows) {
        return TooSmall(options, kHopWidth + 1 + kMinHostWidth + 1 + kChartMinStrip, kMinRows);
    }
    hostWidth = std::min(hostWidth, columns - kChartMinStrip - kHopWidth - 2);
    const std::size_t strip = columns - std::min(columns, kHopWidth + 1 + hostWidth + 1);
    const int hopCount = std::max<int>(1, static_cast<int>(input.hops.size()));
    const int height = std::clamp((options.rows - kHeaderRows - 1) / hopCount, 1, kChartMaxRowsPerHop);

    std::vector<std::u16string> screen = Header(input, options);
    screen.push_back(Fit(PadLeft(u"Hop", kHopWidth) + u" " + PadRight(u"Host", hostWidth) + u" Latest rounds, " +
                             u"each hop from its best (low) to its worst (high) time; " + kLostCell + u" lost",
                         columns));
    std::vector<std::vector<std::u16string>> hopRows;
    for (const LiveHop& hop : input.hops) {
        const Scale scale = ScaleOf(hop);
        const auto cells = LatestRounds(hop, strip);
        std::vector<std::u16string> lines;
        for (int r = height - 1; r >= 0; --r) {
            std::u16string line = r == height - 1
                                      ? PadLeft(DecimalSigned(hop.hop), kHopWidth) + u" " +
                                            PadRight(Shorten(HostText(hop, options.names), hostWidth), hostWidth) + u" "
                                      : std::u16string(kHopWidth + 1 + hostWidth + 1, u' ');
            for (const std::optional<double>* cell : cells) {
                if (cell == nullptr) {
                    line.push_back(u' ');
                } else if (!*cell) {
                    line.push_back(r == 0 ? kLostCell : u' ');
                } else {
                    const int filled = std::clamp(Level(**cell, scale, 8 * height) - 8 * r, 0, 8);
                    line.push_back(kBlocks[filled]);
                }
            }
            lines.push_back(Fit(std::move(line), columns));
        }
        hopRows.push_back(std::move(lines));
    }
    AddHopRows(screen, hopRows, options.rows);
    return screen;
}

std::vector<std::u16string> LossPlaces(const LiveViewInput& input, const LiveViewOptions& options) {
    const auto columns = static_cast<std::size_t>(options.columns);
    if (columns < kLossFixed + kMinHostWidth || options.rows < kMinRows) {
        return TooSmall(options, kLossFixed + kMinHostWidth, kMinRows);
    }
    std::vector<std::u16string> hosts;
    std::size_t hostWidth = 4;
    std::vector<HopAnswers> answers;
    for (const LiveHop& hop : input.hops) {
        hosts.push_back(HostText(hop, options.names));
        hostWidth = std::max(hostWidth, hosts.back().size());
        answers.push_back({hop.sent, hop.received});
    }
    hostWidth = std::min(hostWidth, columns - kLossFixed);
    const std::vector<PlacedLoss> loss = PlaceLoss(answers);
    auto row = [&](std::u16string hop, std::u16string host, std::u16string sent, std::u16string received,
                   std::u16string own, std::u16string node, std::u16string path) {
        return Fit(PadLeft(std::move(hop), kHopWidth) + u"  " + PadRight(Shorten(std::move(host), hostWidth), hostWidth) +
                       PadLeft(std::move(sent), kSentWidth) + PadLeft(std::move(received), kSentWidth) +
                       PadLeft(std::move(own), kPercentWidth) + PadLeft(std::move(node), kPercentWidth) +
                       PadLeft(std::move(path), kPercentWidth),
                   columns);
    };
    std::vector<std::u16string> screen = Header(input, options);
    screen.push_back(row(u"Hop", u"Host", u"Sent", u"Recv", u"Loss%", u"Node%", u"Path%"));
    std::vector<std::vector<std::u16string>> hopRows;
    for (std::size_t i = 0; i < input.hops.size(); ++i) {
        const LiveHop& hop = input.hops[i];
        hopRows.push_back({row(DecimalSigned(hop.hop), hosts[i], DecimalSigned(hop.sent), DecimalSigned(hop.received),
                               PercentText(loss[i].own), PercentText(loss[i].node), PercentText(loss[i].path))});
    }
    // The legend, when there is room for it below the hops.
    const std::vector<std::u16string> legend = {
        u"",
        u"Node%: answers this router alone withholds (it limits its own); not loss on the path.",
        u"Path%: loss that lasts from this hop to the last one: the path up to here loses it.",
    };
    if (screen.size() + input.hops.size() + legend.size() <= static_cast<std::size_t>(options.rows)) {
        for (const auto& lines : hopRows) {
            screen.push_back(lines.front());
        }
        for (const std::u16string& line : legend) {
            screen.push_back(Fit(line, columns));
        }
        return screen;
    }
    AddHopRows(screen, hopRows, options.rows);
    return screen;
}

std::vector<std::u16string> Help(const LiveViewInput& input, const LiveViewOptions& options) {
    const auto columns = static_cast<std::size_t>(options.columns);
    std::vector<std::u16string> screen = Header(input, options);
    const std::vector<std::u16string> keys = {
        u"q          quit: the final table is printed on the normal screen",
        u"Ctrl-C     the same, then \"Stopped.\"",
        u"p          pause the rounds, and resume them",
        u"r          reset: the figures start again from nothing",
        u"n          reverse names off or on",
        u"d          the next display: table, history chart, loss placement",
        u"? or h     this help; any key leaves it",
    };
    for (const std::u16string& line : keys) {
        if (static_cast<int>(screen.size()) >= options.rows) {
            break;
        }
        screen.push_back(line);
    }
    for (std::u16string& line : screen) {
        line = Fit(std::move(line), columns);
    }
    return screen;
}

}  // namespace

std::u16string HistoryStrip(const LiveHop& hop, std::size_t width) {
    const Scale scale = ScaleOf(hop);
    std::u16string strip;
    for (const std::optional<double>* cell : LatestRounds(hop, width)) {
        if (cell == nullptr) {
            strip.push_back(u' ');
        } else if (!*cell) {
            strip.push_back(kLostCell);
        } else {
            strip.push_back(kBlocks[Level(**cell, scale, 8)]);
        }
    }
    return strip;
}

std::vector<std::u16string> RenderLiveView(const LiveViewInput& input, const LiveViewOptions& options) {
    if (options.columns <= 0 || options.rows <= 0) {
        return {};
    }
    std::vector<std::u16string> screen;
    if (options.help) {
        screen = Help(input, options);
        if (options.rows < kMinRows) {
            return TooSmall(options, kTableFixed + kMinHostWidth, kMinRows);
        }
    } else {
        switch (options.display) {
        case LiveDisplay::Table:
            screen = Table(input, options);
            break;
        case LiveDisplay::Chart:
            screen = Chart(input, options);
            break;
        case LiveDisplay::Loss:
            screen = LossPlaces(input, options);
            break;
        }
    }
    const auto columns = static_cast<std::size_t>(options.columns);
    for (std::u16string& line : screen) {
        line = Fit(std::move(line), columns);
    }
    if (screen.size() > static_cast<std::size_t>(options.rows)) {
        screen.resize(static_cast<std::size_t>(options.rows));
    }
    return screen;
}

}  // namespace corvane::cli

namespace corvane::cli {

std::u16string FrameText(const std::vector<std::u16string>& lines, int columns, int rows) {
    std::u16string frame = u"\x1b[H";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        frame += lines[i];
        // A line as wide as the terminal leaves the cursor on its last cell, which an
        // erase would take with it.
        if (static_cast<int>(lines[i].size()) < columns) {
            frame += u"\x1b[K";
        }
        if (i + 1 < lines.size()) {
            frame += u"\r\n";
        }
    }
    if (static_cast<int>(lines.size()) < rows) {
        frame += lines.empty() ? u"\x1b[J" : u"\r\n\x1b[J";
    }
    return frame;
}

}  // namespace corvane::cli
