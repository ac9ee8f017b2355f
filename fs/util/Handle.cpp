#include "fs/util/Handle.h"

#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "fs/util/FileHandle.h"
#include "fs/util/ThreadIoCounters.h"

#include <cstddef>
#include <utility>

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Backup semantics let CreateFileW open folders as well as files.
constexpr DWORD kFileOrFolder = FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL;

}  // namespace

// In the order of OpenModeIndex.
const OpenMode kOpenModes[kOpenModeCount] = {
    // desired access, disposition, flags and attributes, writable
    {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false},  // kOpenModeReadExisting
    {kReadWrite, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, true},       // kOpenModeReadWriteAlways
    {kReadWrite, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, true},     // kOpenModeCreateOrTruncate
    {0, OPEN_EXISTING, kFileOrFolder, false},                     // kOpenModeNoDataAccess
    {GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, true},    // kOpenModeAppend
    {kReadWrite, OPEN_EXISTING, kFileOrFolder, true},             // kOpenModeReadWriteExisting
    {kReadWrite, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, true},        // kOpenModeCreateNew
};

const OpenMode* FindOpenMode(std::int32_t mode)
{
    if (mode < 0 || mode >= kOpenModeCount) {
        return nullptr;
    }
    return &kOpenModes[mode];
}

bool IsWritableOpenMode(std::int32_t mode)
{
    const OpenMode* row = FindOpenMode(mode);
    return row != nullptr && row->writable;
}

FILETIME UnixTimeToFileTime(std::int64_t unixSeconds)
{
    // Unsigned arithmetic, so that times far outside the FILETIME range wrap instead of
    // overflowing; the result is the same two's-complement value for every representable time.
    const std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds) * 10000000ULL + 116444736000000000ULL;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

HANDLE OpenFileByMode(const wchar_t* path, std::int32_t mode, bool noBuffering, DWORD extraFlags, DWORD extraAccess)
{
    const OpenMode* row = FindOpenMode(mode);
    // Reads and writes at an offset carry an OVERLAPPED record on the stack and take their
    // answer at once; on a handle opened for overlapped I/O they would report a pending
    // transfer as failed, and the system would later complete it into a frame that is gone.
    if (row == nullptr || (extraFlags & FILE_FLAG_OVERLAPPED) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD flags = extraFlags | row->flagsAndAttributes;
    if (noBuffering) {
        flags |= FILE_FLAG_NO_BUFFERING;
    }
    UniqueFileHandle file(CreateFileW(path != nullptr ? path : L"", extraAccess | row->desiredAccess, kOpenShareMode,
                                      nullptr, row->creationDisposition, flags, nullptr));
    if (!file) {
        return INVALID_HANDLE_VALUE;
    }
    if (mode == kOpenModeAppend) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
            // Closing the new handle must not hide why positioning failed.
            const DWORD error = GetLastError();
            file.reset();
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    return file.release();
}

namespace {

// SetFileTime with the family's Unix-second times: no last-access time, and no creation time
// when it is -1.
bool SetHandleTimes(HANDLE h, std::int64_t modTime, std::int64_t creationTime)
{
    const FILETIME lastWrite = UnixTimeToFileTime(modTime);
    const FILETIME creation = UnixTimeToFileTime(creationTime);
    return SetFileTime(h, creationTime == kKeepCreationTime ? nullptr : &creation, nullptr, &lastWrite) != FALSE;
}

// The parts of FILE_STANDARD_INFORMATION and IO_STATUS_BLOCK that the deletion query needs.
struct FileStandardInformation {
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    ULONG numberOfLinks;
    BOOLEAN deletePending;
    BOOLEAN directory;
};
struct IoStatusBlock {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
constexpr ULONG kFileStandardInformationClass = 5;

using NtQueryInformationFileFn = LONG(NTAPI*)(HANDLE file, IoStatusBlock* status, void* information, ULONG length,
                                              ULONG informationClass);

// Bound once per process; concurrent first callers wait for the one that binds.
NtQueryInformationFileFn BoundNtQueryInformationFile()
{
    static const NtQueryInformationFileFn entry = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll");
        if (ntdll == nullptr) {
            // Kept loaded for the life of the process: the bound entry points into it.
            ntdll = LoadLibraryA("ntdll");
        }
        if (ntdll == nullptr) {
            return NtQueryInformationFileFn{};
        }
        FARPROC proc = GetProcAddress(ntdll, "NtQueryInformationFile");
        return reinterpret_cast<NtQueryInformationFileFn>(reinterpret_cast<void*>(proc));
    }();
    return entry;
}

}  // namespace

bool SetFileTimesByPath(const wchar_t* path, std::int64_t modTime, std::int64_t creationTime)
{
    auto file = std::make_shared<FileHandle>(path != nullptr ? path : L"");
    // Attribute writing is all that setting times needs. A writable open would be refused on a
    // read-only file, and the open's retry would then clear the read-only attribute for good.
    if (!file->Open(kOpenModeNoDataAccess, {.extraAccess = FILE_WRITE_ATTRIBUTES})) {
        return false;
    }
    const bool set = SetHandleTimes(file->handle, modTime, creationTime);
    // Closing the handle must not hide why setting the times failed.
    const DWORD error = GetLastError();
    file.reset();
    if (!set) {
        SetLastError(error);
    }
    return set;
}

bool IsHandleDeletePending(HANDLE h)
{
    const NtQueryInformationFileFn query = BoundNtQueryInformationFile();
    if (query == nullptr || h == INVALID_HANDLE_VALUE) {
        return false;
    }
    FileStandardInformation information{};
    IoStatusBlock status{};
    // A failed query leaves the record zeroed, so its status need not be looked at.
    query(h, &status, &information, sizeof information, kFileStandardInformationClass);
    return information.deletePending != 0;
}

void CriticalSectionDeleter::operator()(CRITICAL_SECTION* section) const noexcept
{
    DeleteCriticalSection(section);
    delete section;
}

ZarnHandle::ZarnHandle(std::wstring path) : path(std::move(path)) {}

ZarnHandle::~ZarnHandle() = default;

std::wstring ZarnHandle::Name()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return path;
    }
    return path.substr(separator + 1);
}

