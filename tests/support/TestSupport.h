#pragma once
// Fixtures shared by the test programs: scratch folders, file contents, child processes.

#include "core/StdAfx.h"

#include <string>
#include <string_view>

namespace zarn_test {

// A fresh folder under the temporary folder, removed with everything in it at the end of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& Path() const { return path_; }
    // Path() + "\" + relative.
    std::wstring operator/(std::wstring_view relative) const;

private:
    std::wstring path_;
};

// Removes a folder with everything in it through the Win32 calls (also Wine's "file:stream"
// sibling files, which std::filesystem misreads).
void RemoveTree(const std::wstring& folder);

// Creates (or truncates) the file and writes the bytes; creates missing parent folders.
void WriteFileBytes(const std::wstring& path, std::string_view bytes);
// The whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);

// The outcome of a child run of this test program.
struct ChildResult {
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error together, CR LF folded to LF
};

// True inside the child process that RunChildCase started for this case name.
bool IsChildCase(const char* caseName);
// Runs the current test again in a child process of this program, with only this test selected
// and IsChildCase(caseName) true there; waits for it (at most timeoutMs) and collects its output.
ChildResult RunChildCase(const char* caseName, DWORD timeoutMs = 60000);

std::string Narrow(std::wstring_view text);   // UTF-16 -> UTF-8, for messages
std::wstring Widen(std::string_view text);    // UTF-8 -> UTF-16

}  // namespace zarn_test
