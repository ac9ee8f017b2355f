// The copy operations of the handle family and the deletion of a file's named streams.

#include "fs/util/HandleCopy.h"

#include "core/CriticalSectionGuard.h"
#include "fs/util/FileHandle.h"
#include "fs/util/FileInfo.h"
#include "fs/util/HandleFactory.h"
#include "fs/util/StreamHandle.h"

#include <limits>
#include <memory>
#include <new>
#include <optional>

bool CopyThroughMemory(ZarnHandle& destination, const std::wstring& source, std::int32_t sourceKind)
{
    destination.Open(2, false, 0, 0, false);
    if (!destination.IsOpen()) {
        return false;
    }
    ZarnHandlePtr sourceHandle = MakeHandle(source, sourceKind);
    sourceHandle->Open(0, false, 0, 0, false);
    const std::int64_t size = sourceHandle->Size();

    bool copied = false;
    // One read and one write of 32-bit counts: a source of 4 GiB or more cannot be copied, and
    // is refused before any buffer is asked for.
    if (size > 0 && static_cast<std::uint64_t>(size) <= std::numeric_limits<std::uint32_t>::max()) {
        const auto count = static_cast<std::uint32_t>(size);
        // A source that does not fit in memory fails the copy; no exception leaves here.
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[count]);
        if (buffer && sourceHandle->Read(buffer.get(), count) == count) {
            // A short write leaves the destination incomplete: that is a failed copy.
            copied = destination.Write(buffer.get(), count) == count && destination.Flush();
        }
    }
    destination.Close();
    return copied;
}

bool DeleteListedStreams(const std::wstring& hostPath, const std::vector<StreamInfo>& streams)
try {
    bool allDeleted = true;
    for (const StreamInfo& stream : streams) {
        auto handle = std::make_shared<StreamHandle>(hostPath, stream.name);
        if (!handle->Delete(false, nullptr)) {
            allDeleted = false;
        }
    }
    return allDeleted;
} catch (const std::bad_alloc&) {
    return false;  // no memory for the next stream's handle: it and those after it stay
}

bool FileHandle::CopyFrom(const std::wstring& source, std::int32_t sourceKind)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (sourceKind == kHandleKindFile) {
        const bool copied = CopyFileW(source.c_str(), path.c_str(), FALSE) != FALSE;
        UpdateLastError();
        return copied;
    }
    if (sourceKind == kHandleKindStream) {
        return CopyThroughMemory(*this, source, kHandleKindStream);
    }
    return false;
}

bool FileHandle::DeleteStreams()
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    // A record of this call's own, fresh (error 0): the list is read into it and walked in place,
    // with no copy to allocate, and an error after the listing is the listing's.
    std::optional<FileInfoImpl> info;
    try {
        info.emplace(path);
    } catch (const std::bad_alloc&) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    if (!info->ListStreams()) {
        if (info->error == ERROR_NOT_ENOUGH_MEMORY) {
            // The streams may be there: that is not "nothing to delete".
            lastError = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        return true;  // nothing known to delete
    }
    return DeleteListedStreams(path, info->streams);
}

bool StreamHandle::CopyFrom(const std::wstring& source, std::int32_t sourceKind)
{
    CriticalSectionGuard guard(lock.get(), CriticalSectionGuard::Optional{});
    if (sourceKind == kHandleKindFile) {
        const bool copied = CopyFileW(source.c_str(), StreamPath().c_str(), FALSE) != FALSE;
        UpdateLastError();
        return copied;
    }
    return CopyThroughMemory(*this, source, sourceKind);
}
