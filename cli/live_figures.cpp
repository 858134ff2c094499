#include "cli/live_figures.h"

#include <algorithm>

#include "core/ip_address.h"

namespace corvane::cli {

// The one place that reads the engine's records.
void LiveFigures::Update(const TraceReport& snapshot) {
    m_hops.clear();
    m_mtuSearched = snapshot.pathMtuSearched;
    if (snapshot.pathMtuSearched && snapshot.pathMtuComplete) {
        m_pathMtu.clear();
        const std::u16string lines = PathMtuLines(snapshot.pathMtu, snapshot.blackHole, snapshot.pathMtuError);
        for (std::size_t begin = 0; begin < lines.size();) {
            const std::size_t end = std::min(lines.find(u"\r\n", begin), lines.size());
            m_pathMtu.push_back(lines.substr(begin, end - begin));
            begin = end + 2;
        }
    }
    for (const ReportHop& hop : snapshot.hops) {
        LiveHop line;
        line.hop = hop.hop;
        if (hop.address) {
            line.address = AddressWideText(*hop.address);
        }
        line.name = hop.name;
        if (hop.as) {
            line.asNumber = hop.as->number;
            line.asName = hop.as->name;
        }
        line.nodes = hop.nodes;
        line.sent = hop.figures.Sent();
        line.received = hop.figures.Received();
        line.lastMs = hop.figures.Last();
        line.averageMs = hop.figures.Average();
        line.bestMs = hop.figures.Best();
        line.worstMs = hop.figures.Worst();
        line.stdevMs = hop.figures.StandardDeviation();
        if (snapshot.pathMtuSearched) {
            line.mtu = hop.mtu ? MtuColumn(*hop.mtu) : std::u16string();  // blank until searched
        }
        m_hops.push_back(std::move(line));
    }
}

void LiveFigures::AddEcho(int hop, std::optional<double> roundTripMs) {
    auto& history = m_history[hop];
    history.push_back(roundTripMs);
    if (history.size() > kLiveHistoryKept) {
        history.pop_front();
    }
}

void LiveFigures::Reset() {
    m_hops.clear();
    m_history.clear();
}

std::vector<LiveHop> LiveFigures::Hops() const {
    std::vector<LiveHop> hops = m_hops;
    for (LiveHop& hop : hops) {
        if (const auto history = m_history.find(hop.hop); history != m_history.end()) {
            hop.history.assign(history->second.begin(), history->second.end());
        }
    }
    return hops;
}

}  // namespace corvane::cli
