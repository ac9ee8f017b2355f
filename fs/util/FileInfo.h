#pragma once
// File information: what the file system tells about one path (attributes, size, times, volume
// serial, link count, file index, the stored name), on request the security texts and the list
// of named streams. Made and filled by MakeFileInfo; the queries then read the record only.

#include "core/StdAfx.h"
#include "fs/util/StreamInformation.h"
#include "util/string/StringSerializable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZarnFileInfo {

// The 64-bit file index of a file, one 32-bit half in each field; text form "high:low" (empty
// out of memory).
struct FileID : public StringSerializable {
    FileID() = default;
    FileID(std::uint64_t high, std::uint64_t low) : indexHigh(high), indexLow(low) {}
    ~FileID() override;
    std::wstring ToString() const override;
    std::string ToStringA() const override;

    std::uint64_t indexHigh = 0;
    std::uint64_t indexLow = 0;
};

}  // namespace ZarnFileInfo

// The flags of FileInfoImpl::Gather (any combination).
enum FileInfoGatherFlags : std::uint32_t {
    kGatherCheckStoredName = 0x01,  // the last component must have the stored name; fills pathOnDisk
    kGatherSecurity = 0x02,         // owner, group and DACL as SDDL texts (opens with READ_CONTROL)
    kGatherOpenFile = 0x04,         // take the slow path (open the file) even when nothing needs it
    kGatherPathOnDisk = 0x08,       // pathOnDisk from the open file
    kGatherKeepInherited = 0x10,    // with kGatherSecurity: keep inherited entries in the DACL text
};

class FileInfoImplBase {
public:
    explicit FileInfoImplBase(const std::wstring& path);
    FileInfoImplBase(const FileInfoImplBase&) = delete;
    FileInfoImplBase& operator=(const FileInfoImplBase&) = delete;

    virtual ~FileInfoImplBase();
    virtual bool IsFile() const = 0;
    virtual bool IsDirectory() const = 0;
    virtual bool IsReparsePoint() const = 0;
    virtual bool HasAttributeBit3() const = 0;
    virtual std::uint64_t Size() const = 0;
    virtual ZarnFileInfo::FileID GetFileID() const = 0;
    // Times in Unix seconds; 0 when the time lies before 1970, beyond 32-bit seconds, or the
    // conversion routine is missing.
    virtual std::int64_t ModTime() const = 0;
    virtual std::int64_t CreationTime() const = 0;
    virtual std::int64_t AccessTime() const = 0;
    virtual std::int64_t VolumeSerial() const = 0;
    virtual std::wstring Owner() const = 0;
    virtual std::wstring Group() const = 0;
    virtual std::wstring OwnerSddl() const = 0;
    virtual std::wstring GroupSddl() const = 0;
    virtual std::wstring DaclSddl() const = 0;
    virtual const std::wstring& EmptyText() const = 0;
    virtual bool Gather(std::uint32_t flags) = 0;
    virtual bool Exists() const = 0;
    virtual bool ListStreams() = 0;
    virtual bool RemoveInheritedDuplicates() = 0;

    const std::wstring path;
    std::wstring pathOnDisk;  // the path as the file system names it, once gathered
    std::wstring reservedText;
    std::int32_t error = 0;  // Win32 error of the last failed step; never cleared
    std::vector<StreamInfo> streams;
};

class FileInfoImpl : public FileInfoImplBase {
public:
    explicit FileInfoImpl(const std::wstring& path);
    ~FileInfoImpl() override;

    // error is 0 and the directory attribute is clear.
    bool IsFile() const override;
    // From the attributes alone (error is not consulted).
    bool IsDirectory() const override;
    bool IsReparsePoint() const override;
    bool HasAttributeBit3() const override;
    std::uint64_t Size() const override;
    ZarnFileInfo::FileID GetFileID() const override;
    std::int64_t ModTime() const override;
    std::int64_t CreationTime() const override;
    std::int64_t AccessTime() const override;
    // -1 when path is empty or error is not 0.
    std::int64_t VolumeSerial() const override;
    std::wstring Owner() const override;
    std::wstring Group() const override;
    std::wstring OwnerSddl() const override;
    std::wstring GroupSddl() const override;
    std::wstring DaclSddl() const override;
    // One empty text shared by the whole process.
    const std::wstring& EmptyText() const override;
    // Fills the record by the flags above. The fast path reads the directory entry; the slow
    // path (flags 0x02, 0x04, 0x08, or a fast-path failure with error 5, 123 or 161) opens the
    // file. Never clears error; a failed step leaves what was already filled. Never throws:
    // running out of memory is a failed step with the error ERROR_NOT_ENOUGH_MEMORY.
    bool Gather(std::uint32_t flags) override;
    // False only for errors 2, 3 and 123.
    bool Exists() const override;
    // Refills streams from the disk; false when the stream listing is unavailable or fails, with
    // error ERROR_NOT_ENOUGH_MEMORY when the listing does not fit in memory. streams is empty
    // after a failure.
    bool ListStreams() override;
    // Removes the inherited mark and the inherited duplicates of explicit entries from the
    // DACL text.
    bool RemoveInheritedDuplicates() override;

    BY_HANDLE_FILE_INFORMATION fileInfo{};
    std::wstring daclSddl;
    std::wstring ownerSddl;
    std::wstring groupSddl;

private:
    bool GatherFast(std::uint32_t flags, bool* takeSlowPath);
    bool GatherSlow(std::uint32_t flags);
};

// A new record for the path, gathered with kGatherCheckStoredName; callers read its error.
// Never throws: without memory for a record it answers a shared one that reports the error
// ERROR_NOT_ENOUGH_MEMORY. The record is read-only to its holders, so that the shared one stays
// as it is for all of them; a caller that lists streams makes a FileInfoImpl of its own.
std::shared_ptr<const FileInfoImplBase> MakeFileInfo(const std::wstring& path);

// The final path of an open file ("\\?\C:\dir\name", trailing backslashes removed); empty on
// failure, with the thread's last error set (ERROR_NOT_ENOUGH_MEMORY when out of memory).
std::wstring GetPathOnDiskByHandle(HANDLE file);
// The text without its trailing characters that occur in `set`; empty out of memory.
std::wstring TrimRight(const std::wstring& text, const std::wstring& set);
// The non-empty parts joined with '\'; a non-empty first part is always followed by '\'. Empty
// out of memory.
std::wstring JoinPathParts(const std::wstring& first, const std::wstring& second);
