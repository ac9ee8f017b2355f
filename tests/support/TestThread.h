#pragma once
// Threads for the tests, on the Win32 API: the library's toolchain (win32 thread model) has no
// std::thread, std::mutex or std::barrier.

#include "core/StdAfx.h"
#include "core/UniqueResource.h"

#include <functional>
#include <utility>

namespace zarn_test {

// Runs a callable on a thread of its own and waits for it at the end of scope, as a joining
// std::thread would. A thread that could not be started runs nothing and fails the test.
class TestThread {
public:
    TestThread() = default;
    explicit TestThread(std::function<void()> body);
    TestThread(TestThread&&) noexcept = default;
    TestThread& operator=(TestThread&& other) noexcept;
    ~TestThread() { Join(); }

    bool Joinable() const { return static_cast<bool>(thread); }
    void Join();
    // Lets the thread run on by itself (for one that never ends, in a process about to end).
    void Detach() { thread.reset(); }

private:
    UniqueHandle thread;
};

// A meeting point for a fixed number of threads, used any number of times: each caller of
// ArriveAndWait waits until all of them have arrived.
class ThreadBarrier {
public:
    explicit ThreadBarrier(int count) : count(count) {}
    ThreadBarrier(const ThreadBarrier&) = delete;
    ThreadBarrier& operator=(const ThreadBarrier&) = delete;

    void ArriveAndWait();

private:
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE allArrived = CONDITION_VARIABLE_INIT;
    const int count;
    int arrived = 0;
    unsigned generation = 0;
};

}  // namespace zarn_test
