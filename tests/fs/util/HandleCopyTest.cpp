#include "core/StdAfx.h"

#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "fs/util/FileInfo.h"
#include "fs/util/HandleCopy.h"
#include "fs/util/HandleFactory.h"
#include "fs/util/StreamHandle.h"
#include "fs/util/StreamInformation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using zarn_test::FileExists;
using zarn_test::ReadFileBytes;
using zarn_test::TempDir;
using zarn_test::WriteFileBytes;

namespace {

// A file of `size` bytes that takes no disk space: sparse where the file system asks for that.
bool MakeSparseFile(const std::wstring& path, std::uint64_t size)
{
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    DWORD returned = 0;
    // The result is ignored on purpose: without sparse support the file still gets its size, and
    // only the two calls below decide the answer.
    DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends the file at the current file pointer, so the seek has to come
    // first.
    return SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

// A destination whose writes stop halfway, as on a full disk.
class HalfWriteFile : public FileHandle {
public:
    using FileHandle::FileHandle;
    // Hands on only half of the bytes and returns the base class's count for that half, so the
    // caller sees fewer bytes written than it asked for.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override
    {
        return FileHandle::Write(buffer, count / 2);
    }
};

// A FILE_STREAM_INFORMATION buffer as NtQueryInformationFile fills it: per entry the offset to
// the next (0 on the last), the name length in bytes, the size, the allocation size and the name,
// entries aligned to 8 bytes.
std::vector<BYTE> StreamInformationBuffer(const std::vector<std::pair<std::wstring, std::int64_t>>& entries)
{
    std::vector<BYTE> buffer;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::wstring& name = entries[i].first;
        const std::size_t start = buffer.size();
        const auto nameBytes = static_cast<std::uint32_t>(name.size() * sizeof(wchar_t));
        // The fixed part is 4 + 4 + 8 + 8 = 24 bytes; the name follows it without a terminating
        // null, which is why its length is stored in bytes.
        buffer.resize(start + 24 + nameBytes);
        const std::uint32_t next = 0;
        // Rounds up to whole 4096-byte units: a size of 7 gives 4096, a size of 0 stays 0.
        const std::int64_t allocation = (entries[i].second + 4095) / 4096 * 4096;
        std::memcpy(&buffer[start], &next, 4);
        std::memcpy(&buffer[start + 4], &nameBytes, 4);
        std::memcpy(&buffer[start + 8], &entries[i].second, 8);
        std::memcpy(&buffer[start + 16], &allocation, 8);
        std::memcpy(&buffer[start + 24], name.data(), nameBytes);
        if (i > 0) {
            // The distance is known only once the next entry has its place, so it is patched into
            // the entry before. For "::$DATA" the entry takes 24 + 14 = 38 bytes, is padded to 40,
            // and gets the offset 40. The last entry is never patched and keeps its 0.
            const auto offset = static_cast<std::uint32_t>(start - previous);
            std::memcpy(&buffer[previous], &offset, 4);
        }
        previous = start;
        if (i + 1 < entries.size()) {
            // Padding goes between entries only; the buffer ends right after the last name, so a
            // reader may not count on aligned bytes there.
            buffer.resize((buffer.size() + 7) / 8 * 8);
        }
    }
    return buffer;
}

// Named streams of a file; under Wine each is a sibling file named host:stream.
void WriteStreams(const std::wstring& host)
{
    WriteFileBytes(host, "unnamed");
    WriteFileBytes(host + L":one", "1");
    WriteFileBytes(host + L":two", "22");
    // An empty stream is there to show that deletion leaves alone what the listing leaves out.
    WriteFileBytes(host + L":empty", "");
}

// Makes `folder` the process's current folder for a scope.
class CurrentFolderScope {
public:
    explicit CurrentFolderScope(const std::wstring& folder)
    {
        wchar_t current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        saved = current;
        // EXPECT and not ASSERT, since ASSERT returns from the function and a constructor cannot
        // do that.
        EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str())) << GetLastError();
    }
    ~CurrentFolderScope() { SetCurrentDirectoryW(saved.c_str()); }
    CurrentFolderScope(const CurrentFolderScope&) = delete;
    CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

