#include "core/StdAfx.h"

#include "core/UniqueResource.h"
#include "fs/util/PathVector.h"
#include "fs/util/StreamHandle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using zarn_test::FileExists;
using zarn_test::Narrow;
using zarn_test::ReadFileBytes;
using zarn_test::TempDir;
using zarn_test::WriteFileBytes;

namespace {

// Builds a handle without opening it. The last path part is the stream name, so dir\f\s means
// stream s of file f. Separator 0 lets the path settle its own separator.
std::shared_ptr<StreamHandle> MakeStream(const std::wstring& hostAndStream)
{
    return std::make_shared<StreamHandle>(PathVector(hostAndStream, 0));
}

// Wine keeps a named stream as a sibling file literally named host:stream; on NTFS a folder
// listing never shows a stream. Then nothing ties the stream to its host's attributes.
bool StreamsAreSiblingFiles(const TempDir& dir, const std::wstring& hostName, const std::wstring& streamName)
{
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle search(FindFirstFileW((dir / L"*").c_str(), &entry));
    // A failed search counts as "not siblings", so the caller goes on with its test instead of
    // skipping it.
    if (!search) {
        return false;
    }
    const std::wstring sibling = hostName + L":" + streamName;
    // FindFirstFileW has already filled the first entry, so it must be compared before the next
    // one is fetched.
    do {
        if (sibling == entry.cFileName) {
            return true;
        }
    } while (FindNextFileW(search.get(), &entry));
    return false;
}

}  // namespace

TEST(StreamHandleConstruction, SplitsTheVectorIntoHostAndStreamName)
{
    // Only the last separator turns into a colon; the ones before it stay as given, slashes
    // included. A single token is all stream name with an empty host, which gives ":notes", and an
    // empty vector still gives ":".
    const struct {
        const wchar_t* input;
        const wchar_t* path;
        const wchar_t* host;
        const wchar_t* name;
        const wchar_t* streamPath;
    } cases[] = {
        {L"C:\\data\\file.txt\\notes", L"C:\\data\\file.txt\\notes", L"C:\\data\\file.txt", L"notes",
         L"C:\\data\\file.txt:notes"},
        {L"\\\\server\\share\\f\\s", L"\\\\server\\share\\f\\s", L"\\\\server\\share\\f", L"s",
         L"\\\\server\\share\\f:s"},
        {L"\\\\?\\C:\\d\\f\\s", L"\\\\?\\C:\\d\\f\\s", L"\\\\?\\C:\\d\\f", L"s", L"\\\\?\\C:\\d\\f:s"},
        {L"C:/d/f/s", L"C:/d/f/s", L"C:/d/f", L"s", L"C:/d/f:s"},
        {L"notes", L"notes", L"", L"notes", L":notes"},
        {L"", L"", L"", L"", L":"},
    };
    for (const auto& c : cases) {
        auto stream = MakeStream(c.input);
        EXPECT_EQ(stream->path, c.path) << Narrow(c.input);
        EXPECT_EQ(stream->hostPath, c.host) << Narrow(c.input);
        EXPECT_EQ(stream->streamName, c.name) << Narrow(c.input);
        EXPECT_EQ(stream->Name(), c.name) << Narrow(c.input);
        EXPECT_EQ(stream->StreamPath(), c.streamPath) << Narrow(c.input);
    }
}

TEST(StreamHandleConstruction, CallersVectorIsNotChanged)
{
    // The host path is one token shorter than this vector, so all four tokens C:, d, f and s must
    // still be here after the construction.
    const PathVector vector(L"C:\\d\\f\\s", 0);
    StreamHandle stream(vector);
    EXPECT_EQ(vector.size(), 4u);
    EXPECT_EQ(vector.Join(vector.separator, 0), L"C:\\d\\f\\s");
}

