#pragma once
// The clock and the time text.

#include "core/StdAfx.h"

#include <cstdint>
#include <string>

// Current time in whole Unix seconds through the run-time bound RtlTimeToSecondsSince1970;
// 0 when it cannot be had.
int64_t UnixTimeNow();

// A FILETIME in whole Unix seconds through the same bound routine; 0 when the routine cannot be
// had or the moment lies before 1970 or beyond 32-bit seconds.
int64_t FileTimeToUnixSeconds(const FILETIME& time);

// "yyyy-MM-dd HH:mm:ss.mmm" of the given time, formatted exactly as passed (no zone conversion).
std::string FormatLocalTime(const SYSTEMTIME& time);
