/*
 * Converts performance-counter ticks to seconds and picks the middle of a set of samples.
 */
#include "support/BenchTiming.h"

#include "core/StdAfx.h"

#include <algorithm>

namespace zarn_test {

double Seconds()
{
    // Queried on the first call only: the frequency does not change while the system runs.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    // For the sorted values 1, 2, 4, 10 mid is 2, so the result is (2 + 4) / 2 = 3.
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace zarn_test
