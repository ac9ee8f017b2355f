#include "shellext/IconOverlay.h"

#include "core/NoThrowBoundary.h"
#include "core/UniqueResource.h"
#include "core/UserName.h"
#include "fs/util/PathVector.h"
#include "shellext/ClassIds.h"
#include "shellext/FolderInfo.h"
#include "shellext/Logger.h"

#include <shlwapi.h>

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace {

// The icon of each overlay kind: the file the application may put beside the library, and the
// position of the library's own icon group (see ZarnShellIconOverlay.rc).
struct OverlayIcon {
    int32_t kind;
    const wchar_t* fileName;
    int resourceIndex;
};

constexpr OverlayIcon kOverlayIcons[] = {
    {kKindDone, L"done.ico", 0},           // group 103, the check mark
    {kKindReadOnlyFolder, L"ro.ico", 1},   // group 105, the logo with the crossed-out pencil
    {kKindReadWriteFolder, L"rw.ico", 2},  // group 106, the logo
};

const OverlayIcon* FindOverlayIcon(int32_t kind)
{
    for (const OverlayIcon& icon : kOverlayIcons) {
        if (icon.kind == kind) {
            return &icon;
        }
    }
    return nullptr;
}

constexpr wchar_t kProductKey[] = L"Software\\Quenlo\\Zarn";
constexpr wchar_t kMetadataFolderName[] = L".zarn";
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";

bool IsSlashOrBackslash(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The device "UNC" of a "\\.\UNC\server\share" path. The object manager looks device names up
// without regard to case, so "\\.\unc\" reaches the share as well.
bool IsUncDeviceName(const std::wstring& token)
{
    return ::CompareStringOrdinal(token.c_str(), static_cast<int>(token.size()), L"UNC", 3, TRUE) == CSTR_EQUAL;
}

bool IsExistingFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder's owner is the current user. A failed user-name query reads as no, also against a
// description without owner.
bool IsOwnedByCurrentUser(const FolderInfo& info)
{
    const std::wstring user = CurrentUserName();
    return !user.empty() && user == info.owner;
}

bool FolderOverlayApplies(const std::wstring& path, int32_t folderType)
{
    // The description is read first, for every path the shell asks about; when it cannot be
    // read the record keeps its defaults, on which no test below passes.
    FolderInfo info;
    ReadFolderMetadata(path, info);
    return IsFolderRoot(path) && info.type == folderType && IsOwnedByCurrentUser(info) && IsOverlayEnabled();
}

bool DoneOverlayApplies(const std::wstring& path)
{
    // Cheap tests first: attributes, length, registry, extension; then the walk up the path.
    // The file's attributes are asked three times on purpose: first as the cheapest test, again
    // right before the walk, and last after the walk and the description read, so that a file
    // deleted or replaced by a folder while those slow steps ran gets no overlay.
    if (!IsExistingFile(path) || path.size() <= 4 || !IsOverlayEnabled()) {
        return false;
    }
    const wchar_t* extension = ExtensionPart(path.c_str());
    if (extension != nullptr && std::wcscmp(extension, L"zqpl") == 0) {
        return false;
    }
    if (!IsExistingFile(path)) {
        return false;
    }
    const std::wstring root = FindFolderRoot(path);
    if (root.empty()) {
        return false;
    }
    FolderInfo info;
    ReadFolderMetadata(root, info);
    return info.mode && IsOwnedByCurrentUser(info) && IsExistingFile(path);
}

std::wstring PathText(PCWSTR path)
{
    return path != nullptr ? std::wstring(path) : std::wstring();
}

// Copies text with its terminator when it fits in capacity characters.
bool CopyBounded(const std::wstring& text, PWSTR target, int capacity)
{
    if (text.size() >= static_cast<size_t>(capacity)) {
        return false;
    }
    std::wmemcpy(target, text.c_str(), text.size() + 1);
    return true;
}

// The icon location of an overlay kind, for GetOverlayInfo: the icon file beside the library when
// there is one, else the library itself with the position of its own icon group.
HRESULT WriteIconLocation(int32_t kind, PWSTR iconFile, int capacity, int* index, DWORD* flags)
{
    const OverlayIcon* icon = FindOverlayIcon(kind);
    if (icon == nullptr) {
        return E_FAIL;
    }
    const size_t lastBackslash = g_modulePath.rfind(L'\\');
    const std::wstring folder = lastBackslash == std::wstring::npos ? g_modulePath
                                                                    : g_modulePath.substr(0, lastBackslash);
    const std::wstring candidate = folder + L"\\" + icon->fileName;
    const bool useFile = ::PathFileExistsW(candidate.c_str()) != FALSE;
    // A location that does not fit whole is no location: nothing is cut, the caller gets
    // an empty text and a failure instead.
    if (!CopyBounded(useFile ? candidate : g_modulePath, iconFile, capacity)) {
        iconFile[0] = L'\0';
        return E_FAIL;
    }
    if (useFile) {
        *flags = ISIOI_ICONFILE;
    } else {
        *index = icon->resourceIndex;
        *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
    }
    return S_OK;
}

}  // namespace

const wchar_t* OverlayIconFileName(int32_t kind)
{
    const OverlayIcon* icon = FindOverlayIcon(kind);
    return icon != nullptr ? icon->fileName : L"";
}

int OverlayIconResourceIndex(int32_t kind)
{
    const OverlayIcon* icon = FindOverlayIcon(kind);
    return icon != nullptr ? icon->resourceIndex : -1;
}

bool IsFolderRoot(const std::wstring& path)
{
    return IsExistingFile(path + L"\\.zarn\\ID");
}

PathVector FolderRootWalkTokens(const std::wstring& path)
{
    // Windows turns every '/' of a path that begins with two separators into '\' before it
    // reaches the share, unless the path begins with exactly "\\?\", which it passes on as
    // it stands. Only such paths are respelled: a drive path is split on '\' alone.
    const bool uncOrDevice = path.size() >= 2 && IsSlashOrBackslash(path[0]) && IsSlashOrBackslash(path[1]);
    if (!uncOrDevice || path.starts_with(kLongPathPrefix)) {
        return PathVector(path, L'\\');
    }
    std::wstring respelled = path;
    std::replace(respelled.begin(), respelled.end(), L'/', L'\\');
    return PathVector(respelled, L'\\');
}

size_t FirstFolderRootCandidate(const PathVector& tokens)
{
    // The marker, server and share ("\\server\share"), or "\\?\UNC", server and share.
    constexpr size_t kShareTokens = 3;
    // The marker, ".", "UNC", server and share ("\\.\UNC\server\share").
    constexpr size_t kDeviceShareTokens = 5;
    if (!tokens.IsUnc()) {
        return 1;
    }
    if (tokens.size() >= 3 && tokens[0] == L"\\" && tokens[1] == L"." && IsUncDeviceName(tokens[2])) {
        return kDeviceShareTokens;
    }
    return kShareTokens;
}

std::wstring FindFolderRoot(const std::wstring& path)
{
    const PathVector tokens = FolderRootWalkTokens(path);
    for (size_t count = FirstFolderRootCandidate(tokens); count <= tokens.size(); ++count) {
        std::wstring prefix = tokens.Join(L'\\', static_cast<unsigned>(count));
        if (!IsFolderRoot(prefix)) {
            continue;
        }
        // Only the token right after the outermost root is compared: the metadata folder of a
        // root and everything in it has no root.
        if (count < tokens.size() && tokens[count] == kMetadataFolderName) {
            return std::wstring();
        }
        return prefix;
    }
    return std::wstring();
}

bool IsOverlayEnabled()
{
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    // Up to 4 bytes of any type become the low bytes of the word, so a REG_SZ "0" (4 bytes with
    // its terminator) counts as on. A longer value does not fit and reads as off.
    DWORD word = 0;
    DWORD size = sizeof(word);
    if (::RegQueryValueExW(key.get(), L"EnableOverlay", nullptr, nullptr, reinterpret_cast<BYTE*>(&word), &size) !=
        ERROR_SUCCESS) {
        word = 0;
    }
    return word != 0;
}

IconOverlayBase::IconOverlayBase(int32_t kind, int32_t folderType) : kind(kind), folderType(folderType)
{
    RefreshLogSwitch();
}

IconOverlayBase::~IconOverlayBase()
{
    RefreshLogSwitch();
}

STDMETHODIMP IconOverlayBase::QueryInterface(REFIID riid, void** ppv) noexcept
{
    LogMessage(L"IconOverlayBase::QueryInterface");
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellIconOverlayIdentifier)) {
        *ppv = static_cast<IShellIconOverlayIdentifier*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// COM calls an object only on the thread of the apartment that made it: a plain count.
STDMETHODIMP_(ULONG) IconOverlayBase::AddRef() noexcept
{
    return static_cast<ULONG>(++refCount);
}

STDMETHODIMP_(ULONG) IconOverlayBase::Release() noexcept
{
    const int32_t count = --refCount;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP IconOverlayBase::IsMemberOf(PCWSTR pwszPath, DWORD) noexcept
{
    return CallNoThrow(S_FALSE, [&] {
        // The pointer itself goes to the log: a null path reads there as "<NULL>".
        LogMessage(L"ShellFolderOverlayIcon %s", pwszPath);
        const bool member = FolderOverlayApplies(PathText(pwszPath), folderType);
        LogMessage(member ? L"OK" : L"FALSE");
        return member ? S_OK : S_FALSE;
    });
}

STDMETHODIMP ShellDoneOverlayIcon::IsMemberOf(PCWSTR pwszPath, DWORD) noexcept
{
    return CallNoThrow(S_FALSE, [&] {
        LogMessage(L"ShellDoneOverlayIcon %s", pwszPath);
        return DoneOverlayApplies(PathText(pwszPath)) ? S_OK : S_FALSE;
    });
}

STDMETHODIMP IconOverlayBase::GetOverlayInfo(PWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) noexcept
{
    if (pwszIconFile == nullptr || pIndex == nullptr || pdwFlags == nullptr) {
        return E_POINTER;
    }
    if (cchMax < 1) {
        return E_INVALIDARG;
    }
    // Without memory for the location there is none either: the caller gets an empty text.
    return CallNoThrow(
        E_OUTOFMEMORY, [&] { return WriteIconLocation(kind, pwszIconFile, cchMax, pIndex, pdwFlags); },
        [pwszIconFile]() noexcept { pwszIconFile[0] = L'\0'; });
}

STDMETHODIMP IconOverlayBase::GetPriority(int* pPriority) noexcept
{
    if (pPriority == nullptr) {
        return E_POINTER;
    }
    *pPriority = 0;
    return S_OK;
}
