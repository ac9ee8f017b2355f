/*
 * Checks the clock routines against Windows itself. The current Unix time must fall between two
 * direct readings of the system clock, and formatted local times must match text put together from
 * the platform's own date and time functions. The tests share helpers that build a SYSTEMTIME and
 * ask the platform for each part.
 */
#include "core/Clock.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms)
{
    // Zeroing leaves wDayOfWeek at 0, which does no harm because date formatting works out the
    // weekday itself.
    SYSTEMTIME t = {};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return t;
}

// What the platform's locale functions give for the pictures the clock uses ("" on failure).
std::string PlatformDate(const SYSTEMTIME& t)
{
    wchar_t text[64] = {};
    if (GetDateFormatEx(nullptr, 0, &t, L"yyyy'-'MM'-'dd", text, 64, nullptr) == 0) {
        return {};
    }
    char narrow[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 64, nullptr, nullptr);
    return narrow;
}

std::string PlatformTime(const SYSTEMTIME& t)
{
    wchar_t text[64] = {};
    if (GetTimeFormatEx(nullptr, 0, &t, L"HH':'mm':'ss'", text, 64) == 0) {
        return {};
    }
    char narrow[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 64, nullptr, nullptr);
    return narrow;
}

int64_t UnixSecondsFromSystemClock()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts 100-nanosecond ticks from 1601, so the ticks up to 1970 come off first. A
    // count of 116444736010000000 leaves 10000000 ticks, which is second 1.
    return static_cast<int64_t>((ticks.QuadPart - 116444736000000000ull) / 10000000ull);
}

}  // namespace

TEST(UnixTimeNow, FollowsTheSystemClock)
{
    // Equality is allowed at both ends, since the three readings usually fall within the same
    // second.
    int64_t before = UnixSecondsFromSystemClock();
    int64_t now = UnixTimeNow();
    int64_t after = UnixSecondsFromSystemClock();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(FormatLocalTime, DateSpaceTimePointMilliseconds)
{
    struct {
        SYSTEMTIME time;
        const char* milliseconds;
    } cases[] = {
        {MakeTime(2024, 3, 9, 7, 8, 9, 5), ".005"},
        {MakeTime(2024, 3, 9, 23, 59, 58, 0), ".000"},
        {MakeTime(1999, 12, 31, 0, 0, 0, 999), ".999"},
    };
    for (const auto& c : cases) {
        std::string text = FormatLocalTime(c.time);
        ASSERT_FALSE(PlatformDate(c.time).empty());
        EXPECT_EQ(text, PlatformDate(c.time) + " " + PlatformTime(c.time) + c.milliseconds);
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << text;
    }
}

TEST(FormatLocalTime, UnformattableDateLeavesTimeAndMilliseconds)
{
    // Month 13 makes the date fail, and the separating space must go with it: the text is
    // 07:08:09.042.
    SYSTEMTIME month13 = MakeTime(2024, 13, 9, 7, 8, 9, 42);
    ASSERT_TRUE(PlatformDate(month13).empty()) << "the platform formats month 13";
    EXPECT_EQ(FormatLocalTime(month13), PlatformTime(month13) + ".042");

    // Neither part formats: only the point and the milliseconds are left.
    SYSTEMTIME nothing = MakeTime(2024, 13, 9, 25, 61, 61, 7);
    if (!PlatformTime(nothing).empty()) {
        GTEST_SKIP() << "the platform formats hour 25";
    }
    EXPECT_EQ(FormatLocalTime(nothing), ".007");
}
