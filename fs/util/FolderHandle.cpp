#include "fs/util/FolderHandle.h"

#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "util/string/strfmt.h"

#include <algorithm>
#include <cwchar>
#include <string_view>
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

// The attributes and reparse tag of the entry at `path` itself, as an open that does not follow
// it sees them; both 0 when it cannot be opened.
FILE_ATTRIBUTE_TAG_INFO OwnAttributeTag(const std::wstring& path)
{
    UniqueFileHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kOpenShareMode, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (!entry || !GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &information, sizeof information)) {
        return {};
    }
    return information;
}

// Removes a folder link as a link. On Windows a link opened without following it is the link
// itself, with the reparse-point attribute, and RemoveDirectoryW removes only that. Wine shows a
// Unix symbolic link to a folder as a reparse point but follows it even so: the open reaches the
// folder it points to, and RemoveDirectoryW would remove that folder, when empty, and keep the
// link. Such a link is left, and the removal fails with ERROR_NOT_SUPPORTED.
bool RemoveFolderLink(const std::wstring& link)
{
    if ((OwnAttributeTag(link).FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return RemoveDirectoryW(link.c_str()) != FALSE;
}

// The name of an open file or folder as the object manager keeps it (on Windows
// \Device\HarddiskVolume2\..., under Wine \??\C:\...); empty when it cannot be told. ntdll is in
// every process, so binding the query when it is needed costs no load.
std::wstring ObjectNameOf(HANDLE file)
{
    using NtQueryObjectFn = LONG(NTAPI*)(HANDLE handle, ULONG informationClass, void* information, ULONG length,
                                         ULONG* returned);
    constexpr ULONG kObjectNameInformation = 1;
    struct CountedText {  // UNICODE_STRING
        USHORT length;    // in bytes
        USHORT maximumLength;
        wchar_t* buffer;
    };
    HMODULE ntdll = GetModuleHandleW(L"ntdll");
    const auto query = reinterpret_cast<NtQueryObjectFn>(
        ntdll != nullptr ? reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")) : nullptr);
    if (query == nullptr) {
        return {};
    }
    // The header and the longest text a counted text holds; pointer-sized units keep it aligned.
    std::vector<ULONG_PTR> buffer((sizeof(CountedText) + 65536) / sizeof(ULONG_PTR) + 1);
    ULONG returned = 0;
    if (query(file, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)),
              &returned) < 0) {
        return {};
    }
    const auto* name = reinterpret_cast<const CountedText*>(buffer.data());
    return name->buffer != nullptr ? std::wstring(name->buffer, name->length / sizeof(wchar_t)) : std::wstring();
}

// An object name in the system's own form: one that names a DOS device (\??\C:\...) has the
// device replaced by the name the device stands for (\Device\HarddiskVolume1\...).
std::wstring InSystemForm(const std::wstring& name)
{
    constexpr std::wstring_view kDosDevices = L"\\??\\";
    if (name.compare(0, kDosDevices.size(), kDosDevices) != 0) {
        return name;
    }
    const std::size_t rest = std::min(name.find(L'\\', kDosDevices.size()), name.size());
    const std::wstring device = name.substr(kDosDevices.size(), rest - kDosDevices.size());
    // A list of texts, the current target first.
    wchar_t target[MAX_PATH + 2] = {};
    if (QueryDosDeviceW(device.c_str(), target, MAX_PATH) == 0) {
        return {};
    }
    return target + name.substr(rest);
}

// The final path of an open file or folder in the system's own form (\Device\HarddiskVolume2\...),
// which every volume has, with a drive letter or without; empty when it cannot be told.
std::wstring FinalPathOf(HANDLE file)
{
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_NT;
    std::wstring text(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()), kFlags);
    if (length >= text.size()) {
        text.resize(length);  // the size needed, terminator included
        length = GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()), kFlags);
    }
    if (length != 0 && length < text.size()) {
        text.resize(length);
        return text;
    }
    // Wine builds this answer from the object name in a buffer of MAX_PATH characters of its own
    // and fails with ERROR_MORE_DATA for any longer path, whatever the caller's buffer. The object
    // name itself has no such bound; Wine keeps it as the DOS device path, which it otherwise
    // turns into the system's form as done here. Windows answers in full above.
    return length == 0 && GetLastError() == ERROR_MORE_DATA ? InSystemForm(ObjectNameOf(file)) : std::wstring();
}