private:
    std::wstring saved;
};

// Expects the state after deleting "one" and "two" from a host made by WriteStreams: the empty
// stream and the unnamed data must both survive.
void ExpectOnlyTheListedStreamsGone(const std::wstring& host)
{
    EXPECT_FALSE(FileExists(host + L":one"));
    EXPECT_FALSE(FileExists(host + L":two"));
    EXPECT_TRUE(FileExists(host + L":empty"));
    EXPECT_EQ(ReadFileBytes(host), "unnamed");
}

// Bare names, without the leading colon and the ":$DATA" suffix of a raw listing; the sizes match
// what WriteStreams writes.
const std::vector<StreamInfo> kListedStreams = {{L"one", 1}, {L"two", 2}};

}  // namespace

TEST(FileHandleCopyFrom, FileSourceReplacesTheDestination)
{
    TempDir dir;
    WriteFileBytes(dir / L"source.txt", "new");
    // Longer than the new content, so that a copy which failed to cut the file would leave a
    // visible tail.
    WriteFileBytes(dir / L"dest.txt", "old and longer content");
    ZarnHandlePtr dest = MakeHandle(dir / L"dest.txt", kHandleKindFile);
    EXPECT_TRUE(dest->CopyFrom(dir / L"source.txt", kHandleKindFile));
    EXPECT_EQ(ReadFileBytes(dir / L"dest.txt"), "new");
    EXPECT_FALSE(dest->IsOpen());

    // A missing source: the destination stays, the copy's error is recorded.
    EXPECT_FALSE(dest->CopyFrom(dir / L"missing.txt", kHandleKindFile));
    EXPECT_EQ(dest->lastError, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadFileBytes(dir / L"dest.txt"), "new");
}

TEST(FileHandleCopyFrom, StreamSourceGivenAsChildOfItsFile)
{
    TempDir dir;
    const std::wstring host = dir / L"file.txt";
    WriteFileBytes(host, "unnamed data");
    WriteFileBytes(host + L":extra", "stream data");
    WriteFileBytes(dir / L"dest.txt", "old content that is longer");

    ZarnHandlePtr dest = MakeHandle(dir / L"dest.txt", kHandleKindFile);
    ASSERT_TRUE(dest->Open(0, false, 0, 0, false));  // the copy reopens it for writing
    // The source is named as a child of its file, although its bytes were written to host:extra
    // above.
    EXPECT_TRUE(dest->CopyFrom(host + L"\\extra", kHandleKindStream));
    EXPECT_FALSE(dest->IsOpen());
    // Back to the mode of a handle that was never opened: the handle opened before the copy is not
    // left half in use.
    EXPECT_EQ(dest->mode, -1);
    EXPECT_EQ(ReadFileBytes(dir / L"dest.txt"), "stream data");
    EXPECT_EQ(ReadFileBytes(host + L":extra"), "stream data");
}

TEST(FileHandleCopyFrom, OtherSourceKindsAreRefusedAndChangeNothing)
{
    TempDir dir;
    WriteFileBytes(dir / L"source.txt", "source");
    WriteFileBytes(dir / L"dest.txt", "dest");
    ZarnHandlePtr dest = MakeHandle(dir / L"dest.txt", kHandleKindFile);
    // An arbitrary marker: a refused kind must return before anything touches the error, so it has
    // to be the same after every round.
    dest->lastError = 1234;
    // From 0 to 6 only 1 and 5 are left out. Kind 4 is refused as a source here, even though
    // MakeHandle makes a FileHandle for it.
    for (std::int32_t kind : {0, 2, 3, 4, 6}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(dest->CopyFrom(dir / L"source.txt", kind));
        EXPECT_EQ(ReadFileBytes(dir / L"dest.txt"), "dest");
        EXPECT_EQ(dest->lastError, 1234u);
        EXPECT_FALSE(dest->IsOpen());
    }
}

