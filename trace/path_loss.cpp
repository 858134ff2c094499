#include "trace/path_loss.h"

#include <algorithm>

namespace corvane {

std::vector<PlacedLoss> PlaceLoss(const std::vector<HopAnswers>& hops) {
    std::vector<PlacedLoss> placed(hops.size());
    std::optional<double> persisting;  // the smallest loss of the hops after the one at hand
    for (std::size_t i = hops.size(); i-- > 0;) {
        const HopAnswers& hop = hops[i];
        if (hop.sent <= 0) {
            continue;
        }
        const int received = std::clamp(hop.received, 0, hop.sent);
        const double own = 100.0 * (hop.sent - received) / hop.sent;
        persisting = persisting ? std::min(*persisting, own) : own;
        placed[i].own = own;
        placed[i].path = *persisting;
        placed[i].node = own - *persisting;
    }
    return placed;
}

}  // namespace corvane
