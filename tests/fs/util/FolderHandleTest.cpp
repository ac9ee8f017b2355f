#include "core/StdAfx.h"

#include "core/UniqueResource.h"
#include "fs/util/FolderHandle.h"
#include "fs/util/HandleFactory.h"
#include "fs/util/SymlinkHandle.h"
#include "support/SmallStack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using zarn_test::FileExists;
using zarn_test::ReadFileBytes;
using zarn_test::TempDir;
using zarn_test::WriteFileBytes;

namespace {

bool FolderExists(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The slots that a folder and a symbolic-link handle answer with constants, open or not:
// nothing is read, written, positioned or copied, and no out-parameter is touched.
void ExpectNoDataSlots(ZarnHandle& handle, const std::wstring& copySource)
{
    const std::uint32_t lastError = handle.lastError;
    EXPECT_FALSE(handle.Seek(0));
    std::int32_t err = 12345;
    EXPECT_FALSE(handle.SetSize(0, &err));
    EXPECT_EQ(err, 12345);
    char buffer[8] = "abcdefg";
    EXPECT_EQ(handle.Read(buffer, sizeof buffer), 0u);
    HandleResult result = {7, 7};
    EXPECT_EQ(handle.ReadAt(buffer, sizeof buffer, 0, &result), 0u);
    EXPECT_EQ(result.error, 7u);
    EXPECT_EQ(result.count, 7u);
    EXPECT_EQ(handle.WriteAt(buffer, sizeof buffer, 0, &result), 0u);
    EXPECT_EQ(result.error, 7u);
    EXPECT_EQ(result.count, 7u);
    for (std::int32_t kind : {1, 5}) {
        EXPECT_FALSE(handle.CopyFrom(copySource, kind));
    }
    EXPECT_EQ(handle.lastError, lastError);
}

bool IsReparsePoint(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction: an empty folder given a mount-point reparse point. Needs no privilege.
bool MakeJunction(const std::wstring& link, const std::wstring& target)
{
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        return false;
    }
    UniqueFileHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    const std::wstring substitute = L"\\??\\" + target;
    const auto nameBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    // Mount-point reparse data: tag, length, reserved, then the substitute and print names
    // (offsets and lengths in bytes), each followed by a NUL; the print name is empty.
    std::vector<BYTE> data(8 + 8 + nameBytes + 2 * sizeof(wchar_t));
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const USHORT header[6] = {
        static_cast<USHORT>(data.size() - 8), 0, 0, nameBytes, static_cast<USHORT>(nameBytes + sizeof(wchar_t)), 0};
    std::memcpy(data.data(), &tag, sizeof tag);
    std::memcpy(data.data() + 4, header, sizeof header);
    std::memcpy(data.data() + 16, substitute.c_str(), nameBytes);
    DWORD returned = 0;
    DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                    &returned, nullptr);
    folder.reset();
    if (IsReparsePoint(link)) {
        return true;
    }
    RemoveDirectoryW(link.c_str());
    return false;
}

// Under Wine: the Unix file name of a Windows path (heap text, null when there is none).
std::string UnixFileName(const std::wstring& path)
{
    using UnixFileNameFn = char*(CDECL*)(const wchar_t*);
    const auto unixFileName = reinterpret_cast<UnixFileNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unixFileName != nullptr ? unixFileName(path.c_str()) : nullptr;
    if (name == nullptr) {
        return {};
    }
    std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// A host command-line argument in double quotes.
std::string Quoted(const std::string& text)
{
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

// Under Wine: starts a program of the host system (Wine runs the Unix program that CreateProcessW
// is given) and waits, at most 10 s, until `done` holds; the host process itself cannot be waited for.
bool RunHostProgram(const wchar_t* program, const std::string& arguments, const std::function<bool()>& done)
{
    std::wstring commandLine = std::wstring(program) + L" " + zarn_test::Widen(arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 1000 && !done(); ++i) {
        Sleep(10);
    }
    return done();
}

// Under Wine: a Unix symbolic link at `link` to `target`, made by the host's ln; `visible` tells
// when Wine shows it.
bool MakeHostLink(const std::wstring& link, const std::wstring& target, const std::function<bool()>& visible)
{
    const std::string unixLink = UnixFileName(link);
    const std::string unixTarget = UnixFileName(target);
    return !unixLink.empty() && !unixTarget.empty() &&
           RunHostProgram(L"Z:\\usr\\bin\\ln", "-s " + Quoted(unixTarget) + " " + Quoted(unixLink), visible);
}

// Removes a link that MakeHostLink made; unlink removes the link itself, never what it points to.
void RemoveHostLink(const std::wstring& link, const std::function<bool()>& gone)
{
    RunHostProgram(L"Z:\\usr\\bin\\unlink", Quoted(UnixFileName(link)), gone);
}

// A link at `linkPath` to the folder `target`, removed again at the end of scope: a directory
// symbolic link or a junction where the system makes one. Wine 8 makes neither; there it is a
// Unix symbolic link made by the host's ln, which Wine shows as a folder with the reparse-point
// attribute and no tag, and which no Win32 call removes.
class FolderLink {
public:
    FolderLink(const std::wstring& linkPath, const std::wstring& target) : link(linkPath)
    {
        CreateSymbolicLinkW(linkPath.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        made = IsReparsePoint(linkPath) || MakeJunction(linkPath, target);
        if (!made) {
            made = hostLink = MakeHostLink(linkPath, target, [&] { return IsReparsePoint(linkPath); });
        }
    }
    ~FolderLink()
    {
        if (hostLink && IsReparsePoint(link)) {
            RemoveHostLink(link, [&] { return !FileExists(link); });
        }
    }
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

    bool Made() const { return made; }
    // A link that only the host system removes: a delete through Win32 calls leaves it.
    bool MadeByHost() const { return hostLink; }

private:
    std::wstring link;
    bool made = false;
    bool hostLink = false;
};

// A link at `linkPath` to the file `target` (which must exist while it is made), removed again at
// the end of scope: a file symbolic link where the system makes one (on Windows, given the
// privilege or developer mode). Wine 8 makes none; there it is a Unix symbolic link made by the
// host's ln. Wine shows that as a plain file with the target's attributes, and only while the
// target exists: a dangling one is not listed at all.
class FileLink {
public:
    FileLink(const std::wstring& linkPath, const std::wstring& targetPath) : link(linkPath), target(targetPath)
    {
        CreateSymbolicLinkW(linkPath.c_str(), targetPath.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        made = IsReparsePoint(linkPath);
        if (!made) {
            made = hostLink = MakeHostLink(linkPath, targetPath, [&] { return FileExists(linkPath); });
        }
    }
    ~FileLink()
    {
        if (!hostLink) {
            return;  // a link of the system's own goes with its folder
        }
        // Wine shows the link only while its target exists, and the wait below needs to see it go.
        const bool putBack = !FileExists(target);
        if (putBack) {
            WriteFileBytes(target, "");
        }
        RemoveHostLink(link, [&] { return !FileExists(link); });
        if (putBack) {
            DeleteFileW(target.c_str());
        }
    }
    FileLink(const FileLink&) = delete;
    FileLink& operator=(const FileLink&) = delete;

    bool Made() const { return made; }
    // Under Wine every Win32 call on the link acts on its target, and none removes the link.
    bool MadeByHost() const { return hostLink; }

private:
    std::wstring link;
    std::wstring target;
    bool made = false;
    bool hostLink = false;
};

constexpr char kNoFolderLink[] =
    "no folder link can be made here: neither CreateSymbolicLinkW nor FSCTL_SET_REPARSE_POINT makes one, "
    "and no host ln runs";
constexpr char kNoFileLink[] =
    "no file link can be made here: neither CreateSymbolicLinkW makes one nor a host ln runs";

// The files directly inside `folder`, each with its attributes and content: equal texts mean
// nothing there was removed, added, changed or given other attributes.
std::string FolderSnapshot(const std::wstring& folder)
{
    std::string snapshot;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!search) {
        return snapshot;
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            const std::wstring path = folder + L"\\" + entry.cFileName;
            snapshot += zarn_test::Narrow(entry.cFileName) + " " + std::to_string(GetFileAttributesW(path.c_str())) +
                        " " + ReadFileBytes(path) + "\n";
        }
    } while (FindNextFileW(search.get(), &entry));
    return snapshot;
}

std::wstring ToUpper(std::wstring text)
{
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring WithSlashes(std::wstring text)
{
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return text;
}

// The 8.3 form of an existing path; the path itself where the volume keeps no short names.
std::wstring ShortPath(const std::wstring& path)
{
    std::wstring shortPath(path.size() + 1, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size()) {
        return path;
    }
    shortPath.resize(length);
    return shortPath;
}

WIN32_FIND_DATAW FindEntry(const wchar_t* name, DWORD attributes, DWORD reparseTag = 0)
{
    WIN32_FIND_DATAW entry = {};
    entry.dwFileAttributes = attributes;
    entry.dwReserved0 = reparseTag;
    wcsncpy(entry.cFileName, name, MAX_PATH - 1);
    return entry;
}

}  // namespace

TEST(FolderHandle, AnswersTheNoDataSlotsWithConstantsWhileOpen)
{
    TempDir dir;
    const std::wstring folder = dir / L"sub";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteFileBytes(dir / L"source.txt", "content");

    ZarnHandlePtr handle = MakeHandle(folder, kHandleKindFolder);
    ASSERT_TRUE(handle->Open(3, false, 0, 0, false)) << handle->lastError;  // as FileHandle
    ExpectNoDataSlots(*handle, dir / L"source.txt");
    char buffer[4] = "abc";
    EXPECT_EQ(handle->Write(buffer, sizeof buffer), 0u);
    EXPECT_EQ(handle->Kind(), kHandleKindFolder);
    EXPECT_EQ(handle->Name(), L"sub");
    handle->Close();
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_TRUE(FolderExists(folder));
}

TEST(FolderHandle, PlainDeleteRemovesOnlyAnEmptyFolder)
{
    TempDir dir;
    const std::wstring folder = dir / L"sub";
    WriteFileBytes(folder + L"\\file.txt", "x");

    ZarnHandlePtr handle = MakeHandle(folder, kHandleKindFolder);
    std::int32_t err = 0;
    EXPECT_FALSE(handle->Delete(false, &err));
    EXPECT_EQ(err, ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(handle->lastError, static_cast<std::uint32_t>(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(FileExists(folder + L"\\file.txt"));

    ASSERT_TRUE(DeleteFileW((folder + L"\\file.txt").c_str()));
    EXPECT_TRUE(handle->Delete(false, nullptr));
    EXPECT_FALSE(FileExists(folder));
}

TEST(FolderHandle, RecursiveDeleteRemovesNestedFoldersAndReadOnlyFiles)
{
    TempDir dir;
    const std::wstring folder = dir / L"tree";
    WriteFileBytes(folder + L"\\a.txt", "a");
    WriteFileBytes(folder + L"\\one\\two\\deep.txt", "deep");
    WriteFileBytes(folder + L"\\one\\readonly.txt", "r");
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\empty").c_str(), nullptr));
    ASSERT_TRUE(SetFileAttributesW((folder + L"\\one\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((folder + L"\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    std::int32_t err = -1;
    EXPECT_TRUE(MakeHandle(folder, kHandleKindFolder)->Delete(true, &err));
    EXPECT_EQ(err, -1);
    EXPECT_FALSE(FileExists(folder));
    EXPECT_TRUE(FolderExists(dir.Path()));
}

TEST(FolderHandle, RecursiveDeleteOfAMissingFolderFailsWithTheSystemError)
{
    TempDir dir;
    const std::wstring missing = dir / L"missing";
    RemoveDirectoryW(missing.c_str());
    const auto expected = static_cast<std::int32_t>(GetLastError());

    ZarnHandlePtr handle = MakeHandle(missing, kHandleKindFolder);
    std::int32_t err = 0;
    EXPECT_FALSE(handle->Delete(true, &err));
    EXPECT_EQ(err, expected);
    EXPECT_EQ(handle->lastError, static_cast<std::uint32_t>(expected));
    EXPECT_FALSE(DeleteFolderRecursive(missing));
}

TEST(FolderHandle, RecursiveDeleteGoesOnPastAFileInUse)
{
    TempDir dir;
    const std::wstring folder = dir / L"tree";
    WriteFileBytes(folder + L"\\before\\x.txt", "x");
    WriteFileBytes(folder + L"\\busy.txt", "busy");
    WriteFileBytes(folder + L"\\zafter\\y.txt", "y");
    WriteFileBytes(folder + L"\\z.txt", "z");
    // Held open without delete sharing: this one file cannot go.
    UniqueFileHandle busy(CreateFileW((folder + L"\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(busy);

    ZarnHandlePtr handle = MakeHandle(folder, kHandleKindFolder);
    std::int32_t err = 0;
    EXPECT_FALSE(handle->Delete(true, &err));
    EXPECT_EQ(err, ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(FileExists(folder + L"\\busy.txt"));
    EXPECT_FALSE(FileExists(folder + L"\\before"));
    EXPECT_FALSE(FileExists(folder + L"\\zafter"));
    EXPECT_FALSE(FileExists(folder + L"\\z.txt"));

    busy.reset();
    EXPECT_TRUE(DeleteFolderRecursive(folder));
    EXPECT_FALSE(FileExists(folder));
}

TEST(FolderHandle, RecursiveDeleteRemovesADirectoryLinkButNotItsTarget)
{
    TempDir dir;
    const std::wstring target = dir / L"target";
    const std::wstring folder = dir / L"tree";
    WriteFileBytes(target + L"\\keep.txt", "keep");
    WriteFileBytes(folder + L"\\own.txt", "own");
    FolderLink link(folder + L"\\link", target);
    if (!link.Made()) {
        GTEST_SKIP() << kNoFolderLink;
    }
    ASSERT_TRUE(FileExists(folder + L"\\link\\keep.txt"));

    const bool removed = DeleteFolderRecursive(folder);
    EXPECT_EQ(ReadFileBytes(target + L"\\keep.txt"), "keep");
    EXPECT_FALSE(FileExists(folder + L"\\own.txt"));
    // Only a link that Win32 calls can remove lets the folder go.
    EXPECT_EQ(removed, !link.MadeByHost());
    EXPECT_EQ(FileExists(folder), link.MadeByHost());
}

TEST(FolderHandle, RecursiveDeleteOfALinkRemovesTheLinkAndNothingBehindIt)
{
    // The link given as the path itself, in the forms a caller may write it.
    const struct {
        const char* form;
        std::wstring (*path)(const std::wstring& link);
    } cases[] = {
        {"as it is", [](const std::wstring& link) { return link; }},
        {"with a trailing backslash", [](const std::wstring& link) { return link + L"\\"; }},
        {"with a trailing slash", [](const std::wstring& link) { return link + L"/"; }},
        {"as a long path", [](const std::wstring& link) { return L"\\\\?\\" + link; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        TempDir dir;
        const std::wstring target = dir / L"target";
        WriteFileBytes(target + L"\\keep.txt", "keep");
        WriteFileBytes(target + L"\\sub\\deep.txt", "deep");
        FolderLink link(dir / L"link", target);
        if (!link.Made()) {
            GTEST_SKIP() << kNoFolderLink;
        }
        EXPECT_TRUE(IsFolderLinkPath(c.path(dir / L"link")));

        std::int32_t err = 0;
        const bool removed = MakeHandle(c.path(dir / L"link"), kHandleKindFolder)->Delete(true, &err);
        EXPECT_EQ(ReadFileBytes(target + L"\\keep.txt"), "keep");
        EXPECT_EQ(ReadFileBytes(target + L"\\sub\\deep.txt"), "deep");
        EXPECT_EQ(removed, !FileExists(dir / L"link")) << err;
        if (!link.MadeByHost()) {
            EXPECT_TRUE(removed) << err;
        }
    }
}

TEST(FolderHandle, RecursiveDeleteLeavesTheEmptyFolderThatALinkLeadsTo)
{
    // An empty target is what a removal that followed the link would take: Wine's
    // RemoveDirectoryW of a Unix symbolic link removes the folder it points to, and keeps the link.
    const struct {
        const char* name;
        const wchar_t* link;  // under the test folder
        const wchar_t* tree;  // given to the delete
        DWORD hostError;      // the error where the link stays
    } cases[] = {
        {"inside the tree", L"tree\\link", L"tree", ERROR_DIR_NOT_EMPTY},
        {"as the tree itself", L"link", L"link", ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring target = dir / L"empty";
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
        WriteFileBytes(dir / L"tree\\own.txt", "own");
        FolderLink link(dir / c.link, target);
        if (!link.Made()) {
            GTEST_SKIP() << kNoFolderLink;
        }

        const bool removed = DeleteFolderRecursive(dir / c.tree);
        const DWORD error = GetLastError();
        EXPECT_TRUE(FolderExists(target));
        EXPECT_EQ(removed, !link.MadeByHost());
        EXPECT_EQ(FileExists(dir / c.link), link.MadeByHost());
        if (link.MadeByHost()) {
            EXPECT_EQ(error, c.hostError);
        }
    }
}

TEST(FolderHandle, RecursiveDeleteNeverTouchesWhatAFileLinkLeadsTo)
{
    // tree\sub\link.txt leads to a file outside the tree, to one inside it, or nowhere. Under Wine
    // every Win32 call on such a link acts on its target, so the link is left alone and with it
    // the folders above it; the system's own links are removed as links.
    const struct {
        const char* name;
        const wchar_t* target;  // under the test folder
        bool dangling;
    } cases[] = {
        {"outside the tree, read-only", L"outside\\precious.txt", false},
        {"inside the tree", L"tree\\inside.txt", false},
        {"dangling", L"outside\\gone.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring tree = dir / L"tree";
        const std::wstring outside = dir / L"outside";
        WriteFileBytes(tree + L"\\own.txt", "own");
        WriteFileBytes(tree + L"\\inside.txt", "inside");
        WriteFileBytes(tree + L"\\sub\\own.txt", "own");
        WriteFileBytes(outside + L"\\precious.txt", "precious");
        WriteFileBytes(outside + L"\\gone.txt", "gone");
        ASSERT_TRUE(SetFileAttributesW((outside + L"\\precious.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        FileLink link(tree + L"\\sub\\link.txt", dir / c.target);
        if (!link.Made()) {
            GTEST_SKIP() << kNoFileLink;
        }
        if (c.dangling) {
            ASSERT_TRUE(DeleteFileW((dir / c.target).c_str()));
        }
        const std::string before = FolderSnapshot(outside);

        std::int32_t err = 0;
        const bool removed = MakeHandle(tree, kHandleKindFolder)->Delete(true, &err);
        EXPECT_EQ(FolderSnapshot(outside), before);
        EXPECT_FALSE(FileExists(tree + L"\\own.txt"));
        EXPECT_FALSE(FileExists(tree + L"\\inside.txt"));
        EXPECT_FALSE(FileExists(tree + L"\\sub\\own.txt"));
        if (link.MadeByHost()) {
            EXPECT_FALSE(removed);
            EXPECT_EQ(err, ERROR_DIR_NOT_EMPTY);
            EXPECT_TRUE(FolderExists(tree + L"\\sub"));
        } else {
            EXPECT_TRUE(removed) << err;
            EXPECT_FALSE(FileExists(tree));
        }
    }
}

TEST(FolderHandle, RecursiveDeleteTakesTheTreeInAnyFormItsPathIsWritten)
{
    // Each file is checked against the place the tree itself resolves to, so a tree reached
    // through another spelling, a short name or a folder link is still deleted whole.
    const struct {
        const char* form;
        std::wstring (*path)(const std::wstring& tree);
    } cases[] = {
        {"as it is", [](const std::wstring& tree) { return tree; }},
        {"in capitals", [](const std::wstring& tree) { return ToUpper(tree); }},
        {"as a long path", [](const std::wstring& tree) { return L"\\\\?\\" + tree; }},
        {"with slashes", [](const std::wstring& tree) { return WithSlashes(tree); }},
        {"with a trailing backslash", [](const std::wstring& tree) { return tree + L"\\"; }},
        {"by its short name", [](const std::wstring& tree) { return ShortPath(tree); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        TempDir dir;
        const std::wstring tree = dir / L"a tree with a long name";
        WriteFileBytes(tree + L"\\file.txt", "file");
        WriteFileBytes(tree + L"\\Sub Folder\\Mixed Case.TXT", "nested");
        ASSERT_TRUE(SetFileAttributesW((tree + L"\\Sub Folder\\Mixed Case.TXT").c_str(), FILE_ATTRIBUTE_READONLY));

        EXPECT_TRUE(DeleteFolderRecursive(c.path(tree))) << GetLastError();
        EXPECT_FALSE(FileExists(tree));
    }
}

TEST(FolderHandle, RecursiveDeleteTakesATreeReachedThroughAFolderLink)
{
    TempDir dir;
    const std::wstring real = dir / L"real";
    WriteFileBytes(real + L"\\tree\\file.txt", "file");
    WriteFileBytes(real + L"\\tree\\sub\\deep.txt", "deep");
    FolderLink link(dir / L"via", real);
    if (!link.Made()) {
        GTEST_SKIP() << kNoFolderLink;
    }

    EXPECT_TRUE(DeleteFolderRecursive(dir / L"via\\tree")) << GetLastError();
    EXPECT_FALSE(FileExists(real + L"\\tree"));
    EXPECT_TRUE(FolderExists(real));
}

TEST(FolderHandle, RecursiveDeleteOfADeepChainNeedsLittleStack)
{
    // 400 levels would take a recursive walk far past the 64 KiB; the walk keeps its work on the
    // heap. A long path, since the chain is longer than MAX_PATH.
    TempDir dir;
    const std::wstring root = L"\\\\?\\" + (dir / L"deep");
    std::wstring path = root;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    for (int level = 1; level < 400; ++level) {
        path += L"\\d";
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << level;
        if (level % 100 == 0) {
            WriteFileBytes(path + L"\\file.txt", "x");
        }
    }
    bool removed = false;
    ASSERT_TRUE(zarn_test::RunOnSmallStack([&] { removed = DeleteFolderRecursive(root); }, 64 * 1024));
    EXPECT_TRUE(removed);
    EXPECT_FALSE(FileExists(root));
}

TEST(FolderHandle, RecursiveDeleteWalksRealFoldersAndRemovesLinksAsLinks)
{
    // The search's view of each entry decides; a link never has its target walked.
    struct Case {
        WIN32_FIND_DATAW entry;
        FolderEntryAction action;
    };
    const Case cases[] = {
        {FindEntry(L".", FILE_ATTRIBUTE_DIRECTORY), FolderEntryAction::Skip},
        {FindEntry(L"..", FILE_ATTRIBUTE_DIRECTORY), FolderEntryAction::Skip},
        {FindEntry(L"...", FILE_ATTRIBUTE_DIRECTORY), FolderEntryAction::DeleteTree},
        {FindEntry(L".hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN), FolderEntryAction::DeleteTree},
        {FindEntry(L"file.txt", FILE_ATTRIBUTE_ARCHIVE), FolderEntryAction::DeleteFile},
        {FindEntry(L"ro.txt", FILE_ATTRIBUTE_READONLY), FolderEntryAction::DeleteFile},
        {FindEntry(L"..", FILE_ATTRIBUTE_NORMAL), FolderEntryAction::DeleteFile},
        {FindEntry(L"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT),
         FolderEntryAction::RemoveLink},
        {FindEntry(L"dirlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK),
         FolderEntryAction::RemoveLink},
        // Wine reports a folder that is a Unix symbolic link like this: reparse point, no tag.
        {FindEntry(L"unixlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0),
         FolderEntryAction::RemoveLink},
        // A cloud-files placeholder folder (IO_REPARSE_TAG_CLOUD_6) holds its own content.
        {FindEntry(L"cloud", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0x9000601A),
         FolderEntryAction::DeleteTree},
        // A file symbolic link is deleted as a file, which removes the link.
        {FindEntry(L"filelink", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK),
         FolderEntryAction::DeleteFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zarn_test::Narrow(c.entry.cFileName));
        EXPECT_EQ(ClassifyFolderEntry(c.entry), c.action);
    }
}

TEST(FolderHandle, CreateMakesOneLevelAndAcceptsAnExistingFolder)
{
    TempDir dir;
    const std::wstring folder = dir / L"new";
    ZarnHandlePtr handle = MakeHandle(folder, kHandleKindFolder);
    EXPECT_TRUE(handle->Create(false));
    EXPECT_TRUE(FolderExists(folder));
    EXPECT_FALSE(handle->IsOpen());

    WriteFileBytes(folder + L"\\inside.txt", "inside");
    EXPECT_TRUE(handle->Create(true));
    EXPECT_EQ(ReadFileBytes(folder + L"\\inside.txt"), "inside");
    EXPECT_EQ(handle->lastError, 0u);

    ZarnHandlePtr nested = MakeHandle(dir / L"no\\such\\parent", kHandleKindFolder);
    EXPECT_FALSE(nested->Create(false));
    EXPECT_EQ(nested->lastError, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(FileExists(dir / L"no"));
}

TEST(FolderHandle, CreateFailsWhereAFileHasTheName)
{
    TempDir dir;
    const std::wstring path = dir / L"taken";
    WriteFileBytes(path, "file");
    ZarnHandlePtr handle = MakeHandle(path, kHandleKindFolder);
    EXPECT_FALSE(handle->Create(false));
    EXPECT_EQ(handle->lastError, static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadFileBytes(path), "file");
}

TEST(SymlinkHandle, AnswersTheNoDataSlotsWithConstantsWhileOpen)
{
    TempDir dir;
    const std::wstring path = dir / L"link.txt";
    WriteFileBytes(path, "keep");
    WriteFileBytes(dir / L"source.txt", "other");

    ZarnHandlePtr handle = MakeHandle(path, kHandleKindSymlink);
    ASSERT_TRUE(handle->Open(0, false, 0, 0, false)) << handle->lastError;  // as FileHandle
    ExpectNoDataSlots(*handle, dir / L"source.txt");
    EXPECT_EQ(handle->Kind(), kHandleKindSymlink);
    handle->Close();
    EXPECT_EQ(ReadFileBytes(path), "keep");
    // Delete is the file class's.
    EXPECT_TRUE(handle->Delete(false, nullptr));
    EXPECT_FALSE(FileExists(path));
}

TEST(SymlinkHandle, WriteKeepsTheTextInMemoryWhateverTheCount)
{
    TempDir dir;
    const std::wstring path = dir / L"link";
    auto handle = std::dynamic_pointer_cast<SymlinkHandle>(MakeHandle(path, kHandleKindSymlink));
    ASSERT_NE(handle, nullptr);

    const wchar_t text[] = L"C:\\target\\folder";
    EXPECT_EQ(handle->Write(text, 3), 16u);
    EXPECT_EQ(handle->linkText, text);
    EXPECT_EQ(handle->Write(L"short", 0xFFFFFFFFu), 5u);
    EXPECT_EQ(handle->linkText, L"short");
    EXPECT_EQ(handle->Write(nullptr, 10), 0u);
    EXPECT_TRUE(handle->linkText.empty());

    EXPECT_TRUE(handle->Create(false));
    EXPECT_FALSE(FileExists(path));  // nothing reaches the disk
}