TEST(StreamHandleCopyFrom, FileSourceFillsTheStream)
{
    TempDir dir;
    const std::wstring host = dir / L"host.txt";
    WriteFileBytes(host, "host");
    WriteFileBytes(dir / L"source.txt", "file content");

    ZarnHandlePtr stream = MakeHandle(host + L"\\notes", kHandleKindStream);
    EXPECT_TRUE(stream->CopyFrom(dir / L"source.txt", kHandleKindFile));
    EXPECT_EQ(ReadFileBytes(host + L":notes"), "file content");
    // The stream belongs to the host file, but filling it must not disturb the host's unnamed
    // data.
    EXPECT_EQ(ReadFileBytes(host), "host");
    EXPECT_FALSE(stream->IsOpen());
}

TEST(StreamHandleCopyFrom, FileAndStreamSourcesCopyThroughMemory)
{
    TempDir dir;
    const std::wstring host = dir / L"host.txt";
    WriteFileBytes(host, "host");
    WriteFileBytes(dir / L"source.txt", "read as a file");
    WriteFileBytes(dir / L"other.txt:s", "read as a stream");
    // Longer than both sources, so each copy also has to shorten the stream.
    WriteFileBytes(host + L":notes", "previous, longer stream content");

    ZarnHandlePtr stream = MakeHandle(host + L"\\notes", kHandleKindStream);
    // Opened beforehand to show that the copy copes with a handle already open, and closes it.
    ASSERT_TRUE(stream->Open(0, false, 0, 0, false));
    EXPECT_TRUE(stream->CopyFrom(dir / L"source.txt", kHandleKindFileAlias));
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_EQ(ReadFileBytes(host + L":notes"), "read as a file");

    // The same handle serves a second copy, which works because the first one left it closed.
    EXPECT_TRUE(stream->CopyFrom(dir / L"other.txt\\s", kHandleKindStream));
    EXPECT_EQ(ReadFileBytes(host + L":notes"), "read as a stream");
    EXPECT_EQ(ReadFileBytes(host), "host");
}

TEST(StreamHandleCopyFrom, FolderAndLinkSourcesReadNothing)
{
    TempDir dir;
    const std::wstring host = dir / L"host.txt";
    WriteFileBytes(host, "host");
    WriteFileBytes(dir / L"folder\\inside.txt", "inside");
    ZarnHandlePtr stream = MakeHandle(host + L"\\notes", kHandleKindStream);
    EXPECT_FALSE(stream->CopyFrom(dir / L"folder", kHandleKindFolder));
    // The path names an ordinary file with content, so the failure shows that the kind passed in
    // decides, not what is found at the path.
    EXPECT_FALSE(stream->CopyFrom(dir / L"folder\\inside.txt", kHandleKindSymlink));
    EXPECT_EQ(ReadFileBytes(host + L":notes"), "");
    EXPECT_FALSE(stream->IsOpen());
}

// An empty source counts as a failure, yet the destination has lost its old content by then. A
// caller cannot take a false answer to mean that the destination is unchanged.
TEST(HandleCopy, EmptySourceFailsAndLeavesTheDestinationEmpty)
{
    TempDir dir;
    const std::wstring host = dir / L"host.txt";
    WriteFileBytes(host, "host");
    WriteFileBytes(host + L":empty", "");
    WriteFileBytes(dir / L"empty.txt", "");
    WriteFileBytes(dir / L"dest.txt", "dest");
    WriteFileBytes(host + L":notes", "notes");

    EXPECT_FALSE(MakeHandle(dir / L"dest.txt", kHandleKindFile)->CopyFrom(host + L"\\empty", kHandleKindStream));
    // Tells an emptied file from a removed one.
    EXPECT_TRUE(FileExists(dir / L"dest.txt"));
    EXPECT_EQ(ReadFileBytes(dir / L"dest.txt"), "");

    EXPECT_FALSE(MakeHandle(host + L"\\notes", kHandleKindStream)->CopyFrom(dir / L"empty.txt", kHandleKindFileAlias));
    EXPECT_EQ(ReadFileBytes(host + L":notes"), "");
}

