#pragma once
// Running a call on a thread with a small stack, as a host's worker thread may have: code that
// recurses with its input overflows there long before it would on a test program's main thread.

#include "core/StdAfx.h"

#include <cstddef>
#include <functional>

namespace zarn_test {

// Runs the call on a new thread whose stack is only stackBytes (a reservation), waits at most
// timeoutMs. True when it returned in time; a call that did not is left running (and its thread
// handle leaked on purpose: there is no safe way to stop it).
bool RunOnSmallStack(const std::function<void()>& call, size_t stackBytes, DWORD timeoutMs);

}  // namespace zarn_test
