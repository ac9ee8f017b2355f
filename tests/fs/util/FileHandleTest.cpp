#include "core/StdAfx.h"

#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using zarn_test::FileExists;
using zarn_test::Narrow;
using zarn_test::ReadFileBytes;
using zarn_test::TempDir;
using zarn_test::TestThread;
using zarn_test::WriteFileBytes;

namespace {

// A missing path yields INVALID_FILE_ATTRIBUTES, which has all bits set, so without the first
// comparison a file that does not exist would count as read-only.
bool IsReadOnly(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The call replaces the whole attribute set rather than adding one bit. A failed ASSERT in this
// helper returns from the helper alone; the calling test is marked as failed but runs on.
void MakeReadOnly(const std::wstring& path)
{
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

// What the file system reports about a path, read through a handle of the test's own.
struct OnDisk {
    // Stays -1 when the file cannot be opened or its size cannot be read, so a failure is never
    // mistaken for an empty file.
    std::int64_t size = -1;
    FILETIME creation{};
    FILETIME lastWrite{};
};

// Asks for attribute access alone, which lets it look at a file while the handle under test is
// still open on it. The backup-semantics flag is what allows the same function to open a folder,
// as the folder time test needs.
OnDisk ReadOnDisk(const std::wstring& path)
{
    OnDisk disk;
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kOpenShareMode, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(file.get(), &size)) {
            disk.size = size.QuadPart;
        }
        // On failure the times stay zero, which FileTimeToUnix turns into -11644473600, a value
        // that none of the tests expects.
        GetFileTime(file.get(), &disk.creation, nullptr, &disk.lastWrite);
    }
    return disk;
}

// The size that the folder's directory entry reports (which may lag behind an open handle).
std::int64_t DirectoryEntrySize(const std::wstring& path)
{
    // Searching for the exact path reads the entry without opening the file itself, so an open
    // handle's newer size may not show here yet.
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle search(FindFirstFileW(path.c_str(), &entry));
    if (!search) {
        return -1;
    }
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined. A high half of 1 and a low half of 0 give 4294967296.
    return static_cast<std::int64_t>((std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow);
}

// Turns 100-nanosecond ticks since 1601 into whole seconds since 1970 by taking off the distance
// between the two epochs and dividing by ten million. For example, 132444736000000000 ticks become
// 1600000000. Fractions of a second are dropped.
std::int64_t FileTimeToUnix(const FILETIME& time)
{
    const std::int64_t ticks = static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) |
                                                         time.dwLowDateTime);
    return (ticks - 116444736000000000LL) / 10000000LL;
}

// Whether a fresh read-only file opens with `access`; the open's error goes to *error.
bool OpensAReadOnlyFile(DWORD access, DWORD flags, DWORD* error = nullptr)
{
    // Declared before the handle, so it is destroyed after it: the probe file is already closed
    // when the directory object goes away.
    TempDir dir;
    const std::wstring path = dir / L"probe";
    WriteFileBytes(path, "x");
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    UniqueFileHandle h(CreateFileW(path.c_str(), access, kOpenShareMode, nullptr, OPEN_EXISTING, flags, nullptr));
    // The error is fetched straight after the open, before another system call can overwrite the
    // thread's value.
    if (error != nullptr) {
        *error = h ? 0 : GetLastError();
    }
    return static_cast<bool>(h);
}

// Whether this platform refuses a writable open of a read-only file. Windows does; Wine running
// as root does not (the file's missing write permission does not stop root).
bool RefusesWritableOpenOfReadOnlyFiles()
{
    // Both conditions are needed. An open that fails for some other reason, for instance because
    // the probe file could not be written, must not be taken for a refusal caused by the read-only
    // attribute.
    DWORD error = 0;
    return !OpensAReadOnlyFile(GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, &error) && error == ERROR_ACCESS_DENIED;
}

