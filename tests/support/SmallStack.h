#pragma once
// Running a call on a thread with a small stack, as a host's worker thread may have: code that
// recurses with its input overflows there long before it would on a test program's main thread.

#include "core/StdAfx.h"

#include <cstddef>
#include <functional>

namespace zarn_test {

// Runs the call on a new thread that has only about stackBytes of stack left for it (Wine gives
// every thread at least 1 MiB, whatever was asked for: the surplus is used up before the call),
// and waits at most timeoutMs. True when the call returned in time; a stack overflow ends the
// whole test program instead. A call that did not return in time is left running (its thread
// handle leaked on purpose: there is no safe way to stop it).
bool RunOnSmallStack(const std::function<void()>& call, size_t stackBytes, DWORD timeoutMs = INFINITE);

}  // namespace zarn_test