TEST(StreamHandleConstruction, EmptyVectorNeverOpens)
{
    auto stream = MakeStream(L"");
    // Only the modes that open existing files: Wine takes ":" for a file name in the current
    // folder and would create it.
    for (std::int32_t mode : {kOpenModeReadExisting, kOpenModeNoDataAccess, kOpenModeReadWriteExisting}) {
        EXPECT_FALSE(stream->Open(mode)) << mode;
        EXPECT_NE(stream->lastError, 0u);
    }
}

TEST(StreamHandleTransfer, WritesReadsSizesAndDeletesAStream)
{
    TempDir dir;
    const std::wstring host = dir / L"f";
    WriteFileBytes(host, "host content");
    auto stream = MakeStream(host + L"\\notes");
    ASSERT_TRUE(stream->Open(kOpenModeCreateOrTruncate));
    EXPECT_EQ(stream->mode, kOpenModeCreateOrTruncate);
    EXPECT_EQ(stream->Write("stream data", 11), 11u);
    HandleResult result{};
    EXPECT_EQ(stream->WriteAt("DATA", 4, 7, &result), 4u);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.count, 4u);
    EXPECT_TRUE(stream->Flush(nullptr));
    stream->Close();
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_EQ(ReadFileBytes(host), "host content");

    // Size opens the stream anew, so it works on a closed handle.
    HandleResult err{9, 9};
    EXPECT_EQ(stream->Size(&err), 11);
    EXPECT_EQ(err.error, 9u);  // nothing is written on success
    EXPECT_EQ(err.count, 9u);

    ASSERT_TRUE(stream->Open(kOpenModeReadExisting));
    char buffer[16] = {};
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 11u);
    EXPECT_EQ(std::string(buffer, 11), "stream DATA");
    EXPECT_EQ(stream->ReadAt(buffer, 4, 7, nullptr), 4u);
    EXPECT_EQ(std::string(buffer, 4), "DATA");
    EXPECT_TRUE(stream->Seek(3));
    EXPECT_EQ(stream->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "eam");

    // Deleting by name leaves this handle open.
    std::int32_t deleteErr = 0;
    EXPECT_TRUE(stream->Delete(false, &deleteErr));
    EXPECT_TRUE(stream->IsOpen());
    stream->Close();
    err = {0, 0};
    EXPECT_EQ(stream->Size(&err), 0);
    EXPECT_EQ(err.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadFileBytes(host), "host content");
}