// Whether this platform opens a read-only file for writing its attributes (and so its times).
// Windows does; Wine as an ordinary user does not (the file has no Unix write permission).
bool OpensReadOnlyFilesForAttributeWriting()
{
    return OpensAReadOnlyFile(FILE_WRITE_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
}

// Whether this platform keeps a creation time that SetFileTime sets (Wine on a Linux file
// system has no settable creation time).
bool KeepsCreationTimes()
{
    // Sets a creation time and reads it back, because SetFileTime can report success on a file
    // system that does not store the value.
    TempDir dir;
    const std::wstring path = dir / L"probe";
    WriteFileBytes(path, "x");
    UniqueFileHandle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kOpenShareMode, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    // A moment in 2001 cannot coincide with the creation time the new probe file gets by itself,
    // so a match means the value was really stored.
    const FILETIME creation = UnixTimeToFileTime(1000000000);
    FILETIME readBack{};
    return h && SetFileTime(h.get(), &creation, nullptr, nullptr) &&
           GetFileTime(h.get(), &readBack, nullptr, nullptr) && readBack.dwLowDateTime == creation.dwLowDateTime &&
           readBack.dwHighDateTime == creation.dwHighDateTime;
}

// Asks the system about the raw value. A closed value may later be given to a new handle, so the
// answer says something about the old handle only if nothing was opened in between.
bool HandleIsValid(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

}  // namespace

// ---- open modes -------------------------------------------------------------------------------

enum class Before { kMissing, kExisting, kReadOnly };

// One row gives a mode, the state of the file before the open, and what must hold afterwards. Read
// together, the rows show that modes 0, 3 and 5 need an existing file, 1 and 4 create a missing
// one and keep old content, 2 empties the file, and 6 accepts only a new one. A read-only file
// loses its attribute in modes 1, 2, 4 and 5, where the refused open is retried, and keeps it in
// 0, 3 and 6.
struct OpenCase {
    std::int32_t mode;
    Before before;
    bool opens;
    DWORD error;          // lastError after the open
    const char* content;  // the file's content afterwards; null: the file does not exist
    bool readOnlyAfter;   // where the platform refuses the first open (see RefusesWritable...)
};

// The existing file holds "old"; every open case also checks `mode` and `handle`.
const OpenCase kOpenCases[] = {
    {0, Before::kMissing, false, ERROR_FILE_NOT_FOUND, nullptr, false},
    {0, Before::kExisting, true, 0, "old", false},
    {0, Before::kReadOnly, true, 0, "old", true},
    {1, Before::kMissing, true, 0, "", false},
    {1, Before::kExisting, true, 0, "old", false},
    {1, Before::kReadOnly, true, 0, "old", false},
    {2, Before::kMissing, true, 0, "", false},
    {2, Before::kExisting, true, 0, "", false},
    {2, Before::kReadOnly, true, 0, "", false},
    {3, Before::kMissing, false, ERROR_FILE_NOT_FOUND, nullptr, false},
    {3, Before::kExisting, true, 0, "old", false},
    {3, Before::kReadOnly, true, 0, "old", true},
    {4, Before::kMissing, true, 0, "", false},
    {4, Before::kExisting, true, 0, "old", false},
    {4, Before::kReadOnly, true, 0, "old", false},
    {5, Before::kMissing, false, ERROR_FILE_NOT_FOUND, nullptr, false},
    {5, Before::kExisting, true, 0, "old", false},
    {5, Before::kReadOnly, true, 0, "old", false},
    {6, Before::kMissing, true, 0, "", false},
    {6, Before::kExisting, false, ERROR_FILE_EXISTS, "old", false},
    {6, Before::kReadOnly, false, ERROR_FILE_EXISTS, "old", true},
};

TEST(FileHandleOpen, EveryModeOnMissingExistingAndReadOnlyFiles)
{
    // Asked once before the loop, as the answer belongs to the platform and not to a row.
    const bool refusesReadOnly = RefusesWritableOpenOfReadOnlyFiles();
    for (const OpenCase& c : kOpenCases) {
        // A new directory for each row keeps a file created or changed by one mode from becoming
        // the starting state of the next.
        TempDir dir;
        const std::wstring path = dir / L"f.txt";
        if (c.before != Before::kMissing) {
            WriteFileBytes(path, "old");
        }
        if (c.before == Before::kReadOnly) {
            MakeReadOnly(path);
        }
        // Names the failing row in the output; the second number is 0 for missing, 1 for existing
        // and 2 for read-only.
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " before " + std::to_string(static_cast<int>(c.before)));
        FileHandle file(path);
        EXPECT_EQ(file.Open(c.mode, false, 0, 0, false), c.opens);
        EXPECT_EQ(file.IsOpen(), c.opens);
        EXPECT_EQ(file.lastError, c.error);
        EXPECT_EQ(file.mode, c.mode);
        // Close has to come after the checks above, because it sets mode back to -1 and lastError
        // back to 0, and before the content is read, so that no handle of this object is still on
        // the file.
        file.Close();
        if (c.content == nullptr) {
            EXPECT_FALSE(FileExists(path));
        } else {
            EXPECT_EQ(ReadFileBytes(path), c.content);
            // Without a refusal there is nothing to retry, and the attribute stays.
            const bool kept = c.readOnlyAfter || (c.before == Before::kReadOnly && !refusesReadOnly);
            EXPECT_EQ(IsReadOnly(path), kept);
        }
    }
}

// The first attempt is refused because of the attribute. It asks for deletion on close, so if the
// retry carried that flag along, the file would be gone after Close and its content could not be
// read back.
TEST(FileHandleOpen, WritableOpenOfAReadOnlyFileClearsTheAttributeAndRetriesWithoutExtras)
{
    if (!RefusesWritableOpenOfReadOnlyFiles()) {
        GTEST_SKIP() << "this platform opens read-only files for writing (Wine running as root), "
                        "so the read-only retry is never reached";
    }
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "old");
    MakeReadOnly(path);
    FileHandle file(path);
    // The second attempt drops the extra flags: the file survives its close.
    ASSERT_TRUE(file.Open(1, false, FILE_FLAG_DELETE_ON_CLOSE, DELETE, false));
    EXPECT_EQ(file.lastError, 0u);
    EXPECT_FALSE(IsReadOnly(path));
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), "old");
}

