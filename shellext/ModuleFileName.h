#pragma once
// The full file path of a loaded module.

#include "core/StdAfx.h"

#include <string>

// GetModuleFileNameW with a buffer that grows until the whole path fits: a path longer than
// MAX_PATH comes back whole, never cut. Empty when the query fails. module null names the
// process's executable.
std::wstring ModuleFileName(HMODULE module);
