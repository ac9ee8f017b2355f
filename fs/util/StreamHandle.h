#pragma once
// A handle on one named data stream of a file. The stream is addressed as a child of its file
// (host\stream, parsed into a PathVector); only this class turns that into host:stream.

#include "fs/util/Handle.h"

#include <cstdint>
#include <string>

class PathVector;

class StreamHandle : public ZarnHandle {
public:
    // The last token is the stream name, the others joined with the vector's separator the host.
    explicit StreamHandle(const PathVector& vector);
    // The stream `name` of the file at `host`, the host path kept exactly as given: a root- or
    // drive-relative, long or UNC path does not survive the split into tokens and the join.
    StreamHandle(std::wstring host, std::wstring name);
    ~StreamHandle() override;  // locked: closes an open handle

    bool Seek(std::uint64_t offset) override;
    // Refused with ERROR_INVALID_HANDLE unless open in a writable mode.
    bool SetSize(std::uint64_t size, std::int32_t* err = nullptr) override;
    std::wstring Name() override;  // the stream name
    // Opens the stream path anew for the query, open or not; err's first word gets the error.
    std::int64_t Size(HandleResult* err = nullptr) override;
    // No read-only retry: a stream of a read-only file does not open in a writable mode.
    bool Open(std::int32_t mode, bool noBuffering, DWORD extraFlags, DWORD extraAccess, bool fifth) override;
    using ZarnHandle::Open;
    void Close() override;
    bool IsOpen() override;
    bool NoOpA() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset,
                         HandleResult* result = nullptr) override;
    // Writes nothing unless open in a writable mode with a count other than 0.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset,
                          HandleResult* result = nullptr) override;
    bool Flush(std::int32_t* err = nullptr) override;
    bool CopyFrom(const std::wstring& source, std::int32_t sourceKind) override;
    // Deletes the stream by its stream path; an open handle stays open.
    bool Delete(bool recursive, std::int32_t* err = nullptr) override;
    bool IsDeletePending() override;
    std::int32_t Kind() override;

    // hostPath + ":" + streamName: the text that is opened, sized and deleted.
    std::wstring StreamPath() const;

    std::wstring streamName;
    std::wstring hostPath;
};
