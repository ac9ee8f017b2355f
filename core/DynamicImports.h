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

// The binding over any list of the same shape: fills slots from the first one, in list order.
// A library that does not load ends the run with false and leaves its slots and all later ones
// untouched; a missing procedure stores null in its slot and makes the answer false.
bool BindImportList(const char* names, void* volatile* slots);

// How users reach a bound routine: the slot's address, binding first when it is still null;
// null when the binding answers false. Nothing is remembered: while the slot stays null every
// call binds again.
void* BoundImport(void* volatile* slot, bool (*bind)() = &BindDynamicImports);
