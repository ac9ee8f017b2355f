#include "fs/util/FileInfo.h"

#include "core/UniqueResource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zarn_test::Narrow;
using zarn_test::TempDir;
using zarn_test::WriteFileBytes;

// FILETIME counts 100-nanosecond ticks from 1601, so this is the tick count at 1970-01-01 and one
// second is 10,000,000 ticks.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

FILETIME UnixToFileTime(std::int64_t seconds)
{
    // The sum is done signed so that seconds before 1970 work: -315619200 gives 113288544000000000
    // ticks, still positive and therefore unchanged by the cast.
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds * 10000000LL + kUnixEpochAsFileTime);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

std::int64_t FileTimeToUnix(const FILETIME& time)
{
    const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                         time.dwLowDateTime);
    // Division drops the part below one second, rounding towards 1970, so file systems with finer
    // timestamps still compare equal in whole seconds.
    return (ticks - kUnixEpochAsFileTime) / 10000000LL;
}

// The assertions here return only from this helper. After a failure the calling test is marked
// failed but keeps running with the old times.
void SetTimes(const std::wstring& path, std::int64_t creation, std::int64_t access, std::int64_t write)
{
    // FILE_WRITE_ATTRIBUTES is all SetFileTime needs, and backup semantics lets the same call open
    // a folder.
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(file);
    const FILETIME c = UnixToFileTime(creation), a = UnixToFileTime(access), w = UnixToFileTime(write);
    ASSERT_TRUE(SetFileTime(file.get(), &c, &a, &w));
}

// Serves as the independent answer to compare records with. Access 0 is enough to query metadata;
// if the open fails the result is all zeros and no failure is reported here.
BY_HANDLE_FILE_INFORMATION InformationOf(const std::wstring& path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    UniqueFileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) {
        GetFileInformationByHandle(file.get(), &info);
    }
    return info;
}

const FileInfoImpl& Impl(const std::shared_ptr<const FileInfoImplBase>& info)
{
    return static_cast<const FileInfoImpl&>(*info);
}

// A record that has gathered nothing has no error and no attribute bits, and so claims to be an
// existing file. Exists and IsFile therefore mean something only after gathering.
TEST(FileInfo, FreshRecordAnswers)
{
    FileInfoImpl fresh(L"C:\\never\\gathered");
    EXPECT_TRUE(fresh.Exists());
    EXPECT_TRUE(fresh.IsFile());
    EXPECT_FALSE(fresh.IsDirectory());
    EXPECT_EQ(fresh.Size(), 0u);
    EXPECT_EQ(fresh.ModTime(), 0);
    EXPECT_EQ(fresh.CreationTime(), 0);
    EXPECT_EQ(fresh.AccessTime(), 0);
    EXPECT_EQ(fresh.VolumeSerial(), 0);
    EXPECT_EQ(fresh.GetFileID().ToString(), L"0:0");
    EXPECT_TRUE(fresh.pathOnDisk.empty() && fresh.streams.empty() && fresh.error == 0);

    FileInfoImpl empty(L"");
    // An empty path alone gives -1, even with error still 0; a non-empty path that was not
    // gathered gives 0.
    EXPECT_EQ(empty.VolumeSerial(), -1);
    // Comparing addresses shows that all records hand out one shared empty string, not a copy per
    // object.
    EXPECT_EQ(&empty.EmptyText(), &fresh.EmptyText());
    EXPECT_EQ(&fresh.EmptyText(), &fresh.EmptyText());
    EXPECT_TRUE(fresh.EmptyText().empty());
}

TEST(FileInfo, AttributeQueriesReadTheRecord)
{
    FileInfoImpl info(L"x");
    // The literal 0x8 is bit 3, the one HasAttributeBit3 is expected to find among the others.
    info.fileInfo.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | 0x8;
    info.fileInfo.nFileSizeHigh = 2;
    info.fileInfo.nFileSizeLow = 5;
    // With all bits set, a sign-extending conversion would give -1, which is the failure answer.
    // The serial must widen as unsigned to stay distinguishable.
    info.fileInfo.dwVolumeSerialNumber = 0xFFFFFFFFu;
    EXPECT_TRUE(info.IsDirectory());
    EXPECT_FALSE(info.IsFile());
    EXPECT_TRUE(info.IsReparsePoint());
    EXPECT_TRUE(info.HasAttributeBit3());
    EXPECT_EQ(info.Size(), (2ull << 32) + 5);
    EXPECT_EQ(info.VolumeSerial(), 4294967295LL);

    info.fileInfo.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    EXPECT_TRUE(info.IsFile());
    // Only the error changes here; the attributes still describe a normal file, so the answers
    // below come from the error field overriding them.
    info.error = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(info.IsFile());  // an error makes it no file...
    EXPECT_TRUE(info.Exists());   // ...but access denied still exists
    EXPECT_EQ(info.VolumeSerial(), -1);
    for (std::int32_t missing : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME}) {
        info.error = missing;
        EXPECT_FALSE(info.Exists()) << missing;
    }
}

