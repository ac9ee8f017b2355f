#include "util/bencode/BencArena.h"

#include <algorithm>

namespace {

// Enough for every object of a tree (pointers, 64-bit integers, strings).
constexpr size_t kAlignment = 8;

// An ordinary description fits the first chunk, so its parse takes one heap block. Chunks then
// double, up to a size that keeps the waste of a last, barely used chunk small.
constexpr size_t kFirstChunkBytes = 1024;
constexpr size_t kLargestChunkBytes = 64 * 1024;

constexpr size_t RoundUp(size_t bytes)
{
    return (bytes + kAlignment - 1) & ~(kAlignment - 1);
}

}  // namespace

BencArena* BencArena::Create()
{
    // The arena and its first chunk are one heap block: the chunk header, then the arena.
    constexpr size_t kHeader = RoundUp(sizeof(Chunk)) + RoundUp(sizeof(BencArena));
    uint8_t* memory = static_cast<uint8_t*>(::operator new(kFirstChunkBytes));
    Chunk* first = new (memory) Chunk{nullptr, memory + kFirstChunkBytes};
    BencArena* arena = new (memory + RoundUp(sizeof(Chunk))) BencArena();
    arena->chunks = first;
    arena->next = memory + kHeader;
    arena->limit = first->end;
    arena->nextChunkBytes = 2 * kFirstChunkBytes;
    return arena;
}

void* BencArena::Allocate(size_t bytes)
{
    if (sealed) {
        void* block = ::operator new(bytes);
        heapBlocks.store(true, std::memory_order_relaxed);
        return block;
    }
    if (bytes > static_cast<size_t>(limit - next)) {
        constexpr size_t kChunkHeader = RoundUp(sizeof(Chunk));
        if (bytes > (std::numeric_limits<size_t>::max() - kChunkHeader) / 2 - kAlignment) {
            throw std::bad_alloc();
        }
        // A block larger than the chunks gets a chunk of twice its size: a growing array then
        // doubles once more in place before it moves.
        const size_t chunkBytes = std::max(nextChunkBytes, kChunkHeader + 2 * RoundUp(bytes));
        uint8_t* memory = static_cast<uint8_t*>(::operator new(chunkBytes));
        chunks = new (memory) Chunk{chunks, memory + chunkBytes};
        next = memory + kChunkHeader;
        limit = chunks->end;
        nextChunkBytes = std::min(2 * nextChunkBytes, kLargestChunkBytes);
    }
    void* block = next;
    next += RoundUp(bytes);
    return block;
}

bool BencArena::Extend(void* block, size_t oldBytes, size_t newBytes) noexcept
{
    uint8_t* const start = static_cast<uint8_t*>(block);
    if (sealed || start + RoundUp(oldBytes) != next || newBytes > static_cast<size_t>(limit - start)) {
        return false;
    }
    next = start + RoundUp(newBytes);  // chunk ends are aligned: this stays within the chunk
    return true;
}

void* BencArena::AllocateHeld(size_t bytes)
{
    void* block = Allocate(bytes);
    if (sealed) {
        holds.fetch_add(1, std::memory_order_relaxed);
    } else {
        // One thread builds: a plain read and write, no locked instruction.
        holds.store(holds.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    return block;
}

void BencArena::DeallocateHeld(void* block) noexcept
{
    Deallocate(block);
    DropOne();
}

bool BencArena::InChunks(const void* block) const noexcept
{
    const uint8_t* byte = static_cast<const uint8_t*>(block);
    for (const Chunk* chunk = chunks; chunk != nullptr; chunk = chunk->next) {
        if (byte >= reinterpret_cast<const uint8_t*>(chunk) && byte < chunk->end) {
            return true;
        }
    }
    return false;
}

void BencArena::Deallocate(void* block) noexcept
{
    // A chunk's block waits for its chunk; only blocks taken after sealing go back one by one.
    if (heapBlocks.load(std::memory_order_relaxed) && !InChunks(block)) {
        ::operator delete(block);
    }
}

void BencArena::Seal() noexcept
{
    sealed = true;
    std::atomic_thread_fence(std::memory_order_release);
}

void BencArena::Release() noexcept
{
    builderHolds = false;
    DropOne();
}

void BencArena::NoteHeapString(std::string* text) noexcept
{
    try {
        heapStrings = new (Allocate(sizeof(HeapString))) HeapString{heapStrings, text};
    } catch (...) {
        Expose();
    }
}

bool BencArena::FreeTreeAtOnce(const void* payload) noexcept
{
    if (payload != root || valueByValue.load(std::memory_order_relaxed) || heapBlocks.load(std::memory_order_relaxed)) {
        return false;
    }
    // Every held block is part of this tree: the tree goes, and with it all holds but the
    // builder's. Its strings' heap bytes go first; everything else lies in the chunks.
    for (HeapString* note = heapStrings; note != nullptr; note = note->next) {
        using String = std::string;
        note->text->~String();
    }
    heapStrings = nullptr;
    root = nullptr;
    if (builderHolds) {
        holds.store(1, std::memory_order_relaxed);
    } else {
        FreeChunks();
    }
    return true;
}

void BencArena::DropOne() noexcept
{
    long left = 0;
    if (sealed) {
        left = holds.fetch_sub(1, std::memory_order_acq_rel) - 1;
    } else {
        left = holds.load(std::memory_order_relaxed) - 1;
        holds.store(left, std::memory_order_relaxed);
    }
    if (left == 0) {
        FreeChunks();
    }
}

void BencArena::FreeChunks() noexcept
{
    // The oldest chunk holds the arena itself: it goes last, after nothing here is read again.
    Chunk* chunk = chunks;
    this->~BencArena();
    while (chunk != nullptr) {
        Chunk* older = chunk->next;
        ::operator delete(static_cast<void*>(chunk));
        chunk = older;
    }
}
