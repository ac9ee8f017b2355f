#pragma once
// Per-thread I/O accounting: the bytes each thread reads and writes through handles whose
// accounting is on, the tick of its first counted transfer, and a gate that can hold it.
//
// Lock order: a handle's own lock, then g_threadIoLock (left again before the next is taken),
// then a record's gate.

#include "core/StdAfx.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>

class ThreadIoCounters {
public:
    ThreadIoCounters();
    ~ThreadIoCounters();
    ThreadIoCounters(const ThreadIoCounters&) = delete;
    ThreadIoCounters& operator=(const ThreadIoCounters&) = delete;

    // Adds one transfer: nothing for (0, 0); otherwise waits at the gate while it is active,
    // adds both counts and notes the first transfer's tick.
    void Count(std::uint64_t written, std::uint64_t read);

    // Reserved words and queue: created and destroyed with the record, used by no code here.
    std::uint64_t reservedA[5] = {};
    CRITICAL_SECTION gate;
    std::deque<std::uint64_t> reservedQueue;
    std::uint64_t reservedB[2] = {};
    // Written only by the record's own thread; any thread may load them whole.
    std::atomic<std::uint64_t> bytesWritten{0};
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<std::uint64_t> firstActivityTick{0};  // GetTickCount of the first transfer, 0 before
    // While true, every count passes through `gate` first; a holder of `gate` pauses the thread.
    std::atomic<bool> gateActive{false};
    std::uint64_t reservedC = 0;
    std::uint32_t reservedD = 0;
};

// The calling thread's record, created on its first call; the address stays valid until unload.
// An allocation failure leaves by std::bad_alloc with the registry unchanged and unlocked.
ThreadIoCounters* GetThreadIoCounters();

// The record of another thread, or null when that thread has none yet: how the code that reads
// counters or holds a gate reaches a record.
ThreadIoCounters* FindThreadIoCounters(DWORD threadId);

// Thread identifier -> record; records live in the map's nodes, so their addresses are stable.
extern std::map<std::uint32_t, ThreadIoCounters> g_threadIoCounters;
// Guards the structure of g_threadIoCounters (look-up and insertion), not the records.
extern CRITICAL_SECTION g_threadIoLock;