TEST(FileHandleOpen, ModeOutsideTheTableFailsAsAnInvalidParameter)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    // The table of open cases runs from 0 to 6, so -1 and 7 sit just outside its two ends. -1 is
    // also the mode a closed handle shows, and it must not be accepted as a request.
    for (std::int32_t mode : {-1, 7, 100}) {
        FileHandle file(dir / L"f");
        EXPECT_FALSE(file.Open(mode, false, 0, 0, false));
        EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(FileHandleOpen, OverlappedExtraFlagIsRefusedBeforeAnythingOpens)
{
    // Every row, on an existing file and on a missing one: nothing is opened, created or
    // truncated, and the open fails as an invalid parameter.
    const DWORD overlapped = FILE_FLAG_OVERLAPPED;
    // The second combination shows that the overlapped bit is tested by itself, not by comparing
    // the whole flag value.
    for (const DWORD extraFlags : {overlapped, overlapped | FILE_FLAG_RANDOM_ACCESS}) {
        for (std::int32_t mode = 0; mode < kOpenModeCount; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " flags " + std::to_string(extraFlags));
            TempDir dir;
            WriteFileBytes(dir / L"existing", "old");
            // The two names catch different mistakes: a refusal that came too late would empty the
            // existing file in mode 2, or leave a new file behind in modes 1, 2, 4 and 6.
            for (const wchar_t* name : {L"existing", L"missing"}) {
                FileHandle file(dir / name);
                EXPECT_FALSE(file.Open(mode, false, extraFlags, 0, false));
                EXPECT_FALSE(file.IsOpen());
                EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            }
            EXPECT_EQ(ReadFileBytes(dir / L"existing"), "old");
            EXPECT_FALSE(FileExists(dir / L"missing"));
            // Cleared first, so that the error checked below must come from this call and not from
            // the opens above. The free function reports through the thread's error, while the
            // class uses its lastError field.
            SetLastError(0);
            EXPECT_EQ(OpenFileByMode((dir / L"missing").c_str(), mode, false, extraFlags, 0), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
    }
}

TEST(FileHandleOpen, AppendWritesAfterTheOldContent)
{
    TempDir dir;
    const std::wstring path = dir / L"log";
    WriteFileBytes(path, "first ");
    FileHandle file(path);
    ASSERT_TRUE(file.Open(4, false, 0, 0, false));
    EXPECT_EQ(file.Write("second", 6), 6u);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), "first second");
}

// Opening an object that is already open must not leak the earlier handle. The values are compared
// before validity is checked because the system may give the freed value to the second open, and
// then the check would be looking at the new handle.
TEST(FileHandleOpen, SecondOpenClosesTheFirstHandle)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    FileHandle file(dir / L"f");
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));
    const HANDLE first = file.handle;
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));
    // A live handle's value is never handed out twice: the same value means the first was closed.
    if (file.handle != first) {
        EXPECT_FALSE(HandleIsValid(first));
    }
}

// A failed open still records the mode and the buffering choice that were asked for, so mode alone
// does not tell whether the object is open. Close brings mode back to -1 and clears lastError even
// though there was no handle to close.
TEST(FileHandleOpen, FailedOpenLeavesAClosedHandleThatCloseResets)
{
    TempDir dir;
    FileHandle file(dir / L"missing");
    EXPECT_EQ(file.mode, -1);
    EXPECT_FALSE(file.Open(0, true, 0, 0, false));
    EXPECT_EQ(file.mode, 0);
    EXPECT_TRUE(file.noBuffering);
    EXPECT_EQ(file.handle, INVALID_HANDLE_VALUE);
    file.Close();
    EXPECT_EQ(file.mode, -1);
    EXPECT_EQ(file.lastError, 0u);
}

TEST(OpenFileByMode, AppendLeavesThePointerAtTheEnd)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "12345");
    UniqueFileHandle h(OpenFileByMode((dir / L"f").c_str(), 4, false, 0, 0));
    ASSERT_TRUE(h);
    LARGE_INTEGER zero{}, position{};
    // Moving by zero bytes from the current position changes nothing and reports where the pointer
    // stands.
    ASSERT_TRUE(SetFilePointerEx(h.get(), zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 5);
}

// A function that opens and then positions has two points of failure, and the second must not
// leave the new handle open. The server end of the pipe serves as the witness, since it notices
// when its client goes away.
TEST(OpenFileByMode, AppendClosesTheNewHandleWhenItCannotMoveToTheEnd)
{
    // A pipe cannot be positioned: the open succeeds, the move to the end fails.
    const std::wstring pipe = L"\\\\.\\pipe\\zarn-append-" + std::to_wstring(GetCurrentProcessId());
    UniqueFileHandle server(
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server);
    UniqueFileHandle client(OpenFileByMode(pipe.c_str(), 4, false, 0, 0));
    // Saved at once, because the later calls overwrite the thread's error and the value is
    // compared again at the end of the test.
    const DWORD error = GetLastError();
    if (client) {
        GTEST_SKIP() << "this platform positions a pipe handle without complaint";
    }
    // The client end was opened and closed again: the server sees a broken pipe.
    DWORD available = 0;
    EXPECT_FALSE(PeekNamedPipe(server.get(), nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));

    // The same through the file class, on a new pipe of its own.
    const std::wstring secondPipe = pipe + L"-b";
    UniqueFileHandle secondServer(
        CreateNamedPipeW(secondPipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(secondServer);
    FileHandle file(secondPipe);
    EXPECT_FALSE(file.Open(4, false, 0, 0, false));
    EXPECT_FALSE(file.IsOpen());
    // The class must record the error of the failed move, the same one the free function left
    // behind, and not an error from closing the handle afterwards.
    EXPECT_EQ(file.lastError, error);
}

TEST(OpenFileByMode, ExtraAccessIsAddedToTheRow)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "12345");
    // Row 3 has no data access; the extra access makes the handle readable.
    UniqueFileHandle h(OpenFileByMode((dir / L"f").c_str(), 3, false, 0, GENERIC_READ));
    ASSERT_TRUE(h);
    char buffer[8] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 5u);
}

// ---- transfers --------------------------------------------------------------------------------