TEST(StreamHandleTransfer, SizeOfAMissingStreamReportsTheErrorInTheFirstWordOnly)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    auto stream = MakeStream(dir / L"f\\missing");
    HandleResult err{0, 77};
    EXPECT_EQ(stream->Size(&err), 0);
    EXPECT_EQ(err.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(err.count, 77u);
    EXPECT_EQ(stream->lastError, 0u);
    EXPECT_FALSE(stream->Open(kOpenModeReadExisting));
    EXPECT_EQ(stream->lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(stream->mode, kOpenModeReadExisting);
}

TEST(StreamHandleTransfer, WriteNeedsAWritableOpenHandleAndACount)
{
    TempDir dir;
    const std::wstring host = dir / L"f";
    WriteFileBytes(host, "x");
    {
        auto writer = MakeStream(host + L"\\s");
        ASSERT_TRUE(writer->Open(kOpenModeCreateOrTruncate));
        writer->Write("abc", 3);
    }
    HandleResult result{};
    for (std::int32_t mode : {kOpenModeReadExisting, kOpenModeNoDataAccess}) {
        auto stream = MakeStream(host + L"\\s");
        ASSERT_TRUE(stream->Open(mode)) << mode;
        stream->lastError = 1234;  // no system call is made, so nothing replaces it
        EXPECT_EQ(stream->Write("zz", 2), 0u);
        result = {7, 7};
        EXPECT_EQ(stream->WriteAt("zz", 2, 0, &result), 0u);
        EXPECT_EQ(result.error, 0u);
        EXPECT_EQ(result.count, 0u);
        EXPECT_EQ(stream->lastError, 1234u);
    }
    auto writable = MakeStream(host + L"\\s");
    ASSERT_TRUE(writable->Open(kOpenModeReadWriteAlways));
    writable->lastError = 1234;
    EXPECT_EQ(writable->Write("zz", 0), 0u);
    EXPECT_EQ(writable->WriteAt("zz", 0, 0, nullptr), 0u);
    EXPECT_EQ(writable->lastError, 1234u);
    writable->Close();
    EXPECT_EQ(writable->Write("zz", 2), 0u);
    EXPECT_EQ(MakeStream(host + L"\\s")->Size(nullptr), 3);
}

TEST(StreamHandleTransfer, ClosedHandleAndFailedTransfers)
{
    TempDir dir;
    const std::wstring host = dir / L"f";
    WriteFileBytes(host, "x");
    auto stream = MakeStream(host + L"\\s");
    char buffer[8];
    HandleResult result{7, 7};
    EXPECT_EQ(stream->Read(buffer, 8), 0u);
    EXPECT_EQ(stream->ReadAt(buffer, 8, 0, &result), 0u);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.count, 0u);
    EXPECT_FALSE(stream->Seek(0));
    EXPECT_EQ(stream->lastError, 0u);

    // Append mode is write-only: reading fails with the system's refusal, and the earlier
    // failure still shows after a successful positioned write.
    ASSERT_TRUE(stream->Open(kOpenModeAppend));
    EXPECT_EQ(stream->Read(buffer, 8), 0u);
    EXPECT_EQ(stream->lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(stream->WriteAt("ab", 2, 0, &result), 2u);
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(result.count, 2u);
}

TEST(StreamHandleSize, SetSizeNeedsAWritableOpenHandle)
{
    TempDir dir;
    const std::wstring host = dir / L"f";
    WriteFileBytes(host, "x");
    auto stream = MakeStream(host + L"\\s");
    std::int32_t err = 0;
    EXPECT_FALSE(stream->SetSize(5, &err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
    EXPECT_EQ(stream->lastError, static_cast<DWORD>(ERROR_INVALID_HANDLE));

    ASSERT_TRUE(stream->Open(kOpenModeCreateOrTruncate));
    stream->Write("0123456789", 10);
    EXPECT_TRUE(stream->SetSize(4, &err));
    stream->Close();
    EXPECT_EQ(stream->Size(nullptr), 4);

    ASSERT_TRUE(stream->Open(kOpenModeReadExisting));
    err = 0;
    EXPECT_FALSE(stream->SetSize(1, &err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
    EXPECT_EQ(stream->lastError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    stream->Close();
    EXPECT_EQ(stream->Size(nullptr), 4);
}

TEST(StreamHandleFlush, ClosedHandleRefusesWithInvalidHandle)
{
    // The file need not exist, because the handle is never opened.
    auto stream = MakeStream(L"C:\\nowhere\\s");
    std::int32_t err = 0;
    EXPECT_FALSE(stream->Flush(&err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
    EXPECT_EQ(stream->lastError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The error parameter may be null; the answer is still false.
    EXPECT_FALSE(stream->Flush(nullptr));
}

TEST(StreamHandleDelete, MissingStreamReportsTheSystemError)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    auto stream = MakeStream(dir / L"f\\missing");
    std::int32_t err = 0;
    // Delete puts its error in both the parameter and lastError, where Size uses the parameter
    // alone.
    EXPECT_FALSE(stream->Delete(false, &err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(stream->lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A failed delete of a stream must not touch its host.
    EXPECT_TRUE(FileExists(dir / L"f"));
}

TEST(StreamHandleOpen, SecondOpenClosesTheFirstHandle)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    auto stream = MakeStream(dir / L"f\\s");
    ASSERT_TRUE(stream->Open(kOpenModeReadWriteAlways));
    const HANDLE first = stream->handle;
    ASSERT_TRUE(stream->Open(kOpenModeReadExisting));
    EXPECT_EQ(stream->mode, kOpenModeReadExisting);
    if (stream->handle != first) {
        DWORD flags = 0;
        EXPECT_FALSE(GetHandleInformation(first, &flags));
    }
}

TEST(StreamHandleOpen, WritableOpenOfAStreamOfAReadOnlyFileIsRefused)
{
    TempDir dir;
    const std::wstring host = dir / L"f";
    WriteFileBytes(host, "x");
    {
        auto writer = MakeStream(host + L"\\s");
        ASSERT_TRUE(writer->Open(kOpenModeCreateOrTruncate));
    }
    if (StreamsAreSiblingFiles(dir, L"f", L"s")) {
        GTEST_SKIP() << "named streams are stored as sibling files named host:stream here (Wine), "
                        "so a stream does not share its host's read-only attribute";
    }
    ASSERT_TRUE(SetFileAttributesW(host.c_str(), FILE_ATTRIBUTE_READONLY));
    auto stream = MakeStream(host + L"\\s");
    EXPECT_FALSE(stream->Open(kOpenModeReadWriteAlways));
    EXPECT_EQ(stream->lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesW(host.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(stream->Open(kOpenModeReadExisting));
}

TEST(StreamHandleKind, OwnAndInheritedSlots)
{
    TempDir dir;
    const std::wstring host = dir / L"f";
    WriteFileBytes(host, "x");
    auto stream = MakeStream(host + L"\\s");
    ASSERT_TRUE(stream->Open(kOpenModeCreateOrTruncate));
    ZarnHandle& handle = *stream;
    EXPECT_EQ(handle.Kind(), kHandleKindStream);
    EXPECT_EQ(handle.Name(), L"s");
    HandleResult err{9, 9};
    EXPECT_EQ(handle.ModTime(&err), -1);
    EXPECT_EQ(err.error, 9u);
    EXPECT_FALSE(handle.Create(false));
    EXPECT_TRUE(handle.SetValidData(100, nullptr));
    EXPECT_FALSE(handle.DeleteStreams());
    std::int32_t attributesErr = 0;
    EXPECT_FALSE(handle.SetAttributes(FILE_ATTRIBUTE_NORMAL, &attributesErr));
    EXPECT_EQ(attributesErr, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(handle.lastError, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(handle.NoOpA());
    EXPECT_FALSE(handle.NoOpB());
    EXPECT_TRUE(handle.NoOpC());
    EXPECT_FALSE(handle.NoOpD());
    EXPECT_FALSE(handle.IsDeletePending());
    EXPECT_EQ(stream->Size(nullptr), 0);
}

TEST(StreamHandleSetTimes, OpenHandleSetsTheStreamsTimes)
{
    TempDir dir;
    const std::wstring host = dir / L"f";
    WriteFileBytes(host, "x");
    auto stream = MakeStream(host + L"\\s");
    ASSERT_TRUE(stream->Open(kOpenModeCreateOrTruncate));
    std::int32_t err = 0;
    EXPECT_TRUE(stream->SetTimes(1600000000, kKeepCreationTime, &err));
    FILETIME lastWrite{};
    ASSERT_TRUE(GetFileTime(stream->handle, nullptr, nullptr, &lastWrite));
    const FILETIME expected = UnixTimeToFileTime(1600000000);
    EXPECT_EQ(lastWrite.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(lastWrite.dwHighDateTime, expected.dwHighDateTime);
    stream->Close();
    // Closed, the times go to the host\stream path, which names no file.
    EXPECT_FALSE(stream->SetTimes(1600000000, kKeepCreationTime, &err));
    EXPECT_NE(err, 0);
}

TEST(StreamHandleLifetime, DestructorClosesAnOpenHandle)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD flags = 0;
    {
        auto stream = MakeStream(dir / L"f\\s");
        ASSERT_TRUE(stream->Open(kOpenModeReadWriteAlways));
        h = stream->handle;
        EXPECT_TRUE(GetHandleInformation(h, &flags));
    }
    EXPECT_FALSE(GetHandleInformation(h, &flags));
}
