#pragma once
// The Windows user name of the calling thread.

#include "core/StdAfx.h"

#include <string>

// Empty on failure (also for a name that needs more than 256 characters with its NUL).
std::wstring CurrentUserName();
