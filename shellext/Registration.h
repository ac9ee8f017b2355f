#pragma once
// Registration for an installer: the COM class keys of the three overlay classes and the shell's
// overlay-identifier keys, written under HKEY_LOCAL_MACHINE (in the registry view of the loading
// process) and deleted again. The one way in is DllInstall.

#include "core/StdAfx.h"

#include <string>

// One registry value to write.
struct RegistrationRow {
    HKEY rootKey = nullptr;  // null marks the end of the table
    std::wstring keyFormat;  // key path below rootKey; a format with one "%s" when
                             // formatArgument is not empty
    std::wstring valueName;  // empty names the key's default value
    DWORD valueType = REG_SZ;
    std::wstring formatArgument;  // fills the "%s" of keyFormat
    std::wstring valueData;
};

// The 13 rows (12 values, then the end marker), built on the first call and kept until unload.
// Read from the first row up to the end marker; never changed or freed by the caller.
const RegistrationRow* GetRegistrationTable();

// The path registered for the library: a path ending in "_new.dll" (case-sensitive) is
// registered ending in ".dll" in the same folder, so that an update can be loaded beside the
// library in use and take its place later. Any other path is used unchanged.
std::wstring RegisteredModulePath(const std::wstring& modulePath);

// Removes an earlier registration, then writes every row; true when every row's key was created
// or opened. Sends the association-change notification when done.
bool Install();
// Deletes the nine keys (ignoring every failure) and sends the association-change notification.
// Always true.
bool Uninstall();

// The installer's entry point. The command line "S" (exactly) moves the log switch to
// HKEY_LOCAL_MACHINE; a non-zero install flag installs, zero uninstalls.
STDAPI DllInstall(BOOL bInstall, PCWSTR pszCmdLine) noexcept;
