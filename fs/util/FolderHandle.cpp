#include "fs/util/FolderHandle.h"

#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "util/string/strfmt.h"

#include <cwchar>
#include <utility>
#include <vector>

FolderHandle::FolderHandle(std::wstring path) : FileHandle(std::move(path)) {}

bool FolderHandle::Seek(std::uint64_t)
{
    return false;
}

bool FolderHandle::SetSize(std::uint64_t, std::int32_t*)
{
    return false;
}

std::uint32_t FolderHandle::Read(void*, std::uint32_t)
{
    return 0;
}

std::uint32_t FolderHandle::ReadAt(void*, std::uint32_t, std::uint64_t, HandleResult*)
{
    return 0;
}

std::uint32_t FolderHandle::Write(const void*, std::uint32_t)
{
    return 0;
}

std::uint32_t FolderHandle::WriteAt(const void*, std::uint32_t, std::uint64_t, HandleResult*)
{
    return 0;
}

bool FolderHandle::CopyFrom(const std::wstring&, std::int32_t)
{
    return false;
}

bool FolderHandle::Delete(bool recursive, std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    bool removed = recursive ? DeleteFolderRecursive(path) : RemoveDirectoryW(path.c_str()) != FALSE;
    if (!removed) {
        DWORD error = GetLastError();
        lastError = error;
        if (err != nullptr) {
            *err = static_cast<std::int32_t>(error);
        }
        return false;
    }
    return true;
}

bool FolderHandle::Create(bool)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        return true;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // An existing folder is what was asked for; a file of that name is in the way.
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return true;
        }
        SetLastError(ERROR_ALREADY_EXISTS);
    }
    UpdateLastError();
    return false;
}

std::int32_t FolderHandle::Kind()
{
    return kHandleKindFolder;
}

bool IsFolderLink(DWORD attributes, DWORD reparseTag)
{
    // Junctions and directory symbolic links carry the directory attribute too. Walking into
    // them would delete the files of the folder they point to, outside the tree being deleted.
    // A name-surrogate tag names another place; other tags (cloud placeholders, deduplicated
    // folders) hold the folder's own content. A tag of 0 tells nothing, so such a folder counts
    // as a link as well: Wine reports a folder that is a Unix symbolic link that way.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

FolderEntryAction ClassifyFolderEntry(const WIN32_FIND_DATAW& entry)
{
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FolderEntryAction::DeleteFile;
    }
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
        return FolderEntryAction::Skip;
    }
    // The search reports the entry's reparse tag in dwReserved0.
    if (IsFolderLink(entry.dwFileAttributes, entry.dwReserved0)) {
        return FolderEntryAction::RemoveLink;
    }
    return FolderEntryAction::DeleteTree;
}

namespace {

// The path without trailing separators, unless only a root ("C:\", "\\?\C:\", "\") would be
// left: with a trailing separator the system resolves a link and describes its target instead.
std::wstring WithoutTrailingSeparators(const std::wstring& path)
{
    std::size_t end = path.size();
    while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) {
        --end;
    }
    if (end == path.size() || end == 0 || path[end - 1] == L':') {
        return path;
    }
    return path.substr(0, end);
}

// The reparse tag of the entry at `path` itself, not of what it points to; 0 when unknown.
DWORD OwnReparseTag(const std::wstring& path)
{
    UniqueFileHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kOpenShareMode, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (!entry || !GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &information, sizeof information)) {
        return 0;
    }
    return information.ReparseTag;
}

// Deletes a file the folder search found; a read-only one after clearing its attribute.
void DeleteFoundFile(const std::wstring& path, DWORD attributes)
{
    if (!DeleteFileW(path.c_str()) && GetLastError() == ERROR_ACCESS_DENIED) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        DeleteFileW(path.c_str());
    }
}

// Deletes the files and links directly inside `folder` and answers the names of its real
// subfolders, which are still to be walked. The search is closed when this returns.
std::vector<std::wstring> DeleteFilesAndListSubfolders(const std::wstring& folder)
{
    std::vector<std::wstring> subfolders;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(FindFirstFileW(StringFormat(L"%s\\*.*", folder.c_str()).c_str(), &entry));
    if (!search) {
        return subfolders;
    }
    do {
        const FolderEntryAction action = ClassifyFolderEntry(entry);
        if (action == FolderEntryAction::Skip) {
            continue;
        }
        if (action == FolderEntryAction::DeleteTree) {
            subfolders.emplace_back(entry.cFileName);
            continue;
        }
        const std::wstring fullPath = StringFormat(L"%s\\%s", folder.c_str(), entry.cFileName);
        if (action == FolderEntryAction::RemoveLink) {
            // Removes the link itself; the folder it points to is left alone.
            RemoveDirectoryW(fullPath.c_str());
        } else {
            DeleteFoundFile(fullPath, entry.dwFileAttributes);
        }
    } while (FindNextFileW(search.get(), &entry));
    return subfolders;
}

}  // namespace

bool IsFolderLinkPath(const std::wstring& path)
{
    const std::wstring entry = WithoutTrailingSeparators(path);
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    constexpr DWORD kLinkAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    // The tag is asked for only where the attributes show a folder that is a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kLinkAttributes) == kLinkAttributes &&
           IsFolderLink(attributes, OwnReparseTag(entry));
}

bool DeleteFolderRecursive(const std::wstring& path)
{
    if (IsFolderLinkPath(path)) {
        return RemoveDirectoryW(WithoutTrailingSeparators(path).c_str()) != FALSE;
    }
    // A walk in post-order with its work on the heap, never on the call stack: a tree can be
    // nested as deep as long paths allow (some 16,000 levels), far more than a host thread's
    // stack holds frames. `current` is the folder at the deepest level; each level keeps the
    // length of its path and the names of the subfolders it has not walked yet.
    struct Level {
        std::size_t pathLength;
        std::vector<std::wstring> subfolders;
    };
    std::wstring current = path;
    std::vector<Level> levels;
    levels.push_back({current.size(), DeleteFilesAndListSubfolders(current)});
    for (;;) {
        Level& level = levels.back();
        current.resize(level.pathLength);
        if (level.subfolders.empty()) {
            // Everything below is gone (or stays for a reason); now the folder itself.
            const bool removed = RemoveDirectoryW(current.c_str()) != FALSE;
            levels.pop_back();
            if (levels.empty()) {
                return removed;
            }
            continue;
        }
        current += L'\\';
        current += level.subfolders.back();
        level.subfolders.pop_back();
        levels.push_back({current.size(), DeleteFilesAndListSubfolders(current)});
    }
}
