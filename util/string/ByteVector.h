#pragma once
// A byte buffer that is also a StringSerializable: it is sized once by its constructor without
// touching the bytes (the caller fills them by one read) and prints as upper-case hexadecimal.

#include "util/string/StringSerializable.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Allocator adaptor whose construction without arguments default-initialises the element
// (leaves a byte uninitialised) instead of value-initialising it; everything else is A's.
template <typename T, typename A = std::allocator<T>>
class default_init_allocator : public A {
    using Traits = std::allocator_traits<A>;

public:
    template <typename U>
    struct rebind {
        using other = default_init_allocator<U, typename Traits::template rebind_alloc<U>>;
    };

    using A::A;
    default_init_allocator() = default;

    template <typename U>
    void construct(U* ptr) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(ptr)) U;
    }
    template <typename U, typename... Args>
    void construct(U* ptr, Args&&... args)
    {
        Traits::construct(static_cast<A&>(*this), ptr, std::forward<Args>(args)...);
    }
};

class ByteVector : public std::vector<uint8_t, default_init_allocator<uint8_t>>, public StringSerializable {
public:
    using Base = std::vector<uint8_t, default_init_allocator<uint8_t>>;

    // Size and capacity become count; the bytes are allocated but not initialised (count 0
    // allocates nothing). A count above max_size() throws std::length_error, as the array
    // itself would (also on 32-bit builds, where count does not fit a size_t); a failed
    // allocation throws std::bad_alloc.
    explicit ByteVector(uint64_t count = 0);
    ~ByteVector() override = default;

    ByteVector(const ByteVector&) = default;
    ByteVector(ByteVector&&) noexcept = default;
    ByteVector& operator=(const ByteVector&) = default;
    ByteVector& operator=(ByteVector&&) noexcept = default;

    // Two upper-case hexadecimal digits per byte ("00AB0F"), no prefix or separator.
    std::wstring ToString() const override;
    std::string ToStringA() const override;
};
