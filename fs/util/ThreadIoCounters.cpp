#include "fs/util/ThreadIoCounters.h"

#include "core/CriticalSectionGuard.h"

// The map is built first and the lock next; at unload the lock goes first, then the map with
// every record's gate.
std::map<std::uint32_t, ThreadIoCounters> g_threadIoCounters;
CRITICAL_SECTION g_threadIoLock;

namespace {
struct ThreadIoLockLifetime {
    ThreadIoLockLifetime() { InitializeCriticalSection(&g_threadIoLock); }
    ~ThreadIoLockLifetime() { DeleteCriticalSection(&g_threadIoLock); }
    ThreadIoLockLifetime(const ThreadIoLockLifetime&) = delete;
    ThreadIoLockLifetime& operator=(const ThreadIoLockLifetime&) = delete;
};
ThreadIoLockLifetime g_threadIoLockLifetime;
}  // namespace

ThreadIoCounters::ThreadIoCounters()
{
    InitializeCriticalSection(&gate);
}

ThreadIoCounters::~ThreadIoCounters()
{
    DeleteCriticalSection(&gate);
}

void ThreadIoCounters::Count(std::uint64_t written, std::uint64_t read)
{
    if (written == 0 && read == 0) {
        return;
    }
    if (gateActive.load(std::memory_order_relaxed)) {
        // Whoever holds the gate keeps this thread here until it lets go.
        EnterCriticalSection(&gate);
        LeaveCriticalSection(&gate);
    }
    bytesWritten.fetch_add(written);
    bytesRead.fetch_add(read);
    if (firstActivityTick.load() == 0) {
        firstActivityTick.exchange(GetTickCount());
    }
}

ThreadIoCounters* GetThreadIoCounters()
{
    const std::uint32_t threadId = GetCurrentThreadId();
    CriticalSectionGuard guard(&g_threadIoLock);
    // try_emplace leaves the map unchanged when the allocation throws; the guard unlocks.
    return &g_threadIoCounters.try_emplace(threadId).first->second;
}

ThreadIoCounters* FindThreadIoCounters(DWORD threadId)
{
    CriticalSectionGuard guard(&g_threadIoLock);
    auto found = g_threadIoCounters.find(threadId);
    return found != g_threadIoCounters.end() ? &found->second : nullptr;
}
