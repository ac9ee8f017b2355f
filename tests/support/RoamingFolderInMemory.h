#pragma once
// The user's roaming application-data folder, the diagnostic log's parent, moved into memory for a
// scope.

#include "core/StdAfx.h"
#include "support/RegistrySnapshot.h"

#include <string>

namespace zarn_test {

// Points the user's roaming application-data folder (the log's parent) at a fresh folder in
// memory for the scope, when the machine has one: under Wine the Unix root is drive Z:, and
// /dev/shm is a RAM disk. The log flushes every line; on a disk that costs about half a
// millisecond a line, which would stretch a run of a hundred thousand lines to minutes without
// testing anything more. Without such a folder nothing changes and Active() is false.
// Only processes started within the scope (child cases) are sure to log there.
class RoamingFolderInMemory {
public:
    RoamingFolderInMemory();
    ~RoamingFolderInMemory();
    RoamingFolderInMemory(const RoamingFolderInMemory&) = delete;
    RoamingFolderInMemory& operator=(const RoamingFolderInMemory&) = delete;

    bool Active() const { return !folder.empty(); }
    // The roaming folder in memory; empty when not Active().
    const std::wstring& Folder() const { return folder; }

private:
    RegistryKeySnapshot userShellFolders;  // holds AppData, the folder's definition
    RegistryKeySnapshot shellFolders;      // Wine's cache of the resolved folders
    std::wstring folder;
};

}  // namespace zarn_test
