#include "core/StdAfx.h"

#include <cstdio>

void FatalAssert(const char* sourcePath, int line)
{
    std::fprintf(stderr, "\nassert failed %s:%d (%d)\n", sourcePath, line, static_cast<int>(kBuildNumber));
    std::fflush(stderr);
    // At once: no atexit handlers, no global destructors, no DLL detach code of the host.
    TerminateProcess(GetCurrentProcess(), kFatalAssertExitCode);
    for (;;) {
        // TerminateProcess does not return for the current process.
    }
}
