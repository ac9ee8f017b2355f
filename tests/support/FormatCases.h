#pragma once
// A table of formatter cases: the text a call gave against the text it should give.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace zarn_test {

template <typename Char>
struct Case {
    const Char* expected;
    std::basic_string<Char> actual;
};

template <typename Char, size_t N>
void ExpectCases(const Case<Char> (&cases)[N])
{
    for (size_t i = 0; i < N; ++i) {
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
    }
}

}  // namespace zarn_test
