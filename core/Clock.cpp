/*
 * Turns system time into whole Unix seconds and time values into text. UnixTimeNow passes the UTC
 * clock through FileTimeToUnixSeconds, which binds its conversion routine on demand;
 * FormatLocalTime works apart from both.
 */
#include "core/Clock.h"

#include "core/DynamicImports.h"
#include "core/TextConversion.h"
#include "util/string/strfmt.h"

int64_t UnixTimeNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME fileTime = {};
    SystemTimeToFileTime(&now, &fileTime);
    return FileTimeToUnixSeconds(fileTime);
}

int64_t FileTimeToUnixSeconds(const FILETIME& time)
{
    auto convert = reinterpret_cast<RtlTimeToSecondsSince1970Fn>(
        BoundImport(&g_dynamicImports[kRtlTimeToSecondsSince1970]));
    if (convert == nullptr) {
        return 0;
    }
    LARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = static_cast<LONG>(time.dwHighDateTime);
    ULONG seconds = 0;
    if (!convert(&value, &seconds)) {
        return 0;
    }
    return static_cast<int64_t>(static_cast<uint32_t>(seconds));
}

std::string FormatLocalTime(const SYSTEMTIME& time)
{
    // Each part may take 48 characters, so a time that starts as late as index 48 still fits the
    // 96.
    constexpr int kTextCapacity = 48;
    wchar_t text[96] = {};
    // The count includes the NUL: for 2024-01-31 n is 11, so index 10 becomes the space and the
    // time starts at 11.
    int n = GetDateFormatEx(nullptr, 0, &time, L"yyyy'-'MM'-'dd", text, kTextCapacity, nullptr);
    wchar_t* timePart = text;
    if (n > 0) {
        // The date's NUL becomes the space between date and time.
        text[n - 1] = L' ';
        timePart = text + n;
    }
    // The picture's last apostrophe is unmatched; it is passed exactly so.
    GetTimeFormatEx(nullptr, 0, &time, L"HH':'mm':'ss'", timePart, kTextCapacity);
    return StringFormatA("%s.%.3d", ToUtf8(text).c_str(), static_cast<int32_t>(time.wMilliseconds));
}
