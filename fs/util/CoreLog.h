#pragma once
// The core library's log call. In this library the sink does nothing: defined empty here, so
// that every call compiles away and the library carries no sink at all.

inline void CoreLogMessage(int /*level*/, const wchar_t* /*format*/, ...) {}
