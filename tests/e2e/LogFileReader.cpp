/*
 * Reads a log file, or its part from a byte offset on, and sorts its text into well-formed lines
 * and malformed pieces. The bytes are read in chunks, taken as UTF-16LE and cut at each CR LF;
 * every cut piece goes through the line parser, which checks time, tag and message in turn.
 * Nothing is dropped silently: an odd byte, a tail without its line end and a rejected line each
 * leave an entry among the malformed ones.
 */
#include "LogFileReader.h"

#include "core/UniqueResource.h"

#include <cwctype>

namespace zarn_load {

namespace {

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// "yyyy-MM-dd HH:mm:ss.000": digits everywhere but the separators, milliseconds always 000.
bool IsTimeText(const std::wstring& text)
{
    static const wchar_t kPicture[] = L"dddd-dd-dd dd:dd:dd.000";
    if (text.size() != 23) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // At a 'd' the text needs a digit, elsewhere the picture's own character; the length check
        // above keeps the index inside the picture.
        if (kPicture[i] == L'd' ? !IsDigit(text[i]) : text[i] != kPicture[i]) {
            return false;
        }
    }
    return true;
}

// "e2e_tests.exe:1234" passes; ":12", "a.exe:" and "a.exe:1x" do not.
bool IsTag(const std::wstring& tag)
{
    size_t colon = tag.rfind(L':');
    if (colon == std::wstring::npos || colon == 0 || colon + 1 == tag.size()) {
        return false;
    }
    for (size_t i = colon + 1; i < tag.size(); ++i) {
        if (!IsDigit(tag[i])) {
            return false;
        }
    }
    return true;
}

bool ParseLine(const std::wstring& text, LogLine& line)
{
    // 23 characters of time, a space and "(" put the tag at index 25; with ") " that makes at
    // least 27.
    if (text.size() < 27 || text[23] != L' ' || text[24] != L'(') {
        return false;
    }
    line.time = text.substr(0, 23);
    size_t close = text.find(L") ", 25);
    if (close == std::wstring::npos || !IsTimeText(line.time)) {
        return false;
    }
    line.tag = text.substr(25, close - 25);
    line.message = text.substr(close + 2);
    if (!IsTag(line.tag) || line.message.empty()) {
        return false;
    }
    // The caller cuts only at CR LF pairs, so a lone CR or LF is still in the message here and
    // marks a broken line.
    for (wchar_t c : line.message) {
        if (c == L'\r' || c == L'\n' || c == L'\0') {
            return false;
        }
    }
    return true;
}

}  // namespace

// An offset at or past the end gives a readable result without lines. The offset should be even,
// or every UTF-16 unit is read shifted by one byte.
LogFileContent ReadLogFile(const std::wstring& path, uint64_t from)
{
    LogFileContent content;
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return content;
    }
    LARGE_INTEGER size = {};
    LARGE_INTEGER start = {};
    start.QuadPart = static_cast<LONGLONG>(from);
    if (!GetFileSizeEx(file.get(), &size) || !SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) {
        return content;
    }
    std::string bytes;
    if (size.QuadPart > start.QuadPart) {
        bytes.resize(static_cast<size_t>(size.QuadPart - start.QuadPart));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        // At most 16 MiB per call, which also keeps the count within a DWORD.
        DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
        // An error or an early end stops the loop; the bytes got so far are still parsed.
        if (!ReadFile(file.get(), bytes.data() + done, want, &got, nullptr) || got == 0) {
            break;
        }
        done += got;
    }
    bytes.resize(done);
    content.readable = true;
    if (bytes.size() % 2 != 0) {
        content.malformed.push_back(L"<odd number of bytes: not UTF-16>");
    }
    // Integer division leaves out an odd last byte, already reported above.
    std::wstring text(bytes.size() / 2, L'\0');
    memcpy(text.data(), bytes.data(), text.size() * 2);

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L"\r\n", pos);
        if (end == std::wstring::npos) {
            content.malformed.push_back(L"<unterminated tail> " + text.substr(pos, 200));
            break;
        }
        LogLine line;
        std::wstring raw = text.substr(pos, end - pos);
        if (ParseLine(raw, line)) {
            content.lines.push_back(std::move(line));
        } else {
            content.malformed.push_back(raw.substr(0, 300));
        }
        pos = end + 2;
    }
    return content;
}

std::map<std::wstring, int64_t> CountMessages(const std::vector<LogLine>& lines)
{
    std::map<std::wstring, int64_t> counts;
    for (const LogLine& line : lines) {
        ++counts[line.message];
    }
    return counts;
}

}  // namespace zarn_load
