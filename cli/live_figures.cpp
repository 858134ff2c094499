#include "cli/live_figures.h"

#include <algorithm>
#include <cmath>

#include "core/ip_address.h"

namespace corvane::cli {

std::vector<LiveSample> LiveSamplesOf(const TraceReport& report) {
    std::vector<LiveSample> samples;
    for (const ReportHop& hop : report.hops) {
        LiveSample sample;
        sample.hop = hop.hop;
        if (hop.address) {
            sample.address = AddressWideText(*hop.address);
        }
        sample.name = hop.name;
        sample.nodes = hop.nodes;
        sample.sent = hop.figures.Sent();
        sample.received = hop.figures.Received();
        sample.last = hop.figures.Last();
        sample.average = hop.figures.Average();
        sample.best = hop.figures.Best();
        sample.worst = hop.figures.Worst();
        sample.stdev = hop.figures.StandardDeviation();
        samples.push_back(std::move(sample));
    }
    return samples;
}

LiveFigures::Folded LiveFigures::FromSample(const LiveSample& sample) {
    Folded folded;
    folded.sent = sample.sent;
    folded.received = sample.received;
    folded.mean = sample.average.value_or(0);
    const double deviation = sample.stdev.value_or(0);
    folded.squares = sample.received > 1 ? deviation * deviation * (sample.received - 1) : 0;
    folded.last = sample.last;
    folded.best = sample.best;
    folded.worst = sample.worst;
    folded.address = sample.address;
    folded.name = sample.name;
    folded.nodes = sample.nodes;
    return folded;
}

LiveFigures::Folded LiveFigures::Combine(const Folded& earlier, const Folded& later) {
    Folded all;
    all.sent = earlier.sent + later.sent;
    all.received = earlier.received + later.received;
    if (all.received > 0) {
        const double n1 = earlier.received;
        const double n2 = later.received;
        const double delta = later.mean - earlier.mean;
        all.mean = earlier.mean + delta * n2 / (n1 + n2);
        all.squares = earlier.squares + later.squares + delta * delta * n1 * n2 / (n1 + n2);
    }
    all.last = later.last ? later.last : earlier.last;
    auto pick = [](const std::optional<double>& a, const std::optional<double>& b, auto better) {
        if (!a || !b) {
            return a ? a : b;
        }
        return std::optional<double>(better(*a, *b));
    };
    all.best = pick(earlier.best, later.best, [](double a, double b) { return std::min(a, b); });
    all.worst = pick(earlier.worst, later.worst, [](double a, double b) { return std::max(a, b); });
    const bool laterAnswered = later.address.has_value();
    all.address = laterAnswered ? later.address : earlier.address;
    all.name = laterAnswered ? later.name : earlier.name;
    all.nodes = std::max(earlier.nodes, later.nodes);
    return all;
}

void LiveFigures::Update(const std::vector<LiveSample>& snapshot, bool destinationReached) {
    std::map<int, LiveSample> current;
    for (const LiveSample& sample : snapshot) {
        const auto before = m_current.find(sample.hop);
        const int sentBefore = before != m_current.end() ? before->second.sent : 0;
        const int receivedBefore = before != m_current.end() ? before->second.received : 0;
        const double meanBefore = before != m_current.end() ? before->second.average.value_or(0) : 0;
        const int answers = std::max(0, sample.received - receivedBefore);
        const int losses = std::max(0, (sample.sent - sentBefore) - answers);
        auto& history = m_history[sample.hop];
        history.insert(history.end(), static_cast<std::size_t>(losses), std::nullopt);
        if (answers > 0 && sample.last) {
            if (answers > 1) {
                const double sum = sample.average.value_or(0) * sample.received - meanBefore * receivedBefore;
                const double others = (sum - *sample.last) / (answers - 1);
                history.insert(history.end(), static_cast<std::size_t>(answers - 1), std::optional<double>(others));
            }
            history.push_back(sample.last);
        }
        if (history.size() > kLiveHistoryKept) {
            history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kLiveHistoryKept));
        }
        current[sample.hop] = sample;
    }
    for (const auto& [hop, sample] : m_current) {
        if (current.count(hop) == 0 && m_ended.count(hop) == 0) {
            m_history.erase(hop);
        }
    }
    m_current = std::move(current);
    if (destinationReached && !snapshot.empty()) {
        m_pathEnd = snapshot.back().hop;
    }
}

void LiveFigures::EndRun() {
    for (const auto& [hop, sample] : m_current) {
        const auto ended = m_ended.find(hop);
        m_ended[hop] = ended != m_ended.end() ? Combine(ended->second, FromSample(sample)) : FromSample(sample);
    }
    m_current.clear();
}

void LiveFigures::Reset() {
    m_ended.clear();
    m_current.clear();
    m_history.clear();
    m_pathEnd = 0;
}

std::vector<LiveHop> LiveFigures::Hops() const {
    std::map<int, Folded> all = m_ended;
    for (const auto& [hop, sample] : m_current) {
        const auto ended = all.find(hop);
        all[hop] = ended != all.end() ? Combine(ended->second, FromSample(sample)) : FromSample(sample);
    }
    std::vector<LiveHop> hops;
    for (const auto& [number, folded] : all) {
        if (m_pathEnd > 0 && number > m_pathEnd) {
            break;
        }
        LiveHop hop;
        hop.hop = number;
        hop.address = folded.address;
        hop.name = folded.name;
        hop.nodes = folded.nodes;
        hop.sent = folded.sent;
        hop.received = folded.received;
        hop.lastMs = folded.last;
        if (folded.received > 0) {
            hop.averageMs = folded.mean;
            hop.stdevMs = folded.received > 1 ? std::sqrt(folded.squares / (folded.received - 1)) : 0.0;
        }
        hop.bestMs = folded.best;
        hop.worstMs = folded.worst;
        if (const auto history = m_history.find(number); history != m_history.end()) {
            hop.history = history->second;
        }
        hops.push_back(std::move(hop));
    }
    return hops;
}

}  // namespace corvane::cli