TEST(FileHandleTransfer, ClosedHandleTransfersNothingAndKeepsLastError)
{
    // The missing file leaves the object closed but with a recorded error, which is the state
    // needed to show that transfers on a closed handle neither succeed nor disturb lastError.
    TempDir dir;
    FileHandle file(dir / L"missing");
    ASSERT_FALSE(file.Open(0, false, 0, 0, false));
    char buffer[4];
    // Nonzero starting values prove that the call writes zeros into the result instead of leaving
    // it untouched. The error is 0 here although lastError holds a failure, so a caller has to
    // look at the count.
    HandleResult result{7, 7};
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Write("abcd", 4), 0u);
    EXPECT_EQ(file.ReadAt(buffer, 4, 0, &result), 0u);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.count, 0u);
    // Filled again, since the call before has already zeroed both fields.
    result = {7, 7};
    EXPECT_EQ(file.WriteAt("abcd", 4, 0, &result), 0u);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.count, 0u);
    EXPECT_FALSE(file.Seek(0));
    EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Traces one file through both kinds of transfer. Ten digits are written, then AB replaces the
// bytes at offsets 4 and 5, giving 0123AB6789, so three bytes read from offset 3 are 3AB.
TEST(FileHandleTransfer, ReadWriteAndPositionedTransfers)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    FileHandle file(path);
    ASSERT_TRUE(file.Open(2, false, 0, 0, false));
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    HandleResult result{};
    EXPECT_EQ(file.WriteAt("AB", 2, 4, &result), 2u);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.count, 2u);
    char buffer[16] = {};
    EXPECT_EQ(file.ReadAt(buffer, 3, 3, nullptr), 3u);
    EXPECT_EQ(std::string(buffer, 3), "3AB");
    // Sets a known position, so that the plain read does not depend on where the positioned
    // transfers left the file pointer. From offset 8 of 10 two bytes remain, although the buffer
    // has room for 16.
    ASSERT_TRUE(file.Seek(8));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    // At the end a plain read answers 0 without failing.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.lastError, 0u);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), "0123AB6789");
}

// After a positioned read the error in the result is the one recorded on the handle, not
// necessarily the outcome of that call. All 7 bytes arrive here while the error still shows the
// earlier refusal, so a nonzero error does not mean that this transfer failed.
TEST(FileHandleTransfer, EarlierFailureStillShowsAfterASuccessfulPositionedRead)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "content");
    FileHandle file(dir / L"f");
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));
    // A null buffer makes the system refuse the read.
    EXPECT_EQ(file.Read(nullptr, 4), 0u);
    const DWORD failure = file.lastError;
    ASSERT_NE(failure, 0u);
    char buffer[8] = {};
    HandleResult result{};
    EXPECT_EQ(file.ReadAt(buffer, 7, 0, &result), 7u);
    EXPECT_EQ(result.error, failure);
    EXPECT_EQ(result.count, 7u);
    EXPECT_EQ(std::string(buffer, 7), "content");
}

// Each handle is asked for the access its mode lacks: mode 0 cannot write and mode 4 cannot read.
// Both are open on the same file at once, so their share modes must allow each other.
TEST(FileHandleTransfer, FailedTransfersRecordTheSystemError)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "content");
    FileHandle reader(dir / L"f");
    ASSERT_TRUE(reader.Open(0, false, 0, 0, false));
    EXPECT_EQ(reader.Write("x", 1), 0u);
    EXPECT_EQ(reader.lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    FileHandle writer(dir / L"f");
    ASSERT_TRUE(writer.Open(4, false, 0, 0, false));
    char buffer[4];
    HandleResult result{};
    EXPECT_EQ(writer.ReadAt(buffer, 4, 0, &result), 0u);
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(result.count, 0u);
}

// A position whose low 32 bits are all ones looks like the failure value of the older
// SetFilePointer call, so it must be accepted as an ordinary position. The last seek uses a high
// half of 1 to show that both halves reach the system.
TEST(FileHandleSeek, AllOnesLowHalfSucceedsAndSuccessClearsAnEarlierFailure)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    FileHandle file(dir / L"f");
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));
    // A negative position is refused.
    EXPECT_FALSE(file.Seek(0x8000000000000000ULL));
    EXPECT_NE(file.lastError, 0u);
    EXPECT_TRUE(file.Seek(0xFFFFFFFFULL));
    EXPECT_EQ(file.lastError, 0u);
    LARGE_INTEGER zero{}, position{};
    ASSERT_TRUE(SetFilePointerEx(file.handle, zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 0xFFFFFFFFLL);
    EXPECT_TRUE(file.Seek(0x1FFFFFFFFULL));
    ASSERT_TRUE(SetFilePointerEx(file.handle, zero, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 0x1FFFFFFFFLL);
}

// ---- size, valid data, flush ------------------------------------------------------------------

TEST(FileHandleSize, ClosedHandleRefusesSizeValidDataAndFlushWithInvalidHandle)
{
    TempDir dir;
    FileHandle file(dir / L"f");
    std::int32_t err = 0;
    EXPECT_FALSE(file.SetSize(10, &err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
    EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Close clears lastError, so the next check cannot pass on a value left by the previous
    // operation; err is set back to 0 for the same reason.
    file.Close();
    err = 0;
    EXPECT_FALSE(file.SetValidData(10, &err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
    EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    file.Close();
    err = 0;
    EXPECT_FALSE(file.Flush(&err));
    EXPECT_EQ(err, ERROR_INVALID_HANDLE);
    EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    file.Close();
    // The error pointer is optional, and the refusal must work without it.
    EXPECT_FALSE(file.Flush(nullptr));
    EXPECT_FALSE(file.SetSize(1, nullptr));
}

TEST(FileHandleSize, SetSizeGrowsAndShrinks)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "0123456789");
    FileHandle file(path);
    ASSERT_TRUE(file.Open(1, false, 0, 0, false));
    EXPECT_TRUE(file.SetSize(4, nullptr));
    EXPECT_EQ(ReadOnDisk(path).size, 4);
    EXPECT_TRUE(file.SetSize(4096, nullptr));
    EXPECT_EQ(ReadOnDisk(path).size, 4096);
    file.Close();
    // Only the first four bytes are compared, because the cut to 4 bytes threw away the rest
    // before the file grew again.
    EXPECT_EQ(ReadFileBytes(path).substr(0, 4), "0123");
}

TEST(FileHandleSize, SetSizeOnAReadHandleReportsTheSystemError)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "0123456789");
    FileHandle file(path);
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));
    std::int32_t err = 0;
    // The system call is made and refuses (Windows: access denied; Wine: invalid parameter).
    EXPECT_FALSE(file.SetSize(2, &err));
    EXPECT_NE(err, 0);
    EXPECT_EQ(file.lastError, static_cast<DWORD>(err));
    EXPECT_EQ(ReadOnDisk(path).size, 10);
    // SetValidData stops at the refused size change with its error.
    const std::int32_t sizeError = err;
    // Cleared so that the comparison with sizeError cannot succeed on the old value.
    err = 0;
    EXPECT_FALSE(file.SetValidData(4, &err));
    EXPECT_EQ(err, sizeError);
    EXPECT_EQ(ReadOnDisk(path).size, 10);
}

