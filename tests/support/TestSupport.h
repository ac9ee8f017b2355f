#pragma once
// Fixtures shared by the test programs: scratch folders, file contents, child processes.

#include "core/StdAfx.h"
#include "core/UniqueResource.h"
#include "support/TestThread.h"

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

    const std::wstring& Path() const { return path; }
    // Path() + "\" + relative.
    std::wstring operator/(std::wstring_view relative) const;

private:
    std::wstring path;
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

// True inside the child process that RunChildCase or ChildCase started for this case name.
bool IsChildCase(const char* caseName);
// Runs the current test again in a child process of this program, with only this test selected
// and IsChildCase(caseName) true there; waits for it (at most timeoutMs) and collects its output.
ChildResult RunChildCase(const char* caseName, DWORD timeoutMs = 60000);

// The child run of RunChildCase, started at once so that several children can run side by side,
// of this program or of `program` (another build of the same tests, such as the other
// architecture's). Finish waits for it (at most timeoutMs, then ends it) and collects its output;
// a child that was not finished is ended at the end of scope.
class ChildCase {
public:
    explicit ChildCase(const char* name, const std::wstring& program = std::wstring());
    // Any program, started with this command line as it stands.
    struct Program {
        std::wstring commandLine;
    };
    explicit ChildCase(Program program);
    ~ChildCase();
    ChildCase(const ChildCase&) = delete;
    ChildCase& operator=(const ChildCase&) = delete;

    // 0 when the child did not start.
    DWORD ProcessId() const;
    // The child has ended (or never started).
    bool HasEnded() const;
    ChildResult Finish(DWORD timeoutMs = 60000);

private:
    void Start(std::wstring commandLine, bool selectCase);

    std::string caseName;
    UniqueHandle process;
    UniqueHandle readEnd;
    TestThread reader;
    std::string output;
};

// Runs a program with the command line, waits for it (at most timeoutMs, then ends it) and
// collects its output, as Finish does.
ChildResult RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 60000);

std::string Narrow(std::wstring_view text);  // UTF-16 -> UTF-8, for messages
std::wstring Widen(std::string_view text);   // UTF-8 -> UTF-16

}  // namespace zarn_test
