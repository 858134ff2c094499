#include "trace/hop_statistics.h"

#include <algorithm>
#include <cmath>

namespace corvane {

void HopStatistics::AddAnswer(double milliseconds) {
    ++m_sent;
    ++m_received;
    m_last = milliseconds;
    if (m_received == 1) {
        m_best = m_worst = m_mean = milliseconds;
        m_squares = 0;
        return;
    }
    m_best = std::min(m_best, milliseconds);
    m_worst = std::max(m_worst, milliseconds);
    const double delta = milliseconds - m_mean;
    m_mean += delta / m_received;
    m_squares += delta * (milliseconds - m_mean);
}

double HopStatistics::LossPercent() const {
    return m_sent == 0 ? 0.0 : 100.0 * (m_sent - m_received) / m_sent;
}

std::optional<double> HopStatistics::Last() const {
    return m_received ? std::optional<double>(m_last) : std::nullopt;
}

std::optional<double> HopStatistics::Average() const {
    return m_received ? std::optional<double>(m_mean) : std::nullopt;
}

std::optional<double> HopStatistics::Best() const {
    return m_received ? std::optional<double>(m_best) : std::nullopt;
}

std::optional<double> HopStatistics::Worst() const {
    return m_received ? std::optional<double>(m_worst) : std::nullopt;
}

std::optional<double> HopStatistics::StandardDeviation() const {
    if (m_received == 0) {
        return std::nullopt;
    }
    return m_received == 1 ? 0.0 : std::sqrt(m_squares / (m_received - 1));
}

}  // namespace corvane
