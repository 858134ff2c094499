#pragma once

// The running figures of one hop of the loss and latency report: what was sent, what came
// back, and the round trips condensed as they come (Welford's method, so no sample is kept).

#include <optional>

namespace corvane {

// Times are milliseconds, fractions of one included (the report feeds the echoes'
// microseconds).
class HopStatistics {
public:
    void AddAnswer(double milliseconds);
    void AddLoss() { ++m_sent; }

    int Sent() const { return m_sent; }
    int Received() const { return m_received; }
    // 0..100; 0 when nothing was sent.
    double LossPercent() const;
    // Nothing until the first answer.
    std::optional<double> Last() const;
    std::optional<double> Average() const;
    std::optional<double> Best() const;
    std::optional<double> Worst() const;
    // The sample standard deviation; 0 with one answer, nothing with none.
    std::optional<double> StandardDeviation() const;

private:
    int m_sent = 0;
    int m_received = 0;
    double m_last = 0;
    double m_best = 0;
    double m_worst = 0;
    double m_mean = 0;
    double m_squares = 0;  // sum of squared differences from the mean (Welford)
};

}  // namespace corvane
