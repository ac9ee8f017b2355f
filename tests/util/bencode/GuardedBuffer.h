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

    explicit GuardedBuffer(std::string_view bytes) : size_(bytes.size()) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        dataPages_ = (size_ + page - 1) / page + (size_ == 0 ? 1 : 0);
        const size_t total = (dataPages_ + 1) * page;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) {
            return;
        }
        DWORD old = 0;
        VirtualProtect(base_ + dataPages_ * page, page, PAGE_NOACCESS, &old);
        begin_ = base_ + dataPages_ * page - size_;
        std::memset(base_, kFill, begin_ - base_);
        if (size_ != 0) {
            std::memcpy(begin_, bytes.data(), size_);
        }
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool Valid() const { return base_ != nullptr; }
    uint8_t* begin() const { return begin_; }
    uint8_t* end() const { return begin_ + size_; }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(begin_), size_); }
    // True while every byte before the range still holds the fill pattern.
    bool FillIntact() const {
        for (const uint8_t* p = base_; p != begin_; ++p) {
            if (*p != kFill) {
                return false;
            }
        }
        return true;
    }

private:
    size_t size_;
    size_t dataPages_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* begin_ = nullptr;
};

}  // namespace zarn_test