TEST(HandleCopy, ShortWriteIsAFailedCopy)
{
    TempDir dir;
    WriteFileBytes(dir / L"source.txt", "twelve bytes");
    // Built directly, because MakeHandle would return a plain FileHandle without the halved
    // writes.
    HalfWriteFile dest(dir / L"dest.txt");
    EXPECT_FALSE(CopyThroughMemory(dest, dir / L"source.txt", kHandleKindFileAlias));
    EXPECT_FALSE(dest.IsOpen());
    // 12 bytes were asked for and 12 / 2 = 6 written; the partial content stays in the
    // destination.
    EXPECT_EQ(ReadFileBytes(dir / L"dest.txt"), "twelve");

    // The same source and kind with an ordinary handle succeed, so the failure above comes from
    // the short write alone.
    FileHandle whole(dir / L"whole.txt");
    EXPECT_TRUE(CopyThroughMemory(whole, dir / L"source.txt", kHandleKindFileAlias));
    EXPECT_EQ(ReadFileBytes(dir / L"whole.txt"), "twelve bytes");
}

TEST(HandleCopy, SourceOfFourGibibytesOrMoreFailsWithoutReading)
{
    TempDir dir;
    const std::wstring big = dir / L"big.bin";
    // 2^32 bytes is the smallest size that a 32-bit count, such as the one Write takes, cannot
    // hold.
    ASSERT_TRUE(MakeSparseFile(big, 0x100000000ull)) << GetLastError();
    const std::wstring host = dir / L"host.txt";
    WriteFileBytes(host, "host");

    ZarnHandlePtr stream = MakeHandle(host + L"\\notes", kHandleKindStream);
    EXPECT_FALSE(stream->CopyFrom(big, kHandleKindFileAlias));
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_EQ(ReadFileBytes(host + L":notes"), "");
}

TEST(HandleCopy, SourceThatDoesNotFitInMemoryFailsCleanly)
{
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "only a 32-bit process is sure to be refused a buffer of 3.75 GiB";
    }
    TempDir dir;
    const std::wstring big = dir / L"big.bin";
    // 0xF0000000 is 3.75 GiB: below 2^32, so the size limit of the test above does not apply and
    // the copy gets as far as asking for the buffer.
    ASSERT_TRUE(MakeSparseFile(big, 0xF0000000ull)) << GetLastError();
    FileHandle dest(dir / L"dest.txt");
    EXPECT_FALSE(CopyThroughMemory(dest, big, kHandleKindFileAlias));
    EXPECT_FALSE(dest.IsOpen());
    EXPECT_EQ(ReadFileBytes(dir / L"dest.txt"), "");
}

TEST(FileHandleDeleteStreams, DeletesTheListedStreamsAndKeepsEmptyOnes)
{
    TempDir dir;
    const std::wstring host = dir / L"file.txt";
    WriteStreams(host);
    FileInfoImpl info(host);
    if (!info.ListStreams()) {
        GTEST_SKIP() << "no stream listing here (NtQueryInformationFile FileStreamInformation is not "
                        "implemented by Wine 8); the walk is tested on a listing buffer below";
    }
    EXPECT_TRUE(MakeHandle(host, kHandleKindFile)->DeleteStreams());
    EXPECT_FALSE(FileExists(host + L":one"));
    EXPECT_FALSE(FileExists(host + L":two"));
    EXPECT_TRUE(FileExists(host + L":empty"));
    EXPECT_EQ(ReadFileBytes(host), "unnamed");
}

TEST(FileHandleDeleteStreams, WalksTheStreamListing)
{
    // The listing of a file with two named streams of non-zero size and one empty one: the
    // unnamed and the empty stream are not listed, so only the two are deleted.
    const std::vector<BYTE> listing = StreamInformationBuffer(
        {{L"::$DATA", 7}, {L":one:$DATA", 1}, {L":empty:$DATA", 0}, {L":two:$DATA", 2}});
    // The empty entry stands before "two", so the walk must step over a skipped entry and go on
    // rather than stop at it.
    const std::vector<StreamInfo> streams = ReadStreamInformation(listing.data(), listing.size());
    ASSERT_EQ(streams.size(), 2u);

    TempDir dir;
    // Both separators: the stream handle must split off exactly the host path given.
    const std::wstring backslashed = dir / L"file.txt";
    std::wstring slashed = dir / L"slashed.txt";
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    for (const std::wstring& host : {backslashed, slashed}) {
        SCOPED_TRACE(zarn_test::Narrow(host));
        WriteStreams(host);
        EXPECT_TRUE(DeleteListedStreams(host, streams));
        ExpectOnlyTheListedStreamsGone(host);
    }
}

