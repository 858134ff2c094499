#include "core/counter.h"

#include "sys/kernel.h"

namespace corvane {

CounterStopwatch::CounterStopwatch() {
    sys::LARGE_INTEGER value{};
    sys::QueryPerformanceFrequency(&value);
    m_interval.frequency = value.QuadPart;
    sys::QueryPerformanceCounter(&value);
    m_interval.start = value.QuadPart;
    m_interval.end = value.QuadPart;
}

void CounterStopwatch::Stop() {
    sys::LARGE_INTEGER value{};
    sys::QueryPerformanceCounter(&value);
    m_interval.end = value.QuadPart;
}

double MillisecondsExact(const CounterInterval& interval) {
    if (interval.frequency <= 0) {
        return 0.0;
    }
    const std::int64_t scaled = (interval.end - interval.start) * 1000;
    return static_cast<double>(scaled) / static_cast<double>(interval.frequency);
}

double MillisecondsFromWholeMicroseconds(const CounterInterval& interval) {
    if (interval.frequency <= 0) {
        return 0.0;
    }
    const std::int64_t microseconds = (interval.end - interval.start) * 1000000 / interval.frequency;
    return static_cast<double>(microseconds) * 0.001;
}

}  // namespace corvane
