#pragma once
// Text conversion between UTF-16 and UTF-8.

#include "core/StdAfx.h"

#include <string>

// A NUL-terminated wide text as UTF-8 (without the NUL); empty on failure.
std::string ToUtf8(const wchar_t* text);
