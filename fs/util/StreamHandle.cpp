#include "fs/util/StreamHandle.h"

#include "core/CriticalSectionGuard.h"
#include "core/UniqueResource.h"
#include "fs/util/PathVector.h"

#include <utility>

// With a backslash as separator, the tokens C:, dir, a.txt and s give hostTokens 3, the host
// C:\dir\a.txt and the name s.
StreamHandle::StreamHandle(const PathVector& vector) : ZarnHandle(vector.Join(vector.separator, 0))
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // back() and size() - 1 need at least one token; an empty vector leaves both strings empty.
    if (!vector.empty()) {
        streamName = vector.back();
        // Join counts 0 as "all", so a vector of the stream name alone has an empty host.
        const auto hostTokens = static_cast<unsigned>(vector.size() - 1);
        if (hostTokens != 0) {
            hostPath = vector.Join(vector.separator, hostTokens);
        }
    }
}

// The base is initialised before the members, so the joined path is built before either string is
// moved from.
StreamHandle::StreamHandle(std::wstring host, std::wstring name)
    : ZarnHandle(host + L'\\' + name), streamName(std::move(name)), hostPath(std::move(host))
{
}

StreamHandle::~StreamHandle()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    CloseOwnHandle();
}

bool StreamHandle::Seek(std::uint64_t offset)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return SeekFromStart(offset);
}

bool StreamHandle::SetSize(std::uint64_t size, std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // Unlike a file handle, a stream opened for reading is refused before any system call.
    if (handle == INVALID_HANDLE_VALUE || !IsWritableOpenMode(mode)) {
        return RefuseNotOpen(err);
    }
    return SetEndOfFileAt(size, err);
}

std::wstring StreamHandle::Name()
{
    return streamName;
}

// Answers 0 for an empty stream and on failure alike; err is written only on failure, so a caller
// telling them apart clears err->error first.
std::int64_t StreamHandle::Size(HandleResult* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // A handle of its own, so that the size is known whether or not this handle is open.
    UniqueFileHandle stream(CreateFileW(StreamPath().c_str(), GENERIC_READ, kOpenShareMode, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream) {
        if (err != nullptr) {
            err->error = GetLastError();
        }
        return 0;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(stream.get(), &size)) {
        if (err != nullptr) {
            err->error = GetLastError();
        }
        return 0;
    }
    return size.QuadPart;
}

bool StreamHandle::Open(std::int32_t openMode, bool noBufferingFlag, DWORD, DWORD, bool)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    Close();
    mode = openMode;
    // The extra flags and access are not passed on; there is no read-only retry.
    handle = OpenFileByMode(StreamPath().c_str(), openMode, noBufferingFlag, /*extraFlags=*/0, /*extraAccess=*/0);
    if (handle == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
    }
    return lastError == NO_ERROR;
}

void StreamHandle::Close()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    CloseOwnHandle();
}

bool StreamHandle::IsOpen()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return handle != INVALID_HANDLE_VALUE;
}

bool StreamHandle::NoOpA()
{
    return false;
}

std::uint32_t StreamHandle::Read(void* buffer, std::uint32_t count)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (!IsOpen()) {
        return 0;
    }
    return ReadBytes(buffer, count, nullptr);
}

std::uint32_t StreamHandle::ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset, HandleResult* result)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // Cleared before the open check, so a refused call leaves no values of an earlier one in
    // result.
    if (result != nullptr) {
        *result = {0, 0};
    }
    if (!IsOpen()) {
        return 0;
    }
    return ReadBytesAt(buffer, count, offset, result);
}

namespace {
// Takes no lock itself: Write and WriteAt call it with theirs held until the transfer is done,
// which keeps a Close from coming in between.
bool MayWrite(HANDLE handle, std::int32_t mode, std::uint32_t count)
{
    return handle != INVALID_HANDLE_VALUE && IsWritableOpenMode(mode) && count != 0;
}
}  // namespace

std::uint32_t StreamHandle::Write(const void* buffer, std::uint32_t count)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (!MayWrite(handle, mode, count)) {
        return 0;
    }
    return WriteBytes(buffer, count, nullptr);
}

std::uint32_t StreamHandle::WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset, HandleResult* result)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (result != nullptr) {
        *result = {0, 0};
    }
    if (!MayWrite(handle, mode, count)) {
        return 0;
    }
    return WriteBytesAt(buffer, count, offset, result);
}

bool StreamHandle::Flush(std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return FlushOpenHandle(err);
}

bool StreamHandle::Delete(bool, std::int32_t* err)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // Deleted by name; an open handle stays open (the share mode allows deletion).
    if (!DeleteFileW(StreamPath().c_str())) {
        return RecordFailure(GetLastError(), err);
    }
    return true;
}

bool StreamHandle::IsDeletePending()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    return IsHandleDeletePending(handle);
}

std::int32_t StreamHandle::Kind()
{
    return kHandleKindStream;
}

// Host C:\dir\a.txt and name s give C:\dir\a.txt:s, whereas the base's backslash form would name
// an entry below a directory.
std::wstring StreamHandle::StreamPath() const
{
    return hostPath + L":" + streamName;
}
