#pragma once

// The live view's figures: the report engine's latest snapshot of its one run for the
// watch, in the view's own terms, and each hop's strip of latest rounds, built from the
// echoes the engine hands on as they end (so every echo has its own cell, however many end
// between two snapshots).

#include <deque>
#include <map>
#include <string>
#include <optional>
#include <vector>

#include "cli/live_view.h"
#include "trace/trace_report.h"

namespace corvane::cli {

// The rounds a strip can ever show.
inline constexpr std::size_t kLiveHistoryKept = 1024;

class LiveFigures {
public:
    // The run's latest snapshot: the hops it shows, with their figures.
    void Update(const TraceReport& snapshot);
    // One echo that ended: its round trip, or none when it was lost.
    void AddEcho(int hop, std::optional<double> roundTripMs);
    // Everything from nothing again.
    void Reset();

    std::vector<LiveHop> Hops() const;
    // The run searches the path MTU; the lines that tell it, once the search is through
    // (none before). A reset keeps them: they describe the path, not the rounds.
    bool MtuSearched() const { return m_mtuSearched; }
    const std::vector<std::u16string>& PathMtu() const { return m_pathMtu; }

private:
    bool m_mtuSearched = false;
    std::vector<std::u16string> m_pathMtu;
    std::vector<LiveHop> m_hops;  // the snapshot's, without their strips
    std::map<int, std::deque<std::optional<double>>> m_history;
};

}  // namespace corvane::cli
