#include "fs/util/FileHandle.h"

#include "core/CriticalSectionGuard.h"
#include "fs/util/FileInfo.h"

#include <utility>

namespace {

// Clears the read-only attribute of `path`; false when it was not set or could not be cleared.
// A path whose attributes cannot be read is left alone (its "attributes" would be all ones).
bool ClearReadOnly(const std::wstring& path, bool onlyWhenSet)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // Open passes true, so it retries only after an attribute that was really set has been
    // cleared. Delete passes false and ignores the answer, since it tries again either way.
    if (onlyWhenSet && (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    return SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != FALSE;
}

}  // namespace

FileHandle::FileHandle(std::wstring path) : ZarnHandle(std::move(path)) {}

FileHandle::~FileHandle()
{
    // The guard is declared before the close, so the section is still held while the handle goes
    // away, and is left afterwards.
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    CloseOwnHandle();
}

bool FileHandle::Seek(std::uint64_t offset)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return SeekFromStart(offset);
}

bool FileHandle::SetSize(std::uint64_t size, std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (handle == INVALID_HANDLE_VALUE) {
        return RefuseNotOpen(err);
    }
    return SetEndOfFileAt(size, err);
}

std::int64_t FileHandle::ModTime(HandleResult* err)
{
    // The path is looked up afresh: the answer follows the directory information, not the handle.
    const auto info = MakeFileInfo(path);
    // MakeFileInfo answers a record even when memory runs out, so info needs no null check. A
    // failed lookup shows in err, not in lastError.
    if (err != nullptr) {
        *err = {static_cast<std::uint32_t>(info->error), 0};
    }
    return info->ModTime();
}

std::int64_t FileHandle::Size(HandleResult* err)
{
    const auto info = MakeFileInfo(path);
    if (err != nullptr) {
        *err = {static_cast<std::uint32_t>(info->error), 0};
    }
    return static_cast<std::int64_t>(info->Size());
}

bool FileHandle::Open(std::int32_t openMode, bool noBufferingFlag, DWORD extraFlags, DWORD extraAccess, bool)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    Close();
    mode = openMode;
    noBuffering = noBufferingFlag;
    handle = OpenFileByMode(path.c_str(), openMode, noBufferingFlag, extraFlags, extraAccess);
    if (handle == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
    }
    // A writable open of a read-only file is refused; the attribute is cleared for good and
    // the open tried once more, without the extra flags and access.
    if (IsWritableOpenMode(openMode) && lastError == ERROR_ACCESS_DENIED && ClearReadOnly(path, true)) {
        handle = OpenFileByMode(path.c_str(), openMode, noBufferingFlag, /*extraFlags=*/0, /*extraAccess=*/0);
        lastError = handle != INVALID_HANDLE_VALUE ? NO_ERROR : GetLastError();
    }
    return lastError == NO_ERROR;
}

void FileHandle::Close()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    CloseOwnHandle();
}

bool FileHandle::IsOpen()
{
    // Reads the handle without taking the lock, so another thread may open or close it right after
    // the answer.
    return handle != INVALID_HANDLE_VALUE;
}

bool FileHandle::NoOpA()
{
    return false;
}

std::uint32_t FileHandle::Read(void* buffer, std::uint32_t count)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // A closed handle gives 0 bytes and leaves lastError as it was.
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    return ReadBytes(buffer, count, nullptr);
}

std::uint32_t FileHandle::ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset, HandleResult* result)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // Cleared before the open check, so that a caller with a closed handle sees {0, 0} and not
    // what the structure held before.
    if (result != nullptr) {
        *result = {0, 0};
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    return ReadBytesAt(buffer, count, offset, result);
}

std::uint32_t FileHandle::Write(const void* buffer, std::uint32_t count)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    return WriteBytes(buffer, count, nullptr);
}

std::uint32_t FileHandle::WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset, HandleResult* result)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // As in ReadAt, result is defined even when nothing is written because the handle is closed.
    if (result != nullptr) {
        *result = {0, 0};
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    return WriteBytesAt(buffer, count, offset, result);
}

bool FileHandle::Flush(std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return FlushOpenHandle(err);
}

bool FileHandle::Delete(bool, std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // The delete goes by path and does not close this object's own handle. The first parameter has
    // no effect for a file.
    if (DeleteFileW(path.c_str())) {
        return true;
    }
    if (GetLastError() == ERROR_ACCESS_DENIED) {
        // Possibly read-only: clear the attribute (for good) and try once more.
        ClearReadOnly(path, false);
        if (DeleteFileW(path.c_str())) {
            return true;
        }
    }
    // Reports the code of the latest DeleteFileW: the first one when it failed for a reason other
    // than access denied, otherwise the second.
    return RecordFailure(GetLastError(), err);
}

bool FileHandle::Create(bool flag)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (IsOpen()) {
        FatalAssert("fs/util/Handle", 719);
    }
    if (!Open(kOpenModeCreateOrTruncate, {.fifth = flag})) {
        return false;
    }
    Close();
    return true;
}

bool FileHandle::IsDeletePending()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return IsHandleDeletePending(handle);
}

bool FileHandle::SetValidData(std::uint64_t length, std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (handle == INVALID_HANDLE_VALUE) {
        return RefuseNotOpen(err);
    }
    // The size comes first because Windows refuses a valid data length beyond the end of the file.
    if (!SetSize(length, err)) {
        return false;
    }
    // Windows demands the volume maintenance privilege for this call. When it fails, the size set
    // above stays changed.
    if (!SetFileValidData(handle, static_cast<LONGLONG>(length))) {
        return RecordFailure(GetLastError(), err);
    }
    return true;
}

bool FileHandle::SetAttributes(DWORD attributes, std::int32_t* err)
{
    // Replaces the whole attribute set, so a caller that wants to change one bit must pass the
    // others too.
    if (!SetFileAttributesW(path.c_str(), attributes)) {
        return RecordFailure(GetLastError(), err);
    }
    return true;
}

std::int32_t FileHandle::Kind()
{
    return kHandleKindFile;
}