TEST(FileHandleSize, SetValidDataSetsTheSizeAndReportsWhatTheSystemAnswers)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    FileHandle file(path);
    ASSERT_TRUE(file.Open(2, false, 0, 0, false));
    std::int32_t err = 0;
    // The size change comes first and stays in place when the second step is refused, so a false
    // result does not mean that the file is unchanged: it is 8192 bytes long either way.
    const bool set = file.SetValidData(8192, &err);
    // The size is set first in either case; the valid-data length needs a privilege that a
    // test process usually lacks, and then the system's refusal is what the handle reports.
    EXPECT_EQ(ReadOnDisk(path).size, 8192);
    if (set) {
        EXPECT_EQ(file.lastError, 0u);
    } else {
        EXPECT_NE(err, 0);
        EXPECT_EQ(file.lastError, static_cast<DWORD>(err));
    }
}

// Flush treats its two failures differently. On a closed object it records the invalid handle in
// lastError, but when the system refuses to flush an open handle, the error goes to the out
// parameter alone.
TEST(FileHandleFlush, FlushesWrittenDataAndReportsASystemRefusal)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    FileHandle writer(path);
    ASSERT_TRUE(writer.Open(2, false, 0, 0, false));
    writer.Write("abc", 3);
    std::int32_t err = 0;
    EXPECT_TRUE(writer.Flush(&err));
    EXPECT_EQ(err, 0);

    FileHandle reader(path);
    ASSERT_TRUE(reader.Open(0, false, 0, 0, false));
    // Calls the system directly to learn whether a read handle is refused at all; without a
    // refusal there would be no failure to observe.
    if (FlushFileBuffers(reader.handle)) {
        GTEST_SKIP() << "this platform flushes a handle opened for reading without complaint";
    }
    // An arbitrary marker that shows whether the failed flushes write to the field.
    reader.lastError = 1234;
    EXPECT_FALSE(reader.Flush(nullptr));
    EXPECT_FALSE(reader.Flush(&err));
    EXPECT_NE(err, 0);
    // A failed flush leaves the recorded error alone.
    EXPECT_EQ(reader.lastError, 1234u);
}

TEST(FileHandleSize, SizeAndModTimeLookThePathUpAfresh)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    FileHandle file(path);
    ASSERT_TRUE(file.Open(4, false, 0, 0, false));
    file.Write("12345", 5);
    ASSERT_TRUE(file.Flush(nullptr));
    HandleResult err{9, 9};
    // Compared with the directory entry and not with 5, because the entry may lag while the handle
    // is open. Once the handle is closed, the plain number can be expected.
    EXPECT_EQ(file.Size(&err), DirectoryEntrySize(path));
    EXPECT_EQ(err.error, 0u);
    EXPECT_EQ(err.count, 0u);
    file.Close();
    EXPECT_EQ(file.Size(nullptr), 5);

    FileHandle missing(dir / L"missing");
    err = {9, 9};
    // The size of a missing file is 0, the same as for an empty one, so the error in the result is
    // what tells them apart.
    EXPECT_EQ(missing.Size(&err), 0);
    EXPECT_EQ(err.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(err.count, 0u);
    err = {9, 9};
    missing.ModTime(&err);
    EXPECT_EQ(err.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(err.count, 0u);
    // Failed lookups report through the result alone and leave the handle's own error as it was.
    EXPECT_EQ(missing.lastError, 0u);
}

// ---- delete, create, attributes ---------------------------------------------------------------

TEST(FileHandleDelete, DeletesAReadOnlyFile)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "x");
    MakeReadOnly(path);
    FileHandle file(path);
    std::int32_t err = 0;
    EXPECT_TRUE(file.Delete(false, &err));
    EXPECT_FALSE(FileExists(path));
}

