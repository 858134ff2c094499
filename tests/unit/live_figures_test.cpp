// The live view's figures over several engine runs (a pause ends one, a resume starts the
// next): folded exactly, with each hop's strip built from the snapshots' changes.

#include <gtest/gtest.h>

#include <cmath>

#include "cli/live_figures.h"

namespace {

using corvane::cli::LiveFigures;
using corvane::cli::LiveSample;

LiveSample Sample(int sent, int received, std::optional<double> last, std::optional<double> average,
                  std::optional<double> best, std::optional<double> worst, std::optional<double> stdev) {
    LiveSample sample;
    sample.hop = 1;
    sample.address = u"192.0.2.1";
    sample.nodes = 1;
    sample.sent = sent;
    sample.received = received;
    sample.last = last;
    sample.average = average;
    sample.best = best;
    sample.worst = worst;
    sample.stdev = stdev;
    return sample;
}

TEST(LiveFigures, RunsFoldIntoOneHopExactly) {
    LiveFigures figures;
    // Run one: answers of 1, then 2 and 3 together.
    figures.Update({Sample(1, 1, 1, 1, 1, 1, 0)}, true);
    figures.Update({Sample(3, 3, 3, 2, 1, 3, 1)}, true);
    figures.EndRun();
    // Run two: one echo lost, then an answer of 6.
    figures.Update({Sample(2, 1, 6, 6, 6, 6, 0)}, true);

    const auto hops = figures.Hops();
    ASSERT_EQ(hops.size(), 1u);
    const auto& hop = hops[0];
    EXPECT_EQ(hop.sent, 5);
    EXPECT_EQ(hop.received, 4);
    EXPECT_EQ(hop.lastMs, 6.0);
    EXPECT_EQ(hop.bestMs, 1.0);
    EXPECT_EQ(hop.worstMs, 6.0);
    ASSERT_TRUE(hop.averageMs && hop.stdevMs);
    EXPECT_DOUBLE_EQ(*hop.averageMs, 3.0);                // (1 + 2 + 3 + 6) / 4
    EXPECT_DOUBLE_EQ(*hop.stdevMs, std::sqrt(14.0 / 3));  // the sample deviation of the four
    // The two answers that came between snapshots: the mean of the new ones, then Last.
    EXPECT_EQ(hop.history, (std::vector<std::optional<double>>{1, 2, 3, std::nullopt, 6}));

    figures.Reset();
    EXPECT_TRUE(figures.Hops().empty());
}

TEST(LiveFigures, AHopSeenOnlyInAnEarlierRunStays) {
    LiveFigures figures;
    LiveSample far = Sample(2, 2, 4, 4, 4, 4, 0);
    far.hop = 2;
    figures.Update({Sample(2, 2, 1, 1, 1, 1, 0), far}, false);
    figures.EndRun();
    // The next run has not heard from hop 2 yet.
    figures.Update({Sample(1, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)}, false);
    const auto hops = figures.Hops();
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[0].sent, 3);
    EXPECT_EQ(hops[0].lastMs, 1.0);  // the earlier run's, the new one has none
    EXPECT_EQ(hops[1].hop, 2);
    EXPECT_EQ(hops[1].sent, 2);
}

// Early in a run the destination may answer an echo with a larger TTL first; once it
// answers a smaller one, the engine shows the path up to there, and so does the view,
// earlier runs included.
TEST(LiveFigures, HopsBeyondTheDestinationGo) {
    LiveFigures figures;
    LiveSample beyond = Sample(2, 2, 4, 4, 4, 4, 0);
    beyond.hop = 3;
    figures.Update({Sample(2, 2, 1, 1, 1, 1, 0), beyond}, true);
    figures.EndRun();
    LiveSample destination = Sample(1, 1, 3, 3, 3, 3, 0);
    destination.hop = 2;
    figures.Update({Sample(1, 1, 1, 1, 1, 1, 0), beyond}, true);
    figures.Update({Sample(2, 2, 1, 1, 1, 1, 0), destination}, true);
    const auto hops = figures.Hops();
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[1].hop, 2);
    EXPECT_EQ(hops[1].sent, 1);
}

}  // namespace
