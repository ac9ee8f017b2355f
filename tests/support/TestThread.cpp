#include "support/TestThread.h"

#include <gtest/gtest.h>

#include <memory>

namespace zarn_test {

namespace {

DWORD WINAPI RunBody(void* parameter)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

}  // namespace

TestThread::TestThread(std::function<void()> body)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    thread.reset(CreateThread(nullptr, 0, &RunBody, owned.get(), 0, nullptr));
    if (!thread) {
        ADD_FAILURE() << "CreateThread failed, error " << GetLastError();
        return;
    }
    owned.release();  // the thread owns it now
}

TestThread& TestThread::operator=(TestThread&& other) noexcept
{
    if (this != &other) {
        Join();
        thread = std::move(other.thread);
    }
    return *this;
}

void TestThread::Join()
{
    if (thread) {
        WaitForSingleObject(thread.get(), INFINITE);
        thread.reset();
    }
}

void ThreadBarrier::ArriveAndWait()
{
    AcquireSRWLockExclusive(&lock);
    const unsigned mine = generation;
    if (++arrived == count) {
        arrived = 0;
        ++generation;
        WakeAllConditionVariable(&allArrived);
    } else {
        while (generation == mine) {
            SleepConditionVariableSRW(&allArrived, &lock, INFINITE, 0);
        }
    }
    ReleaseSRWLockExclusive(&lock);
}

}  // namespace zarn_test
