#pragma once
// The growable array of a value tree's lists and dictionaries: a vector whose buffer comes from
// the tree's arena (or the heap, without one). While the array's buffer is the last block the
// arena cut, it grows in place, so a flat container of thousands of items is written once and
// leaves no outgrown buffers behind.

#include "util/bencode/BencArena.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class BencArray {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using allocator_type = BencAllocator<T>;

    explicit BencArray(const allocator_type& allocator) noexcept : arena(allocator.Arena()) {}
    ~BencArray()
    {
        clear();
        if (items != nullptr) {
            allocator_type(arena).deallocate(items, capacity);
        }
    }
    BencArray(const BencArray&) = delete;
    BencArray& operator=(const BencArray&) = delete;

    allocator_type get_allocator() const noexcept { return allocator_type(arena); }

    bool empty() const noexcept { return count == 0; }
    size_t size() const noexcept { return count; }
    iterator begin() noexcept { return items; }
    iterator end() noexcept { return items + count; }
    const_iterator begin() const noexcept { return items; }
    const_iterator end() const noexcept { return items + count; }
    T& operator[](size_t index) noexcept { return items[index]; }
    const T& operator[](size_t index) const noexcept { return items[index]; }
    T& front() noexcept { return items[0]; }
    const T& front() const noexcept { return items[0]; }
    T& back() noexcept { return items[count - 1]; }
    const T& back() const noexcept { return items[count - 1]; }

    // Room for `wanted` items without another allocation. May throw std::bad_alloc.
    void reserve(size_t wanted)
    {
        if (wanted > capacity) {
            Regrow(wanted);
        }
    }
    template <typename... Args>
    T& emplace_back(Args&&... args)
    {
        if (count == capacity) {
            Regrow(capacity == 0 ? 1 : 2 * size_t{capacity});
        }
        T* item = new (items + count) T(std::forward<Args>(args)...);
        ++count;
        return *item;
    }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    void pop_back() noexcept
    {
        --count;
        items[count].~T();
    }
    void clear() noexcept
    {
        while (count != 0) {
            pop_back();
        }
    }

private:
    static constexpr size_t kLargeArrayBytes = 4096;

    void Regrow(size_t wanted)
    {
        static_assert(std::is_nothrow_move_constructible_v<T>, "items move when the buffer does");
        if (wanted > UINT32_MAX || wanted > SIZE_MAX / sizeof(T)) {
            throw std::bad_alloc();
        }
        if (items != nullptr && arena != nullptr && arena->Extend(items, capacity * sizeof(T), wanted * sizeof(T))) {
            capacity = static_cast<uint32_t>(wanted);
            return;
        }
        // A large array that has to move takes room for several doublings: each move copies it
        // into memory touched for the first time, the room it does not use yet is not touched.
        if (arena != nullptr && wanted * sizeof(T) >= kLargeArrayBytes && wanted <= UINT32_MAX / 4) {
            wanted *= 4;
        }
        allocator_type allocator(arena);
        T* grown = allocator.allocate(wanted);
        for (size_t i = 0; i < count; ++i) {
            new (grown + i) T(std::move(items[i]));
            items[i].~T();
        }
        if (items != nullptr) {
            allocator.deallocate(items, capacity);
        }
        items = grown;
        capacity = static_cast<uint32_t>(wanted);
    }

    BencArena* arena;
    T* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};