std::int64_t ZarnHandle::ModTime(HandleResult*)
{
    return -1;
}

std::int64_t ZarnHandle::Size(HandleResult*)
{
    return 0;
}

void ZarnHandle::Close()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    ResetClosedState();
}

bool ZarnHandle::NoOpB()
{
    return false;
}

bool ZarnHandle::NoOpC()
{
    return true;
}

bool ZarnHandle::NoOpD()
{
    return false;
}

bool ZarnHandle::Flush(std::int32_t*)
{
    return false;
}

bool ZarnHandle::DeleteStreams()
{
    return false;
}

bool ZarnHandle::Create(bool)
{
    return false;
}

bool ZarnHandle::IsDeletePending()
{
    return false;
}

bool ZarnHandle::SetValidData(std::uint64_t, std::int32_t*)
{
    return true;
}

bool ZarnHandle::SetTimes(std::int64_t modTime, std::int64_t creationTime, std::int32_t* err)
{
    const bool set = IsOpen() ? SetHandleTimes(handle, modTime, creationTime)
                              : SetFileTimesByPath(path.c_str(), modTime, creationTime);
    if (!set) {
        const DWORD error = GetLastError();
        lastError = error;
        if (err != nullptr) {
            *err = static_cast<std::int32_t>(error);
        }
    }
    return set;
}

bool ZarnHandle::SetAttributes(DWORD, std::int32_t* err)
{
    lastError = ERROR_NOT_SUPPORTED;
    if (err != nullptr) {
        *err = ERROR_NOT_SUPPORTED;
    }
    return false;
}

BOOL ZarnHandle::CancelIo()
{
    return ::CancelIo(handle);
}

void ZarnHandle::UpdateLastError()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (handle == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
    }
}

void ZarnHandle::AttachLock()
{
    if (!lock) {
        auto* section = new CRITICAL_SECTION;
        InitializeCriticalSection(section);
        lock.reset(section);
    }
}

