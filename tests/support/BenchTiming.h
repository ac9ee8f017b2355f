#pragma once
// The clock and the statistics the benchmark programs share.

#include <vector>

namespace zarn_test {

// Seconds on the performance counter (an arbitrary origin: only differences mean something).
double Seconds();
// The median of the values; 0 for none.
double Median(std::vector<double> values);

}  // namespace zarn_test
