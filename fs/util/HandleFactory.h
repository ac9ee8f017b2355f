#pragma once
// The factory of the handle family: a new, closed handle of a given kind on a path.

#include "fs/util/Handle.h"

#include <cstdint>
#include <string>

// Kinds 1 and 4 make a FileHandle, 2 a FolderHandle, 3 a SymlinkHandle and 5 a StreamHandle
// (path given as host\stream). Any other kind is a programming error: the process ends through
// the fatal assertion.
ZarnHandlePtr MakeHandle(const std::wstring& path, std::int32_t kind);
