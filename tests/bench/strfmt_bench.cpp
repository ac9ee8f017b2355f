// Time per call of StringFormat against the C runtime's _snwprintf, for the same texts in the
// same run: the diagnostic log's line "%S (%s) %s" and an integer-heavy format.
//
// "same work" means the same text delivered as a std::wstring, as StringFormat delivers it;
// the bare _snwprintf into a stack buffer is printed too.

#include "support/BenchTiming.h"
#include "util/string/strfmt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>

using zarn_test::Seconds;

namespace {

volatile size_t g_sink = 0;  // keeps the results observable so that no call is optimised away

// Nanoseconds per call of each body: the best of several rounds, the bodies taking turns
// within every round so that a change of machine load hits them alike.
template <size_t N, typename Body>
void NanosecondsPerCall(const Body (&bodies)[N], double (&best)[N])
{
    constexpr int kRounds = 15;
    constexpr int kCalls = 20000;
    for (double& b : best) {
        b = 1e30;
    }
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < N; ++k) {
            double start = Seconds();
            for (int i = 0; i < kCalls; ++i) {
                bodies[k]();
            }
            best[k] = std::min(best[k], (Seconds() - start) / kCalls * 1e9);
        }
    }
}

struct Workload {
    const char* name;
    std::wstring (*ours)();
    int (*runtime)(wchar_t* buffer, size_t capacity);
};

const char kTime[] = "2024-03-09 07:08:09.000";  // 23 characters, as the clock writes it
const wchar_t kTag[] = L"explorer.exe:4242";
const wchar_t kMessage[] = L"IsMemberOf C:\\Users\\someone\\Zarn\\Shared folder\\report.docx OK";  // 60

const int32_t kInts[] = {-12345, 678, 0x7fffffff, -1};
const uint32_t kUnsigned = 4000000000u;
const uint64_t kBig = 12345678901234567ull;
const int64_t kNegative = -9876543210ll;

Workload kWorkloads[] = {
    {"log line \"%S (%s) %s\"", [] { return StringFormat(L"%S (%s) %s", kTime, kTag, kMessage); },
     [](wchar_t* buffer, size_t capacity) {
         return _snwprintf(buffer, capacity, L"%S (%s) %s", kTime, kTag, kMessage);
     }},
    {"integers",
     [] {
         return StringFormat(L"%d %d %u %x %X %08d %-6d| %Lu %Ld %5u", kInts[0], kInts[1], kUnsigned, kInts[2],
                             kInts[2], kInts[1], kInts[1], kBig, kNegative, 42u);
     },
     [](wchar_t* buffer, size_t capacity) {
         return _snwprintf(buffer, capacity, L"%d %d %u %x %X %08d %-6d| %I64u %I64d %5u", kInts[0], kInts[1],
                           kUnsigned, kInts[2], kInts[2], kInts[1], kInts[1], kBig, kNegative, 42u);
     }},
};

}  // namespace

int main()
{
    std::printf("%-24s %14s %16s %14s %10s %10s\n", "workload", "StringFormat", "_snwprintf+str", "_snwprintf", "ratio",
                "ratio bare");
    bool allSame = true;
    for (const Workload& w : kWorkloads) {
        // Both sides must produce the same text, or the comparison means nothing.
        wchar_t check[512];
        int n = w.runtime(check, 512);
        if (n < 0 || w.ours() != std::wstring(check, static_cast<size_t>(n))) {
            std::printf("%s: the texts differ\n", w.name);
            allSame = false;
            continue;
        }
        using Body = std::function<void()>;
        const Body bodies[3] = {
            [&] { g_sink = g_sink + w.ours().size(); },
            [&] {
                wchar_t buffer[512];
                int written = w.runtime(buffer, 512);
                std::wstring text(buffer, static_cast<size_t>(written));
                g_sink = g_sink + text.size();
            },
            [&] {
                wchar_t buffer[512];
                g_sink = g_sink + static_cast<size_t>(w.runtime(buffer, 512));
            },
        };
        double best[3];
        NanosecondsPerCall(bodies, best);
        const double ours = best[0];
        const double runtimeWithString = best[1];
        const double runtimeBare = best[2];
        std::printf("%-24s %11.0f ns %13.0f ns %11.0f ns %10.2f %10.2f\n", w.name, ours, runtimeWithString, runtimeBare,
                    ours / runtimeWithString, ours / runtimeBare);
    }
    std::printf("ratio = StringFormat / (_snwprintf + std::wstring of the text); goal <= 1.0\n");
    return allSame ? 0 : 1;
}
