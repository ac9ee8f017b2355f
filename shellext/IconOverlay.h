#pragma once
// The three overlay identifiers the shell asks, for every item it shows, whether the item gets
// their overlay: the roots of the current user's read-write and read-only shared folders, and
// the finished files inside a shared folder. Nothing is cached: every question is answered from
// the disk, the registry and the user name afresh.

#include "core/StdAfx.h"
#include "shellext/OverlayKind.h"

#include <shlobj.h>

#include <cstddef>
#include <cstdint>
#include <string>

class PathVector;

// Holds the COM reference count; no virtual operations.
struct RefCounter {
    int32_t refCount = 0;
};

// Implements IUnknown and IShellIconOverlayIdentifier once for the three overlay classes.
class IconOverlayBase : public IShellIconOverlayIdentifier, private RefCounter {
public:
    // kind picks the icon; folderType is the description's "type" that the folder test needs.
    // Their values are named in OverlayKind.h.
    IconOverlayBase(int32_t kind, int32_t folderType);
    IconOverlayBase(const IconOverlayBase&) = delete;
    IconOverlayBase& operator=(const IconOverlayBase&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;
    // The folder test: S_OK when the path is the root of a shared folder of this object's
    // folderType that belongs to the current user and overlays are enabled; else S_FALSE.
    STDMETHODIMP IsMemberOf(PCWSTR pwszPath, DWORD dwAttrib) noexcept override;
    // The icon file beside the library ("rw.ico", "ro.ico", "done.ico"), else the library's own
    // icon of this kind. Never writes more than cchMax characters.
    STDMETHODIMP GetOverlayInfo(PWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) noexcept override;
    // Always 0.
    STDMETHODIMP GetPriority(int* pPriority) noexcept override;

    virtual ~IconOverlayBase();

protected:
    const int32_t kind;
    const int32_t folderType;
};

class ShellRWFolderOverlayIcon : public IconOverlayBase {
public:
    ShellRWFolderOverlayIcon() : IconOverlayBase(kKindReadWriteFolder, kFolderTypeReadWrite) {}
};

class ShellROFolderOverlayIcon : public IconOverlayBase {
public:
    ShellROFolderOverlayIcon() : IconOverlayBase(kKindReadOnlyFolder, kFolderTypeReadOnly) {}
};

class ShellDoneOverlayIcon : public IconOverlayBase {
public:
    ShellDoneOverlayIcon() : IconOverlayBase(kKindDone, kFolderTypeDoneUnused) {}
    // The done test: S_OK for an existing file (no folder, no ".zqpl" placeholder) inside a
    // shared folder of the current user whose description has its mode flag set; else S_FALSE.
    STDMETHODIMP IsMemberOf(PCWSTR pwszPath, DWORD dwAttrib) noexcept override;
};

// The folder carries the marker file: path + "\.zarn\ID" exists and is no directory.
bool IsFolderRoot(const std::wstring& path);
// The outermost folder on the path (the path itself included) that is a root; empty when there
// is none or when the path lies inside that root's ".zarn" metadata folder.
std::wstring FindFolderRoot(const std::wstring& path);
// The path as the root walk goes through it, split on '\'. A path that begins with two
// separators but not with exactly "\\?\" (a UNC or device path) is split on '/' as well, as
// Windows reads it: "\\server/share/sub" is "\\server\share\sub". A "\\?\" path and a drive
// path are split on '\' alone.
PathVector FolderRootWalkTokens(const std::wstring& path);
// The number of tokens of the shortest prefix FindFolderRoot tries; it then tries every longer
// one up to the whole path, and nothing when the path has fewer tokens. For a path on a share it
// is the share: 3 for "\\server\share" and "\\?\UNC\server\share", 5 for
// "\\.\UNC\server\share". No root can lie above a share, and asking for "\\.zarn\ID" or
// "\\server\.zarn\ID" would be a name query on the network for every item. For every other
// path it is 1.
size_t FirstFolderRootCandidate(const PathVector& tokens);
// The current user's switch EnableOverlay under Software\Quenlo\Zarn is non-zero.
bool IsOverlayEnabled();

// Position of each overlay's icon group among the library's icon resources, which the shell
// counts in id order: 103 (check mark) 0, 105 (read-only logo) 1, 106 (read-write logo) 2.
// Empty name and -1 for a kind that no class has.
const wchar_t* OverlayIconFileName(int32_t kind);
int OverlayIconResourceIndex(int32_t kind);