TEST(FileHandleDelete, MissingFileReportsTheSystemError)
{
    TempDir dir;
    FileHandle file(dir / L"missing");
    std::int32_t err = 0;
    EXPECT_FALSE(file.Delete(false, &err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Create leaves an empty file and a closed object, so a caller who wants to write must open it
// afterwards.
TEST(FileHandleCreate, TruncatesAnExistingFileAndLeavesTheHandleClosed)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "content");
    FileHandle file(path);
    EXPECT_TRUE(file.Create(false));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.mode, -1);
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadOnDisk(path).size, 0);

    // The folder does not exist, so the system reports a missing path and not a missing file.
    FileHandle inMissingFolder(dir / L"no\\f");
    EXPECT_FALSE(inMissingFolder.Create(false));
    EXPECT_EQ(inMissingFolder.lastError, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // Mode 2 remains because the inner open failed and the Close that would set it to -1 belongs
    // to the successful way out.
    EXPECT_EQ(inMissingFolder.mode, 2);
}

// The assertion ends the process, so it has to happen in a child. One test body plays both parts:
// the child takes the first branch and should die inside Create, and the parent checks its exit
// code and output. If the assertion did not fire, the child would return normally and the exit
// code would not match.
TEST(FileHandleCreate, OnAnOpenHandleEndsTheProcessWithTheAssertion)
{
    if (zarn_test::IsChildCase("create-open")) {
        TempDir dir;
        FileHandle file(dir / L"f");
        file.Open(2, false, 0, 0, false);
        file.Create(false);
        return;
    }
    const zarn_test::ChildResult child = zarn_test::RunChildCase("create-open");
    EXPECT_EQ(child.exitCode, kFatalAssertExitCode);
    // The text is compared word for word, including the location and the build number, so a change
    // to the location given in the assertion has to be repeated here.
    const std::string expected = "\nassert failed fs/util/Handle:719 (" + std::to_string(kBuildNumber) + ")\n";
    EXPECT_NE(child.output.find(expected), std::string::npos) << child.output;
}

// Works on the path without opening the object. The second call replaces the whole set with the
// normal attribute, which is how read-only goes away.
TEST(FileHandleAttributes, SetsTheAttributesOfThePathAndReportsFailure)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "x");
    FileHandle file(path);
    EXPECT_TRUE(file.SetAttributes(FILE_ATTRIBUTE_READONLY, nullptr));
    EXPECT_TRUE(IsReadOnly(path));
    EXPECT_TRUE(file.SetAttributes(FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(IsReadOnly(path));

    FileHandle missing(dir / L"missing");
    std::int32_t err = 0;
    EXPECT_FALSE(missing.SetAttributes(FILE_ATTRIBUTE_NORMAL, &err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// ---- names, kinds, constants ------------------------------------------------------------------

TEST(ZarnHandleName, LastComponentOfThePath)
{
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\dir\\file.txt", L"file.txt"},
        {L"C:/dir/file.txt", L"file.txt"},
        {L"file.txt", L"file.txt"},
        {L"C:\\dir\\", L""},
        {L"", L""},
    };
    // Both kinds of slash separate components, a bare name is returned whole, and a path that ends
    // in a separator has an empty last component.
    for (const auto& c : cases) {
        FileHandle file(c.path);
        EXPECT_EQ(file.Name(), c.name) << Narrow(c.path);
    }
}

// The object is never opened and its path need not exist, so these answers may not depend on a
// system call succeeding.
TEST(FileHandleKind, FileClassAnswersAndInherits)
{
    FileHandle file(L"x");
    EXPECT_EQ(file.Kind(), kHandleKindFile);
    EXPECT_FALSE(file.NoOpA());
    EXPECT_FALSE(file.NoOpB());
    EXPECT_TRUE(file.NoOpC());
    EXPECT_FALSE(file.NoOpD());
    EXPECT_FALSE(file.IsDeletePending());
}

// ---- times ------------------------------------------------------------------------------------

TEST(UnixTimeToFileTime, FollowsTheFileTimeRule)
{
    const FILETIME epoch = UnixTimeToFileTime(0);
    EXPECT_EQ((std::uint64_t{epoch.dwHighDateTime} << 32) | epoch.dwLowDateTime, 116444736000000000ULL);
    const FILETIME later = UnixTimeToFileTime(1700000000);
    EXPECT_EQ((std::uint64_t{later.dwHighDateTime} << 32) | later.dwLowDateTime,
              1700000000ULL * 10000000ULL + 116444736000000000ULL);
    // One day before 1970 must go below the epoch offset without wrapping: 116444736000000000 less
    // 864000000000 is 116443872000000000.
    const FILETIME before = UnixTimeToFileTime(-86400);
    EXPECT_EQ((std::uint64_t{before.dwHighDateTime} << 32) | before.dwLowDateTime,
              116444736000000000ULL - 86400ULL * 10000000ULL);
}

// SetTimes has two routes, through the path while the object is closed and through its own handle
// while it is open. Mode 1 is used for the second because the handle must be allowed to write.
TEST(ZarnHandleSetTimes, RoundTripThroughModTimeOnClosedAndOpenHandles)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "x");
    FileHandle file(path);
    std::int32_t err = 0;
    ASSERT_TRUE(file.SetTimes(1600000000, kKeepCreationTime, &err));
    EXPECT_EQ(file.ModTime(nullptr), 1600000000);
    ASSERT_TRUE(file.Open(1, false, 0, 0, false));
    ASSERT_TRUE(file.SetTimes(1650000000, 1500000000, &err));
    // Closed before the time is read back, since ModTime looks the path up and an entry may lag
    // behind an open handle.
    file.Close();
    EXPECT_EQ(file.ModTime(nullptr), 1650000000);
    EXPECT_EQ(FileTimeToUnix(ReadOnDisk(path).lastWrite), 1650000000);
}

TEST(ZarnHandleSetTimes, CreationTimeIsSetUnlessItIsMinusOne)
{
    if (!KeepsCreationTimes()) {
        GTEST_SKIP() << "this platform does not keep a creation time that SetFileTime sets "
                        "(Wine on a Linux file system)";
    }
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "x");
    FileHandle file(path);
    ASSERT_TRUE(file.SetTimes(1600000000, 1500000000, nullptr));
    EXPECT_EQ(FileTimeToUnix(ReadOnDisk(path).creation), 1500000000);
    ASSERT_TRUE(file.Open(1, false, 0, 0, false));
    // The second call passes the keep value, so the write time moves on while the creation time
    // must still be the 1500000000 set before.
    ASSERT_TRUE(file.SetTimes(1650000000, kKeepCreationTime, nullptr));
    file.Close();
    EXPECT_EQ(FileTimeToUnix(ReadOnDisk(path).creation), 1500000000);
    EXPECT_EQ(file.ModTime(nullptr), 1650000000);
}