void ZarnHandle::SetIoAccounting(bool on)
{
    skipIoAccounting = !on;
}

void ZarnHandle::ResetClosedState()
{
    handle = INVALID_HANDLE_VALUE;
    mode = -1;
    lastError = 0;
}

void ZarnHandle::AccountTransfer(std::uint32_t bytesWritten, std::uint32_t bytesRead)
{
    if (skipIoAccounting) {
        return;
    }
    // The record is made even for a transfer that moved nothing.
    ThreadIoCounters* counters = GetThreadIoCounters();
    if (bytesWritten != 0 || bytesRead != 0) {
        counters->Count(bytesWritten, bytesRead);
    }
}

void ZarnHandle::CloseOwnHandle()
{
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    ResetClosedState();
}

bool ZarnHandle::RecordFailure(DWORD error, std::int32_t* err)
{
    lastError = error;
    if (err != nullptr) {
        *err = static_cast<std::int32_t>(error);
    }
    return false;
}

bool ZarnHandle::RefuseNotOpen(std::int32_t* err)
{
    return RecordFailure(ERROR_INVALID_HANDLE, err);
}

bool ZarnHandle::SeekFromStart(std::uint64_t offset)
{
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    LONG high = static_cast<LONG>(offset >> 32);
    // A position whose low half has all bits set comes back as INVALID_SET_FILE_POINTER too;
    // only the thread's last error tells it from a failure.
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle, static_cast<LONG>(static_cast<DWORD>(offset)), &high, FILE_BEGIN);
    lastError = low == INVALID_SET_FILE_POINTER ? GetLastError() : NO_ERROR;
    return lastError == NO_ERROR;
}

bool ZarnHandle::SetEndOfFileAt(std::uint64_t size, std::int32_t* err)
{
    FILE_END_OF_FILE_INFO endOfFile{};
    endOfFile.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle, FileEndOfFileInfo, &endOfFile, sizeof endOfFile)) {
        return true;
    }
    const DWORD error = GetLastError();
    if (error == NO_ERROR) {
        return true;
    }
    return RecordFailure(error, err);
}

bool ZarnHandle::FlushOpenHandle(std::int32_t* err)
{
    if (handle == INVALID_HANDLE_VALUE) {
        return RefuseNotOpen(err);
    }
    if (FlushFileBuffers(handle)) {
        return true;
    }
    if (err != nullptr) {
        *err = static_cast<std::int32_t>(GetLastError());
    }
    return false;
}

std::uint32_t ZarnHandle::ReadBytes(void* buffer, std::uint32_t count, OVERLAPPED* at)
{
    DWORD transferred = 0;
    if (!ReadFile(handle, buffer, count, &transferred, at)) {
        lastError = GetLastError();
    }
    AccountTransfer(0, transferred);
    return transferred;
}

std::uint32_t ZarnHandle::WriteBytes(const void* buffer, std::uint32_t count, OVERLAPPED* at)
{
    DWORD transferred = 0;
    if (!WriteFile(handle, buffer, count, &transferred, at)) {
        lastError = GetLastError();
    }
    AccountTransfer(transferred, 0);
    return transferred;
}

std::uint32_t ZarnHandle::ReadBytesAt(void* buffer, std::uint32_t count, std::uint64_t offset, HandleResult* result)
{
    OVERLAPPED at = OverlappedAt(offset);
    const std::uint32_t transferred = ReadBytes(buffer, count, &at);
    if (result != nullptr) {
        *result = {lastError, transferred};
    }
    return transferred;
}

std::uint32_t ZarnHandle::WriteBytesAt(const void* buffer, std::uint32_t count, std::uint64_t offset,
                                       HandleResult* result)
{
    OVERLAPPED at = OverlappedAt(offset);
    const std::uint32_t transferred = WriteBytes(buffer, count, &at);
    if (result != nullptr) {
        *result = {lastError, transferred};
    }
    return transferred;
}

OVERLAPPED ZarnHandle::OverlappedAt(std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}
