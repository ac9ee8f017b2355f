#pragma once
// The handle family's interface: one virtual interface over files, folders, symbolic links and
// named streams, the table of open modes, and the free functions shared by every handle class.

#include "core/StdAfx.h"

#include <cstdint>
#include <memory>
#include <string>

// The code that ZarnHandle::Kind answers and that the factory and the copy operations take.
enum HandleKind : std::int32_t {
    kHandleKindFile = 1,
    kHandleKindFolder = 2,
    kHandleKindSymlink = 3,
    kHandleKindFileAlias = 4,  // taken by the factory as a file
    kHandleKindStream = 5,
};

// One row of the open-mode table that the `mode` argument of Open selects.
struct OpenMode {
    DWORD desiredAccess;
    DWORD creationDisposition;
    DWORD flagsAndAttributes;
    bool writable;  // decides the read-only retry of FileHandle::Open and the stream write checks
};

// The `mode` values of Open: the rows of kOpenModes, by what each opens for.
enum OpenModeIndex : std::int32_t {
    kOpenModeReadExisting = 0,       // read an existing file
    kOpenModeReadWriteAlways = 1,    // read and write, created when missing
    kOpenModeCreateOrTruncate = 2,   // read and write, created or truncated
    kOpenModeNoDataAccess = 3,       // an existing file or folder, without data access
    kOpenModeAppend = 4,             // write, created when missing, positioned at the end
    kOpenModeReadWriteExisting = 5,  // read and write an existing file or folder
    kOpenModeCreateNew = 6,          // read and write a file that must not exist yet
};
inline constexpr int kOpenModeCount = 7;
extern const OpenMode kOpenModes[kOpenModeCount];

// The arguments of ZarnHandle::Open after the mode, by name; the defaults are the plain open
// that nearly every caller wants.
struct OpenOptions {
    bool noBuffering = false;  // FILE_FLAG_NO_BUFFERING: transfers bypass the system cache
    DWORD extraFlags = 0;      // CreateFileW flags added to the row's own
    DWORD extraAccess = 0;     // access rights added to the row's own
    bool fifth = false;        // handed on as Open's fifth argument, which no class reads
};

// Every open shares reading, writing and deletion.
inline constexpr DWORD kOpenShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The row for `mode`, or null when `mode` names none of the seven rows.
const OpenMode* FindOpenMode(std::int32_t mode);
// True for the rows that write, which is all but kOpenModeReadExisting and kOpenModeNoDataAccess;
// false for those two and for every value outside the table (-1 when closed).
bool IsWritableOpenMode(std::int32_t mode);

// The optional out-parameter of the size and time queries ({error, 0}) and of the positioned
// reads and writes ({error, byte count}).
struct HandleResult {
    std::uint32_t error;
    std::uint32_t count;
};

// Times cross the handle family as Unix seconds; -1 as a creation time leaves it unchanged.
inline constexpr std::int64_t kKeepCreationTime = -1;
FILETIME UnixTimeToFileTime(std::int64_t unixSeconds);

// Opens `path` by the OpenMode row (share mode 7, no security attributes, no template);
// append mode then moves to the end. INVALID_HANDLE_VALUE on failure with the thread's last
// error telling why. A mode outside the table, and FILE_FLAG_OVERLAPPED among the extra flags
// (the family's transfers are synchronous), fail with ERROR_INVALID_PARAMETER before any open.
HANDLE OpenFileByMode(const wchar_t* path, std::int32_t mode, bool noBuffering, DWORD extraFlags, DWORD extraAccess);

// Sets the last-write time, and the creation time unless it is -1, of a file or folder given
// by path (Unix seconds). A null path counts as the empty text.
bool SetFileTimesByPath(const wchar_t* path, std::int64_t modTime, std::int64_t creationTime);

// Whether the file behind an open handle is marked for deletion; false for
// INVALID_HANDLE_VALUE, when NtQueryInformationFile is missing, or when the query fails.
bool IsHandleDeletePending(HANDLE h);

// Deletes an owned critical section.
struct CriticalSectionDeleter {
    void operator()(CRITICAL_SECTION* section) const noexcept;
};
using OwnedCriticalSection = std::unique_ptr<CRITICAL_SECTION, CriticalSectionDeleter>;

// The interface of the handle family. Handles are held by shared owning pointers and closed by
// their destructors. Operations that can fail take an optional `err` (one error code) last; the
// set values of the family itself are ERROR_INVALID_HANDLE (6) and ERROR_NOT_SUPPORTED (50).
// The slot order below is the family's interface order; keep it in every class.
class ZarnHandle {
public:
    explicit ZarnHandle(std::wstring path);
    ZarnHandle(const ZarnHandle&) = delete;
    ZarnHandle& operator=(const ZarnHandle&) = delete;

