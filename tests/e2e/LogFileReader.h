#pragma once
// Reads the diagnostic log back as the lines the library promises: UTF-16LE, CR LF after every
// line, each "yyyy-MM-dd HH:mm:ss.000 (<program>:<pid>) <message>". Anything else is reported as
// malformed, so that a torn, interleaved or doubled line cannot pass unnoticed.

#include "core/StdAfx.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn_load {

struct LogLine {
    std::wstring time;  // "yyyy-MM-dd HH:mm:ss.000"
    std::wstring tag;   // "<program>:<pid>"
    std::wstring message;
};

struct LogFileContent {
    bool readable = false;
    std::vector<LogLine> lines;
    std::vector<std::wstring> malformed;  // lines (or tails) that are not well-formed
};

// The lines of the file from byte offset `from` on (earlier bytes are skipped unread).
LogFileContent ReadLogFile(const std::wstring& path, uint64_t from = 0);

// How often each message occurs.
std::map<std::wstring, int64_t> CountMessages(const std::vector<LogLine>& lines);

}  // namespace zarn_load
