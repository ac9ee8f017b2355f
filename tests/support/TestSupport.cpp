#include "TestSupport.h"

#include "core/UniqueResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace zarn_test {

namespace {

constexpr wchar_t kChildCaseVariable[] = L"ZARN_TEST_CHILD_CASE";

std::wstring NewTempFolderPath()
{
    wchar_t base[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    std::wstring root = (n > 0 && n <= MAX_PATH) ? std::wstring(base, n) : std::wstring(L"C:\\");
    if (!root.empty() && root.back() == L'\\') {
        root.pop_back();
    }
    static LONG counter = 0;
    for (;;) {
        wchar_t name[64];
        // The process id separates test programs that run side by side, the counter separates
        // folders within one program. A name left over from an earlier process with the same id is
        // passed over by the retry below.
        swprintf(name, 64, L"\\zarn-test-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
        std::wstring candidate = root + name;
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            return candidate;
        }
        // Any other error would repeat with the next number, so the loop gives up and returns a
        // path that was not created.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return candidate;
        }
    }
}

}  // namespace

TempDir::TempDir() : path(NewTempFolderPath()) {}

// std::filesystem cannot be used here: Wine keeps a named stream as a sibling file literally
// named "file:stream", and std::filesystem reads such a name as a drive-relative path (and
// remove_all then never ends).
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (search) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = folder + L"\\" + name;
            // Read-only entries would refuse deletion: clear the attribute first.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A directory link is not entered, or the files of its target would be deleted.
            // DeleteFileW fails on it, and RemoveDirectoryW then removes just the link.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveTree(child);
            } else if (!DeleteFileW(child.c_str())) {
                RemoveDirectoryW(child.c_str());
            }
        } while (FindNextFileW(search.get(), &entry));
    }
    // An open search keeps a handle on the folder, which would stop it from being removed.
    search.reset();
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(folder.c_str());
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

std::wstring TempDir::operator/(std::wstring_view relative) const
{
    return path + L"\\" + std::wstring(relative);
}

void WriteFileBytes(const std::wstring& path, std::string_view bytes)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed ASSERT returns from this function only; the caller goes on, with the test marked as
    // failed.
    ASSERT_TRUE(file) << "cannot create " << Narrow(path) << ", error " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

std::string ReadFileBytes(const std::wstring& path)
{
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that does not open gives the same empty result as an empty file; FileExists tells
    // them apart.
    if (!file) {
        return {};
    }
    std::string content;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        content.append(chunk, got);
    }
    return content;
}

bool FileExists(const std::wstring& path)
{
    // True for folders as well as files.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsChildCase(const char* caseName)
{
    wchar_t value[256] = {};
    DWORD n = GetEnvironmentVariableW(kChildCaseVariable, value, 256);
    // Zero means the variable is unset or empty, and 256 or more means the value did not fit, so
    // neither matches a case.
    return n > 0 && n < 256 && Narrow(value) == caseName;
}

ChildCase::ChildCase(const char* name, const std::wstring& program) : caseName(name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring filter = Widen(std::string(info->test_suite_name()) + "." + info->name());

    std::wstring path = program;
    if (path.empty()) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        path = self;
    }
    Start(L"\"" + path + L"\" --gtest_filter=" + filter + L" --gtest_color=no", true);
}

ChildCase::ChildCase(Program program) : caseName(Narrow(program.commandLine))
{
    Start(std::move(program.commandLine), false);
}

void ChildCase::Start(std::wstring commandLine, bool selectCase)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return;
    }
    readEnd.reset(readRaw);
    UniqueHandle writeEnd(writeRaw);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION processInfo = {};

    if (selectCase) {
        SetEnvironmentVariableW(kChildCaseVariable, Widen(caseName).c_str());
    }
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &processInfo);
    if (selectCase) {
        SetEnvironmentVariableW(kChildCaseVariable, nullptr);
    }
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed for " << Narrow(commandLine) << ", error " << GetLastError();
        return;
    }
    process.reset(processInfo.hProcess);
    UniqueHandle threadHandle(processInfo.hThread);
    writeEnd.reset();

    // The output is collected on a thread of its own, so that a child that hangs with the pipe
    // open still meets the timeout. The reader never blocks in a read: a process the child
    // started may keep the pipe open after the child ended (Wine's desktop process, started by
    // the first process that needs a window, inherits it and lives as long as this one), so the
    // reading ends once the child has ended and the pipe holds nothing more.
    reader = TestThread([this, pipe = readEnd.get(), child = process.get()] {
        char chunk[4096];
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
                break;  // every writer is gone
            }
            if (available == 0) {
                if (WaitForSingleObject(child, 10) == WAIT_OBJECT_0 &&
                    PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available == 0) {
                    break;
                }
                continue;
            }
            DWORD got = 0;
            if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) {
                break;
            }
            output.append(chunk, got);
        }
    });
}

ChildCase::~ChildCase()
{
    if (reader.Joinable()) {
        TerminateProcess(process.get(), 99);
        reader.Join();
    }
}

DWORD ChildCase::ProcessId() const
{
    return process ? GetProcessId(process.get()) : 0;
}

bool ChildCase::HasEnded() const
{
    return !process || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

ChildResult ChildCase::Finish(DWORD timeoutMs)
{
    ChildResult result;
    if (!reader.Joinable()) {
        return result;
    }
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        WaitForSingleObject(process.get(), INFINITE);
        ADD_FAILURE() << "child case " << caseName << " did not end in time";
    }
    reader.Join();
    GetExitCodeProcess(process.get(), &result.exitCode);
    // The C runtime writes text-mode streams: fold its CR LF back to LF.
    result.output.reserve(output.size());
    for (size_t i = 0; i < output.size(); ++i) {
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) {
            result.output.push_back(output[i]);
        }
    }
    return result;
}

ChildResult RunChildCase(const char* caseName, DWORD timeoutMs)
{
    return ChildCase(caseName).Finish(timeoutMs);
}

ChildResult RunProgram(const std::wstring& commandLine, DWORD timeoutMs)
{
    return ChildCase(ChildCase::Program{commandLine}).Finish(timeoutMs);
}

std::string Narrow(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    // The first call only measures. Since the length is passed explicitly, no terminator is
    // converted or counted, and n is exactly the size of the result.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Widen(std::string_view text)
{
    // Both conversions treat a length of zero as an error, so empty text is answered before the
    // call.
    if (text.empty()) {
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace zarn_test