// A folder can be opened for its times only with backup semantics, so this fails if the path route
// drops that flag. Both the class and the free function are checked.
TEST(ZarnHandleSetTimes, ClosedHandleOfAFolderWorksThroughThePath)
{
    TempDir dir;
    const std::wstring folder = dir / L"sub";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    FileHandle handle(folder);
    EXPECT_TRUE(handle.SetTimes(1400000000, kKeepCreationTime, nullptr));
    EXPECT_EQ(FileTimeToUnix(ReadOnDisk(folder).lastWrite), 1400000000);
    EXPECT_TRUE(SetFileTimesByPath(folder.c_str(), 1410000000, 1300000000));
    EXPECT_EQ(FileTimeToUnix(ReadOnDisk(folder).lastWrite), 1410000000);
    // Checked only where the platform stores creation times; the write time above is expected
    // everywhere.
    if (KeepsCreationTimes()) {
        EXPECT_EQ(FileTimeToUnix(ReadOnDisk(folder).creation), 1300000000);
    }
}

TEST(ZarnHandleSetTimes, ByPathLeavesTheAttributesOfAReadOnlyFileAsTheyWere)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "x");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Taken from the system instead of assuming the two bits just set, as a file system may report
    // further attributes.
    const DWORD before = GetFileAttributesW(path.c_str());
    FileHandle file(path);
    // Both results are kept and judged after the skip below. This way, unchanged attributes and
    // content are checked even on a platform where the times cannot be set.
    const bool setByHandle = file.SetTimes(1600000000, kKeepCreationTime, nullptr);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), before);
    const bool setByPath = SetFileTimesByPath(path.c_str(), 1610000000, kKeepCreationTime);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), before);
    EXPECT_EQ(ReadFileBytes(path), "x");
    if (!OpensReadOnlyFilesForAttributeWriting()) {
        GTEST_SKIP() << "this platform refuses to open a read-only file for writing its attributes "
                        "(Wine as an ordinary user), so its times cannot be set";
    }
    EXPECT_TRUE(setByHandle) << file.lastError;
    EXPECT_TRUE(setByPath);
    EXPECT_EQ(FileTimeToUnix(ReadOnDisk(path).lastWrite), 1610000000);
}

TEST(ZarnHandleSetTimes, MissingPathReportsTheSystemError)
{
    TempDir dir;
    FileHandle missing(dir / L"missing");
    std::int32_t err = 0;
    EXPECT_FALSE(missing.SetTimes(1600000000, kKeepCreationTime, &err));
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A null path has to be answered with false and not passed on as if it named a file.
    EXPECT_FALSE(SetFileTimesByPath(nullptr, 0, kKeepCreationTime));
}

// ---- pending deletion -------------------------------------------------------------------------

TEST(FileHandleDeletePending, ClosedHandleAnswersFalse)
{
    FileHandle file(L"C:\\nowhere");
    EXPECT_FALSE(file.IsDeletePending());
    EXPECT_FALSE(IsHandleDeletePending(INVALID_HANDLE_VALUE));
}

