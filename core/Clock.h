#pragma once
// The clock and the time text.

#include "core/StdAfx.h"

#include <string>

// Current time in whole Unix seconds through the run-time bound RtlTimeToSecondsSince1970;
// 0 when it cannot be had.
int64_t UnixTimeNow();

// "yyyy-MM-dd HH:mm:ss.mmm" of the given time, formatted exactly as passed (no zone conversion).
std::string FormatLocalTime(const SYSTEMTIME& time);
