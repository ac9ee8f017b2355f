#pragma once
// Common definitions of the whole library: the Windows headers, the version triple compiled in,
// and the fatal assertion.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>

#include <cstdint>

#ifndef ZARN_VERSION_MAJOR
#error "ZARN_VERSION_MAJOR/MINOR/PATCH come from the build (cache setting ZARN_VERSION)"
#endif

constexpr int32_t kVersionMajor = ZARN_VERSION_MAJOR;
constexpr int32_t kVersionMinor = ZARN_VERSION_MINOR;
constexpr int32_t kVersionPatch = ZARN_VERSION_PATCH;

// The build number printed by the fatal assertion: major * 2^24 + minor * 2^16 + patch.
constexpr int32_t kBuildNumber = (kVersionMajor << 24) + (kVersionMinor << 16) + kVersionPatch;

// Writes "\nassert failed <sourcePath>:<line> (<build number>)\n" to the standard error stream
// and ends the process at once. sourcePath is the logical source path, e.g. "fs/util/Handle".
[[noreturn]] void FatalAssert(const char* sourcePath, int line);

// Exit code of a process ended by FatalAssert.
constexpr UINT kFatalAssertExitCode = 3;
