#pragma once

// The figures every benchmark prints for a set of timings.

#include <algorithm>
#include <numeric>
#include <vector>

namespace corvane::bench {

struct Stats {
    double mean = 0;
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Stats Summarize(std::vector<double> values) {
    Stats stats;
    if (values.empty()) {
        return stats;
    }
    std::sort(values.begin(), values.end());
    stats.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    const std::size_t mid = values.size() / 2;
    stats.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

}  // namespace corvane::bench
