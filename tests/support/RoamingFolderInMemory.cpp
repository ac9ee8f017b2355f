/*
 * Redirects the AppData registry value to a newly made folder and keeps the redirection only if
 * the log's folder then resolves inside it. The snapshot members are built before the constructor
 * body writes the value and destroyed after the destructor body has removed the folder.
 */
#include "support/RoamingFolderInMemory.h"

#include "support/LogFiles.h"
#include "support/TestSupport.h"

#include <cwchar>

namespace zarn_test {

namespace {

constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr wchar_t kMemoryDisk[] = L"Z:\\dev\\shm";

std::wstring NewMemoryFolder()
{
    DWORD attributes = GetFileAttributesW(kMemoryDisk);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return {};
    }
    wchar_t name[96];
    swprintf(name, 96, L"%ls\\zarn-roaming-%lu-%lu", kMemoryDisk, GetCurrentProcessId(), GetTickCount());
    // CreateDirectoryW fails on an existing name, so the tree deleted at the end of scope is one
    // made here.
    return CreateDirectoryW(name, nullptr) ? std::wstring(name) : std::wstring();
}

}  // namespace

RoamingFolderInMemory::RoamingFolderInMemory()
    : userShellFolders(HKEY_CURRENT_USER, kUserShellFolders), shellFolders(HKEY_CURRENT_USER, kShellFolders)
{
    std::wstring created = NewMemoryFolder();
    if (created.empty()) {
        return;
    }
    // The size is in bytes and includes the terminator: 27 characters give (27 + 1) * 2 = 56.
    if (WriteRegistryValue(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", REG_EXPAND_SZ, created.c_str(),
                           static_cast<DWORD>((created.size() + 1) * sizeof(wchar_t))) &&
        DiagnosticLogFolder() == created + L"\\Quenlo Zarn") {
        folder = created;
        return;
    }
    RemoveDirectoryW(created.c_str());
}

RoamingFolderInMemory::~RoamingFolderInMemory()
{
    if (!folder.empty()) {
        RemoveTree(folder);
    }
    // The members put both registry values back after this.
}

}  // namespace zarn_test
