// Loss placed where it happens: at a node that withholds its own answers, or on the path
// from where it starts to the destination.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "trace/path_loss.h"

namespace {

using corvane::HopAnswers;
using corvane::PlaceLoss;

struct Expected {
    std::optional<double> own, path, node;
};

TEST(PathLoss, PlacesLossAtTheNodeOrOnThePath) {
    struct Case {
        const char* what;
        std::vector<HopAnswers> hops;
        std::vector<Expected> placed;
    };
    const std::vector<Case> cases{
        {"a router that limits its own answers: loss at it, none on the path",
         {{10, 10}, {10, 5}, {10, 10}},
         {{0, 0, 0}, {50, 0, 50}, {0, 0, 0}}},
        {"a lossy link after hop 1: its loss from there to the destination",
         {{10, 10}, {10, 7}, {10, 7}},
         {{0, 0, 0}, {30, 30, 0}, {30, 30, 0}}},
        {"both: a limiting router on a lossy path",
         {{10, 10}, {10, 4}, {10, 8}, {10, 8}},
         {{0, 0, 0}, {60, 20, 40}, {20, 20, 0}, {20, 20, 0}}},
        {"a router that never answers but forwards",
         {{10, 10}, {10, 0}, {10, 10}},
         {{0, 0, 0}, {100, 0, 100}, {0, 0, 0}}},
        {"loss only at the destination: on the last link or the destination itself",
         {{10, 9}, {10, 10}, {10, 5}},
         {{10, 0, 10}, {0, 0, 0}, {50, 50, 0}}},
        {"a hop with nothing sent yet takes no part",
         {{10, 10}, {0, 0}, {5, 4}},
         {{0, 0, 0}, {std::nullopt, std::nullopt, std::nullopt}, {20, 20, 0}}},
        {"more answers than echoes (a bad record) count as none lost",
         {{5, 7}, {4, -1}},
         {{0, 0, 0}, {100, 100, 0}}},
        {"no hops", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto placed = PlaceLoss(c.hops);
        ASSERT_EQ(placed.size(), c.placed.size());
        for (std::size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE("hop " + std::to_string(i + 1));
            EXPECT_EQ(placed[i].own, c.placed[i].own);
            EXPECT_EQ(placed[i].path, c.placed[i].path);
            EXPECT_EQ(placed[i].node, c.placed[i].node);
        }
    }
}

}  // namespace
