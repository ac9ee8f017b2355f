#pragma once
// A handle that holds the text of a symbolic link. Writing replaces the text in memory; nothing
// reaches the disk.

#include "fs/util/FileHandle.h"

#include <cstdint>
#include <string>

class SymlinkHandle : public FileHandle {
public:
    explicit SymlinkHandle(std::wstring path);
    ~SymlinkHandle() override;

    bool Seek(std::uint64_t offset) override;                                // false
    bool SetSize(std::uint64_t size, std::int32_t* err = nullptr) override;  // false, err untouched
    std::uint32_t Read(void* buffer, std::uint32_t count) override;          // 0
    std::uint32_t ReadAt(void* buffer, std::uint32_t count, std::uint64_t offset,
                         HandleResult* result = nullptr) override;  // 0, result untouched
    // linkText becomes the NUL-terminated wide text at buffer (empty for a null buffer); count
    // is not read. Answers the text's length in wide characters.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    std::uint32_t WriteAt(const void* buffer, std::uint32_t count, std::uint64_t offset,
                          HandleResult* result = nullptr) override;               // 0, result untouched
    bool CopyFrom(const std::wstring& source, std::int32_t sourceKind) override;  // false
    bool Create(bool flag) override;                                              // true, creates nothing
    std::int32_t Kind() override;                                                 // 3

    std::wstring linkText;
};
