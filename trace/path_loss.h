#pragma once

// Where a path's loss happens, from each hop's own answer rate.
//
// A router that answers only some of the echoes sent to it (it limits its own answers)
// shows loss at its hop, but if it forwards everything, the hops after it answer as well
// as before: that loss is the node's, not the path's. Loss on a link shows at every hop
// from there to the destination. So the loss on the path up to hop k is the smallest loss
// of any hop at or after k (the loss that persists to the end), and the node's own extra
// loss is its loss minus that. Hops that sent nothing yet take no part. The rule and an
// example table are in docs/design.md ("Loss placed where it happens").

#include <optional>
#include <vector>

namespace corvane {

// One hop's echoes so far.
struct HopAnswers {
    int sent = 0;
    int received = 0;
};

// Percentages 0..100; none for a hop that sent nothing yet.
struct PlacedLoss {
    std::optional<double> own;   // the hop's loss: 100 * (sent - received) / sent
    std::optional<double> path;  // the loss on the path up to this hop
    std::optional<double> node;  // own - path: what only this node's answers lack
};

// One result per hop, in the order given (nearest first).
std::vector<PlacedLoss> PlaceLoss(const std::vector<HopAnswers>& hops);

}  // namespace corvane
