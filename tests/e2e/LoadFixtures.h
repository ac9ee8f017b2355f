#pragma once
// Fixtures of the load and hostile-input tests of the real library: where the DLL is, a fast
// place for the log, and what the process holds (handles, private bytes).

#include "core/StdAfx.h"
#include "support/LogFiles.h"
#include "support/RegistrySnapshot.h"
#include "support/RoamingFolderInMemory.h"
#include "support/SharedFolder.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zarn_load {

// The child case ran its one test and passed: it exited 0 and GoogleTest reported a pass (a
// child whose filter matched nothing exits 0 as well).
bool ChildPassed(const zarn_test::ChildResult& child);

// The file name of this program, as the log's tag carries it.
std::wstring ProgramFileName();

// The current user's switches EnableOverlay and ShellExtLog (read in the 64-bit view).
void SetOverlaySwitch(DWORD value);
void SetLogSwitch(DWORD value);

// Creates the folder with every missing parent.
void MakeFolders(const std::wstring& path);
// Creates (or truncates) the file, and its folders, and makes it `size` bytes of zeros.
void ExtendFile(const std::wstring& path, int64_t size);
// Writes the stream "_TYPE" of root\.zarn\ID, creating the marker file when missing.
void WriteTypeStream(const std::wstring& root, const std::string& bytes);

// A fresh folder directly in the root of the temporary folder's drive (C:\zarn-load-<pid>-<n>),
// removed with everything in it at the end of scope. The done test queries every prefix of a
// path until it finds a root: a fixture near the drive root keeps a hundred thousand questions
// from spending their time on the folders above it.
class ShallowTempDir {
public:
    ShallowTempDir();
    ~ShallowTempDir();
    ShallowTempDir(const ShallowTempDir&) = delete;
    ShallowTempDir& operator=(const ShallowTempDir&) = delete;

    const std::wstring& Path() const { return path; }

private:
    std::wstring path;
};

using zarn_test::RoamingFolderInMemory;

// The current user's product key kept, the log's folder in memory and its files kept aside for
// the scope, and the log switched on: child cases started within it log to a fresh file there.
struct LoggingScene {
    zarn_test::RegistryKeySnapshot productKey{HKEY_CURRENT_USER, zarn_test::kProductKey};
    RoamingFolderInMemory memoryFolder;
    zarn_test::LogFilesBackup logFiles;  // after the redirection: keeps the files of the folder in use

    LoggingScene() { SetLogSwitch(1); }
};

// What the process holds, and where the figures come from (see ProcessResources.h).
struct ProcessResources {
    uint64_t handles = 0;
    uint64_t privateBytes = 0;
    const char* handleSource = "";
    const char* memorySource = "";
};
ProcessResources MeasureProcessResources();

}  // namespace zarn_load
