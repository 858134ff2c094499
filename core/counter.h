#pragma once

// Elapsed times from the high-resolution counter, in the two ways the reports compute
// them. A zero (or negative) frequency gives 0: there is no time to show without one.

#include <cstdint>

namespace corvane {

struct CounterInterval {
    std::int64_t frequency = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Reads the frequency and the start count; Stop() reads the end count.
class CounterStopwatch {
public:
    CounterStopwatch();
    void Stop();
    const CounterInterval& Interval() const { return m_interval; }

private:
    CounterInterval m_interval;
};

// (end - start) * 1000 in integers, then divided by the frequency in floating point:
// fractions of a microsecond reach the printed rounding.
double MillisecondsExact(const CounterInterval& interval);

// (end - start) * 1000000 / frequency in integers, truncated to whole microseconds,
// then scaled to milliseconds.
double MillisecondsFromWholeMicroseconds(const CounterInterval& interval);

}  // namespace corvane
