#pragma once
// A handle on a folder: no data to read or write, deletion plain or with everything below it,
// and creation of one folder level.

#include "fs/util/FileHandle.h"

#include <cstdint>
#include <string>

class FolderHandle : public FileHandle {
public:
    explicit FolderHandle(std::wstring path);

    bool Seek(std::uint64_t offset) override;                                // false
    bool SetSize(std::uint64_t size, std::int32_t* err = nullptr) override;  // false, err untouched
    std::uint32_t Read(void* buffer, std::uint32_t count) override;          // 0
    std::uint32_t ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset,
                         HandleResult* result = nullptr) override;          // 0, result untouched
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;  // 0
    std::uint32_t WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset,
                          HandleResult* result = nullptr) override;               // 0, result untouched
    bool CopyFrom(const std::wstring& source, std::int32_t sourceKind) override;  // false
    // recursive: DeleteFolderRecursive; otherwise only an empty folder goes. The error is the
    // one the last folder removal left.
    bool Delete(bool recursive, std::int32_t* err = nullptr) override;
    // Creates one folder level (the parent must exist); an existing folder counts as success,
    // an existing file of that name as failure (ERROR_ALREADY_EXISTS). flag is not read.
    bool Create(bool flag) override;
    std::int32_t Kind() override;  // 2
};

// Deletes a folder with everything below it: read-only files after clearing their attribute,
// links to other folders (junctions, directory symbolic links) as links, never their targets;
// a path that is itself such a link is removed as a link. Nothing outside the tree is touched:
// a file entry is deleted only when it opens, without being followed, at its own place in the
// tree (by final path, against the tree's own final path), and a folder link only when it opens
// as the link itself; other entries stay (a link that the system follows regardless, as Wine does
// with Unix symbolic links). The walk goes on past failures and never recurses; the answer tells
// whether the folder itself was removed, with the thread's last error left by that removal
// (ERROR_NOT_SUPPORTED where the path is a folder link that stays).
bool DeleteFolderRecursive(const std::wstring& path);

// Whether a folder with these attributes and reparse tag names another place (a junction or a
// directory symbolic link) rather than holding content of its own.
bool IsFolderLink(DWORD attributes, DWORD reparseTag);
// Whether the folder at `path` itself (not what it points to) is such a link.
bool IsFolderLinkPath(const std::wstring& path);

// What DeleteFolderRecursive does with one entry that its folder search yields.
enum class FolderEntryAction {
    Skip,        // "." and ".."
    DeleteTree,  // a real subfolder: walked and removed
    RemoveLink,  // a folder entry that names another place: the link itself is removed
    DeleteFile,  // anything else, read-only retry included, once it is known to be the entry itself
};
FolderEntryAction ClassifyFolderEntry(const WIN32_FIND_DATAW& entry);