TEST(FileInfo, FastPathReadsTheDirectoryEntry)
{
    TempDir dir;
    const std::wstring path = dir / L"File.txt";
    WriteFileBytes(path, "hello");
    // Three different times make a mix-up of the creation, access and write fields visible.
    SetTimes(path, 1500000000, 1600000000, 1609459200);

    auto info = MakeFileInfo(path);
    EXPECT_EQ(info->error, 0);
    EXPECT_EQ(info->pathOnDisk, path);
    EXPECT_TRUE(info->IsFile());
    EXPECT_TRUE(info->Exists());
    EXPECT_EQ(info->Size(), 5u);
    EXPECT_EQ(info->ModTime(), 1609459200);
    EXPECT_EQ(info->AccessTime(), 1600000000);
    // Not every file system keeps a creation time of its own: compare with what it answers.
    EXPECT_EQ(info->CreationTime(), FileTimeToUnix(InformationOf(path).ftCreationTime));
    // The directory entry carries no volume serial, link count or file index.
    EXPECT_EQ(info->VolumeSerial(), 0);
    EXPECT_EQ(info->GetFileID().ToString(), L"0:0");
    EXPECT_EQ(Impl(info).fileInfo.nNumberOfLinks, 0u);
}

TEST(FileInfo, TimesOutsideUnsignedUnixSecondsAnswerZero)
{
    TempDir dir;
    const std::wstring path = dir / L"old.txt";
    WriteFileBytes(path, "x");
    // 4294967296 is 2^32, one second past the unsigned 32-bit range, and the 1960 time is
    // negative. Both must answer 0 rather than wrap around.
    SetTimes(path, 1500000000, 4294967296LL /* 2106 */, -315619200 /* 1960 */);
    auto info = MakeFileInfo(path);
    ASSERT_EQ(info->error, 0);
    EXPECT_EQ(info->AccessTime(), 0);
    EXPECT_EQ(info->ModTime(), 0);
    SetTimes(path, 1500000000, 4294967295LL, 1);
    auto edge = MakeFileInfo(path);
    EXPECT_EQ(edge->AccessTime(), 4294967295LL);  // the last second that still fits
    EXPECT_EQ(edge->ModTime(), 1);
}