TEST(FileHandleDeletePending, FileMarkedForDeletionThroughAnotherHandle)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    WriteFileBytes(path, "x");
    FileHandle file(path);
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));
    EXPECT_FALSE(file.IsDeletePending());

    // Marking a file for deletion needs DELETE access, and this open succeeds only if the handle
    // under test shares deletion.
    UniqueFileHandle marker(
        CreateFileW(path.c_str(), DELETE, kOpenShareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(marker);
    FILE_DISPOSITION_INFO disposition{TRUE};
    // The mark does not remove the file while handles remain open, so the first handle can still
    // be queried about its state.
    ASSERT_TRUE(SetFileInformationByHandle(marker.get(), FileDispositionInfo, &disposition, sizeof disposition));
    FILE_STANDARD_INFO standard{};
    // Asks the system directly before asking the class, so a platform that does not report the
    // flag leads to a skip and not to a failure blamed on the class.
    ASSERT_TRUE(GetFileInformationByHandleEx(file.handle, FileStandardInfo, &standard, sizeof standard));
    if (!standard.DeletePending) {
        GTEST_SKIP() << "this platform does not report DeletePending in FileStandardInformation "
                        "(Wine reads it as 0)";
    }
    EXPECT_TRUE(file.IsDeletePending());
}

// ---- the handle's own lock --------------------------------------------------------------------

namespace {
// True when another thread can take the section right now: nobody holds it.
bool IsFreeForOtherThreads(CRITICAL_SECTION* section)
{
    bool entered = false;
    TestThread probe([&] {
        entered = TryEnterCriticalSection(section) != FALSE;
        if (entered) {
            LeaveCriticalSection(section);
        }
    });
    probe.Join();
    return entered;
}
}  // namespace

// A return that forgets to leave the section would not show up on the same thread, so the
// operations are run in groups and a second thread then tries the lock. The failing paths come
// first because early returns are where a leave is most easily missed.
TEST(ZarnHandleLock, LockedOperationsLeaveTheLockOnEveryWayOut)
{
    TempDir dir;
    const std::wstring path = dir / L"f";
    auto file = std::make_shared<FileHandle>(path);
    file->AttachLock();
    ASSERT_NE(file->lock, nullptr);
    // A raw pointer for the probes; it must not be used after the object is destroyed at the end,
    // because the section goes with it.
    CRITICAL_SECTION* const section = file->lock.get();
    // Attaching again must keep the section already there. Replacing it would leave a thread that
    // holds the old one without protection from others.
    file->AttachLock();
    EXPECT_EQ(file->lock.get(), section);

    char buffer[8];
    HandleResult result{};
    // Failures first (closed handle), then the same operations on an open handle; the lock is
    // re-entered inside (Open calls Close, Create calls Open and Close).
    EXPECT_FALSE(file->Open(0, false, 0, 0, false));
    EXPECT_TRUE(IsFreeForOtherThreads(section));
    EXPECT_FALSE(file->SetSize(1, nullptr));
    EXPECT_FALSE(file->Flush(nullptr));
    EXPECT_FALSE(file->Delete(false, nullptr));
    file->UpdateLastError();
    EXPECT_TRUE(IsFreeForOtherThreads(section));
    // Create requires a closed object, which the failed open above has left, and it leaves the
    // object closed for the next Open.
    EXPECT_TRUE(file->Create(false));
    EXPECT_TRUE(IsFreeForOtherThreads(section));
    ASSERT_TRUE(file->Open(1, false, 0, 0, false));
    EXPECT_EQ(file->Write("abcdef", 6), 6u);
    // From here the content goes from abcdef to Zbcdef, the two reads return 6 and 2 bytes, and
    // the cut to 3 bytes leaves Zbc for the check after Close.
    EXPECT_EQ(file->WriteAt("Z", 1, 0, &result), 1u);
    EXPECT_TRUE(file->Seek(0));
    EXPECT_EQ(file->Read(buffer, 8), 6u);
    EXPECT_EQ(file->ReadAt(buffer, 2, 4, &result), 2u);
    EXPECT_TRUE(file->SetSize(3, nullptr));
    EXPECT_TRUE(file->Flush(nullptr));
    EXPECT_FALSE(file->IsDeletePending());
    EXPECT_EQ(file->Name(), L"f");
    EXPECT_TRUE(IsFreeForOtherThreads(section));
    file->Close();
    EXPECT_TRUE(IsFreeForOtherThreads(section));
    EXPECT_EQ(ReadFileBytes(path), "Zbc");
    EXPECT_TRUE(file->Delete(false, nullptr));
    EXPECT_TRUE(IsFreeForOtherThreads(section));
    file.reset();  // the destructor enters the lock, leaves it, then deletes it
}

TEST(ZarnHandleLock, AnotherThreadWaitsWhileTheLockIsHeld)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "abc");
    FileHandle file(dir / L"f");
    file.AttachLock();
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));

    std::uint32_t got = 0;
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EnterCriticalSection(file.lock.get());
    TestThread reader([&] {
        char buffer[4];
        got = file.Read(buffer, 3);
        SetEvent(done.get());
    });
    // While the lock is held the read does not finish; a broken lock would let it through.
    EXPECT_EQ(WaitForSingleObject(done.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(got, 0u);
    LeaveCriticalSection(file.lock.get());
    reader.Join();
    EXPECT_EQ(got, 3u);
}

// ---- lifetime and the recorded error ----------------------------------------------------------

TEST(FileHandleLifetime, DestructorClosesAnOpenHandle)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    // Declared outside the block so that the raw value outlives the object that owned it.
    HANDLE h = INVALID_HANDLE_VALUE;
    {
        auto file = std::make_shared<FileHandle>(dir / L"f");
        ASSERT_TRUE(file->Open(0, false, 0, 0, false));
        h = file->handle;
        EXPECT_TRUE(HandleIsValid(h));
    }
    // Checked straight after the block, before another open could be given the same value.
    EXPECT_FALSE(HandleIsValid(h));
}

// UpdateLastError copies the thread's error only while the object is closed. The successful Open
// resets the field from the first error to 0, and the second call must leave that 0 alone although
// the thread now holds a different error.
TEST(ZarnHandleUpdateLastError, TakesTheThreadsErrorOnlyWhileClosed)
{
    TempDir dir;
    WriteFileBytes(dir / L"f", "x");
    FileHandle file(dir / L"f");
    SetLastError(ERROR_FILE_EXISTS);
    file.UpdateLastError();
    EXPECT_EQ(file.lastError, static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_TRUE(file.Open(0, false, 0, 0, false));
    SetLastError(ERROR_ALREADY_EXISTS);
    file.UpdateLastError();
    EXPECT_EQ(file.lastError, 0u);
}