// The final path of the folder that the walk starts at, links on the way to it followed, without
// trailing separators; empty when it cannot be told. Every entry is checked against it, so a tree
// given through a folder link, a short name, another spelling or the long-path prefix still
// matches the entries found in it.
std::wstring TreeFinalPath(const std::wstring& path)
{
    UniqueFileHandle folder(
        CreateFileW(path.c_str(), 0, kOpenShareMode, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring finalPath = folder ? FinalPathOf(folder.get()) : std::wstring();
    while (!finalPath.empty() && finalPath.back() == L'\\') {
        finalPath.pop_back();  // a volume's root ends in one
    }
    return finalPath;
}

// Whether the entry at `path` is the file that the walk expects there, at `expectedFinalPath`,
// rather than something it leads to elsewhere. The entry is opened without following it and
// without data access. On Windows a symbolic link opened that way names itself and so passes, and
// is then removed as a link. Wine shows a Unix symbolic link to a file as a plain file and
// follows it even so: its final path names the target, and Wine's DeleteFileW and
// SetFileAttributesW would act on that target, wherever it is. An entry that cannot be opened
// (gone, or a dangling link) is not ours to judge either.
bool IsEntryItself(const std::wstring& path, const std::wstring& expectedFinalPath)
{
    UniqueFileHandle entry(CreateFileW(path.c_str(), 0, kOpenShareMode, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) {
        return false;
    }
    const std::wstring finalPath = FinalPathOf(entry.get());
    return !finalPath.empty() && finalPath.size() == expectedFinalPath.size() &&
           CompareStringOrdinal(finalPath.c_str(), static_cast<int>(finalPath.size()), expectedFinalPath.c_str(),
                                static_cast<int>(expectedFinalPath.size()), TRUE) == CSTR_EQUAL;
}

// Deletes a file the folder search found, a read-only one after clearing its attribute, once it
// is known to be that entry itself: both calls would act on a link's target under Wine, so the
// check comes before either.
void DeleteFoundFile(const std::wstring& path, const std::wstring& expectedFinalPath, DWORD attributes)
{
    if (!IsEntryItself(path, expectedFinalPath)) {
        return;  // left in place, so the folder above it stays and the answer is false
    }
    if (!DeleteFileW(path.c_str()) && GetLastError() == ERROR_ACCESS_DENIED) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        DeleteFileW(path.c_str());
    }
}

// Deletes the files and links directly inside `folder` and answers the names of its real
// subfolders, which are still to be walked. `folderFinalPath` is where the folder is expected to
// be (the tree's final path and the names below it); empty when it is unknown, and then no file
// is deleted. The search is closed when this returns.
std::vector<std::wstring> DeleteFilesAndListSubfolders(const std::wstring& folder, const std::wstring& folderFinalPath)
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
            RemoveFolderLink(fullPath);
        } else if (!folderFinalPath.empty()) {
            DeleteFoundFile(fullPath, folderFinalPath + L'\\' + entry.cFileName, entry.dwFileAttributes);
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
           IsFolderLink(attributes, OwnAttributeTag(entry).ReparseTag);
}

bool DeleteFolderRecursive(const std::wstring& path)
{
    if (IsFolderLinkPath(path)) {
        return RemoveFolderLink(WithoutTrailingSeparators(path));
    }
    // A walk in post-order with its work on the heap, never on the call stack: a tree can be
    // nested as deep as long paths allow (some 16,000 levels), far more than a host thread's
    // stack holds frames. `current` is the folder at the deepest level and `currentFinal` where
    // that folder is expected to be; each level keeps the lengths of both and the names of the
    // subfolders it has not walked yet.
    struct Level {
        std::size_t pathLength;
        std::size_t finalPathLength;
        std::vector<std::wstring> subfolders;
    };
    std::wstring current = path;
    std::wstring currentFinal = TreeFinalPath(path);
    const bool finalPathKnown = !currentFinal.empty();
    std::vector<Level> levels;
    levels.push_back({current.size(), currentFinal.size(), DeleteFilesAndListSubfolders(current, currentFinal)});
    for (;;) {
        Level& level = levels.back();
        current.resize(level.pathLength);
        currentFinal.resize(level.finalPathLength);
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
        if (finalPathKnown) {
            currentFinal += L'\\';
            currentFinal += level.subfolders.back();
        }
        level.subfolders.pop_back();
        levels.push_back({current.size(), currentFinal.size(), DeleteFilesAndListSubfolders(current, currentFinal)});
    }
}
