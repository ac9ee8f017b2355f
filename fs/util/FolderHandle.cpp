#include "fs/util/FolderHandle.h"

#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "util/string/strfmt.h"

#include <cwchar>
#include <utility>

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

FolderEntryAction ClassifyFolderEntry(const WIN32_FIND_DATAW& entry)
{
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return FolderEntryAction::DeleteFile;
    }
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
        return FolderEntryAction::Skip;
    }
    // Junctions and directory symbolic links carry the directory attribute too. Walking into
    // them would delete the files of the folder they point to, outside the tree being deleted.
    // The search reports the reparse tag in dwReserved0: a name-surrogate tag names another
    // place; other tags (cloud placeholders, deduplicated folders) hold the folder's own
    // content. A tag of 0 tells nothing, so such an entry counts as a link as well.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        DWORD tag = entry.dwReserved0;
        if (tag == 0 || IsReparseTagNameSurrogate(tag)) {
            return FolderEntryAction::RemoveLink;
        }
    }
    return FolderEntryAction::DeleteTree;
}

bool DeleteFolderRecursive(const std::wstring& path)
{
    {
        WIN32_FIND_DATAW entry;
        UniqueFindHandle search(FindFirstFileW(StringFormat(L"%s\\*.*", path.c_str()).c_str(), &entry));
        if (search) {
            do {
                std::wstring fullPath = StringFormat(L"%s\\%s", path.c_str(), entry.cFileName);
                switch (ClassifyFolderEntry(entry)) {
                case FolderEntryAction::Skip:
                    break;
                case FolderEntryAction::DeleteTree:
                    DeleteFolderRecursive(fullPath);
                    break;
                case FolderEntryAction::RemoveLink:
                    // Removes the link itself; the folder it points to is left alone.
                    RemoveDirectoryW(fullPath.c_str());
                    break;
                case FolderEntryAction::DeleteFile:
                    if (!DeleteFileW(fullPath.c_str()) && GetLastError() == ERROR_ACCESS_DENIED) {
                        SetFileAttributesW(fullPath.c_str(),
                                           entry.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
                        DeleteFileW(fullPath.c_str());
                    }
                    break;
                }
            } while (FindNextFileW(search.get(), &entry));
        }
    }  // the search is closed before the folder is removed
    return RemoveDirectoryW(path.c_str()) != FALSE;
}
