#pragma once
// Test input placed so that its last byte is the last byte of a committed page and the page
// after it is inaccessible: reading one byte beyond the range ends the test program with an
// access violation. The bytes before the range (in the same page) hold a fill pattern, so
// writing before it shows as a changed pattern.

#include "core/StdAfx.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zarn_test {

class GuardedBuffer {
public:
    static constexpr uint8_t kFill = 0xA5;

    explicit GuardedBuffer(std::string_view bytes) : size(bytes.size())
    {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        dataPages = (size + page - 1) / page + (size == 0 ? 1 : 0);
        const size_t total = (dataPages + 1) * page;
        base = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base == nullptr) {
            return;
        }
        DWORD old = 0;
        VirtualProtect(base + dataPages * page, page, PAGE_NOACCESS, &old);
        rangeStart = base + dataPages * page - size;
        std::memset(base, kFill, rangeStart - base);
        if (size != 0) {
            std::memcpy(rangeStart, bytes.data(), size);
        }
    }
    ~GuardedBuffer()
    {
        if (base != nullptr) {
            VirtualFree(base, 0, MEM_RELEASE);
        }
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool Valid() const { return base != nullptr; }
    uint8_t* begin() const { return rangeStart; }
    uint8_t* end() const { return rangeStart + size; }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(rangeStart), size); }
    // True while every byte before the range still holds the fill pattern.
    bool FillIntact() const
    {
        for (const uint8_t* p = base; p != rangeStart; ++p) {
            if (*p != kFill) {
                return false;
            }
        }
        return true;
    }

private:
    size_t size;
    size_t dataPages = 0;
    uint8_t* base = nullptr;
    uint8_t* rangeStart = nullptr;
};

}  // namespace zarn_test