TEST(FileInfo, StoredNameMustMatchTheLastComponent)
{
    TempDir dir;
    WriteFileBytes(dir / L"Sub\\File.txt", "12345678");
    SetTimes(dir / L"Sub\\File.txt", 1500000000, 1500000000, 1609459200);

    // The file system finds the file regardless of case, but the stored name File.txt differs from
    // file.TXT. The mismatch is reported as not found, although pathOnDisk tells the caller the
    // real spelling.
    auto info = MakeFileInfo(dir / L"Sub\\file.TXT");
    EXPECT_EQ(info->error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(info->Exists());
    EXPECT_EQ(info->pathOnDisk, dir / L"Sub\\File.txt");
    // What was read stays in the record.
    EXPECT_EQ(info->Size(), 8u);
    EXPECT_EQ(info->ModTime(), 1609459200);

    // Only the last component is compared: a folder in another case passes.
    auto folderCase = MakeFileInfo(dir / L"SUB\\File.txt");
    EXPECT_EQ(folderCase->error, 0);
    EXPECT_EQ(folderCase->pathOnDisk, dir / L"SUB\\File.txt");

    // A folder in another case: an error, yet still a directory by its attributes.
    auto folder = MakeFileInfo(dir / L"sub");
    EXPECT_EQ(folder->error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(folder->IsDirectory());
    EXPECT_FALSE(folder->IsFile());
    EXPECT_EQ(folder->pathOnDisk, dir / L"Sub");
}

TEST(FileInfo, WildcardDescribesTheFirstMatch)
{
    TempDir dir;
    WriteFileBytes(dir / L"only.txt", "abc");
    // The search accepts the pattern and returns only.txt, but that name is not equal to the text
    // *.txt, so the name check sets the error while the match's data stays.
    auto info = MakeFileInfo(dir / L"*.txt");
    EXPECT_EQ(info->error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info->pathOnDisk, dir / L"only.txt");
    EXPECT_EQ(info->Size(), 3u);
}

TEST(FileInfo, MissingPathsReportTheirError)
{
    TempDir dir;
    auto file = MakeFileInfo(dir / L"missing.txt");
    EXPECT_EQ(file->error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(file->Exists());
    EXPECT_EQ(file->Size(), 0u);
    EXPECT_EQ(file->ModTime(), 0);

    auto folder = MakeFileInfo(dir / L"no\\such\\file.txt");
    EXPECT_EQ(folder->error, ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(folder->Exists());

    // The route that opens the file must fail the same way: Gather returns false and leaves the
    // open error in the record.
    FileInfoImpl slow(dir / L"missing.txt");
    EXPECT_FALSE(slow.Gather(kGatherOpenFile));
    EXPECT_EQ(slow.error, ERROR_FILE_NOT_FOUND);
}

TEST(FileInfo, SlowPathFillsEverythingFromTheOpenFile)
{
    TempDir dir;
    const std::wstring path = dir / L"file.txt";
    WriteFileBytes(path, "0123456789");
    const BY_HANDLE_FILE_INFORMATION expected = InformationOf(path);

    FileInfoImpl info(path);
    ASSERT_TRUE(info.Gather(kGatherPathOnDisk));
    EXPECT_EQ(info.error, 0);
    // The path obtained from an open handle carries the long-path prefix, unlike the one
    // MakeFileInfo produces, so the two forms cannot be compared directly.
    EXPECT_EQ(info.pathOnDisk, L"\\\\?\\" + path);
    EXPECT_EQ(info.Size(), 10u);
    EXPECT_EQ(info.VolumeSerial(), static_cast<std::int64_t>(expected.dwVolumeSerialNumber));
    EXPECT_EQ(info.GetFileID().indexHigh, expected.nFileIndexHigh);
    EXPECT_EQ(info.GetFileID().indexLow, expected.nFileIndexLow);
    EXPECT_EQ(info.fileInfo.nNumberOfLinks, expected.nNumberOfLinks);

    // Without 0x01 or 0x08 the path on disk stays empty.
    FileInfoImpl opened(path);
    ASSERT_TRUE(opened.Gather(kGatherOpenFile));
    EXPECT_TRUE(opened.pathOnDisk.empty());
    EXPECT_EQ(opened.Size(), 10u);
}

TEST(FileInfo, SlowPathChecksTheStoredName)
{
    TempDir dir;
    WriteFileBytes(dir / L"File.txt", "x");
    FileInfoImpl info(dir / L"file.TXT");
    // The name check makes Gather return false even though the open succeeded, and the size below
    // shows the record was filled regardless.
    EXPECT_FALSE(info.Gather(kGatherCheckStoredName | kGatherOpenFile));
    EXPECT_EQ(info.error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info.pathOnDisk, L"\\\\?\\" + (dir / L"File.txt"));
    EXPECT_EQ(info.Size(), 1u);

    FileInfoImpl exact(dir / L"File.txt");
    EXPECT_TRUE(exact.Gather(kGatherCheckStoredName | kGatherOpenFile));
    EXPECT_EQ(exact.error, 0);
}

TEST(FileInfo, GatherNeverClearsAnEarlierError)
{
    TempDir dir;
    WriteFileBytes(dir / L"a.txt", "x");
    FileInfoImpl info(dir / L"a.txt");
    info.error = ERROR_ACCESS_DENIED;
    // Success and a non-zero error can coexist: the return value speaks for this call, the field
    // keeps the older failure. Code reusing a record has to reset error itself.
    EXPECT_TRUE(info.Gather(kGatherCheckStoredName));
    EXPECT_EQ(info.error, ERROR_ACCESS_DENIED);
}

TEST(FileInfo, BareDriveOpensItsRootFolder)
{
    // The Windows folder supplies a drive letter that is sure to exist. To Win32 a plain C: means
    // the current folder on that drive, so the root has to be asked for explicitly.
    wchar_t windows[MAX_PATH];
    ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring drive(windows, 2);  // e.g. C:
    for (const std::wstring& path : {drive, drive + L"\\", L"\\\\?\\" + drive + L"\\"}) {
        SCOPED_TRACE(Narrow(path));
        FileInfoImpl info(path);
        EXPECT_TRUE(info.Gather(kGatherPathOnDisk));
        EXPECT_TRUE(info.IsDirectory());
        EXPECT_EQ(info.pathOnDisk, L"\\\\?\\" + drive);  // the trailing backslash is removed
    }
}

// Runs the body with the current directory set to `dir`, restoring it afterwards.
class CurrentDirectory {
public:
    // The current directory belongs to the whole process, so relative paths used on other threads
    // change meaning during this object's lifetime.
    explicit CurrentDirectory(const std::wstring& dir)
    {
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, saved);
        // A result of MAX_PATH or more means the buffer was too small and the old folder is
        // unknown. The switch is then not attempted, since it could not be undone.
        switched = n > 0 && n < MAX_PATH && SetCurrentDirectoryW(dir.c_str());
    }
    ~CurrentDirectory()
    {
        if (switched) {
            SetCurrentDirectoryW(saved);
        }
    }
    bool valid() const { return switched; }

private:
    wchar_t saved[MAX_PATH] = {};
    bool switched = false;
};

TEST(FileInfo, SlowPathOpensALoneRelativeNameAsGiven)
{
    TempDir dir;
    WriteFileBytes(dir / L"rel.txt", "12345");
    // Two characters long, just like a bare drive such as C:, so a drive test that looked only at
    // the length would misread this name.
    WriteFileBytes(dir / L"ab", "123");
    // Declared after the TempDir so that it is destroyed first; Windows refuses to remove a folder
    // that is a process's current directory.
    CurrentDirectory here(dir.Path());
    ASSERT_TRUE(here.valid());

    // Not the root of the current drive: the file itself.
    for (const auto& [name, size] : {std::pair{L"rel.txt", 5u}, std::pair{L"ab", 3u}}) {
        SCOPED_TRACE(Narrow(name));
        FileInfoImpl info(name);
        EXPECT_TRUE(info.Gather(kGatherPathOnDisk));
        EXPECT_FALSE(info.IsDirectory());
        EXPECT_EQ(info.Size(), size);
        EXPECT_EQ(info.pathOnDisk, L"\\\\?\\" + (dir / name));
    }
}

TEST(FileInfo, SecurityTextsOnRequest)
{
    TempDir dir;
    const std::wstring path = dir / L"file.txt";
    WriteFileBytes(path, "x");
    FileInfoImpl info(path);
    ASSERT_TRUE(info.Gather(kGatherSecurity));
    // Calling rfind with position 0 tests the prefix only. O:, G: and D: introduce owner, group
    // and DACL in SDDL, and the account differs between machines, so the rest is not compared.
    EXPECT_EQ(info.OwnerSddl().rfind(L"O:S-1-", 0), 0u) << Narrow(info.OwnerSddl());
    EXPECT_EQ(info.GroupSddl().rfind(L"G:S-1-", 0), 0u) << Narrow(info.GroupSddl());
    EXPECT_EQ(info.DaclSddl().rfind(L"D:", 0), 0u) << Narrow(info.DaclSddl());
    EXPECT_EQ(info.Owner(), info.OwnerSddl());
    EXPECT_EQ(info.Group(), info.GroupSddl());

    // Without 0x02 the texts stay empty.
    auto plain = MakeFileInfo(path);
    EXPECT_TRUE(plain->DaclSddl().empty() && plain->Owner().empty() && plain->Group().empty());
}

TEST(FileInfo, RemoveInheritedDuplicatesEditsTheDaclText)
{
    FileInfoImpl info(L"x");
    // The second entry repeats the first except for its inherited flag ID and is dropped. The
    // third has no explicit twin, so it stays but loses ID. The aliases SY and BA come back as
    // full SIDs.
    info.daclSddl = L"D:(A;;FA;;;SY)(A;ID;FA;;;SY)(A;ID;FR;;;BA)";
    EXPECT_TRUE(info.RemoveInheritedDuplicates());
    EXPECT_EQ(info.DaclSddl(), L"D:(A;;FA;;;S-1-5-18)(A;;FR;;;S-1-5-32-544)");

    // Text that does not parse must be left exactly as it was, with false as the only signal.
    info.daclSddl = L"not sddl (";
    EXPECT_FALSE(info.RemoveInheritedDuplicates());
    EXPECT_EQ(info.DaclSddl(), L"not sddl (");
}

TEST(FileInfo, ListStreamsOnThisSystem)
{
    TempDir dir;
    const std::wstring path = dir / L"file.txt";
    WriteFileBytes(path, "data");

    FileInfoImpl missing(dir / L"missing.txt");
    // The planted entry proves that the list is emptied even when the call fails, so old streams
    // are never taken for current ones.
    missing.streams.push_back({L"stale", 1});
    EXPECT_FALSE(missing.ListStreams());
    EXPECT_TRUE(missing.streams.empty());
    EXPECT_EQ(missing.error, 0);  // a file that cannot be opened leaves error alone

    FileInfoImpl info(path);
    info.streams.push_back({L"stale", 1});
    if (!info.ListStreams()) {
        EXPECT_TRUE(info.streams.empty());
        // Here the file opened but the query failed, which does set error, in contrast to the
        // missing file above.
        EXPECT_NE(info.error, 0);
        GTEST_SKIP() << "no stream listing here: NtQueryInformationFile(FileStreamInformation) "
                        "is not implemented";
    }
    EXPECT_TRUE(info.streams.empty());  // only the unnamed data stream

    WriteFileBytes(path + L":notes", "12345");
    WriteFileBytes(path + L":empty", "");
    ASSERT_TRUE(info.ListStreams());
    // Two named streams were written but one is listed: the zero-length one is left out. The name
    // comes without its colon or type suffix.
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].name, L"notes");
    EXPECT_EQ(info.streams[0].size, 5);
}

TEST(FileInfo, FileIdText)
{
    EXPECT_EQ(ZarnFileInfo::FileID(1, 42).ToString(), L"1:42");
    EXPECT_EQ(ZarnFileInfo::FileID(1, 42).ToStringA(), "1:42");
    EXPECT_EQ(ZarnFileInfo::FileID(0, 0).ToStringA(), "0:0");
    const ZarnFileInfo::FileID big(4294967295u, 4294967294u);
    // Calling through the base reference checks that both conversions are virtual; the values
    // above 2^31 would print as negative if treated as signed.
    const StringSerializable& asText = big;
    EXPECT_EQ(asText.ToString(), L"4294967295:4294967294");
    EXPECT_EQ(asText.ToStringA(), "4294967295:4294967294");
}

TEST(FileInfo, TrimRightAndJoinPathParts)
{
    EXPECT_EQ(TrimRight(L"\\\\\\", L"\\"), L"");
    EXPECT_EQ(TrimRight(L"C:\\dir\\\\", L"\\"), L"C:\\dir");
    EXPECT_EQ(TrimRight(L"", L"\\"), L"");
    // The second argument is a set of characters, not a suffix: dot, space and dot are removed in
    // turn until b stops the trimming.
    EXPECT_EQ(TrimRight(L"ab. .", L" ."), L"ab");
    EXPECT_EQ(TrimRight(L"abc", L"\\"), L"abc");

    EXPECT_EQ(JoinPathParts(L"C:\\dir", L"Name.txt"), L"C:\\dir\\Name.txt");
    EXPECT_EQ(JoinPathParts(L"", L"Name.txt"), L"Name.txt");
    // A separator follows any non-empty folder, even when the name is empty, while an empty folder
    // adds none.
    EXPECT_EQ(JoinPathParts(L"C:\\dir", L""), L"C:\\dir\\");
    EXPECT_EQ(JoinPathParts(L"", L""), L"");
}

TEST(FileInfo, PathOnDiskOfALongPathNeedsTheLargeBuffer)
{
    TempDir dir;
    // The prefix lifts the MAX_PATH limit, without which CreateDirectoryW would fail before the
    // path reached the wanted length.
    std::wstring path = L"\\\\?\\" + dir.Path();
    while (path.size() < 300) {
        // Each level adds 41 characters, keeping every component well under the 255-character
        // limit while the total passes 300.
        path += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
    }
    path += L"\\file.txt";
    {
        // Opened with no sharing, so this handle has to close at the end of the block before the
        // file can be opened again.
        UniqueFileHandle created(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(created);
    }
    UniqueFileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    std::wstring systemAnswer(1024, L'\0');
    // Asking the system first separates a platform that cannot answer long paths from a fault in
    // GetPathOnDiskByHandle.
    if (GetFinalPathNameByHandleW(file.get(), systemAnswer.data(), 1024, 0) == 0) {
        GTEST_SKIP() << "GetFinalPathNameByHandleW does not answer paths over 260 characters "
                        "here (error "
                     << GetLastError() << ")";
    }
    EXPECT_EQ(GetPathOnDiskByHandle(file.get()), path);
    EXPECT_EQ(GetPathOnDiskByHandle(INVALID_HANDLE_VALUE), L"");
}

}  // namespace
