#pragma once

// The live view's figures: what the report engine's snapshots say, folded over the runs of
// one watch. A watch is one engine run or several in a row: a pause ends the run and a
// resume starts the next, and a watch without --cycles starts a new run when one reaches
// the engine's cycle limit. Each hop's figures over the runs are combined exactly (counts
// add up, means and spreads by the parallel form of Welford's sums, best and worst by
// comparison). Its strip of latest rounds is built from the change between one snapshot and
// the next: the echoes lost since, then the answers since, the newest with the hop's Last
// time and the others with the mean of the new answers.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/live_view.h"
#include "trace/trace_report.h"

namespace corvane::cli {

// One hop of a snapshot of the engine's run, in the view's own terms.
struct LiveSample {
    int hop = 0;
    std::optional<std::u16string> address;
    std::optional<std::u16string> name;
    int nodes = 0;
    int sent = 0;
    int received = 0;
    std::optional<double> last, average, best, worst, stdev;  // milliseconds
};

// The one place that reads the engine's records.
std::vector<LiveSample> LiveSamplesOf(const TraceReport& report);

// The rounds a strip can ever show.
inline constexpr std::size_t kLiveHistoryKept = 1024;

class LiveFigures {
public:
    // The current run's latest snapshot; a hop it no longer shows (the engine found the
    // destination nearer) is gone from the run. Once the run has reached the destination,
    // its last hop is the end of the path, and hops beyond it from earlier runs are not
    // shown either.
    void Update(const std::vector<LiveSample>& snapshot, bool destinationReached);
    // The current run has ended (after its last Update): its figures stay, and the next
    // Update begins a new run.
    void EndRun();
    // Everything from nothing again.
    void Reset();

    std::vector<LiveHop> Hops() const;

private:
    struct Folded {
        int sent = 0;
        int received = 0;
        double mean = 0;
        double squares = 0;  // the sum of squared differences from the mean
        std::optional<double> last, best, worst;
        std::optional<std::u16string> address, name;
        int nodes = 0;
    };
    static Folded FromSample(const LiveSample& sample);
    static Folded Combine(const Folded& earlier, const Folded& later);

    std::map<int, Folded> m_ended;           // the runs before the current one
    std::map<int, LiveSample> m_current;     // the current run's latest snapshot
    std::map<int, std::vector<std::optional<double>>> m_history;
    int m_pathEnd = 0;  // the destination's hop, 0 while unknown
};

}  // namespace corvane::cli