    virtual ~ZarnHandle();
    virtual bool Seek(std::uint64_t offset) = 0;
    virtual bool SetSize(std::uint64_t size, std::int32_t* err = nullptr) = 0;
    virtual std::wstring Name();                                // locked
    virtual std::int64_t ModTime(HandleResult* err = nullptr);  // -1
    virtual std::int64_t Size(HandleResult* err = nullptr);     // 0
    // `fifth` is a flag a caller may pass through (Create hands its own on); no class reads it,
    // and every other caller passes false.
    virtual bool Open(std::int32_t mode, bool noBuffering, DWORD extraFlags, DWORD extraAccess, bool fifth) = 0;
    virtual void Close();  // locked: resets, closes nothing
    virtual bool IsOpen() = 0;
    // NoOpA to NoOpD hold their places in the slot order: they do nothing, nothing calls them,
    // and each answers the constant noted (NoOpA false in every class).
    virtual bool NoOpA() = 0;
    virtual bool NoOpB();  // false
    virtual bool NoOpC();  // true
    virtual bool NoOpD();  // false
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset,
                                 HandleResult* result = nullptr) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset,
                                  HandleResult* result = nullptr) = 0;
    virtual bool Flush(std::int32_t* err = nullptr);  // false
    virtual bool CopyFrom(const std::wstring& source, std::int32_t sourceKind) = 0;
    virtual bool Delete(bool recursive, std::int32_t* err = nullptr) = 0;
    virtual bool DeleteStreams();  // false
    // Creates what the handle names (the handle must be closed); the base creates nothing. `flag`
    // changes nothing: the file class hands it to Open as the fifth argument, the others ignore it.
    virtual bool Create(bool flag);                                                // false
    virtual bool IsDeletePending();                                                // false
    virtual bool SetValidData(std::uint64_t length, std::int32_t* err = nullptr);  // true
    // Through the open handle when open, otherwise through SetFileTimesByPath on `path`.
    virtual bool SetTimes(std::int64_t modTime, std::int64_t creationTime, std::int32_t* err = nullptr);
    virtual bool SetAttributes(DWORD attributes, std::int32_t* err = nullptr);  // 50: unsupported
    virtual std::int32_t Kind() = 0;
    virtual BOOL CancelIo();

    // Open with the arguments after the mode named: Open(kOpenModeAppend),
    // Open(kOpenModeNoDataAccess, {.extraAccess = FILE_WRITE_ATTRIBUTES}). A class that
    // overrides Open brings this one back into its scope with `using ZarnHandle::Open`.
    bool Open(std::int32_t mode, const OpenOptions& options = {})
    {
        return Open(mode, options.noBuffering, options.extraFlags, options.extraAccess, options.fifth);
    }

    // Locked: while not open, takes GetLastError() into lastError; otherwise leaves it alone.
    void UpdateLastError();

    // Gives the handle its own re-entrant lock (once; later calls keep the first). The locked
    // operations then hold it for their whole run. No handle in this library is given one.
    void AttachLock();
    // Switches the per-thread I/O accounting of reads and writes on or off (off after construction).
    void SetIoAccounting(bool on);

    const std::wstring path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::int32_t mode = -1;
    std::uint32_t lastError = 0;
    bool noBuffering = false;
    OwnedCriticalSection lock;
    bool skipIoAccounting = true;

protected:
    // Bodies shared by the classes of the family; each expects the caller to hold `lock`.

    // The reset of ZarnHandle::Close without the lock: not open, mode -1, lastError 0.
    void ResetClosedState();
    // Closes `handle` when it is valid, then resets as ZarnHandle::Close does.
    void CloseOwnHandle();
    // Records `error` in lastError and *err (when given); answers false.
    bool RecordFailure(DWORD error, std::int32_t* err);
    // The refusal of an operation that needs an open handle: ERROR_INVALID_HANDLE.
    bool RefuseNotOpen(std::int32_t* err);
    // Moves the file pointer of the open handle to `offset`; stores the outcome in lastError.
    bool SeekFromStart(std::uint64_t offset);
    // Sets the end of file of the open handle; a failure that reports error 0 counts as success.
    bool SetEndOfFileAt(std::uint64_t size, std::int32_t* err);
    // FlushFileBuffers; a failed flush leaves lastError alone.
    bool FlushOpenHandle(std::int32_t* err);
    // ReadFile / WriteFile on the open handle (at the record's offset when `at` is given):
    // a failure goes to lastError, the transfer to the accounting; answers the byte count.
    std::uint32_t ReadBytes(void* buffer, std::uint32_t count, OVERLAPPED* at);
    std::uint32_t WriteBytes(const void* buffer, std::uint32_t count, OVERLAPPED* at);
    // The same at `offset`, with the two-word result {lastError after the call, byte count}
    // stored through `result` when given.
    std::uint32_t ReadBytesAt(void* buffer, std::uint32_t count, std::uint64_t offset, HandleResult* result);
    std::uint32_t WriteBytesAt(const void* buffer, std::uint32_t count, std::uint64_t offset, HandleResult* result);
    // An OVERLAPPED record without event that carries `offset`: on a handle opened without
    // FILE_FLAG_OVERLAPPED the transfer is made at the offset and finishes before returning.
    static OVERLAPPED OverlappedAt(std::uint64_t offset);
    // After a ReadFile or WriteFile: counts the transfer on this thread when accounting is on.
    void AccountTransfer(std::uint32_t bytesWritten, std::uint32_t bytesRead);
};

using ZarnHandlePtr = std::shared_ptr<ZarnHandle>;
