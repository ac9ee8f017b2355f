#pragma once
// The memory of one parsed (or copied) value tree: blocks are cut from a few large chunks, so
// building a tree costs a pointer bump per container instead of a heap allocation, and the whole
// tree goes back to the heap in one step, chunk by chunk, instead of value by value.
//
// One step is only right while the tree is what its builder made: every payload in it comes from
// the chunks and nothing outside it owns a part of it. The arena knows when that may no longer
// hold: a mutable pointer into the tree was handed out (a subtree may have been moved out of it,
// or a foreign value into it), or a block came from the heap. From then on the tree is freed
// value by value, and every payload block holds the arena, so a subtree moved out of its tree
// keeps the chunks alive after the rest of the tree is gone.
//
// While the tree is being built it belongs to one thread and the count of holds is kept without
// locked instructions; Seal hands the tree out, and from then on the count is atomic and new
// blocks come from the heap, so trees that share chunks can live on any threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

class BencArena {
public:
    // A new arena, held once by its builder (released by Release). May throw std::bad_alloc.
    static BencArena* Create();

    BencArena(const BencArena&) = delete;
    BencArena& operator=(const BencArena&) = delete;

    // A block of at least `bytes` bytes, aligned for any value of the tree. Cut from the chunks
    // while building, taken from the heap once sealed. May throw std::bad_alloc.
    void* Allocate(size_t bytes);
    // Gives back a block of Allocate.
    void Deallocate(void* block) noexcept;
    // Makes the block of oldBytes that Allocate cut last newBytes long where it lies, when the
    // chunk has the room and the tree is still being built; false otherwise (nothing changes).
    bool Extend(void* block, size_t oldBytes, size_t newBytes) noexcept;
    // The same for a block that holds the arena until it is given back: the payloads of values
    // (containers and strings). A container's own buffers and entries need no hold of their own:
    // they are given back before the container itself.
    void* AllocateHeld(size_t bytes);
    void DeallocateHeld(void* block) noexcept;
    // The tree is built: from now on it may be handed to other threads.
    void Seal() noexcept;
    // Drops the builder's hold.
    void Release() noexcept;

    // The payload of the tree's root value, the one value whose reset may free the tree at once.
    void SetRoot(const void* payload) noexcept { root = payload; }
    // A string of the tree whose bytes live on the heap: freed with the tree when it goes in one
    // step. Without memory to note it, the tree is freed value by value instead.
    void NoteHeapString(std::string* text) noexcept;
    // A mutable pointer into the tree is handed out.
    void Expose() noexcept { valueByValue.store(true, std::memory_order_relaxed); }
    // Frees the whole tree whose root holds this payload in one step, when that is still right;
    // false when it must be freed value by value.
    bool FreeTreeAtOnce(const void* payload) noexcept;

private:
    struct Chunk {
        Chunk* next;
        uint8_t* end;
    };

    struct HeapString {
        HeapString* next;
        std::string* text;
    };

    BencArena() = default;
    ~BencArena() = default;
    bool InChunks(const void* block) const noexcept;
    void DropOne() noexcept;
    void FreeChunks() noexcept;

    Chunk* chunks = nullptr;            // newest first; the arena itself lives at the start of the oldest
    uint8_t* next = nullptr;            // the free part of the newest chunk
    uint8_t* limit = nullptr;           // its end
    size_t nextChunkBytes = 0;          // the size of the chunk to take when this one is full
    HeapString* heapStrings = nullptr;  // the strings a one-step free destroys
    const void* root = nullptr;
    bool sealed = false;
    bool builderHolds = true;
    std::atomic<bool> heapBlocks{false};    // a block came from the heap after sealing
    std::atomic<bool> valueByValue{false};  // the tree may no longer go in one step
    std::atomic<long> holds{1};             // held blocks alive, plus the builder's hold
};

// The standard allocator interface over an arena; without one (the default), plain heap
// blocks. Containers of a tree carry it, so the items they add come from the same arena.
template <typename T>
class BencAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    BencAllocator() noexcept = default;
    explicit BencAllocator(BencArena* owner) noexcept : arena(owner) {}
    template <typename U>
    BencAllocator(const BencAllocator<U>& other) noexcept : arena(other.Arena())
    {
    }

    T* allocate(size_t count)
    {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        const size_t bytes = count * sizeof(T);
        return static_cast<T*>(arena != nullptr ? arena->Allocate(bytes) : ::operator new(bytes));
    }
    void deallocate(T* block, size_t) noexcept
    {
        if (arena != nullptr) {
            arena->Deallocate(block);
        } else {
            ::operator delete(block);
        }
    }

    BencArena* Arena() const noexcept { return arena; }
    template <typename U>
    bool operator==(const BencAllocator<U>& other) const noexcept
    {
        return arena == other.Arena();
    }

private:
    BencArena* arena = nullptr;
};
