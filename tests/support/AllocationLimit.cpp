/*
 * Replaces the global operator new and delete with versions over malloc and free that share atomic
 * counters, which AllocationLimit sets and the two query functions read.
 */
#include "AllocationLimit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocationsLeft{-1};  // -1: no limit; otherwise how many more succeed
std::atomic<long> g_liveBlocks{0};
std::atomic<long> g_refused{0};

void* Allocate(std::size_t size)
{
    long left = g_allocationsLeft.load();
    // A failed exchange reloads left, so the loop ends once one unit is taken or none remain; -1
    // skips it. With 2 allowed, successive calls see 2, 1 and 0, and the third throws.
    while (left > 0 && !g_allocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        ++g_refused;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for running out of memory here.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++g_liveBlocks;
    return block;
}

void Free(void* block) noexcept
{
    if (block != nullptr) {
        --g_liveBlocks;
        std::free(block);
    }
}

}  // namespace

namespace zarn_test {

AllocationLimit::AllocationLimit(long allowed)
{
    g_refused = 0;
    g_allocationsLeft = allowed;
}

AllocationLimit::~AllocationLimit()
{
    g_allocationsLeft = -1;
}

long LiveAllocations()
{
    return g_liveBlocks;
}

long RefusedAllocations()
{
    return g_refused;
}

}  // namespace zarn_test

void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    Free(block);
}
void operator delete[](void* block) noexcept
{
    Free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Free(block);
}
