// The live view's figures: the engine's snapshot in the view's terms, and each hop's strip
// exactly as the echoes ended, however many between two snapshots.

#include <gtest/gtest.h>

#include "cli/live_figures.h"
#include "core/ip_address.h"

namespace {

using corvane::cli::LiveFigures;

corvane::TraceReport Snapshot() {
    corvane::TraceReport report;
    corvane::ReportHop near;
    near.hop = 1;
    near.address = corvane::IpAddress::FromV4(0x010200C0);  // 192.0.2.1
    near.name = u"gw.example";
    near.as = corvane::AsInfo{64500, u"EXAMPLE-NET"};
    near.nodes = 2;
    for (const double ms : {1.0, 3.0}) near.figures.AddAnswer(ms);
    near.figures.AddLoss();
    corvane::ReportHop silent;
    silent.hop = 2;
    silent.figures.AddLoss();
    report.hops = {near, silent};
    return report;
}

TEST(LiveFigures, TheSnapshotsHopsWithTheStripOfEveryEcho) {
    LiveFigures figures;
    // Three echoes of hop 1 end before the first snapshot; hop 3 is not in it.
    figures.AddEcho(1, 1.0);
    figures.AddEcho(1, std::nullopt);
    figures.AddEcho(1, 3.0);
    figures.AddEcho(2, std::nullopt);
    figures.AddEcho(3, 7.0);
    figures.Update(Snapshot());
    const auto hops = figures.Hops();
    ASSERT_EQ(hops.size(), 2u);
    const auto& near = hops[0];
    EXPECT_EQ(near.hop, 1);
    ASSERT_TRUE(near.address.has_value());
    EXPECT_EQ(*near.address, corvane::AddressWideText(corvane::IpAddress::FromV4(0x010200C0)));
    EXPECT_EQ(near.name, std::u16string(u"gw.example"));
    EXPECT_EQ(near.asNumber, std::optional<std::uint32_t>(64500));
    EXPECT_EQ(near.asName, u"EXAMPLE-NET");
    EXPECT_EQ(near.nodes, 2);
    EXPECT_EQ(near.sent, 3);
    EXPECT_EQ(near.received, 2);
    EXPECT_EQ(near.lastMs, 3.0);
    EXPECT_EQ(near.averageMs, 2.0);
    EXPECT_EQ(near.bestMs, 1.0);
    EXPECT_EQ(near.worstMs, 3.0);
    EXPECT_EQ(near.history, (std::vector<std::optional<double>>{1.0, std::nullopt, 3.0}));
    EXPECT_FALSE(hops[1].address.has_value());
    EXPECT_FALSE(hops[1].asNumber.has_value());
    EXPECT_FALSE(hops[1].averageMs.has_value());
    EXPECT_EQ(hops[1].history, (std::vector<std::optional<double>>{std::nullopt}));

    figures.Reset();
    EXPECT_TRUE(figures.Hops().empty());
    figures.Update(Snapshot());
    EXPECT_TRUE(figures.Hops()[0].history.empty());  // the strip starts again too
}

TEST(LiveFigures, TheStripKeepsTheLatestRoundsOnly) {
    LiveFigures figures;
    for (std::size_t i = 0; i < corvane::cli::kLiveHistoryKept + 5; ++i) {
        figures.AddEcho(1, static_cast<double>(i));
    }
    figures.Update(Snapshot());
    const auto history = figures.Hops()[0].history;
    ASSERT_EQ(history.size(), corvane::cli::kLiveHistoryKept);
    EXPECT_EQ(history.front(), 5.0);
    EXPECT_EQ(history.back(), static_cast<double>(corvane::cli::kLiveHistoryKept + 4));
}

}  // namespace
