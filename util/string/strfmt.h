#pragma once
// The formatter: printf-like directives plus the library's own, output capped at 1,048,576
// characters. Wide (StringFormat) and narrow (StringFormatA) forms.

#include "core/StdAfx.h"

#include <cstdarg>
#include <string>

std::wstring StringFormat(const wchar_t* format, ...);
std::string StringFormatA(const char* format, ...);
