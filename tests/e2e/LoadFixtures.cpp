#include "LoadFixtures.h"

#include "core/UniqueResource.h"
#include "support/LogFiles.h"
#include "support/OverlayLibrary.h"
#include "support/SharedFolder.h"

#include <gtest/gtest.h>
#include <psapi.h>
#include <winternl.h>

#include <cwchar>
#include <filesystem>
#include <vector>

namespace zarn_load {

namespace {

// SystemExtendedHandleInformation (class 64): a count, then one entry per handle in the system.
struct SystemHandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};

uint64_t CountOwnHandlesInSystemList()
{
    using QuerySystemInformation = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) {
        return 0;
    }
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        NTSTATUS status = query(64, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            ULONG_PTR count = *reinterpret_cast<ULONG_PTR*>(buffer.data());
            auto* entries = reinterpret_cast<SystemHandleEntry*>(buffer.data() + 2 * sizeof(ULONG_PTR));
            uint64_t own = 0;
            for (ULONG_PTR i = 0; i < count; ++i) {
                own += entries[i].processId == GetCurrentProcessId() ? 1 : 0;
            }
            return own;
        }
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
    }
    return 0;
}

uint64_t SumCommittedPrivateRegions()
{
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region = {};
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
    }
    return total;
}

}  // namespace

void SetOverlaySwitch(DWORD value)
{
    zarn_test::WriteRegistryDword(HKEY_CURRENT_USER, zarn_test::kProductKey, L"EnableOverlay", value);
}

void SetLogSwitch(DWORD value)
{
    zarn_test::WriteRegistryDword(HKEY_CURRENT_USER, zarn_test::kProductKey, L"ShellExtLog", value, KEY_WOW64_64KEY);
}

void MakeFolders(const std::wstring& path)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path), ignored);
}

void ExtendFile(const std::wstring& path, int64_t size)
{
    MakeFolders(path.substr(0, path.rfind(L'\\')));
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << "cannot create " << zarn_test::Narrow(path);
    LARGE_INTEGER end = {};
    end.QuadPart = size;
    ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.get()));
}

void WriteTypeStream(const std::wstring& root, const std::string& bytes)
{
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
    return path.substr(path.find_last_of(L"\\/") + 1);
}

ShallowTempDir::ShallowTempDir()
{
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring drive = n >= 2 && temp[1] == L':' ? std::wstring(temp, 2) : std::wstring(L"C:");
    static LONG counter = 0;
    for (;;) {
        wchar_t name[64];
        swprintf(name, 64, L"\\zarn-load-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
        std::wstring candidate = drive + name;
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
    ProcessResources resources;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) {
        resources.handles = handles;
        resources.handleSource = "GetProcessHandleCount";
    } else {
        resources.handles = CountOwnHandlesInSystemList();
        resources.handleSource = "system handle list";
    }
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) &&
        memory.PrivateUsage > 0) {
        resources.privateBytes = memory.PrivateUsage;
        resources.memorySource = "PrivateUsage";
    } else {
        resources.privateBytes = SumCommittedPrivateRegions();
        resources.memorySource = "committed private regions";
    }
    return resources;
}

}  // namespace zarn_load
