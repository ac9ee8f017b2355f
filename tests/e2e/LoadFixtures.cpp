/*
 * Prepares what the load and hostile-input tests run against: registry switches, files and
 * streams, and a short-pathed scratch folder, and judges child runs and samples resource use. The
 * file helpers build on each other, with MakeFolders creating the parents ExtendFile needs. Folder
 * names draw on a process-wide counter, so several ShallowTempDir objects can exist at once.
 */
#include "LoadFixtures.h"

#include "ProcessResources.h"
#include "core/UniqueResource.h"
#include "support/LogFiles.h"
#include "support/OverlayLibrary.h"
#include "support/SharedFolder.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>

namespace zarn_load {

void SetOverlaySwitch(DWORD value)
{
    zarn_test::WriteRegistryDword(HKEY_CURRENT_USER, zarn_test::kProductKey, L"EnableOverlay", value);
}

void SetLogSwitch(DWORD value)
{
    // The flag selects the 64-bit registry view whatever the bitness of the test program.
    zarn_test::WriteRegistryDword(HKEY_CURRENT_USER, zarn_test::kProductKey, L"ShellExtLog", value, KEY_WOW64_64KEY);
}

void MakeFolders(const std::wstring& path)
{
    // Errors are dropped here; in ExtendFile a missing folder shows up when the file cannot be
    // created.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path), ignored);
}

void ExtendFile(const std::wstring& path, int64_t size)
{
    // The path must contain a backslash: without one rfind returns npos and the whole path would
    // become a folder.
    MakeFolders(path.substr(0, path.rfind(L'\\')));
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
    // failure.
    ASSERT_TRUE(file) << "cannot create " << zarn_test::Narrow(path);
    LARGE_INTEGER end = {};
    end.QuadPart = size;
    ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.get()));
}

void WriteTypeStream(const std::wstring& root, const std::string& bytes)
{
    // An existing ID file is left alone, so its own content survives; the stream written below is
    // attached to that file.
    if (!zarn_test::FileExists(root + L"\\.zarn\\ID")) {
        zarn_test::WriteFileBytes(root + L"\\.zarn\\ID", "");
    }
    zarn_test::WriteFileBytes(root + L"\\.zarn\\ID:_TYPE", bytes);
}

bool ChildPassed(const zarn_test::ChildResult& child)
{
    return child.exitCode == 0 && child.output.find("[  PASSED  ] 1 test") != std::string::npos;
}

std::wstring ProgramFileName()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    // Without a separator npos + 1 wraps to 0, which keeps the whole string.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

ShallowTempDir::ShallowTempDir()
{
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // "D:\Temp\" yields "D:"; a failed call or a path without a drive letter falls back to "C:".
    const std::wstring drive = n >= 2 && temp[1] == L':' ? std::wstring(temp, 2) : std::wstring(L"C:");
    static LONG counter = 0;
    for (;;) {
        wchar_t name[64];
        swprintf(name, 64, L"\\zarn-load-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
        std::wstring candidate = drive + name;
        // Only a name already taken, such as a leftover from an earlier process with the same id,
        // is worth another number; any other error ends the loop instead of repeating forever.
        if (CreateDirectoryW(candidate.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) {
            path = candidate;
            return;
        }
    }
}

ShallowTempDir::~ShallowTempDir()
{
    zarn_test::RemoveTree(path);
}

ProcessResources MeasureProcessResources()
{
    // The two source fields are copied as pointers, so their texts must outlive the result.
    const ZarnProcessResources measured = ZarnMeasureProcessResources();
    ProcessResources resources;
    resources.handles = measured.handles;
    resources.privateBytes = measured.privateBytes;
    resources.handleSource = measured.handleSource;
    resources.memorySource = measured.memorySource;
    return resources;
}

}  // namespace zarn_load
