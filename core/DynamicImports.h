#pragma once
// Run-time binding of optional system entry points.

#include "core/StdAfx.h"

// Library names, each followed by its procedure names and an empty string; an empty string ends
// the list.
extern const char g_dynamicImportNames[];

// One slot per listed procedure, in list order; null until bound.
enum DynamicImportSlot { kRtlTimeToSecondsSince1970 = 0, kDynamicImportCount };
extern void* volatile g_dynamicImports[kDynamicImportCount];

using RtlTimeToSecondsSince1970Fn = BOOLEAN(WINAPI*)(const LARGE_INTEGER* time, ULONG* seconds);

// Loads every listed library and fills the slots; true when all loaded and all were found.
bool BindDynamicImports();
