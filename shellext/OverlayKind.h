#pragma once
// The numbers that tell the three overlays apart. The values are those of the overlay rules and
// of the stored folder descriptions; the names only say which is which.

#include <cstdint>

// An overlay's kind picks its icon: the file beside the library and the library's own icon
// group. No overlay has kind 1.
constexpr int32_t kKindDone = 0;
constexpr int32_t kKindReadOnlyFolder = 2;
constexpr int32_t kKindReadWriteFolder = 3;

// The folder types a folder overlay answers for: the description's "type" (FolderInfo::type)
// must equal its own.
constexpr int32_t kFolderTypeReadOnly = 1;
constexpr int32_t kFolderTypeReadWrite = 2;
// The folder type the done overlay carries. Its test reads no "type": this is never compared.
constexpr int32_t kFolderTypeDoneUnused = 4;
