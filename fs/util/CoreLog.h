#pragma once
// The core library's log call. In this library the sink does nothing.

#include "core/StdAfx.h"

void CoreLogMessage(int level, const wchar_t* format, ...);