TEST(FileHandleDeleteStreams, NamesEachStreamFromTheHostPathAsGiven)
{
    TempDir dir;
    const std::wstring file = dir / L"file.txt";
    // Relies on the temporary path starting with a drive letter: C:\t\file.txt splits into "C:"
    // and "\t\file.txt".
    const std::wstring drive = file.substr(0, 2);
    const std::wstring rootRelative = file.substr(2);
    // The current folder elsewhere: a host path taken for a relative one names another file,
    // and that one's streams must stay.
    const std::wstring elsewhere = dir / L"elsewhere";
    // Where the root-relative path would lead if it were appended to the current folder:
    // C:\t\elsewhere\t\file.txt.
    const std::wstring decoy = elsewhere + rootRelative;
    std::wstring slashed = file;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    std::wstring mixed = file;
    // Only the last separator changes, so the folder part keeps its backslashes.
    mixed[mixed.rfind(L'\\')] = L'/';
    const struct {
        const char* form;
        std::wstring host;
    } cases[] = {
        {"root-relative", rootRelative},
        {"drive-relative", drive + L"..\\file.txt"},
        {"slashes", slashed},
        {"mixed separators", mixed},
        {"long path", L"\\\\?\\" + file},
        {"device path", L"\\\\.\\" + file},
    };
    // Comes before the change of folder, since nothing else here creates "elsewhere".
    WriteStreams(decoy);
    // With this folder current, C:..\file.txt resolves to the real file in its parent. Declared
    // after the TempDir, the scope ends first, which matters because Windows does not remove a
    // folder that is still current.
    CurrentFolderScope current(elsewhere);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // Written anew for each form, because the round before deleted the streams.
        WriteStreams(file);
        WriteStreams(decoy);
        EXPECT_TRUE(DeleteListedStreams(c.host, kListedStreams));
        ExpectOnlyTheListedStreamsGone(file);
        EXPECT_TRUE(FileExists(decoy + L":one"));
        EXPECT_TRUE(FileExists(decoy + L":two"));
    }
}

TEST(FileHandleDeleteStreams, NamesEachStreamOfAUncHost)
{
    TempDir dir;
    const std::wstring file = dir / L"file.txt";
    WriteStreams(file);
    const std::wstring unc = L"\\\\localhost\\" + file.substr(0, 1) + L"$" + file.substr(2);
    if (!FileExists(unc)) {
        GTEST_SKIP() << "this system serves no share of its own drive that reaches the file as "
                     << zarn_test::Narrow(unc);
    }
    EXPECT_TRUE(DeleteListedStreams(unc, kListedStreams));
    ExpectOnlyTheListedStreamsGone(file);
}

TEST(FileHandleDeleteStreams, GoesOnPastAStreamThatCannotBeDeleted)
{
    TempDir dir;
    const std::wstring host = dir / L"file.txt";
    WriteStreams(host);
    // "gone" is not on disk and comes first: one failed deletion makes the whole answer false, but
    // the later streams must still be deleted.
    const std::vector<StreamInfo> streams = {{L"gone", 3}, {L"one", 1}, {L"two", 2}};
    EXPECT_FALSE(DeleteListedStreams(host, streams));
    EXPECT_FALSE(FileExists(host + L":one"));
    EXPECT_FALSE(FileExists(host + L":two"));
}

TEST(FileHandleDeleteStreams, MissingFileHasNothingToDelete)
{
    TempDir dir;
    // No file means no streams, which counts as success; the check below makes sure that the
    // attempt did not create the file.
    EXPECT_TRUE(MakeHandle(dir / L"missing.txt", kHandleKindFile)->DeleteStreams());
    EXPECT_FALSE(FileExists(dir / L"missing.txt"));
}
