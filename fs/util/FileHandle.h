#pragma once
// A handle on a regular file: the file class of the handle family.

#include "fs/util/Handle.h"

#include <cstdint>
#include <string>

class FileHandle : public ZarnHandle {
public:
    explicit FileHandle(std::wstring path);
    ~FileHandle() override;  // locked: closes an open handle

    bool Seek(std::uint64_t offset) override;
    bool SetSize(std::uint64_t size, std::int32_t* err = nullptr) override;
    // Both look the path up afresh (not through the open handle); err gets {record error, 0}.
    std::int64_t ModTime(HandleResult* err = nullptr) override;
    std::int64_t Size(HandleResult* err = nullptr) override;
    // A writable open refused with access denied on a read-only file clears the read-only
    // attribute and tries once more (the attribute is not set back).
    bool Open(std::int32_t mode, bool noBuffering, DWORD extraFlags, DWORD extraAccess, bool fifth) override;
    void Close() override;
    bool IsOpen() override;
    bool NoOpA() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // result: {lastError after the read (an earlier failure still shows), bytes read}.
    std::uint32_t ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset,
                         HandleResult* result = nullptr) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset,
                          HandleResult* result = nullptr) override;
    bool Flush(std::int32_t* err = nullptr) override;
    // Copies a file (kind 1) or a stream (kind 5, given as host\stream) into this file.
    bool CopyFrom(const std::wstring& source, std::int32_t sourceKind) override;
    // Deletes the file; a read-only file is deleted after its attribute is cleared.
    bool Delete(bool recursive, std::int32_t* err = nullptr) override;
    // Deletes the file's listed named streams. True when none can be listed or every listed one
    // was deleted; false when one stayed, or (lastError ERROR_NOT_ENOUGH_MEMORY) when the list
    // could not be read for lack of memory.
    bool DeleteStreams() override;
    // Creates or truncates the file and closes it again; the handle must be closed.
    bool Create(bool flag) override;
    bool IsDeletePending() override;
    bool SetValidData(std::uint64_t length, std::int32_t* err = nullptr) override;
    bool SetAttributes(DWORD attributes, std::int32_t* err = nullptr) override;
    std::int32_t Kind() override;
};
