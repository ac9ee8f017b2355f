#include "shellext/ClassIds.h"

std::wstring g_modulePath;
