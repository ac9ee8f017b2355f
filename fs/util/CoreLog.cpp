#include "fs/util/CoreLog.h"

void CoreLogMessage(int /*level*/, const wchar_t* /*format*/, ...) {}
